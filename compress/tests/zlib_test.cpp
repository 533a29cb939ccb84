// Tests of the zlib block adapter: its errors, its output sizes and the
// growth of the inflate output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "compress/ZUZCompress.h"
#include "compress/ZUZZlib.h"

namespace {

using codec_test::Bytes;
using codec_test::ExpectDecodes;

// Each line's number is i * 7919 mod 1000, so i = 1 gives 919 and i = 2 gives 838: the lines share
// their words but differ in their numbers.
Bytes Text(size_t count) {
  return codec_test::NumberedLines(
      count, [](size_t i) { return "line " + std::to_string(i * 7919 % 1000) + " of the stored text\r\n"; });
}

Bytes Deflate(const Bytes& raw, int32_t level = 5) {
  return codec_test::CompressWhole(ZlibCompressBlock, raw, level);
}

// The buffer starts with three unrelated bytes and the length at -1, so a pass shows the adapter
// replaced both rather than appending to the buffer or keeping the old length.
TEST(ZlibCompressBlock, OutputIsExactlyTheStream) {
  const Bytes raw = Text(100000);
  for (int32_t level : {1, 5, 9}) {
    Bytes stored = {1, 2, 3};
    int32_t storedLength = -1;
    ZlibCompressBlock(raw.data(), static_cast<int32_t>(raw.size()), stored, level, storedLength);
    EXPECT_GT(storedLength, 0);
    EXPECT_EQ(stored.size(), static_cast<size_t>(storedLength)) << "level " << level;
    ExpectDecodes(ZlibDecompressBlock, stored, static_cast<int32_t>(raw.size()), raw);
  }
}

// Level 42 lies outside the levels zlib accepts; the failure must clear the output buffer and zero
// the length even though both held values before the call.
TEST(ZlibCompressBlock, BadLevelRaisesAndLeavesNoBuffer) {
  const Bytes raw = Text(1000);
  Bytes stored = {1, 2, 3};
  int32_t storedLength = 99;
  try {
    ZlibCompressBlock(raw.data(), 1000, stored, 42, storedLength);
    FAIL() << "level 42 was accepted";
  } catch (const ECompressionError& error) {
    EXPECT_EQ(error.Message, "error");
    EXPECT_STREQ(error.what(), "error");
  }
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(storedLength, 0);
  // A negative source length raises the adapter's zlib error type rather than compressing
  // anything.
  EXPECT_THROW(ZlibCompressBlock(raw.data(), -5, stored, 5, storedLength), EZlibError);
}

TEST(ZlibDecompressBlock, SmallOrMissingEstimateGrowsInStepsOfTheStoredSize) {
  const Bytes raw = Text(200000);
  const Bytes stored = Deflate(raw);
  // Every estimate here is below the raw size, from none at all up to one byte short, so each
  // decode must enlarge its output at least once.
  for (int32_t estimate : {0, 1, 255, 4096, static_cast<int32_t>(raw.size()) - 1}) {
    ExpectDecodes(ZlibDecompressBlock, stored, estimate, raw);
  }
}

TEST(ZlibDecompressBlock, LargerEstimateIsCutToTheOutput) {
  const Bytes raw = Text(5000);
  // An estimate of 1 MiB against about 5000 lines of output checks that the result is trimmed to
  // the decoded length.
  ExpectDecodes(ZlibDecompressBlock, Deflate(raw), 1 << 20, raw);
}

TEST(ZlibDecompressBlock, DamagedStreamsRaiseAndLeaveNoBuffer) {
  const Bytes stored = Deflate(Text(20000));
  Bytes badTrailer = stored;
  badTrailer.back() ^= 0x01;
  const Bytes cases[] = {
      Bytes(stored.begin(), stored.begin() + stored.size() / 2),    // cut short
      Bytes(stored.begin(), stored.end() - 1),                      // trailer cut
      badTrailer,                                                   // wrong Adler-32
      Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'},                // no zlib header
      Bytes{0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x4B, 0x04, 0x00},  // wants a dictionary
  };
  for (const Bytes& input : cases) {
    // Output and length start non-empty so that each rejected stream is seen to clear them.
    Bytes decoded = {7};
    int32_t rawLength = 5;
    try {
      ZlibDecompressBlock(input.data(), static_cast<int32_t>(input.size()), 20000, decoded, rawLength);
      ADD_FAILURE() << "damaged stream of " << input.size() << " bytes was accepted";
    } catch (const EDecompressionError& error) {
      EXPECT_EQ(error.Message, "error");
    }
    EXPECT_TRUE(decoded.empty());
    EXPECT_EQ(rawLength, 0);
  }
}

TEST(ZlibDecompressBlock, BytesAfterTheStreamAreIgnored) {
  const Bytes raw = Text(3000);
  Bytes stored = Deflate(raw);
  stored.insert(stored.end(), 100, 0xEE);
  ExpectDecodes(ZlibDecompressBlock, stored, 3000, raw);
}

TEST(ZlibDecompressBlock, EmptySourceRaises) {
  Bytes decoded;
  int32_t rawLength = 0;
  const uint8_t byte = 0x78;
  // A zero source length raises whatever the estimate, although the pointer refers to a readable
  // byte.
  EXPECT_THROW(ZlibDecompressBlock(&byte, 0, 100, decoded, rawLength), EDecompressionError);
  EXPECT_THROW(ZlibDecompressBlock(&byte, 0, 0, decoded, rawLength), EDecompressionError);
}

TEST(ZlibDecompressBlock, EstimateAboveTheLargestBlockRaisesBeforeAllocating) {
  const Bytes stored = Deflate(Text(1000));
  // The buffer and length start filled, so the expectations below show the refusal clears them as
  // the other failures do.
  Bytes decoded = {1};
  int32_t rawLength = 5;
  EXPECT_THROW(ZlibDecompressBlock(stored.data(), static_cast<int32_t>(stored.size()), kMaxBlockRawSize + 1,
                                   decoded, rawLength),
               EDecompressionError);
  EXPECT_TRUE(decoded.empty());
  EXPECT_EQ(rawLength, 0);
}

}  // namespace
