// Tests of the bzip2 block adapter: its errors and their codes, its output
// sizes, the growth of the output and the internal-error handler.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "compress/SFSBZip2.h"
#include "compress/ZUZCompress.h"

namespace {

using codec_test::Bytes;
using codec_test::ExpectDecodes;

// Builds text from numbered lines; i * 104729 % 5000 keeps every record number between 0 and 4999,
// so the same lines recur through the buffer in a scrambled order and the data compresses without
// being one long run.
Bytes Text(size_t count) {
  return codec_test::NumberedLines(
      count, [](size_t i) { return "record " + std::to_string(i * 104729 % 5000) + " in block form\n"; });
}

// Block size 2 by default, matching the smallest setting the compress test below checks for its
// header digit.
Bytes Compress(const Bytes& raw, int32_t blockSize = 2) {
  return codec_test::CompressWhole(Bzip2CompressBlock, raw, blockSize);
}

// Runs the decompressor expecting it to raise; returns the message.
std::string DecompressError(const Bytes& input, int32_t estimate) {
  // Both outputs start out non-empty and non-zero, so the catch below can see that the adapter
  // cleared them before it raised.
  Bytes decoded = {1};
  int32_t rawLength = 3;
  try {
    Bzip2DecompressBlock(input.data(), static_cast<int32_t>(input.size()), estimate, decoded, rawLength);
  } catch (const EBZDecompressionError& error) {
    EXPECT_TRUE(decoded.empty());
    EXPECT_EQ(rawLength, 0);
    return error.Message;
  }
  // Returned only when no error was raised, so a comparison against any expected error message
  // fails visibly.
  return "accepted";
}

TEST(Bzip2CompressBlock, OutputIsExactlyTheStream) {
  const Bytes raw = Text(150000);
  for (int32_t blockSize : {2, 6, 9}) {
    // Preset contents and an invalid length show that the call replaces both outputs rather than
    // adding to them.
    Bytes stored = {4, 5};
    int32_t storedLength = -1;
    Bzip2CompressBlock(raw.data(), static_cast<int32_t>(raw.size()), stored, blockSize, storedLength);
    EXPECT_GT(storedLength, 0);
    EXPECT_EQ(stored.size(), static_cast<size_t>(storedLength));
    // In a bzip2 stream, byte 3 is the block-size digit that follows "BZh", so block size 6 must
    // store '6'.
    EXPECT_EQ(stored[3], '0' + blockSize);
    ExpectDecodes(Bzip2DecompressBlock, stored, static_cast<int32_t>(raw.size()), raw);
  }
}

TEST(Bzip2CompressBlock, BadBlockSizeRaisesWithTheLibraryCode) {
  const Bytes raw = Text(1000);
  // 0 and 10 lie just outside bzip2's range of 1 to 9; the library rejects both with
  // BZ_PARAM_ERROR.
  for (int32_t blockSize : {0, 10}) {
    Bytes stored = {1, 2, 3};
    int32_t storedLength = 99;
    try {
      Bzip2CompressBlock(raw.data(), 1000, stored, blockSize, storedLength);
      ADD_FAILURE() << "block size " << blockSize << " was accepted";
    } catch (const EBZCompressionError& error) {
      EXPECT_EQ(error.Message, "error " + std::to_string(BZ_PARAM_ERROR));
    }
    // Even when the call raises, the destination is emptied and the stored length reset to 0.
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(storedLength, 0);
  }
}

TEST(Bzip2DecompressBlock, SmallOrMissingEstimateGrowsInStepsOfTheStoredSize) {
  const Bytes raw = Text(300000);
  const Bytes stored = Compress(raw);
  // Every estimate is below the raw size, and 0 means none at all, so the decoder has to grow its
  // output at least once before the stream ends.
  for (int32_t estimate : {0, 1, 1000, static_cast<int32_t>(raw.size()) - 1}) {
    ExpectDecodes(Bzip2DecompressBlock, stored, estimate, raw);
  }
}

TEST(Bzip2DecompressBlock, DamagedStreamsRaiseWithTheLibraryCode) {
  const Bytes stored = Compress(Text(40000));
  Bytes badCrc = stored;
  badCrc[badCrc.size() - 2] ^= 0xFF;  // inside the stream checksum
  EXPECT_EQ(DecompressError(badCrc, 40000), "error " + std::to_string(BZ_DATA_ERROR));
  // "BZx" breaks the magic at the third byte, which the library reports as BZ_DATA_ERROR_MAGIC
  // rather than as a data error.
  EXPECT_EQ(DecompressError(Bytes{'B', 'Z', 'x', '9', 0, 0, 0, 0}, 100),
            "error " + std::to_string(BZ_DATA_ERROR_MAGIC));
  // A stream cut short leaves the library waiting for input that never
  // comes; that must end as an error, with a small and with no estimate.
  for (size_t keep : {size_t{4}, size_t{20}, stored.size() / 2, stored.size() - 1}) {
    const Bytes truncated(stored.begin(), stored.begin() + keep);
    EXPECT_EQ(DecompressError(truncated, 40000), "error " + std::to_string(BZ_UNEXPECTED_EOF))
        << "kept " << keep;
    EXPECT_EQ(DecompressError(truncated, 0), "error " + std::to_string(BZ_UNEXPECTED_EOF)) << "kept " << keep;
  }
  // An empty input must not be accepted; which library code it raises is left open.
  EXPECT_NE(DecompressError(Bytes{}, 100), "accepted");
}

TEST(Bzip2DecompressBlock, EstimateAboveTheLargestBlockRaisesWithTheMemoryCode) {
  // One byte past the largest block is refused with the library's memory code, however small the
  // stored stream is.
  EXPECT_EQ(DecompressError(Compress(Text(1000)), kMaxBlockRawSize + 1),
            "error " + std::to_string(BZ_MEM_ERROR));
}

TEST(Bzip2DecompressBlock, BytesAfterTheStreamAreIgnored) {
  const Bytes raw = Text(3000);
  Bytes stored = Compress(raw);
  // 50 bytes of 0xAB appended after the end of the stream must not change the decoded result.
  stored.insert(stored.end(), 50, 0xAB);
  ExpectDecodes(Bzip2DecompressBlock, stored, 3000, raw);
}

TEST(Bzip2InternalError, RaisesTheBaseErrorWithTheLibraryNumber) {
  // The compression-side handler is caught first because a catch of the base class would also
  // match it; the handler must raise the base error with the number in its message.
  try {
    Bzip2InternalError(1007);
    FAIL() << "the handler returned";
  } catch (const EBZCompressionError&) {
    FAIL() << "the handler raised a compression-side error";
  } catch (const EBZip2Error& error) {
    EXPECT_EQ(error.Message, "Compression Error 1007");
  }
}

}  // namespace
