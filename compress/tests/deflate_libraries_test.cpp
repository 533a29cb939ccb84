// zlib and libdeflate behind the deflate adapter: what either library writes,
// the other (and plain zlib) reads; libdeflate's blocks are zlib streams with
// zlib's header and no larger than zlib's at the same level; and where
// libdeflate cannot decide, zlib's result and error stand.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CodecTestSupport.h"
#include "compress/ZUZZlib.h"

namespace {

using codec_test::Bytes;

constexpr TDeflateLibrary kLibraries[] = {TDeflateLibrary::Zlib, TDeflateLibrary::Libdeflate};
constexpr int32_t kLevels[] = {1, 5, 9};

const char* NameOf(TDeflateLibrary library) {
  return library == TDeflateLibrary::Zlib ? "zlib" : "libdeflate";
}

// Words in lines, some numbers: compresses like ordinary text.
Bytes TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"storage",   "page",   "block",  "the",    "of", "and",
                                       "header",    "volume", "stream", "record", "a",  "file",
                                       "directory", "cipher", "to",     "in"};
  std::mt19937 rng(seed);
  return codec_test::NumberedLines(size, [&](size_t) {
    std::string line;
    const int words = 3 + static_cast<int>(rng() % 10);
    for (int w = 0; w < words; ++w) line += std::string(kWords[rng() % 16]) + " ";
    if (rng() % 4 == 0) line += std::to_string(rng() % 100000);
    return line + "\r\n";
  });
}

// Little-endian records with slowly changing fields, like a log or a table.
Bytes Records(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes;
  uint32_t time = 1700000000;
  for (uint32_t n = 0; bytes.size() < size; ++n) {
    time += rng() % 3;
    const uint32_t fields[3] = {n, time, static_cast<uint32_t>(rng() % 1024)};
    for (uint32_t f : fields)
      for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(f >> (8 * b)));
  }
  bytes.resize(size);
  return bytes;
}

// Made-up words from a vocabulary of `words`, in random order: the kind of
// text on which libdeflate's faster levels lose to zlib (many earlier
// positions start a match of about the same length).
Bytes FewWords(size_t size, size_t words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> vocabulary;
  for (size_t i = 0; i < words; ++i)
    vocabulary.push_back("w" + std::to_string(i) + std::string(1 + i % 5, static_cast<char>('a' + i % 8)));
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string& word = vocabulary[rng() % words];
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(' ');
  }
  bytes.resize(size);
  return bytes;
}

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

std::vector<std::pair<std::string, Bytes>> Samples() {
  return {
      {"text", TextLike(700000, 1)}, {"records", Records(500000, 2)},
      {"random", Random(300000, 3)}, {"one byte repeated", Bytes(200000, 'x')},
      {"single byte", Bytes{42}},
  };
}

Bytes Compress(TDeflateLibrary library, const Bytes& raw, int32_t level) {
  Bytes stored;
  int32_t storedLength = 0;
  ZlibCompressBlockWith(library, raw.data(), static_cast<int32_t>(raw.size()), stored, level, storedLength);
  EXPECT_EQ(stored.size(), static_cast<size_t>(storedLength));
  return stored;
}

Bytes Decompress(TDeflateLibrary library, const Bytes& stored, int32_t estimate, int32_t& rawLength) {
  Bytes raw;
  ZlibDecompressBlockWith(library, stored.data(), static_cast<int32_t>(stored.size()), estimate, raw,
                          rawLength);
  return raw;
}

class DeflateLibraries : public testing::Test {
 protected:
  void SetUp() override {
    if (!LibdeflateAvailable()) GTEST_SKIP() << "this build has no libdeflate";
  }
};

TEST_F(DeflateLibraries, IsTheDefaultWhenBuiltIn) {
  EXPECT_EQ(DefaultDeflateLibrary(), TDeflateLibrary::Libdeflate);
}

// Every block either library writes decodes with either library and with
// plain zlib, at every level the methods use.
TEST_F(DeflateLibraries, EachReadsWhatTheOtherWrites) {
  for (const auto& [name, raw] : Samples()) {
    for (int32_t level : kLevels) {
      for (TDeflateLibrary writer : kLibraries) {
        SCOPED_TRACE(name + ", level " + std::to_string(level) + ", written by " + NameOf(writer));
        const Bytes stored = Compress(writer, raw, level);
        ASSERT_GE(stored.size(), 6u);
        for (TDeflateLibrary reader : kLibraries) {
          int32_t rawLength = -1;
          const Bytes back = Decompress(reader, stored, static_cast<int32_t>(raw.size()), rawLength);
          EXPECT_EQ(rawLength, static_cast<int32_t>(raw.size())) << "read by " << NameOf(reader);
          EXPECT_TRUE(back == raw) << "read by " << NameOf(reader);
        }
        Bytes plain(raw.size() + 1);
        uLongf plainLength = plain.size();
        ASSERT_EQ(uncompress(plain.data(), &plainLength, stored.data(), stored.size()), Z_OK);
        plain.resize(plainLength);
        EXPECT_TRUE(plain == raw) << "read by zlib's uncompress";
      }
    }
  }
}

// The same header bytes as zlib's at that level, and a valid header check.
TEST_F(DeflateLibraries, HeaderIsZlibsAtTheSameLevel) {
  const Bytes raw = TextLike(100000, 4);
  for (int32_t level : kLevels) {
    const Bytes z = Compress(TDeflateLibrary::Zlib, raw, level);
    const Bytes d = Compress(TDeflateLibrary::Libdeflate, raw, level);
    EXPECT_EQ(d[0], z[0]) << "level " << level;
    EXPECT_EQ(d[1], z[1]) << "level " << level;
    EXPECT_EQ((d[0] * 256 + d[1]) % 31, 0) << "level " << level;
  }
}

// Stored blocks at most 1 % larger than zlib's at the same level, on each
// kind of data and in the block sizes the methods use (512 KiB at level 1,
// 1 MiB at 5, 1.5 MiB at 9).
TEST_F(DeflateLibraries, BlocksAreNoLargerThanZlibs) {
  const std::pair<int32_t, size_t> methods[] = {{1, 512 * 1024}, {5, 1024 * 1024}, {9, 1536 * 1024}};
  for (const auto& [level, block] : methods) {
    const std::pair<std::string, Bytes> data[] = {{"text", TextLike(block, 5)},
                                                  {"records", Records(block, 6)},
                                                  {"random", Random(block, 7)},
                                                  {"8 words", FewWords(block, 8, 8)},
                                                  {"16 words", FewWords(block, 16, 9)},
                                                  {"64 words", FewWords(block, 64, 10)}};
    for (const auto& [name, raw] : data) {
      const size_t z = Compress(TDeflateLibrary::Zlib, raw, level).size();
      const size_t d = Compress(TDeflateLibrary::Libdeflate, raw, level).size();
      EXPECT_LE(d * 100, z * 101) << name << ", level " << level << ": libdeflate " << d << ", zlib " << z;
    }
  }
}

// At level 5 libdeflate codes the blocks it codes no larger than zlib does,
// and leaves to zlib those of which it would make more: zlib's own bytes
// then.
TEST_F(DeflateLibraries, AtLevel5ZlibCodesTheBlocksLibdeflateWouldCodeLarger) {
  const size_t block = 1024 * 1024;
  const std::pair<std::string, Bytes> libdeflates[] = {{"records", Records(block, 11)},
                                                       {"4096 words", FewWords(block, 4096, 12)}};
  for (const auto& [name, raw] : libdeflates)
    EXPECT_FALSE(Compress(TDeflateLibrary::Libdeflate, raw, 5) == Compress(TDeflateLibrary::Zlib, raw, 5)) << name;
  const Bytes words = FewWords(block, 16, 14);
  EXPECT_TRUE(Compress(TDeflateLibrary::Libdeflate, words, 5) == Compress(TDeflateLibrary::Zlib, words, 5));
}

// An estimate below the raw size, or none, leaves the block to zlib, which
// grows its output; the bytes and the length come out the same.
TEST_F(DeflateLibraries, WrongOrMissingEstimateStillDecodes) {
  const Bytes raw = TextLike(300000, 8);
  const Bytes stored = Compress(TDeflateLibrary::Libdeflate, raw, 5);
  for (int32_t estimate : {0, 1, 4096, static_cast<int32_t>(raw.size()) - 1, static_cast<int32_t>(raw.size()),
                           static_cast<int32_t>(raw.size()) * 2}) {
    int32_t rawLength = -1;
    const Bytes back = Decompress(TDeflateLibrary::Libdeflate, stored, estimate, rawLength);
    EXPECT_EQ(rawLength, static_cast<int32_t>(raw.size())) << "estimate " << estimate;
    EXPECT_TRUE(back == raw) << "estimate " << estimate;
  }
}

// Bytes after the end of the stream are ignored by both libraries.
TEST_F(DeflateLibraries, BytesAfterTheStreamAreIgnored) {
  const Bytes raw = Records(50000, 9);
  Bytes stored = Compress(TDeflateLibrary::Zlib, raw, 5);
  stored.insert(stored.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  for (TDeflateLibrary reader : kLibraries) {
    int32_t rawLength = -1;
    EXPECT_TRUE(Decompress(reader, stored, static_cast<int32_t>(raw.size()), rawLength) == raw)
        << NameOf(reader);
    EXPECT_EQ(rawLength, static_cast<int32_t>(raw.size())) << NameOf(reader);
  }
}

// Damaged streams: both libraries give zlib's answer, the "error" exception
// and no buffer, for every cut and for flipped bytes; a flip that still
// decodes gives the same bytes from both.
TEST_F(DeflateLibraries, DamagedStreamsGetZlibsAnswer) {
  const Bytes raw = TextLike(40000, 10);
  const Bytes stored = Compress(TDeflateLibrary::Zlib, raw, 5);
  std::vector<Bytes> inputs;
  for (size_t cut = 0; cut < stored.size(); cut += 1 + stored.size() / 97)
    inputs.emplace_back(stored.begin(), stored.begin() + static_cast<long>(cut));
  std::mt19937 rng(11);
  for (int flip = 0; flip < 200; ++flip) {
    Bytes damaged = stored;
    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    inputs.push_back(damaged);
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string outcome[2];
    Bytes decoded[2];
    for (int l = 0; l < 2; ++l) {
      int32_t rawLength = -1;
      try {
        decoded[l] = Decompress(kLibraries[l], inputs[i], static_cast<int32_t>(raw.size()), rawLength);
        outcome[l] = "decoded " + std::to_string(rawLength);
      } catch (const EDecompressionError& e) {
        outcome[l] = std::string("raised ") + e.Message;
        EXPECT_EQ(rawLength, 0);
      }
    }
    EXPECT_EQ(outcome[1], outcome[0]) << "input " << i;
    EXPECT_TRUE(decoded[1] == decoded[0]) << "input " << i;
  }
}

}  // namespace
