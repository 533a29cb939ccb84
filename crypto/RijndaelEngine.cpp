// Hardware engines for the Rijndael rounds (see RijndaelEngine.h).
//
// The x86 code is compiled for the baseline target of the build; each
// function that uses the AES or vector instructions carries its own target
// attribute, and runs only after the processor has been asked whether it has
// them. No special compiler flags are needed, so the same file builds for
// x86-64 and for 32-bit x86.
#include "crypto/RijndaelEngine.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VV_RIJNDAEL_X86 1
// GCC's AVX-512 intrinsics start some results from a deliberately undefined
// register value, which its own uninitialised-use checks then report inside
// the compiler's header.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <cpuid.h>
#include <immintrin.h>
#endif

const char* RijndaelEngineName(TRijndaelEngine engine) {
  switch (engine) {
    case TRijndaelEngine::Tables:
      return "tables";
    case TRijndaelEngine::AesNi:
      return "aes-ni";
    case TRijndaelEngine::Vaes:
      return "vaes";
  }
  return "unknown";
}

#ifdef VV_RIJNDAEL_X86

namespace {

// ---------------------------------------------------------------------------
// What the processor offers

struct CpuFeatures {
  bool aesNi = false;  // AES instructions on 128-bit registers (and SSE2)
  bool vaes = false;   // AES on 512-bit registers, and the OS saves them
};

uint64_t ReadXcr0() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuFeatures DetectCpu() {
  CpuFeatures f;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool sse2 = (d & (1u << 26)) != 0;
  const bool aes = (c & (1u << 25)) != 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  f.aesNi = sse2 && aes;
  if (!f.aesNi || !osxsave) return f;
  // The OS must save the SSE, AVX and AVX-512 register state (XCR0 bits 1, 2
  // and 5..7) before the 512-bit registers may be used.
  const uint64_t xcr0 = ReadXcr0();
  if ((xcr0 & 0xE6) != 0xE6) return f;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  const bool avx512f = (b & (1u << 16)) != 0;
  const bool vaes = (c & (1u << 9)) != 0;
  f.vaes = avx512f && vaes;
  return f;
}

const CpuFeatures& Cpu() {
  static const CpuFeatures features = DetectCpu();
  return features;
}

// ---------------------------------------------------------------------------
// AES-NI: 128-bit registers

#define VV_TARGET_AESNI __attribute__((target("sse2,aes")))

template <int R>
VV_TARGET_AESNI inline void LoadKeys(const uint8_t* keys, __m128i (&k)[R + 1]) {
  for (int r = 0; r <= R; ++r) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * r));
}

template <int R>
VV_TARGET_AESNI inline __m128i EncryptOne(__m128i x, const __m128i (&k)[R + 1]) {
  x = _mm_xor_si128(x, k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < R; ++r) x = _mm_aesenc_si128(x, k[r]);
  return _mm_aesenclast_si128(x, k[R]);
}

// N blocks through the inverse rounds side by side, so that the pipelined
// AES unit works on all of them at once.
template <int R, int N>
VV_TARGET_AESNI inline void DecryptMany(__m128i (&x)[N], const __m128i (&k)[R + 1]) {
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = _mm_xor_si128(x[i], k[0]);
#pragma GCC unroll 14
  for (int r = 1; r < R; ++r) {
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) x[i] = _mm_aesdeclast_si128(x[i], k[R]);
}

template <int R>
VV_TARGET_AESNI void EncryptBlockNi(const uint8_t* keys, uint8_t* block) {
  __m128i k[R + 1];
  LoadKeys<R>(keys, k);
  auto* p = reinterpret_cast<__m128i*>(block);
  _mm_storeu_si128(p, EncryptOne<R>(_mm_loadu_si128(p), k));
}

template <int R>
VV_TARGET_AESNI void DecryptBlockNi(const uint8_t* keys, uint8_t* block) {
  __m128i k[R + 1];
  LoadKeys<R>(keys, k);
  auto* p = reinterpret_cast<__m128i*>(block);
  __m128i x[1] = {_mm_loadu_si128(p)};
  DecryptMany<R, 1>(x, k);
  _mm_storeu_si128(p, x[0]);
}

// Encryption is a chain: each block needs the chaining value the previous
// block left, so the blocks go one after the other.
template <int R>
VV_TARGET_AESNI void EncryptChainNi(const uint8_t* keys, const uint8_t* source, uint8_t* dest, size_t blocks,
                                    uint8_t* chain) {
  __m128i k[R + 1];
  LoadKeys<R>(keys, k);
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (size_t b = 0; b < blocks; ++b) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * b));
    const __m128i c = EncryptOne<R>(_mm_xor_si128(p, f), k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16 * b), c);
    f = _mm_xor_si128(f, c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), f);
}

// Decrypts N blocks at `source` with chaining value f: block i needs
// F xor C0 xor ... xor C(i-1), which the ciphertext alone gives, so the
// inverse rounds of all N run side by side. All N blocks are read before any
// is written (source and dest may be the same buffer).
template <int R, int N>
VV_TARGET_AESNI inline void DecryptGroupNi(const __m128i (&k)[R + 1], const uint8_t* source, uint8_t* dest,
                                           __m128i& f) {
  __m128i c[N];
  __m128i x[N];
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * i));
    x[i] = c[i];
  }
  DecryptMany<R, N>(x, k);
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16 * i), _mm_xor_si128(x[i], f));
    f = _mm_xor_si128(f, c[i]);
  }
}

template <int R>
VV_TARGET_AESNI void DecryptChainNi(const uint8_t* keys, const uint8_t* source, uint8_t* dest, size_t blocks,
                                    uint8_t* chain) {
  __m128i k[R + 1];
  LoadKeys<R>(keys, k);
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  size_t b = 0;
  for (; b + 8 <= blocks; b += 8) DecryptGroupNi<R, 8>(k, source + 16 * b, dest + 16 * b, f);
  if (b + 4 <= blocks) {
    DecryptGroupNi<R, 4>(k, source + 16 * b, dest + 16 * b, f);
    b += 4;
  }
  for (; b < blocks; ++b) DecryptGroupNi<R, 1>(k, source + 16 * b, dest + 16 * b, f);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), f);
}

// ---------------------------------------------------------------------------
// VAES: 512-bit registers, four blocks per register

#define VV_TARGET_VAES __attribute__((target("sse2,aes,avx2,avx512f,vaes")))

// Exclusive prefix XOR over the four 128-bit lanes of a:
// [0, a0, a0^a1, a0^a1^a2].
VV_TARGET_VAES inline __m512i LanePrefixXor(__m512i a) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i s1 = _mm512_alignr_epi64(a, zero, 6);  // [0, a0, a1, a2]
  const __m512i s2 = _mm512_xor_si512(s1, _mm512_alignr_epi64(s1, zero, 6));
  return _mm512_xor_si512(s2, _mm512_alignr_epi64(s2, zero, 4));
}

template <int R>
VV_TARGET_VAES void DecryptChainVaes(const uint8_t* keys, const uint8_t* source, uint8_t* dest, size_t blocks,
                                     uint8_t* chain) {
  constexpr int kRegs = 4;  // 16 blocks per step
  __m512i k[R + 1];
  for (int r = 0; r <= R; ++r)
    k[r] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * r)));
  __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  size_t b = 0;
  for (; b + 4 * kRegs <= blocks; b += 4 * kRegs) {
    __m512i c[kRegs];
    __m512i x[kRegs];
#pragma GCC unroll 4
    for (int j = 0; j < kRegs; ++j) {
      c[j] = _mm512_loadu_si512(source + 16 * b + 64 * j);
      x[j] = _mm512_xor_si512(c[j], k[0]);
    }
#pragma GCC unroll 14
    for (int r = 1; r < R; ++r) {
#pragma GCC unroll 4
      for (int j = 0; j < kRegs; ++j) x[j] = _mm512_aesdec_epi128(x[j], k[r]);
    }
#pragma GCC unroll 4
    for (int j = 0; j < kRegs; ++j) {
      x[j] = _mm512_aesdeclast_epi128(x[j], k[R]);
      // Chaining values of the register's four blocks: F, F^C0, F^C0^C1, ...
      const __m512i prefix = LanePrefixXor(c[j]);
      x[j] = _mm512_xor_si512(x[j], _mm512_xor_si512(prefix, _mm512_broadcast_i32x4(f)));
      f = _mm_xor_si128(
          f, _mm_xor_si128(_mm512_extracti32x4_epi32(prefix, 3), _mm512_extracti32x4_epi32(c[j], 3)));
      _mm512_storeu_si512(dest + 16 * b + 64 * j, x[j]);
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), f);
  // The last blocks (fewer than 16) on the 128-bit path.
  if (b < blocks) DecryptChainNi<R>(keys, source + 16 * b, dest + 16 * b, blocks - b, chain);
}

// ---------------------------------------------------------------------------
// Dispatch by the number of rounds

void EncryptBlockNiAny(const uint8_t* keys, int rounds, uint8_t* block) {
  if (rounds == 10) return EncryptBlockNi<10>(keys, block);
  if (rounds == 12) return EncryptBlockNi<12>(keys, block);
  return EncryptBlockNi<14>(keys, block);
}

void DecryptBlockNiAny(const uint8_t* keys, int rounds, uint8_t* block) {
  if (rounds == 10) return DecryptBlockNi<10>(keys, block);
  if (rounds == 12) return DecryptBlockNi<12>(keys, block);
  return DecryptBlockNi<14>(keys, block);
}

void EncryptChainNiAny(const uint8_t* keys, int rounds, const uint8_t* source, uint8_t* dest, size_t blocks,
                       uint8_t* chain) {
  if (rounds == 10) return EncryptChainNi<10>(keys, source, dest, blocks, chain);
  if (rounds == 12) return EncryptChainNi<12>(keys, source, dest, blocks, chain);
  return EncryptChainNi<14>(keys, source, dest, blocks, chain);
}

void DecryptChainNiAny(const uint8_t* keys, int rounds, const uint8_t* source, uint8_t* dest, size_t blocks,
                       uint8_t* chain) {
  if (rounds == 10) return DecryptChainNi<10>(keys, source, dest, blocks, chain);
  if (rounds == 12) return DecryptChainNi<12>(keys, source, dest, blocks, chain);
  return DecryptChainNi<14>(keys, source, dest, blocks, chain);
}

void DecryptChainVaesAny(const uint8_t* keys, int rounds, const uint8_t* source, uint8_t* dest, size_t blocks,
                         uint8_t* chain) {
  if (rounds == 10) return DecryptChainVaes<10>(keys, source, dest, blocks, chain);
  if (rounds == 12) return DecryptChainVaes<12>(keys, source, dest, blocks, chain);
  return DecryptChainVaes<14>(keys, source, dest, blocks, chain);
}

constexpr rijndael_hw::TEngineFunctions kAesNi = {EncryptBlockNiAny, DecryptBlockNiAny, EncryptChainNiAny,
                                                  DecryptChainNiAny};
// Encryption is a chain either way; only decryption gains from wider
// registers.
constexpr rijndael_hw::TEngineFunctions kVaes = {EncryptBlockNiAny, DecryptBlockNiAny, EncryptChainNiAny,
                                                 DecryptChainVaesAny};

}  // namespace

bool RijndaelEngineSupported(TRijndaelEngine engine) {
  switch (engine) {
    case TRijndaelEngine::Tables:
      return true;
    case TRijndaelEngine::AesNi:
      return Cpu().aesNi;
    case TRijndaelEngine::Vaes:
      return Cpu().aesNi && Cpu().vaes;
  }
  return false;
}

const rijndael_hw::TEngineFunctions* rijndael_hw::EngineFunctions(TRijndaelEngine engine) {
  if (!RijndaelEngineSupported(engine)) return nullptr;
  switch (engine) {
    case TRijndaelEngine::AesNi:
      return &kAesNi;
    case TRijndaelEngine::Vaes:
      return &kVaes;
    default:
      return nullptr;
  }
}

#else  // not x86: the tables only

bool RijndaelEngineSupported(TRijndaelEngine engine) { return engine == TRijndaelEngine::Tables; }

const rijndael_hw::TEngineFunctions* rijndael_hw::EngineFunctions(TRijndaelEngine) { return nullptr; }

#endif

TRijndaelEngine BestRijndaelEngine() {
  static const TRijndaelEngine best = [] {
    if (RijndaelEngineSupported(TRijndaelEngine::Vaes)) return TRijndaelEngine::Vaes;
    if (RijndaelEngineSupported(TRijndaelEngine::AesNi)) return TRijndaelEngine::AesNi;
    return TRijndaelEngine::Tables;
  }();
  return best;
}
