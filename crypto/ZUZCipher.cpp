// Hashes (MD4, RIPEMD-256), the cipher base with its buffer chaining mode,
// and Rijndael with the AES round function.
#include "crypto/ZUZCipher.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Byte helpers

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Reads four bytes as a little-endian word, the byte order MD4 and RIPEMD-256 use for message
// words and digest output.
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Writes v low byte first, the inverse of LoadLE32.
inline void StoreLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// Reads four bytes as a big-endian word; the AES tables and round keys keep the first byte of a
// column in the high byte.
inline uint32_t LoadBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// Writes v high byte first, so StoreBE32(p, LoadBE32(p)) leaves p unchanged.
inline void StoreBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Overwrites `size` bytes with `value` through a volatile pointer, so that the
// compiler keeps the stores even when the memory is not read again.
void Overwrite(std::vector<uint8_t>& buffer, uint8_t value) {
  // Covers the whole vector, from data() for size() bytes; an empty vector is left untouched.
  volatile uint8_t* p = buffer.data();
  for (size_t i = 0; i < buffer.size(); ++i) p[i] = value;
}
// The raw-pointer form, used for fixed arrays and stack buffers holding key material.
void Overwrite(uint8_t* buffer, size_t size, uint8_t value) {
  volatile uint8_t* p = buffer;
  for (size_t i = 0; i < size; ++i) p[i] = value;
}

// ---------------------------------------------------------------------------
// AES tables, built at compile time from the field arithmetic.

constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in GF(2^8): each set bit of b adds the current a, and a is doubled
// with XTime, which reduces by 0x1B. GMul(s, 2) therefore equals XTime(s).
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// S and Si are the forward and inverse S-boxes; Te[r] and Td[r] merge SubBytes (or its inverse)
// with one column of MixColumns (or InvMixColumns) for a byte in row r.
struct AesTables {
  uint8_t S[256];
  uint8_t Si[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
};

// Rotates right; only called with n of 8, 16 or 24, so the shift by 32 - n stays in range.
constexpr uint32_t Ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built entirely at compile time, so the tables sit in read-only data and no start-up step has to
// fill them.
constexpr AesTables MakeAesTables() {
  AesTables t{};
  for (int x = 0; x < 256; ++x) {
    // The inverse is found by trying every y until x * y == 1; 0 has no inverse and keeps 0, which
    // makes S[0] come out as 0x63.
    uint8_t inv = 0;
    if (x != 0) {
      for (int y = 1; y < 256; ++y) {
        if (GMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1) {
          inv = static_cast<uint8_t>(y);
          break;
        }
      }
    }
    // The affine step: s is inv XOR its rotations left by 1, 2, 3 and 4 bits, XOR 0x63.
    uint8_t s = inv;
    uint8_t b = inv;
    for (int i = 0; i < 4; ++i) {
      b = static_cast<uint8_t>((b << 1) | (b >> 7));
      s ^= b;
    }
    s ^= 0x63;
    t.S[x] = s;
    // S is a permutation, so every entry of Si is written exactly once and Si[S[x]] == x.
    t.Si[s] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = t.S[x];
    // Packs the column (2s, s, s, 3s) high byte first, the MixColumns output of a lone byte in row
    // 0; the rotations below give rows 1 to 3.
    const uint32_t e = (uint32_t{GMul(s, 2)} << 24) | (uint32_t{s} << 16) | (uint32_t{s} << 8) | GMul(s, 3);
    const uint8_t si = t.Si[x];
    // The same for the inverse cipher: InvMixColumns coefficients 14, 9, 13, 11 applied to Si[x].
    const uint32_t d = (uint32_t{GMul(si, 14)} << 24) | (uint32_t{GMul(si, 9)} << 16) |
                       (uint32_t{GMul(si, 13)} << 8) | GMul(si, 11);
    // Te[r][x] is Te[0][x] rotated right by 8 * r bits, so each row's table lines its bytes up
    // with the output column.
    for (int r = 0; r < 4; ++r) {
      t.Te[r][x] = r == 0 ? e : Ror(e, 8 * r);
      t.Td[r][x] = r == 0 ? d : Ror(d, 8 * r);
    }
  }
  return t;
}

constexpr AesTables kAes = MakeAesTables();

// Applies S to each of the four bytes of a key-schedule word.
inline uint32_t SubWord(uint32_t w) {
  return (uint32_t{kAes.S[w >> 24]} << 24) | (uint32_t{kAes.S[(w >> 16) & 0xFF]} << 16) |
         (uint32_t{kAes.S[(w >> 8) & 0xFF]} << 8) | kAes.S[w & 0xFF];
}

// Rotates the word left by one byte, moving its high byte to the bottom.
inline uint32_t RotWord(uint32_t w) { return (w << 8) | (w >> 24); }

// InvMixColumns of one round-key word.
inline uint32_t InvMixWord(uint32_t w) {
  // Td already applies Si, so feeding it S[byte] cancels that and leaves InvMixColumns of the byte
  // alone; the XOR of the four lookups is InvMixColumns of the whole word.
  return kAes.Td[0][kAes.S[w >> 24]] ^ kAes.Td[1][kAes.S[(w >> 16) & 0xFF]] ^
         kAes.Td[2][kAes.S[(w >> 8) & 0xFF]] ^ kAes.Td[3][kAes.S[w & 0xFF]];
}

// Round constants for the key schedule; the loop in Init reads at most index 9 (seven steps for
// 32-byte keys, eight for 24, ten for 16).
constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

// Offset of the decryption round keys inside the key schedule.
constexpr size_t kDecryptKeysOffset = 240;

// One round column: the four table lookups for the bytes of a, b, c and d
// (high byte of a down to low byte of d) and the round-key word k.
inline uint32_t TableColumn(const uint32_t (&T)[4][256], uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            const uint8_t* k) {
  // a, b, c and d each give one row's byte, so the rotation of the rows is chosen by the caller's
  // order of arguments.
  return T[0][a >> 24] ^ T[1][(b >> 16) & 0xFF] ^ T[2][(c >> 8) & 0xFF] ^ T[3][d & 0xFF] ^ LoadBE32(k);
}

// The last round's column: the S-box bytes of a, b, c and d and the
// round-key word k.
inline uint32_t BoxColumn(const uint8_t (&Box)[256], uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                          const uint8_t* k) {
  // No MixColumns here: the final round only substitutes, shifts and adds the round key.
  return ((uint32_t{Box[a >> 24]} << 24) | (uint32_t{Box[(b >> 16) & 0xFF]} << 16) |
          (uint32_t{Box[(c >> 8) & 0xFF]} << 8) | Box[d & 0xFF]) ^
         LoadBE32(k);
}

// Runs one 16-byte block in place through `rounds` table-driven rounds with
// the round keys at rk: the forward cipher with Te and S, or (kInverse) the
// equivalent inverse cipher with Td, Si and the decryption keys. Column c of
// the forward cipher takes its bytes from columns c, c+1, c+2, c+3; the
// inverse one from c, c-1, c-2, c-3. Holding the words of columns 1 and 3 in
// each other's places turns the second order into the first, so one body
// serves both; w1 and w3 are the byte offsets of the words held as x1 and x3.
template <bool kInverse>
inline void RunRounds(uint8_t* p, const uint8_t* rk, int rounds, const uint32_t (&T)[4][256],
                      const uint8_t (&Box)[256]) {
  // For the inverse cipher columns 1 and 3 swap places, so x1 holds the word at byte 12 and x3 the
  // word at byte 4.
  constexpr int w1 = kInverse ? 12 : 4;
  constexpr int w3 = kInverse ? 4 : 12;
  // The initial AddRoundKey with the first 16 bytes of rk.
  uint32_t x0 = LoadBE32(p) ^ LoadBE32(rk);
  uint32_t x1 = LoadBE32(p + w1) ^ LoadBE32(rk + w1);
  uint32_t x2 = LoadBE32(p + 8) ^ LoadBE32(rk + 8);
  uint32_t x3 = LoadBE32(p + w3) ^ LoadBE32(rk + w3);
  // rounds - 1 full rounds (9, 11 or 13), each consuming the next 16 bytes of round keys; all four
  // y values are computed before any x is replaced, since each column reads all four old words.
  for (int r = 1; r < rounds; ++r) {
    rk += 16;
    const uint32_t y0 = TableColumn(T, x0, x1, x2, x3, rk);
    const uint32_t y1 = TableColumn(T, x1, x2, x3, x0, rk + w1);
    const uint32_t y2 = TableColumn(T, x2, x3, x0, x1, rk + 8);
    const uint32_t y3 = TableColumn(T, x3, x0, x1, x2, rk + w3);
    x0 = y0;
    x1 = y1;
    x2 = y2;
    x3 = y3;
  }
  // The last round key is at rk + 16 * rounds, so the key buffer must hold (rounds + 1) * 16
  // bytes.
  rk += 16;
  StoreBE32(p, BoxColumn(Box, x0, x1, x2, x3, rk));
  StoreBE32(p + w1, BoxColumn(Box, x1, x2, x3, x0, rk + w1));
  StoreBE32(p + 8, BoxColumn(Box, x2, x3, x0, x1, rk + 8));
  StoreBE32(p + w3, BoxColumn(Box, x3, x0, x1, x2, rk + w3));
}

// FIPS-197 Appendix C.1.
constexpr uint8_t kRijndaelTestKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
constexpr uint8_t kRijndaelTestPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr uint8_t kRijndaelTestCipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                             0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};

// Digests of "abc".
constexpr uint8_t kMD4Abc[16] = {0xa4, 0x48, 0x01, 0x7a, 0xaf, 0x21, 0xd8, 0x52,
                                 0x5f, 0xc1, 0x0a, 0xe8, 0x7a, 0xa6, 0x72, 0x9d};
constexpr uint8_t kRipeMD256Abc[32] = {0xaf, 0xbd, 0x6e, 0x22, 0x8b, 0x9d, 0x8c, 0xbb, 0xce, 0xf5, 0xca,
                                       0x2d, 0x03, 0xe6, 0xdb, 0xa1, 0x0a, 0xc0, 0xbc, 0x7d, 0xcb, 0xe4,
                                       0x68, 0x0e, 0x1e, 0x42, 0xd2, 0xe9, 0x75, 0x45, 0x9b, 0x65};

}  // namespace

// ---------------------------------------------------------------------------
// THash

bool THash::SelfTest() {
  // Reset before and after, so the check starts from a fresh state and leaves the object ready for
  // new input whatever it held before.
  Reset();
  Update("abc", 3);
  Finish();
  // Compares DigestSize() bytes, so SelfTestVector must point to at least that many.
  const bool ok = std::memcmp(Digest(), SelfTestVector(), static_cast<size_t>(DigestSize())) == 0;
  Reset();
  return ok;
}

// A factory rather than an instance, so each cipher creates its own hash object on demand in
// KeyHash.
THashClass DefaultHashClass() { return &THash_RipeMD256::Make; }

// ---------------------------------------------------------------------------
// THash_MD4

THash_MD4::THash_MD4(std::shared_ptr<TProtection> protection) : THash(std::move(protection)) {
  // Called qualified, and in a base constructor only this class's Reset can run anyway;
  // THash_RipeMD256 calls its own Reset afterwards to set the four extra state words.
  THash_MD4::Reset();
}

THash_MD4::~THash_MD4() {
  // Clears the buffered input, the digest and the chaining state through the volatile Overwrite,
  // so the stores stay even though the object dies.
  Overwrite(Buffer_, sizeof Buffer_, 0);
  Overwrite(DigestBytes_, sizeof DigestBytes_, 0);
  Overwrite(reinterpret_cast<uint8_t*>(State_), sizeof State_, 0);
}

std::shared_ptr<THash> THash_MD4::Make() { return std::make_shared<THash_MD4>(); }

const uint8_t* THash_MD4::SelfTestVector() const { return kMD4Abc; }

// Clears all of State_, including any words only the RIPEMD-256 subclass uses, before setting the
// four MD4 initial words.
void THash_MD4::Reset() {
  std::memset(Buffer_, 0, sizeof Buffer_);
  std::memset(DigestBytes_, 0, sizeof DigestBytes_);
  std::memset(State_, 0, sizeof State_);
  BufferCount_ = 0;
  Length_ = 0;
  State_[0] = 0x67452301;
  State_[1] = 0xEFCDAB89;
  State_[2] = 0x98BADCFE;
  State_[3] = 0x10325476;
}

// Buffers partial input in Buffer_ and compresses each complete 64-byte block through the virtual
// CompressBlock, so the subclass reuses this padding and buffering.
void THash_MD4::Update(const void* buffer, int32_t size) {
  // Zero or negative sizes add nothing and leave the length unchanged.
  if (size <= 0) return;
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t left = static_cast<size_t>(size);
  Length_ += left;
  // First tops up a partly filled buffer; if the input cannot fill it, everything was taken and
  // the function returns early.
  if (BufferCount_ > 0) {
    const size_t take = std::min(left, static_cast<size_t>(64 - BufferCount_));
    std::memcpy(Buffer_ + BufferCount_, p, take);
    BufferCount_ += static_cast<int32_t>(take);
    p += take;
    left -= take;
    if (BufferCount_ < 64) return;
    CompressBlock(Buffer_);
    BufferCount_ = 0;
  }
  // Whole blocks are compressed straight from the caller's memory without copying.
  while (left >= 64) {
    CompressBlock(p);
    p += 64;
    left -= 64;
  }
  // Keeps the remainder, 0 to 63 bytes, for the next Update or Finish.
  std::memcpy(Buffer_, p, left);
  BufferCount_ = static_cast<int32_t>(left);
}

void THash_MD4::Finish() {
  // Length_ counts bytes; the padding stores it in bits as a 64-bit little-endian value.
  const uint64_t bits = Length_ * 8;
  // BufferCount_ is below 64 here, since Update compresses any full buffer, so the 0x80 marker
  // always fits.
  Buffer_[BufferCount_++] = 0x80;
  // The length needs bytes 56..63; if the marker pushed the count past 56 a whole extra block is
  // needed. For example, 55 buffered bytes leave a count of 56 and one block suffices, while 56
  // buffered bytes give 57 and two blocks.
  if (BufferCount_ > 56) {
    std::memset(Buffer_ + BufferCount_, 0, static_cast<size_t>(64 - BufferCount_));
    CompressBlock(Buffer_);
    BufferCount_ = 0;
  }
  std::memset(Buffer_ + BufferCount_, 0, static_cast<size_t>(56 - BufferCount_));
  StoreLE32(Buffer_ + 56, static_cast<uint32_t>(bits));
  StoreLE32(Buffer_ + 60, static_cast<uint32_t>(bits >> 32));
  CompressBlock(Buffer_);
  BufferCount_ = 0;
  std::memset(Buffer_, 0, sizeof Buffer_);
  // 4 words for MD4, 8 for RIPEMD-256, taken from DigestSize(); State_ is not reset, so a new
  // message needs Reset first.
  const int32_t words = DigestSize() / 4;
  for (int32_t i = 0; i < words; ++i) StoreLE32(DigestBytes_ + 4 * i, State_[i]);
}

// Three rounds of 16 steps; each step updates one word and rotates the roles of a, b, c and d, so
// after every four steps each word has been updated once.
void THash_MD4::CompressBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = State_[0], b = State_[1], c = State_[2], d = State_[3];

  // The selection, majority and parity functions of the three rounds.
  auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };

  // kR1, kR2 and kR3 give the left-rotation amounts, repeating every four steps; kK2 and kK3 give
  // the order in which each round reads the message words.
  static constexpr int kR1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + f(b, c, d) + x[i], kR1[i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  static constexpr int kK2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kR2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + g(b, c, d) + x[kK2[i]] + 0x5A827999, kR2[i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  static constexpr int kK3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  static constexpr int kR3[4] = {3, 9, 11, 15};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = Rol(a + h(b, c, d) + x[kK3[i]] + 0x6ED9EBA1, kR3[i % 4]);
    a = d;
    d = c;
    c = b;
    b = t;
  }
  // The compressed block is added to the chaining value word by word, modulo 2^32.
  State_[0] += a;
  State_[1] += b;
  State_[2] += c;
  State_[3] += d;
}

// ---------------------------------------------------------------------------
// THash_RipeMD256

THash_RipeMD256::THash_RipeMD256(std::shared_ptr<TProtection> protection) : THash_MD4(std::move(protection)) {
  // Runs after the MD4 constructor's Reset, which only set the first four words.
  THash_RipeMD256::Reset();
}

std::shared_ptr<THash> THash_RipeMD256::Make() { return std::make_shared<THash_RipeMD256>(); }

const uint8_t* THash_RipeMD256::SelfTestVector() const { return kRipeMD256Abc; }

// The right line starts from its own four words, State_[4] to State_[7].
void THash_RipeMD256::Reset() {
  THash_MD4::Reset();
  State_[4] = 0x76543210;
  State_[5] = 0xFEDCBA98;
  State_[6] = 0x89ABCDEF;
  State_[7] = 0x01234567;
}

void THash_RipeMD256::CompressBlock(const uint8_t* block) {
  // Per-step message-word indices (kRL, kRR) and rotation amounts (kSL, kSR) for the left and
  // right lines, 16 steps per round.
  static constexpr uint8_t kRL[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                                      7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                                      3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                                      1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
  static constexpr uint8_t kRR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                      6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                      15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                      8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
  static constexpr uint8_t kSL[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                      7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                      11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                      11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
  static constexpr uint8_t kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                      9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                      9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                      15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
  // One additive constant per round for each line.
  static constexpr uint32_t kKL[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
  static constexpr uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

  // Picks the boolean function for a round; the right line uses them in the reverse order through
  // 3 - round.
  auto f = [](int round, uint32_t x, uint32_t y, uint32_t z) -> uint32_t {
    switch (round) {
      case 0:
        return x ^ y ^ z;
      case 1:
        return (x & y) | (~x & z);
      case 2:
        return (x | ~y) ^ z;
      default:
        return (x & z) | (y & ~z);
    }
  };

  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = State_[0], b = State_[1], c = State_[2], d = State_[3];
  // The right line works on its own four words, in parallel with a, b, c and d.
  uint32_t aa = State_[4], bb = State_[5], cc = State_[6], dd = State_[7];

  // Four rounds of 16 steps in which both lines advance in lockstep, each step mirroring the MD4
  // step rotation.
  for (int round = 0; round < 4; ++round) {
    for (int k = 0; k < 16; ++k) {
      const int j = 16 * round + k;
      uint32_t t = Rol(a + f(round, b, c, d) + x[kRL[j]] + kKL[round], kSL[j]);
      a = d;
      d = c;
      c = b;
      b = t;
      t = Rol(aa + f(3 - round, bb, cc, dd) + x[kRR[j]] + kKR[round], kSR[j]);
      aa = dd;
      dd = cc;
      cc = bb;
      bb = t;
    }
    // The two lines trade one chaining word after each round.
    switch (round) {
      case 0:
        std::swap(a, aa);
        break;
      case 1:
        std::swap(b, bb);
        break;
      case 2:
        std::swap(c, cc);
        break;
      default:
        std::swap(d, dd);
        break;
    }
  }
  // Each line is added back into its own half of the eight-word state.
  State_[0] += a;
  State_[1] += b;
  State_[2] += c;
  State_[3] += d;
  State_[4] += aa;
  State_[5] += bb;
  State_[6] += cc;
  State_[7] += dd;
}

// ---------------------------------------------------------------------------
// TCipher

TCipher::TCipher(const TCipherSizes& sizes, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)),
      KeyHashClass_(DefaultHashClass()),
      CipherKeySize_(sizes.KeySize),
      CipherBlockSize_(sizes.BlockSize),
      ScheduleSize_(sizes.ScheduleSize),
      WorkBlock_(static_cast<size_t>(sizes.BlockSize)),
      StartState_(static_cast<size_t>(sizes.BlockSize)),
      ChainState_(static_cast<size_t>(sizes.BlockSize)),
      KeySchedule_(static_cast<size_t>(sizes.ScheduleSize)) {
  // Qualified call: during construction the derived class is not yet built, and Wipe leaves the
  // buffers in a known state with no Ready flag.
  TCipher::Wipe();
}

TCipher::~TCipher() {
  TCipher::Wipe();
  // The key hash is dropped after the wipe, so a derived destructor has already run and the cipher
  // no longer uses it.
  KeyHash_.reset();
}

THash& TCipher::KeyHash() {
  // Created on first use from KeyHashClass_, the RIPEMD-256 factory unless changed, and kept for
  // later InitKey calls.
  if (!KeyHash_) KeyHash_ = KeyHashClass_();
  return *KeyHash_;
}

void TCipher::SetStateFlag(int32_t bit, bool value) {
  // bit must be in 0..30, since it is shifted into an int.
  if (value)
    Flags_ |= (1 << bit);
  else
    Flags_ &= ~(1 << bit);
}

void TCipher::Wipe() {
  Flags_ = 0;
  // Each state buffer is written with 170 and then 85, alternating bit patterns, before its final
  // value.
  for (uint8_t value : {uint8_t{170}, uint8_t{85}}) {
    Overwrite(StartState_, value);
    Overwrite(ChainState_, value);
    Overwrite(WorkBlock_, value);
  }
  // The start and chaining states end up all 0xFF; with no start value FinishInit encrypts this
  // block to get the initial chaining value.
  std::fill(StartState_.begin(), StartState_.end(), uint8_t{0xFF});
  std::fill(ChainState_.begin(), ChainState_.end(), uint8_t{0xFF});
  Overwrite(WorkBlock_, 0);
  // The key schedule gets the same two patterns and then zeros, so no old round key survives a
  // re-Init.
  Overwrite(KeySchedule_, 170);
  Overwrite(KeySchedule_, 85);
  Overwrite(KeySchedule_, 0);
}

void TCipher::FinishInit(const void* start) {
  // A given start value must be BlockSize bytes; otherwise StartState_ becomes E(StartState_),
  // which in TCipher_Rijndael::Init is the encryption of the 0xFF block just left by Wipe.
  if (start != nullptr)
    std::memcpy(StartState_.data(), start, StartState_.size());
  else
    EncryptBlock(StartState_.data());
  // Both states start equal, which ResetChain uses to see whether any data has changed the chain.
  ChainState_ = StartState_;
  SetStateFlag(ReadyBit, true);
}

void TCipher::ResetChain() {
  // Only when the chain has moved: the last chaining value goes to WorkBlock_, and the chain
  // restarts from StartState_.
  if (ChainState_ != StartState_) {
    WorkBlock_ = ChainState_;
    ChainState_ = StartState_;
  }
}

void TCipher::InitKey(const std::string& key, const void* start) {
  THash& hash = KeyHash();
  // Reset first so a digest from an earlier key or message cannot mix in.
  hash.Reset();
  hash.Update(key.data(), static_cast<int32_t>(key.size()));
  hash.Finish();
  // The digest is truncated to the cipher's key size, and a shorter digest gives a shorter key.
  const int32_t size = std::min(hash.DigestSize(), CipherKeySize_);
  Init(hash.Digest(), size, start);
  // Keep no plain copy of the key inside the hash object.
  EncryptBuffer(hash.Digest(), hash.Digest(), hash.DigestSize());
  // The digest encryption above advanced the chain; restarting it makes the first user data start
  // from StartState_ just as after Init.
  ResetChain();
}

void TCipher::CheckReady() const {
  // Thrown by EncryptBuffer and DecryptBuffer before any byte is touched when neither Init nor
  // InitKey has completed.
  if (!Ready())
    throw ECipherException(errNotInitialized,
                           std::string(ClassName()) + " is not initialized call Init() or InitKey() before.");
}

void TCipher::EncryptBlocks(const uint8_t* source, uint8_t* dest, size_t blocks) {
  // The generic chaining loop for any block cipher; block sizes above 64 bytes would overrun the
  // local buffer.
  const size_t bs = static_cast<size_t>(CipherBlockSize_);
  uint8_t* f = ChainState_.data();
  std::array<uint8_t, 64> block;
  for (size_t b = 0; b < blocks; ++b, source += bs, dest += bs) {
    // C = E(P xor F) with the chaining value F in ChainState_.
    for (size_t i = 0; i < bs; ++i) block[i] = source[i] ^ f[i];
    EncryptBlock(block.data());
    // F becomes F xor C; C is written last, so source and dest may be the same buffer.
    for (size_t i = 0; i < bs; ++i) {
      f[i] ^= block[i];
      dest[i] = block[i];
    }
  }
}

void TCipher::DecryptBlocks(const uint8_t* source, uint8_t* dest, size_t blocks) {
  const size_t bs = static_cast<size_t>(CipherBlockSize_);
  uint8_t* f = ChainState_.data();
  std::array<uint8_t, 64> block;
  std::array<uint8_t, 64> cipherText;
  for (size_t b = 0; b < blocks; ++b, source += bs, dest += bs) {
    // The ciphertext is saved first because dest may be source and would overwrite it before F is
    // updated.
    std::memcpy(cipherText.data(), source, bs);
    std::memcpy(block.data(), source, bs);
    DecryptBlock(block.data());
    // P = D(C) xor F, then F = F xor C, the inverse of EncryptBlocks.
    for (size_t i = 0; i < bs; ++i) {
      dest[i] = block[i] ^ f[i];
      f[i] ^= cipherText[i];
    }
  }
}

void TCipher::EncryptBuffer(const void* source, void* dest, int32_t size) {
  CheckReady();
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(dest);
  const size_t bs = static_cast<size_t>(CipherBlockSize_);
  // Negative sizes are treated as zero; only the chain state is then left as it was.
  const size_t total = size > 0 ? static_cast<size_t>(size) : 0;
  // Splits the buffer into whole blocks and a tail; with 16-byte blocks, 20 bytes give one block
  // and a 4-byte tail.
  const size_t whole = total / bs;
  EncryptBlocks(src, dst, whole);
  // The tail starts right after the whole blocks and uses the chain value they left.
  EncryptTail(src + whole * bs, dst + whole * bs, total - whole * bs);
}

void TCipher::DecryptBuffer(const void* source, void* dest, int32_t size) {
  CheckReady();
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(dest);
  const size_t bs = static_cast<size_t>(CipherBlockSize_);
  const size_t total = size > 0 ? static_cast<size_t>(size) : 0;
  const size_t whole = total / bs;
  DecryptBlocks(src, dst, whole);
  // The tail is the same operation both ways: XOR with E(F).
  EncryptTail(src + whole * bs, dst + whole * bs, total - whole * bs);
}

void TCipher::EncryptTail(const uint8_t* source, uint8_t* dest, size_t left) {
  // An empty tail leaves the chain unchanged.
  if (left == 0) return;
  const size_t bs = static_cast<size_t>(CipherBlockSize_);
  uint8_t* f = ChainState_.data();
  uint8_t* t = WorkBlock_.data();
  // E(F) is computed in WorkBlock_, so the chaining value itself stays available for the update
  // below.
  std::memcpy(t, f, bs);
  EncryptBlock(t);
  for (size_t i = 0; i < left; ++i) dest[i] = source[i] ^ t[i];
  // The chain moves to F xor E(F) whatever the tail length, so the tail must be the last data
  // before the chain is reset.
  for (size_t i = 0; i < bs; ++i) f[i] ^= t[i];
}

bool TCipher::SelfTest() {
  const TCipherTestVector v = SelfTestVector();
  const size_t bs = static_cast<size_t>(CipherBlockSize_);
  // A copy, so the test vector itself is never encrypted in place.
  std::vector<uint8_t> block(v.Plain, v.Plain + bs);
  // Replaces the current key; the cipher's previous key and chain are lost.
  Init(v.Key, v.KeySize, nullptr);
  EncryptBlock(block.data());
  bool ok = std::memcmp(block.data(), v.Cipher, bs) == 0;
  DecryptBlock(block.data());
  ok = ok && std::memcmp(block.data(), v.Plain, bs) == 0;
  // Leaves the cipher uninitialized: Init or InitKey must be called again before use.
  Wipe();
  return ok;
}

// ---------------------------------------------------------------------------
// TCipher_Rijndael

TCipher_Rijndael::TCipher_Rijndael(const std::string& key, std::shared_ptr<TProtection> protection)
    : TCipher(GetSizes(), std::move(protection)) {
  // The S-box is indexed by whole bytes, so it must have exactly 256 entries.
  static_assert(sizeof(kAes.S) == 256);
  // Picks the fastest engine before the key is set; SetEngine may switch it later, since the key
  // schedule is the same for all engines.
  SetEngine(BestRijndaelEngine());
  // An empty key leaves the cipher not Ready until Init or InitKey is called.
  if (!key.empty()) InitKey(key, nullptr);
}

bool TCipher_Rijndael::SetEngine(TRijndaelEngine engine) {
  // An unsupported engine returns false and keeps the engine and functions already set.
  if (!RijndaelEngineSupported(engine)) return false;
  Engine_ = engine;
  Hw_ = rijndael_hw::EngineFunctions(engine);
  return true;
}

TCipher_Rijndael::~TCipher_Rijndael() = default;

TCipherTestVector TCipher_Rijndael::SelfTestVector() const {
  // The 16-byte key and block of the FIPS-197 example, checked by TCipher::SelfTest.
  return {kRijndaelTestKey, 16, kRijndaelTestPlain, kRijndaelTestCipher};
}

void TCipher_Rijndael::Init(const void* key, int32_t size, const void* start) {
  // Cleared first, so a failure partway leaves the cipher marked not Ready.
  SetStateFlag(ReadyBit, false);
  Wipe();
  // The size is clamped, not rejected: a negative size becomes 0 and an oversize key is cut to
  // CipherKeySize_ bytes.
  if (size < 0) size = 0;
  if (size > CipherKeySize_) size = CipherKeySize_;
  // 16 bytes or fewer give 10 rounds, up to 24 give 12, more give 14; a 20-byte key therefore gets
  // 12 rounds and four zero bytes of padding.
  Rounds_ = size <= 16 ? 10 : size <= 24 ? 12 : 14;

  // The key is padded with zero bytes up to the length the round count needs.
  uint8_t keyBuffer[32] = {};
  if (size > 0) std::memcpy(keyBuffer, key, static_cast<size_t>(size));

  // nk is the key length in words: 4, 6 or 8.
  const int nk = Rounds_ - 6;
  // 44, 52 or 60 schedule words; w is sized for the largest.
  const int total = 4 * (Rounds_ + 1);
  uint32_t tk[8];
  for (int j = 0; j < nk; ++j) tk[j] = LoadBE32(keyBuffer + 4 * j);
  uint32_t w[60];
  int count = 0;
  for (int j = 0; j < nk; ++j) w[count++] = tk[j];
  // Each step derives the next nk words from the previous nk held in tk; the last step may produce
  // more than needed, and the inner loop stops at total.
  for (int i = 1; count < total; ++i) {
    // The first word of each group gets RotWord, SubWord and the round constant for step i.
    tk[0] ^= SubWord(RotWord(tk[nk - 1])) ^ (uint32_t{kRcon[i - 1]} << 24);
    // For 16- and 24-byte keys every other word is the previous word XOR the word nk places back.
    if (nk != 8) {
      for (int j = 1; j < nk; ++j) tk[j] ^= tk[j - 1];
    } else {
      // The 32-byte schedule chains all eight words first, then applies the
      // SubWord step to word 4 and chains words 5..7 once more.
      for (int j = 1; j < 8; ++j) tk[j] ^= tk[j - 1];
      tk[4] ^= SubWord(tk[3]);
      for (int j = 5; j < 8; ++j) tk[j] ^= tk[j - 1];
    }
    // Only as many words as the schedule still needs are appended.
    for (int j = 0; j < nk && count < total; ++j) w[count++] = tk[j];
  }

  // Encryption keys sit at offset 0 and decryption keys at 240, which is room for the 15 round
  // keys of 14 rounds; the schedule must hold 240 + 16 * (Rounds_ + 1) bytes.
  uint8_t* enc = KeySchedule_.data();
  uint8_t* dec = KeySchedule_.data() + kDecryptKeysOffset;
  for (int i = 0; i < total; ++i) StoreBE32(enc + 4 * i, w[i]);
  // Equivalent inverse cipher: round keys in reverse order, InvMixColumns
  // applied to all but the first and the last.
  for (int r = 0; r <= Rounds_; ++r) {
    // Decryption round key r is encryption round key Rounds_ - r, so the last encryption key comes
    // first.
    for (int c = 0; c < 4; ++c) {
      uint32_t word = w[4 * (Rounds_ - r) + c];
      // The first and last keys are used without MixColumns and so stay unchanged.
      if (r != 0 && r != Rounds_) word = InvMixWord(word);
      StoreBE32(dec + 16 * r + 4 * c, word);
    }
  }
  // The expanded words and the key copy on the stack are cleared before returning.
  Overwrite(keyBuffer, sizeof keyBuffer, 0);
  Overwrite(reinterpret_cast<uint8_t*>(tk), sizeof tk, 0);
  Overwrite(reinterpret_cast<uint8_t*>(w), sizeof w, 0);

  // Sets the start and chaining values and the Ready flag, and must follow the schedule because it
  // may encrypt a block.
  FinishInit(start);
}

void TCipher_Rijndael::EncryptBlock(void* block) {
  // A hardware engine, if chosen, runs the rounds with the same schedule, so output is identical.
  if (Hw_ != nullptr) {
    Hw_->EncryptBlock(KeySchedule_.data(), Rounds_, static_cast<uint8_t*>(block));
    return;
  }
  // The table path: the forward cipher with Te, S and the encryption keys at offset 0.
  RunRounds<false>(static_cast<uint8_t*>(block), KeySchedule_.data(), Rounds_, kAes.Te, kAes.S);
}

void TCipher_Rijndael::DecryptBlock(void* block) {
  if (Hw_ != nullptr) {
    // Hardware decryption uses the equivalent inverse cipher keys at the same offset as the table
    // path.
    Hw_->DecryptBlock(KeySchedule_.data() + kDecryptKeysOffset, Rounds_, static_cast<uint8_t*>(block));
    return;
  }
  RunRounds<true>(static_cast<uint8_t*>(block), KeySchedule_.data() + kDecryptKeysOffset, Rounds_, kAes.Td,
                  kAes.Si);
}

void TCipher_Rijndael::EncryptBlocks(const uint8_t* source, uint8_t* dest, size_t blocks) {
  // Without a hardware engine the generic chaining loop runs; zero blocks do nothing either way.
  if (Hw_ == nullptr || blocks == 0) return TCipher::EncryptBlocks(source, dest, blocks);
  Hw_->EncryptChain(KeySchedule_.data(), Rounds_, source, dest, blocks, ChainState_.data());
}

void TCipher_Rijndael::DecryptBlocks(const uint8_t* source, uint8_t* dest, size_t blocks) {
  if (Hw_ == nullptr || blocks == 0) return TCipher::DecryptBlocks(source, dest, blocks);
  // The engine reads and updates ChainState_ directly, keeping it in step with the generic loop's
  // C xor F rule.
  Hw_->DecryptChain(KeySchedule_.data() + kDecryptKeysOffset, Rounds_, source, dest, blocks,
                    ChainState_.data());
}
