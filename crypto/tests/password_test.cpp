/*
 * Tests the checksum routines and the password-record functions against fakes. The fixture
 * replaces the clock service for each test with a SteppingClock, so the verify delay ends after a
 * few readings instead of real milliseconds, and the readings can be counted. Some tests also
 * replace the random source. Records are built with MakePasswordRecord or
 * MakePasswordRecordForKey, then opened with VerifyPassword or decrypted field by field with the
 * Rijndael cipher. One test at the end uses the system clock to check the real delay.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "crypto/ZUZCipher.h"
#include "crypto/ZUZPassword.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/Random.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- Checksums -----------------------------------------------------------

TEST(Checksum, Kinds) {
  // The byte values make the expected words easy to read: the first four bytes taken little-endian
  // give 0x04030201.
  const uint8_t words[] = {0x01, 0x02, 0x03, 0x04, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC};
  const char* digits = "123456789";
  struct Case {
    const void* buffer;
    int32_t size;
    int32_t kind;
    uint32_t expected;
  } cases[] = {
      {words, 0, 0, 0},
      {words, 3, 0, 0},                         // shorter than one word
      {words, 4, 0, 0x04030201},                // little-endian word
      {words, 8, 0, 0x04030201 ^ 0x40302010},   // XOR of words
      {words, 11, 0, 0x04030201 ^ 0x40302010},  // trailing bytes ignored
      {words, -8, 0, 0},
      {digits, 9, 1, 0xBB3D},  // CRC-16/ARC check value
      {digits, 0, 1, 0},
      {digits, 1, 1, 0xD4C1},  // "1"
      {words, 8, 2, 0},        // unknown kind
      {words, 8, -1, 0},
  };
  for (const auto& c : cases) {
    // The message names the size and kind, so a failing row of the table can be told apart from
    // the others.
    EXPECT_EQ(CalcChecksum(c.buffer, c.size, c.kind), c.expected) << "size " << c.size << " kind " << c.kind;
  }
}

// Both checksums run several bytes per step; every length and start address
// gives what the byte-by-byte definitions give.
TEST(Checksum, MatchByteByByteDefinitionsForEveryLengthAndAlignment) {
  // The fixed seed makes the data reproducible. The 408 bytes leave room for a 400-byte run at
  // each of the eight start offsets, so every alignment modulo 8 is covered.
  std::mt19937 rng(61);
  Bytes data(400 + 8);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (int32_t size = 0; size <= 400; ++size) {
      const uint8_t* p = data.data() + offset;
      // This is the reference CRC: one table lookup per byte, starting from 0.
      uint16_t crc = 0;
      for (int32_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>((crc >> 8) ^ CRC16Table[(crc ^ p[i]) & 0xFF]);
      uint32_t xorWords = 0;
      // Only whole four-byte words are XORed, so one to three trailing bytes are dropped, as in
      // the case table.
      for (int32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t word = 0;
        // memcpy reads the word at any offset without a misaligned pointer access.
        std::memcpy(&word, p + i, 4);
        xorWords ^= word;
      }
      ASSERT_EQ(CalcChecksum(p, size, ckCRC16), crc) << "offset " << offset << " size " << size;
      ASSERT_EQ(CalcChecksum(p, size, ckXor32), xorWords) << "offset " << offset << " size " << size;
      // A running CRC continues across pieces.
      const int32_t cut = size / 3;
      // The cut is size / 3, so a size of 10 gives pieces of 3 and 7 bytes. Feeding the first
      // result in as the starting value must give the one-pass CRC.
      ASSERT_EQ(CRC16(CRC16(0, p, static_cast<size_t>(cut)), p + cut, static_cast<size_t>(size - cut)), crc);
    }
  }
}

TEST(Checksum, Verify) {
  const char* digits = "123456789";
  EXPECT_TRUE(VerifyChecksum(digits, 9, 1, 0xBB3D));
  EXPECT_FALSE(VerifyChecksum(digits, 9, 1, 0xBB3C));
  // The expected value is compared in full 32 bits, so matching low 16 bits alone are not enough.
  EXPECT_FALSE(VerifyChecksum(digits, 9, 1, 0x1BB3D));  // high bits must be zero
  EXPECT_TRUE(VerifyChecksum(digits, 8, 0, CalcChecksum(digits, 8, 0)));
  // Flipping the lowest bit of a correct XOR checksum must make the check fail.
  EXPECT_FALSE(VerifyChecksum(digits, 8, 0, CalcChecksum(digits, 8, 0) ^ 1));
  // Unknown kinds are not checked.
  EXPECT_TRUE(VerifyChecksum(digits, 9, 2, 0x12345678));
  EXPECT_TRUE(VerifyChecksum(digits, 9, 255, 0));
}

// --- Fakes ---------------------------------------------------------------

// A tick counter that advances by `step` on every reading.
class SteppingClock : public platform::IClock {
 public:
  // Each TickCount returns the current value and then advances it. `readings` counts these calls,
  // so a test can tell whether the clock was consulted at all.
  explicit SteppingClock(uint32_t start, uint32_t step) : now_(start), step_(step) {}
  platform::CalendarTime LocalNow() override { return {}; }
  uint32_t TickCount() override {
    ++readings;
    const uint32_t t = now_;
    now_ += step_;
    return t;
  }
  // The time conversions are identities and always succeed.
  bool LocalToUtc(platform::FileTimeValue local, platform::FileTimeValue& utc) override {
    utc = local;
    return true;
  }
  bool UtcToLocal(platform::FileTimeValue utc, platform::FileTimeValue& local) override {
    local = utc;
    return true;
  }
  // Now shows the next value TickCount will return, without counting as a reading.
  uint32_t Now() const { return now_; }
  int readings = 0;

 private:
  uint32_t now_;
  uint32_t step_;
};

using platform::CountingRandom;

// Random bytes that are always 254 or 255 except every `period`-th byte.
class MostlyHighRandom : public platform::IRandom {
 public:
  void Fill(void* buffer, size_t count) override {
    auto* p = static_cast<uint8_t*>(buffer);
    // For n_ = 0..4 this yields 254, 255, 254, 255, 253, and the pattern repeats every five bytes.
    for (size_t i = 0; i < count; ++i, ++n_) p[i] = (n_ % 5 == 4) ? 253 : static_cast<uint8_t>(254 + n_ % 2);
  }

 private:
  size_t n_ = 0;
};

class PasswordTest : public ::testing::Test {
 protected:
  // Starting at 1000 with a step of 8, a delay of 256 ticks needs about 33 readings.
  SteppingClock clock_{1000, 8};
  // Declared after clock_, so the service is installed once the clock exists and removed before
  // the clock is destroyed.
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};

  static TSFSPasswordRecord Filled(uint8_t value) {
    TSFSPasswordRecord r;
    // Filling every byte shows which bytes a later call writes or leaves alone.
    std::memset(&r, value, sizeof r);
    return r;
  }
  static Bytes BytesOf(const TSFSPasswordRecord& r) {
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    // Raw bytes, padding included, so whole records can be compared.
    return Bytes(p, p + sizeof r);
  }
  static Bytes Decrypt(const std::string& keyString, const uint8_t* data, size_t size) {
    Bytes out(data, data + size);
    TCipher_Rijndael cipher(keyString);
    // The data is decrypted in place on a copy, under the given key string.
    cipher.DecryptBuffer(out.data(), out.data(), static_cast<int32_t>(size));
    return out;
  }
};

// --- MakePasswordRecord --------------------------------------------------

TEST_F(PasswordTest, LengthLimits) {
  const std::string answer = "answer";
  TSFSPasswordRecord r = Filled(0xAB);
  // The limits themselves, 32 and 100, are accepted.
  EXPECT_NO_THROW(MakePasswordRecord(r, std::string(32, 'p'), std::string(100, 'q'), answer));

  struct Case {
    std::string password, question, message;
  } cases[] = {
      {std::string(33, 'p'), "q", "Password length should be shorter then 32"},
      {"p", std::string(101, 'q'), "Question length should be shorter then 100"},
      {std::string(33, 'p'), std::string(101, 'q'), "Password length should be shorter then 32"},
  };
  for (const auto& c : cases) {
    TSFSPasswordRecord refused = Filled(0xAB);
    try {
      MakePasswordRecord(refused, c.password, c.question, answer);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, c.message);
    }
    // A refused call must leave the record untouched, so the limits are checked before anything is
    // written.
    EXPECT_EQ(BytesOf(refused), BytesOf(Filled(0xAB))) << "record changed";
  }
  // The answer has no limit.
  EXPECT_NO_THROW(MakePasswordRecord(r, "p", "q", std::string(1000, 'a')));
}

TEST_F(PasswordTest, NoHintWithoutBothQuestionAndAnswer) {
  const std::pair<std::string, std::string> hints[] = {{"question", ""}, {"", "answer"}, {"", ""}};
  for (const auto& [question, answer] : hints) {
    TSFSPasswordRecord r = Filled(0xAB);
    MakePasswordRecord(r, "secret", question, answer);
    const Bytes bytes = BytesOf(r);
    // With the question or the answer missing, every byte from offset 32 to 171 must be zero,
    // except the key checksum.
    for (size_t i = 32; i < 172; ++i) {
      if (i >= 64 && i < 68) continue;  // KeyChecksum
      ASSERT_EQ(bytes[i], 0) << "offset " << i << " question '" << question << "' answer '" << answer << "'";
    }
    // The key checksum is a CRC-16, so its upper half is zero.
    EXPECT_EQ(r.KeyChecksum >> 16, 0u);
    EXPECT_NE(Bytes(r.EncryptedKey, r.EncryptedKey + 32), Bytes(32, 0));
  }
}

TEST_F(PasswordTest, HintFields) {
  TSFSPasswordRecord r;
  MakePasswordRecord(r, "pass word", "What is it?", "this");
  Bytes question(100, 0);
  std::memcpy(question.data(), "What is it?", 11);
  // The question is zero-padded to 100 bytes before encryption.
  EXPECT_EQ(Decrypt(QuestionKey, r.EncryptedQuestion, 100), question);
  EXPECT_EQ(std::string(QuestionKey), "Wn7%kR=p2!Yh8+Tz3");

  Bytes password(32, 0);
  std::memcpy(password.data(), "pass word", 9);
  // The password is zero-padded to 32 bytes and encrypted with the answer as key. The checksum
  // covers all 32 padded bytes.
  EXPECT_EQ(Decrypt("this", r.EncryptedPassword, 32), password);
  EXPECT_EQ(r.PasswordChecksum, CalcChecksum(password.data(), 32, 1));
}

TEST_F(PasswordTest, KeyBytesComeFromTheRandomSourceAndSkip254And255) {
  for (int source = 0; source < 2; ++source) {
    CountingRandom counting;
    MostlyHighRandom high;
    // CountingRandom yields 0, 1, 2 and so on. MostlyHighRandom accepts only every fifth byte, so
    // most of its output is consumed without giving a key byte.
    platform::IRandom& random = source == 0 ? static_cast<platform::IRandom&>(counting) : high;
    platform::ScopedService<platform::IRandom> useRandom(platform::SetRandom, random);
    TSFSPasswordRecord r;
    MakePasswordRecord(r, "pw", "", "");
    std::string key;
    // The drawn key can only be read back through VerifyPassword.
    ASSERT_TRUE(VerifyPassword(r, "pw", key));
    ASSERT_EQ(key.size(), 33u);
    // 0, 1, 2 ... map to key bytes 1, 2, 3 ...; 253 maps to 254.
    for (size_t i = 0; i < 32; ++i) {
      EXPECT_EQ(static_cast<uint8_t>(key[i]), source == 0 ? i + 1 : 254) << i;
    }
    EXPECT_EQ(r.KeyChecksum, CalcChecksum(key.data(), 32, 1));
  }
}

TEST_F(PasswordTest, TwoRecordsOfOnePasswordDiffer) {
  std::set<Bytes> keys;
  std::set<uint32_t> checksums;
  for (int i = 0; i < 4; ++i) {
    TSFSPasswordRecord r;
    MakePasswordRecord(r, "same", "", "");
    keys.insert(Bytes(r.EncryptedKey, r.EncryptedKey + 32));
    checksums.insert(r.KeyChecksum);
  }
  // A fresh key is drawn on each call, so the four encrypted keys must all differ.
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_GT(checksums.size(), 1u);  // all four equal by chance: about 2^-48
}

TEST_F(PasswordTest, RecordForAnExistingKeyOpensWithTheNewPasswordOnly) {
  TSFSPasswordRecord first;
  MakePasswordRecord(first, "first", "", "");
  std::string key;
  ASSERT_TRUE(VerifyPassword(first, "first", key));

  // Starting from a filled record shows the call builds a complete record over old contents.
  TSFSPasswordRecord second = Filled(0x5A);
  MakePasswordRecordForKey(second, key, "second", "the question", "the answer");
  std::string again;
  EXPECT_TRUE(VerifyPassword(second, "second", again));
  EXPECT_EQ(again, key) << "the same data key under the new password";
  EXPECT_FALSE(VerifyPassword(second, "first", again));
  // The same data key gives the same checksum. Encrypted under a different password, its bytes
  // differ.
  EXPECT_EQ(second.KeyChecksum, first.KeyChecksum);
  EXPECT_NE(Bytes(second.EncryptedKey, second.EncryptedKey + 32),
            Bytes(first.EncryptedKey, first.EncryptedKey + 32));
  // The hint fields are made as for a new record.
  const Bytes question = Decrypt(QuestionKey, second.EncryptedQuestion, 100);
  // The 13 bytes include the terminating zero, so the padding starts right after the text.
  EXPECT_EQ(std::string(question.begin(), question.begin() + 13), std::string("the question\0", 13));

  // Bad key strings and the length limits change nothing.
  const TSFSPasswordRecord kept = second;
  // Both a 32-character key and a 33-character key whose last byte is not zero are refused. The
  // key string must be the 33 bytes VerifyPassword returns.
  EXPECT_THROW(MakePasswordRecordForKey(second, key.substr(0, 32), "x", "", ""), Exception);
  EXPECT_THROW(MakePasswordRecordForKey(second, key.substr(0, 32) + "x", "x", "", ""), Exception);
  EXPECT_THROW(MakePasswordRecordForKey(second, key, std::string(33, 'p'), "", ""), Exception);
  // None of the three refused calls changed the record.
  EXPECT_EQ(BytesOf(second), BytesOf(kept));
}

// --- VerifyPassword -----------------------------------------------------

TEST_F(PasswordTest, RightPasswordGivesTheKeyString) {
  for (int round = 0; round < 20; ++round) {
    TSFSPasswordRecord r;
    MakePasswordRecord(r, "right", "q", "a");
    std::string key = "old";
    const uint32_t before = clock_.Now();
    // Before this call, the tick value is read without counting as a reading.
    EXPECT_TRUE(VerifyPassword(r, "right", key));
    // The loop ran until the tick count had moved on by 256 ms.
    EXPECT_GE(clock_.Now() - before, 256u + 8u);
    ASSERT_EQ(key.size(), 33u);
    EXPECT_EQ(key[32], '\0');
    // No key byte is zero; only position 32 holds the terminator.
    for (size_t i = 0; i < 32; ++i) EXPECT_NE(key[i], '\0') << i;
    EXPECT_EQ(r.KeyChecksum, CalcChecksum(key.data(), 32, 1));
  }
}

TEST_F(PasswordTest, WrongPasswordIsFalseButSetsAKey) {
  TSFSPasswordRecord r;
  MakePasswordRecord(r, "right", "", "");
  std::string right, wrong;
  ASSERT_TRUE(VerifyPassword(r, "right", right));
  EXPECT_FALSE(VerifyPassword(r, "wrong", wrong));
  // Even a failed check overwrites the output with a 33-byte key string.
  ASSERT_EQ(wrong.size(), 33u);
  EXPECT_EQ(wrong[32], '\0');
  EXPECT_NE(wrong, right);
  // The embedded zero is not treated as the end of the password, so "right" followed by a zero
  // byte does not open the record.
  EXPECT_FALSE(VerifyPassword(r, std::string("right\0", 6), wrong));
}

TEST_F(PasswordTest, EmptyPasswordFailsAtOnceAndKeepsTheKey) {
  TSFSPasswordRecord r;
  MakePasswordRecord(r, "right", "", "");
  std::string key = "unchanged";
  // The count is reset after MakePasswordRecord, so only readings made by VerifyPassword count.
  // Zero readings means no delay was run.
  clock_.readings = 0;
  EXPECT_FALSE(VerifyPassword(r, "", key));
  EXPECT_EQ(key, "unchanged");
  EXPECT_EQ(clock_.readings, 0);
}

TEST_F(PasswordTest, DelaySurvivesTickWrapAround) {
  TSFSPasswordRecord r;
  MakePasswordRecord(r, "pw", "", "");
  // The clock starts 128 ticks below the 32-bit wrap, with a step of 1.
  SteppingClock wrapping(0xFFFFFF80u, 1);
  platform::ScopedService<platform::IClock> useWrapping(platform::SetClock, wrapping);
  std::string key;
  EXPECT_TRUE(VerifyPassword(r, "pw", key));
  // At least 257 readings means the 256-tick wait was measured across the wrap. Fewer than 300
  // means it did not run on much past it.
  EXPECT_GE(wrapping.readings, 257);
  EXPECT_LT(wrapping.readings, 300);
}

TEST_F(PasswordTest, TrailingZeroOfTheKeyStringMatters) {
  TSFSPasswordRecord r;
  MakePasswordRecord(r, "pw", "", "");
  std::string key;
  ASSERT_TRUE(VerifyPassword(r, "pw", key));
  Bytes withZero(4064, 0x42), without(4064, 0x42);
  // The same plaintext is encrypted under the 33-byte key and under its first 32 bytes. Different
  // results show the zero terminator is part of the cipher key.
  TCipher_Rijndael(key).EncryptBuffer(withZero.data(), withZero.data(), 4064);
  TCipher_Rijndael(key.substr(0, 32)).EncryptBuffer(without.data(), without.data(), 4064);
  EXPECT_NE(withZero, without);
}

// With the system's own tick count the check takes at least 256 ms.
TEST(PasswordRealClock, VerifyTakesAtLeast256ms) {
  TSFSPasswordRecord r;
  MakePasswordRecord(r, "pw", "", "");
  std::string key;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(VerifyPassword(r, "pw", key));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // 255 rather than 256 leaves one millisecond of slack between the tick count and steady_clock,
  // since duration_cast truncates.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 255);
}

}  // namespace
