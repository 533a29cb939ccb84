// Tests of the method table and the two whole-block entry points,
// CompressBuffer and DecompressBuffer, over every method.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "compress/ZUZCompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A run of one value, the easiest input for every codec and the one used to reach the largest
// block cheaply.
Bytes RepeatedByte(size_t count, uint8_t value) { return Bytes(count, value); }

// A fixed seed makes the random bytes, and so every size check on them, the same on each run.
Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<uint8_t>(byte(engine));
  return bytes;
}

// Compressible but varied data: words drawn at random from a small list.
Bytes TextLike(size_t count, uint32_t seed) {
  // Eight short words, one of them a line break; the small vocabulary keeps the output
  // compressible while the random order keeps it from being a plain repeat.
  static const char* const kWords[] = {"storage ",   "block ", "page ", "map ",
                                       "directory ", "\r\n",   "item ", "0x1F "};
  std::mt19937 engine(seed);
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  Bytes bytes;
  while (bytes.size() < count) {
    const std::string word = kWords[pick(engine)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(count);
  return bytes;
}

// Methods 3, 4 and 6 are the PPMd ones, whose output buffers and error behaviour differ from the
// deflate and bzip2 methods.
bool IsPpmd(uint8_t method) { return method == 3 || method == 4 || method == 6; }

// Compresses `raw` with `method`, checks the outcome and returns the stored
// block (only the counted bytes).
Bytes MustCompress(const Bytes& raw, uint8_t method) {
  Bytes destination;
  int32_t storedLength = -1;
  EXPECT_TRUE(CompressBuffer(raw.data(), static_cast<int32_t>(raw.size()), destination, method, storedLength))
      << "method " << int{method};
  EXPECT_GT(storedLength, 0);
  EXPECT_LE(static_cast<size_t>(storedLength), destination.size());
  // Returns an empty block instead of reading past the buffer when the length checks above have
  // already failed.
  if (storedLength <= 0 || static_cast<size_t>(storedLength) > destination.size()) return {};
  return Bytes(destination.begin(), destination.begin() + storedLength);
}

TEST(BlockSizeForMethod, FollowsTheMethodTable) {
  // Indexed by method: 0x80000 is 512 KiB, 0x100000 is 1 MiB and 0x180000 is 1.5 MiB.
  const int32_t expected[] = {0x100000, 0x80000, 0x100000, 0x100000, 0x180000,
                              0x180000, 0x80000, 0x80000,  0x100000, 0x180000};
  for (int method = 0; method <= 9; ++method)
    EXPECT_EQ(BlockSizeForMethod(static_cast<uint8_t>(method)), expected[method]) << "method " << method;
  // Every method number above 9 falls back to the 1 MiB block size.
  for (int method = 10; method <= 255; ++method)
    EXPECT_EQ(BlockSizeForMethod(static_cast<uint8_t>(method)), 0x100000) << "method " << method;
}

TEST(CompressBuffer, EmptyInputFailsForEveryMethodAndTouchesNothing) {
  const uint8_t byte = 'x';
  // Method 10 is included, so an unknown method with an empty input is also refused before
  // anything is written.
  for (int method = 0; method <= 10; ++method) {
    Bytes destination = {1, 2, 3};
    int32_t storedLength = 77;
    EXPECT_FALSE(CompressBuffer(&byte, 0, destination, static_cast<uint8_t>(method), storedLength))
        << "method " << method;
    // Unlike the refusals below, an empty input leaves the stored length at its preset 77 and the
    // destination untouched.
    EXPECT_EQ(storedLength, 77);
    EXPECT_EQ(destination, (Bytes{1, 2, 3}));
  }
}

TEST(CompressBuffer, MethodZeroReturnsAnExactCopy) {
  const Bytes raw = RandomBytes(3000, 1);
  const Bytes original = raw;
  Bytes destination;
  int32_t storedLength = 0;
  ASSERT_TRUE(CompressBuffer(raw.data(), static_cast<int32_t>(raw.size()), destination, 0, storedLength));
  EXPECT_EQ(storedLength, 3000);
  EXPECT_EQ(destination, raw);
  // The source buffer is compared with a copy to show that the copy method only reads it.
  EXPECT_EQ(raw, original);
}

TEST(CompressBuffer, UnknownMethodsAndNegativeLengthsFail) {
  const Bytes raw = RepeatedByte(1000, 'a');
  for (int method = 10; method <= 255; ++method) {
    Bytes destination;
    int32_t storedLength = 5;
    EXPECT_FALSE(CompressBuffer(raw.data(), 1000, destination, static_cast<uint8_t>(method), storedLength))
        << "method " << method;
    // Here a refusal does reset the stored length to 0, unlike the empty-input case above.
    EXPECT_EQ(storedLength, 0);
  }
  for (int method = 0; method <= 9; ++method) {
    Bytes destination;
    int32_t storedLength = 5;
    EXPECT_FALSE(CompressBuffer(raw.data(), -1, destination, static_cast<uint8_t>(method), storedLength))
        << "method " << method;
    EXPECT_EQ(storedLength, 0);
  }
}

TEST(DecompressBuffer, UnknownMethodOrNoOrOversizedExpectedLengthFailsWithoutTouchingAnything) {
  // One deflate stream serves every case; since both outputs must come back unchanged, each
  // refusal has to happen before any decoding writes output.
  const Bytes stored = MustCompress(RepeatedByte(1000, 'a'), 2);
  const Bytes original = stored;
  struct Case {
    int method;
    int32_t rawLength;
  };
  // No block is larger than kMaxBlockRawSize: a larger expected length is
  // refused before anything is sized from it.
  constexpr int32_t kOver = kMaxBlockRawSize + 1;
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  // Methods 10, 11 and 255 are unknown; a length of 0 or -1 gives no expected size, even for the
  // copy method 0; kOver and kMost exceed the largest block.
  const Case cases[] = {{10, 1000}, {11, 1000}, {255, 1000}, {2, 0},     {2, -1},    {0, 0},     {7, 0},
                        {3, 0},     {2, kOver}, {3, kOver},  {0, kOver}, {8, kOver}, {4, kMost}, {5, kMost}};
  for (const Case& c : cases) {
    Bytes destination = {9, 9};
    int32_t rawLength = c.rawLength;
    EXPECT_FALSE(DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), destination,
                                  static_cast<uint8_t>(c.method), rawLength))
        << "method " << c.method << " rawLength " << c.rawLength;
    EXPECT_EQ(rawLength, c.rawLength);
    EXPECT_EQ(destination, (Bytes{9, 9}));
    EXPECT_EQ(stored, original);
  }
}

class EveryMethod : public testing::TestWithParam<int> {
 protected:
  uint8_t method() const { return static_cast<uint8_t>(GetParam()); }
};

TEST_P(EveryMethod, RunOfOneByteRoundTrips) {
  const Bytes raw = RepeatedByte(1000, 0x5A);
  Bytes stored;
  int32_t storedLength = 0;
  ASSERT_TRUE(CompressBuffer(raw.data(), 1000, stored, method(), storedLength));
  if (method() == 0) {
    EXPECT_EQ(storedLength, 1000);
  } else {
    EXPECT_LT(storedLength, 100) << "a run should compress to far fewer bytes";
  }
  // The counted length and the allocated size differ only for PPMd, whose
  // buffer keeps the coder's bound.
  EXPECT_EQ(stored.size(),
            IsPpmd(method()) ? size_t{1000 + 1000 / 20 + 50} : static_cast<size_t>(storedLength));

  Bytes decoded;
  int32_t rawLength = 1000;
  // Decodes only the counted bytes, so the PPMd slack after the stream is never passed in.
  ASSERT_TRUE(DecompressBuffer(stored.data(), storedLength, decoded, method(), rawLength));
  ASSERT_EQ(rawLength, 1000);
  // Only the first 1000 bytes are compared, since the decoded buffer may be larger than the raw
  // length.
  ASSERT_GE(decoded.size(), 1000u);
  EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + 1000), raw);
}

TEST_P(EveryMethod, VariedDataRoundTrips) {
  const Bytes raw = TextLike(200000, 7);
  const Bytes stored = MustCompress(raw, method());
  ASSERT_FALSE(stored.empty());
  if (method() != 0) {
    // Text drawn from eight words must compress to less than half its size with any real method.
    EXPECT_LT(stored.size(), raw.size() / 2);
  }
  Bytes decoded;
  int32_t rawLength = static_cast<int32_t>(raw.size());
  ASSERT_TRUE(
      DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded, method(), rawLength));
  ASSERT_EQ(rawLength, static_cast<int32_t>(raw.size()));
  EXPECT_EQ(decoded, raw);
}

TEST_P(EveryMethod, OneByteRoundTrips) {
  const Bytes raw = {0xC3};
  const Bytes stored = MustCompress(raw, method());
  ASSERT_FALSE(stored.empty());
  Bytes decoded;
  int32_t rawLength = 1;
  ASSERT_TRUE(
      DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded, method(), rawLength));
  ASSERT_EQ(rawLength, 1);
  EXPECT_EQ(decoded[0], 0xC3);
}

// Range(0, 10) runs methods 0 to 9, and each test is named after its method number.
INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod, testing::Range(0, 10),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Method" + std::to_string(info.param);
                         });

// Incompressible data grows a little and still comes back exactly; for
// PPMd it must still fit the coder's bound, or such data could not be stored.
class RandomHalfMebibyte : public testing::TestWithParam<int> {};

TEST_P(RandomHalfMebibyte, GrowsSlightlyAndRoundTrips) {
  const uint8_t method = static_cast<uint8_t>(GetParam());
  const Bytes raw = RandomBytes(512 * 1024, 42);
  const Bytes stored = MustCompress(raw, method);
  ASSERT_FALSE(stored.empty());
  // On random bytes every listed method stores more than it was given.
  EXPECT_GT(stored.size(), raw.size());
  if (IsPpmd(method)) {
    // PPMd spends a few percent on unpredictable bytes but stays within the
    // coder's bound.
    EXPECT_LE(stored.size(), raw.size() + raw.size() / 20 + 50);
  } else {
    // The other codecs must stay under 2 percent growth: 524288 + 10485 bytes here.
    EXPECT_LT(stored.size(), raw.size() + raw.size() / 50);
  }
  Bytes decoded;
  int32_t rawLength = static_cast<int32_t>(raw.size());
  ASSERT_TRUE(
      DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded, method, rawLength));
  ASSERT_EQ(rawLength, static_cast<int32_t>(raw.size()));
  EXPECT_EQ(decoded, raw);
}

// One deflate method (1), one bzip2 method (7) and the three PPMd methods.
INSTANTIATE_TEST_SUITE_P(Codecs, RandomHalfMebibyte, testing::Values(1, 7, 6, 3, 4));

// The stored form of each method is the codec's own format with the
// method's setting, so other readers of the format can decode it.
TEST(StoredForm, DeflateMethodsWriteZlibStreamsAtTheirLevels) {
  const Bytes raw = TextLike(50000, 3);
  // The second header byte carries zlib's level class: 1 -> fastest,
  // 5 -> default class below 6, 9 -> maximum.
  const std::pair<int, uint8_t> cases[] = {{1, 0x01}, {2, 0x5E}, {5, 0xDA}};
  for (const auto& [method, flags] : cases) {
    const Bytes stored = MustCompress(raw, static_cast<uint8_t>(method));
    ASSERT_GE(stored.size(), 6u);
    EXPECT_EQ(stored[0], 0x78) << "method " << method;
    EXPECT_EQ(stored[1], flags) << "method " << method;
    Bytes decoded(raw.size());
    uLongf decodedLength = decoded.size();
    // Decodes with zlib's own uncompress instead of the adapter, so a pass shows that the stored
    // block is a standard zlib stream.
    ASSERT_EQ(uncompress(decoded.data(), &decodedLength, stored.data(), stored.size()), Z_OK);
    EXPECT_EQ(decodedLength, raw.size());
    EXPECT_EQ(decoded, raw);
  }
}

TEST(StoredForm, Bzip2MethodsWriteCompleteStreamsWithTheirBlockSizes) {
  const Bytes raw = TextLike(50000, 4);
  // Methods 7, 8 and 9 write the block-size digits 2, 6 and 9 after "BZh".
  const std::pair<int, char> cases[] = {{7, '2'}, {8, '6'}, {9, '9'}};
  for (const auto& [method, level] : cases) {
    const Bytes stored = MustCompress(raw, static_cast<uint8_t>(method));
    ASSERT_GE(stored.size(), 4u);
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), std::string("BZh") + level)
        << "method " << method;
    Bytes decoded(raw.size());
    unsigned int decodedLength = static_cast<unsigned int>(decoded.size());
    // Works on a copy because the library call takes a non-const char pointer.
    Bytes input = stored;
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(decoded.data()), &decodedLength,
                                         reinterpret_cast<char*>(input.data()),
                                         static_cast<unsigned int>(input.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(decodedLength, raw.size());
    EXPECT_EQ(decoded, raw);
  }
}

TEST(StoredForm, PpmdMethodsRecordOrderAndModelMemory) {
  const Bytes raw = TextLike(20000, 5);
  // Header word: bits 0-3 order - 1, bits 4-11 memory in MiB - 1, bits 12-15
  // the variant value 6.
  const std::pair<int, uint16_t> cases[] = {{3, (5 - 1) | (25 - 1) << 4 | 6 << 12},
                                            {4, (13 - 1) | (50 - 1) << 4 | 6 << 12},
                                            {6, (3 - 1) | (10 - 1) << 4 | 6 << 12}};
  for (const auto& [method, word] : cases) {
    const Bytes stored = MustCompress(raw, static_cast<uint8_t>(method));
    ASSERT_GE(stored.size(), 2u);
    // Reads the first two stored bytes as a little-endian 16-bit word.
    EXPECT_EQ(stored[0] | stored[1] << 8, word) << "method " << method;
  }
}

TEST(StoredForm, PpmdMethodsShareOneDecoder) {
  const Bytes raw = TextLike(20000, 6);
  // The three methods use different orders and model sizes, so decoding each one's output under
  // every PPMd method number only works if the decoder takes them from the stored header word.
  for (int coded : {3, 4, 6}) {
    const Bytes stored = MustCompress(raw, static_cast<uint8_t>(coded));
    for (int reading : {3, 4, 6}) {
      Bytes decoded;
      int32_t rawLength = static_cast<int32_t>(raw.size());
      ASSERT_TRUE(DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded,
                                   static_cast<uint8_t>(reading), rawLength));
      ASSERT_EQ(rawLength, static_cast<int32_t>(raw.size()));
      EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + rawLength), raw) << coded << " read as " << reading;
    }
  }
}

// The expected raw length is only an estimate for deflate and bzip2: a
// smaller one makes the output grow in steps of the stored size.
class SmallEstimate : public testing::TestWithParam<int> {};

TEST_P(SmallEstimate, OutputGrowsToTheWholeBlock) {
  const uint8_t method = static_cast<uint8_t>(GetParam());
  for (const Bytes& raw : {RepeatedByte(1000, 'q'), TextLike(300000, 8)}) {
    const Bytes stored = MustCompress(raw, method);
    // Estimates of 1 and 10 bytes, and one byte short of the whole, all force the output to grow
    // before the stream ends.
    for (int32_t estimate : {1, 10, static_cast<int32_t>(raw.size()) - 1}) {
      Bytes decoded;
      int32_t rawLength = estimate;
      ASSERT_TRUE(
          DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded, method, rawLength))
          << "estimate " << estimate;
      EXPECT_EQ(rawLength, static_cast<int32_t>(raw.size()));
      EXPECT_EQ(decoded, raw);
    }
  }
}

// Methods 1, 2 and 5 are deflate; 7, 8 and 9 are bzip2.
INSTANTIATE_TEST_SUITE_P(DeflateAndBzip2, SmallEstimate, testing::Values(1, 2, 5, 7, 8, 9));

// Growth past a small estimate stops at kMaxBlockRawSize: a block of exactly
// that size decodes, one byte more fails and leaves nothing behind, however
// small the stored form.
class OversizedBlock : public testing::TestWithParam<int> {};

TEST_P(OversizedBlock, DecodesUpToTheLargestBlockAndNoFurther) {
  const uint8_t method = static_cast<uint8_t>(GetParam());
  for (const size_t size :
       {static_cast<size_t>(kMaxBlockRawSize), static_cast<size_t>(kMaxBlockRawSize) + 1}) {
    const Bytes raw = RepeatedByte(size, 'z');
    const Bytes stored = MustCompress(raw, method);
    // The stored form must be under 1 percent of the raw size, so the limit is reached through
    // growth from a small estimate rather than from a large stored input.
    ASSERT_LT(stored.size(), size / 100) << "a few kilobytes that decode to megabytes";
    Bytes decoded = {7};
    // An estimate of 1000 makes the output start small and grow toward the limit.
    int32_t rawLength = 1000;
    const bool ok =
        DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded, method, rawLength);
    if (size == static_cast<size_t>(kMaxBlockRawSize)) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(rawLength, kMaxBlockRawSize);
      EXPECT_TRUE(decoded == raw);
    } else {
      EXPECT_FALSE(ok);
      // On this failure the raw length is reset to 0 and the output emptied, unlike the up-front
      // refusals above, which leave both as given.
      EXPECT_EQ(rawLength, 0);
      EXPECT_TRUE(decoded.empty());
    }
  }
}

// One deflate method and one bzip2 method; each must cover the full 16 MiB limit.
INSTANTIATE_TEST_SUITE_P(DeflateAndBzip2, OversizedBlock, testing::Values(1, 7));

// Damaged stored blocks: every decoder answers false or some output, never
// raises and never writes past its output. zlib and bzip2 streams carry
// checksums, so for them "some output" can only be the original bytes (a
// flipped padding bit, say); PPMd has none and may decode garbage.
enum class Outcome { kFailed, kOriginal, kOther };

class CorruptInput : public testing::TestWithParam<int> {
 protected:
  uint8_t method() const { return static_cast<uint8_t>(GetParam()); }
  bool checked() const { return !IsPpmd(method()); }

  Outcome Decode(const Bytes& stored, const Bytes& original) {
    const int32_t expected = static_cast<int32_t>(original.size());
    Bytes decoded;
    int32_t rawLength = expected;
    bool ok = false;
    EXPECT_NO_THROW(ok = DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded,
                                          method(), rawLength));
    if (!ok) return Outcome::kFailed;
    EXPECT_GT(rawLength, 0);
    EXPECT_LE(static_cast<size_t>(rawLength), decoded.size());
    if (IsPpmd(method())) {
      // A PPMd decode fills the buffer it was given and reports a raw length no larger than the
      // expected one.
      EXPECT_EQ(decoded.size(), static_cast<size_t>(expected)) << "the PPMd output keeps its allocated size";
      EXPECT_LE(rawLength, expected);
    }
    // Counts as the original only when both the length and every byte match; anything else that
    // decodes is some other output.
    if (rawLength == expected && Bytes(decoded.begin(), decoded.begin() + rawLength) == original)
      return Outcome::kOriginal;
    return Outcome::kOther;
  }
};

TEST_P(CorruptInput, FlippedTruncatedOrForeignDataIsRefused) {
  const Bytes raw = TextLike(60000, 9);
  const Bytes stored = MustCompress(raw, method());
  ASSERT_GT(stored.size(), 40u);

  std::mt19937 engine(11);
  int failed = 0;
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    Bytes flipped = stored;
    const size_t at = std::uniform_int_distribution<size_t>(0, flipped.size() - 1)(engine);
    // Flips one bit, cycling through the eight bit positions, at a random offset; seed 11 makes
    // the 40 positions the same on every run.
    flipped[at] ^= static_cast<uint8_t>(1u << (round % 8));
    const Outcome outcome = Decode(flipped, raw);
    if (outcome == Outcome::kFailed) ++failed;
    if (checked()) {
      EXPECT_NE(outcome, Outcome::kOther) << "flip at " << at << " went unnoticed";
    }
  }
  if (checked()) {
    // More than 20 of the 40 flips must be refused outright for deflate and bzip2.
    EXPECT_GT(failed, rounds / 2) << "the stream checksums should catch most flips";
  }

  // Cuts from a single byte up to all but the last byte of the stream.
  for (size_t keep : {size_t{1}, size_t{2}, size_t{5}, stored.size() / 2, stored.size() - 1}) {
    const Outcome outcome = Decode(Bytes(stored.begin(), stored.begin() + keep), raw);
    if (checked()) {
      EXPECT_EQ(outcome, Outcome::kFailed) << "kept " << keep;
    }
    // The range coder's last byte may carry no information, so only a
    // stream cut well short must lose data.
    if (keep <= stored.size() / 2) {
      EXPECT_NE(outcome, Outcome::kOriginal) << "kept " << keep;
    }
  }
  // 5000 bytes of random data, all zeros or all 0xFF, none of which was written by the codec.
  for (const Bytes& foreign :
       {RandomBytes(5000, 1), RandomBytes(5000, 2), Bytes(5000, 0), Bytes(5000, 0xFF)}) {
    const Outcome outcome = Decode(foreign, raw);
    if (checked()) {
      EXPECT_EQ(outcome, Outcome::kFailed);
    }
    EXPECT_NE(outcome, Outcome::kOriginal);
  }
}

TEST_P(CorruptInput, EmptyStoredBlockFails) {
  Bytes decoded;
  int32_t rawLength = 1000;
  const uint8_t byte = 0;
  bool ok = true;
  // A zero length with a valid pointer must give false rather than raise.
  EXPECT_NO_THROW(ok = DecompressBuffer(&byte, 0, decoded, method(), rawLength));
  EXPECT_FALSE(ok);
}

// Methods 1 to 9; the copy method 0 has no stream to damage.
INSTANTIATE_TEST_SUITE_P(Decoders, CorruptInput, testing::Range(1, 10),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Method" + std::to_string(info.param);
                         });

TEST(CorruptInput, DeflateStreamAskingForADictionaryFails) {
  // A valid zlib header with the preset-dictionary flag, a dictionary id and
  // some data: it can never be decoded here and must not loop.
  const Bytes stored = {0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x4B, 0x04, 0x00};
  // All three deflate methods go through the same inflate path, so each must refuse the stream.
  for (int method : {1, 2, 5}) {
    Bytes decoded;
    int32_t rawLength = 10;
    EXPECT_FALSE(DecompressBuffer(stored.data(), static_cast<int32_t>(stored.size()), decoded,
                                  static_cast<uint8_t>(method), rawLength));
    // As with the other failures found while decoding, the raw length is reset to 0 and the output
    // emptied.
    EXPECT_EQ(rawLength, 0);
    EXPECT_TRUE(decoded.empty());
  }
}

}  // namespace
