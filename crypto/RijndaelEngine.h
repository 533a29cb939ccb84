// The engines that run the Rijndael rounds of TCipher_Rijndael.
//
// The key schedule is always computed in software (crypto/ZUZCipher.cpp); an
// engine only runs the rounds with those round keys, so every engine gives
// exactly the same bytes:
//
//   Tables  portable C++ with lookup tables; every machine, and the reference
//           the tests compare the others with.
//   AesNi   the x86 AES instructions on 128-bit registers (x86 and x86-64),
//           eight blocks at a time where the buffer mode allows it.
//   Vaes    the vector AES instructions on 512-bit registers (AVX-512 with
//           VAES), sixteen blocks at a time where the buffer mode allows it.
//
// The best engine the processor and the operating system support is chosen
// once, at first use, by asking the processor (cpuid, xgetbv).
//
// The functions below work on round keys in the byte order of FIPS-197: the
// encryption keys (rounds + 1) x 16 bytes, and the decryption keys of the
// equivalent inverse cipher (reversed, InvMixColumns on all but the first and
// the last), as TCipher_Rijndael keeps them in its KeySchedule.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TRijndaelEngine : uint8_t { Tables = 0, AesNi = 1, Vaes = 2 };

// "tables", "aes-ni" or "vaes".
const char* RijndaelEngineName(TRijndaelEngine engine);

// True when this build has the engine and the processor can run it.
bool RijndaelEngineSupported(TRijndaelEngine engine);

// The fastest supported engine; decided once per process.
TRijndaelEngine BestRijndaelEngine();

namespace rijndael_hw {

// The entry points of a hardware engine. `keys` are the (rounds + 1) round
// keys the function needs (encryption keys for the Encrypt functions,
// decryption keys for the Decrypt ones); rounds is 10, 12 or 14.
//
// EncryptChain / DecryptChain run `blocks` whole blocks of the buffer mode
// from `source` to `dest` (the two may be the same buffer, but must not
// overlap otherwise), starting from and updating the 16-byte chaining value
// `chain`: C = E(P xor F), F = C xor F when encrypting; P = D(C) xor F,
// F = C xor F when decrypting.
struct TEngineFunctions {
  void (*EncryptBlock)(const uint8_t* keys, int rounds, uint8_t* block);
  void (*DecryptBlock)(const uint8_t* keys, int rounds, uint8_t* block);
  void (*EncryptChain)(const uint8_t* keys, int rounds, const uint8_t* source, uint8_t* dest, size_t blocks,
                       uint8_t* chain);
  void (*DecryptChain)(const uint8_t* keys, int rounds, const uint8_t* source, uint8_t* dest, size_t blocks,
                       uint8_t* chain);
};

// The functions of a hardware engine, or null for Tables and for an engine
// this build or this processor lacks.
const TEngineFunctions* EngineFunctions(TRijndaelEngine engine);

}  // namespace rijndael_hw
