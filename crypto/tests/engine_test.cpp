// The hardware engines of TCipher_Rijndael against the portable tables: the
// same bytes for every key size, every buffer length from 0 to 4096, random
// pages, unaligned and separate buffers, and (with Crypto++) against AES-128
// and AES-192 as an outside reference.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/RijndaelEngine.h"
#include "crypto/ZUZCipher.h"
#include "test_util.h"

#ifdef VV_HAVE_CRYPTOPP
#include <cryptopp/aes.h>
#endif

namespace {

using cryptotest::RandomBytes;
using cryptotest::ToHex;
using Bytes = std::vector<uint8_t>;

std::unique_ptr<TCipher_Rijndael> RawCipher(TRijndaelEngine engine, const Bytes& key) {
  auto cipher = std::make_unique<TCipher_Rijndael>();
  EXPECT_TRUE(cipher->SetEngine(engine));
  cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
  return cipher;
}

std::unique_ptr<TCipher_Rijndael> StringCipher(TRijndaelEngine engine, const std::string& key) {
  auto cipher = std::make_unique<TCipher_Rijndael>();
  EXPECT_TRUE(cipher->SetEngine(engine));
  cipher->InitKey(key, nullptr);
  return cipher;
}

class HardwareEngine : public testing::TestWithParam<TRijndaelEngine> {
 protected:
  void SetUp() override {
    if (!RijndaelEngineSupported(GetParam()))
      GTEST_SKIP() << RijndaelEngineName(GetParam()) << " is not supported by this processor or build";
  }
};

TEST(RijndaelEngine, TablesAlwaysAndTheBestIsSupported) {
  EXPECT_TRUE(RijndaelEngineSupported(TRijndaelEngine::Tables));
  EXPECT_TRUE(RijndaelEngineSupported(BestRijndaelEngine()));
  EXPECT_EQ(TCipher_Rijndael().Engine(), BestRijndaelEngine());
  EXPECT_EQ(rijndael_hw::EngineFunctions(TRijndaelEngine::Tables), nullptr);
  // An engine the machine lacks is refused and the cipher keeps its own.
  for (TRijndaelEngine engine : {TRijndaelEngine::AesNi, TRijndaelEngine::Vaes}) {
    TCipher_Rijndael cipher;
    cipher.SetEngine(TRijndaelEngine::Tables);
    EXPECT_EQ(cipher.SetEngine(engine), RijndaelEngineSupported(engine));
    EXPECT_EQ(cipher.Engine(), RijndaelEngineSupported(engine) ? engine : TRijndaelEngine::Tables);
  }
}

// Single blocks and the start value for every raw key length 0..32 (10, 12
// and 14 rounds).
TEST_P(HardwareEngine, BlocksMatchTablesForEveryKeySize) {
  std::mt19937 rng(101);
  for (size_t size = 0; size <= 32; ++size) {
    SCOPED_TRACE(size);
    const Bytes key = RandomBytes(rng, size);
    auto hw = RawCipher(GetParam(), key);
    auto tables = RawCipher(TRijndaelEngine::Tables, key);
    ASSERT_EQ(hw->KeySchedule(), tables->KeySchedule());
    ASSERT_EQ(hw->StartState(), tables->StartState());
    for (int trial = 0; trial < 8; ++trial) {
      const Bytes plain = RandomBytes(rng, 16);
      Bytes a = plain, b = plain;
      hw->EncryptBlock(a.data());
      tables->EncryptBlock(b.data());
      ASSERT_EQ(ToHex(a), ToHex(b));
      hw->DecryptBlock(a.data());
      ASSERT_EQ(a, plain);
    }
  }
}

// Every buffer length from 0 to 4096 for each number of rounds, both ways,
// with the chaining value the call leaves behind.
TEST_P(HardwareEngine, BuffersMatchTablesForEveryLength) {
  std::mt19937 rng(102);
  const Bytes all = RandomBytes(rng, 4096);
  for (size_t keySize : {16u, 24u, 32u}) {
    const Bytes key = RandomBytes(rng, keySize);
    auto hw = RawCipher(GetParam(), key);
    auto tables = RawCipher(TRijndaelEngine::Tables, key);
    for (size_t n = 0; n <= 4096; ++n) {
      hw->ResetChain();
      tables->ResetChain();
      Bytes a(all.begin(), all.begin() + static_cast<long>(n));
      Bytes b = a;
      hw->EncryptBuffer(a.data(), a.data(), static_cast<int32_t>(n));
      tables->EncryptBuffer(b.data(), b.data(), static_cast<int32_t>(n));
      ASSERT_EQ(a, b) << "encrypt, key " << keySize << ", length " << n;
      ASSERT_EQ(hw->ChainState(), tables->ChainState()) << "encrypt, key " << keySize << ", length " << n;

      hw->ResetChain();
      tables->ResetChain();
      hw->DecryptBuffer(a.data(), a.data(), static_cast<int32_t>(n));
      tables->DecryptBuffer(b.data(), b.data(), static_cast<int32_t>(n));
      ASSERT_EQ(a, b) << "decrypt, key " << keySize << ", length " << n;
      ASSERT_EQ(hw->ChainState(), tables->ChainState()) << "decrypt, key " << keySize << ", length " << n;
      ASSERT_TRUE(std::equal(a.begin(), a.end(), all.begin())) << "round trip, length " << n;
    }
  }
}

// Pages as the storage codes them: a key string, 4064-byte data areas, some
// buffers run in several calls on one object (the chain carries over), from
// unaligned addresses and into a separate buffer.
TEST_P(HardwareEngine, RandomPagesMatchTables) {
  std::mt19937 rng(103);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    std::string keyString(1 + rng() % 40, '\0');
    for (char& c : keyString) c = static_cast<char>(rng());
    const size_t n = trial % 4 == 0 ? 4064 : rng() % 8192;
    const size_t shift = rng() % 16;  // start address misaligned by 0..15 bytes
    Bytes source(n + shift);
    for (auto& byte : source) byte = static_cast<uint8_t>(rng());
    const uint8_t* in = source.data() + shift;

    // One call on a fresh object, or the buffer cut into pieces.
    std::vector<size_t> cuts = {0};
    if (trial % 2 == 1) {
      size_t at = 0;
      while (at < n) {
        at = std::min(n, at + 16 * (1 + rng() % 40));
        cuts.push_back(at);
      }
    } else {
      cuts.push_back(n);
    }
    auto run = [&](TRijndaelEngine engine, bool encrypt, const uint8_t* from) {
      auto cipher = StringCipher(engine, keyString);
      Bytes out(n + shift);
      for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        const size_t a = cuts[c], len = cuts[c + 1] - cuts[c];
        if (encrypt)
          cipher->EncryptBuffer(from + a, out.data() + shift + a, static_cast<int32_t>(len));
        else
          cipher->DecryptBuffer(from + a, out.data() + shift + a, static_cast<int32_t>(len));
      }
      return Bytes(out.begin() + static_cast<long>(shift), out.end());
    };
    const Bytes encHw = run(GetParam(), true, in);
    const Bytes encTables = run(TRijndaelEngine::Tables, true, in);
    ASSERT_EQ(encHw, encTables);
    const Bytes decHw = run(GetParam(), false, encHw.data());
    ASSERT_EQ(decHw, run(TRijndaelEngine::Tables, false, encHw.data()));
    ASSERT_TRUE(std::equal(decHw.begin(), decHw.end(), in));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, HardwareEngine,
                         testing::Values(TRijndaelEngine::AesNi, TRijndaelEngine::Vaes),
                         [](const testing::TestParamInfo<TRijndaelEngine>& info) {
                           return info.param == TRijndaelEngine::AesNi ? std::string("AesNi")
                                                                       : std::string("Vaes");
                         });

#ifdef VV_HAVE_CRYPTOPP
// Every engine, the tables included, against AES-128 and AES-192 of Crypto++:
// single blocks, and the buffer mode with AES as the block function over
// buffers long enough for the wide decryption paths.
class EngineOracle : public testing::TestWithParam<TRijndaelEngine> {
 protected:
  void SetUp() override {
    if (!RijndaelEngineSupported(GetParam()))
      GTEST_SKIP() << RijndaelEngineName(GetParam()) << " not supported";
  }
};

TEST_P(EngineOracle, MatchesAes128And192) {
  std::mt19937 rng(104);
  for (size_t keySize : {16u, 24u}) {
    for (int trial = 0; trial < 20; ++trial) {
      const Bytes key = RandomBytes(rng, keySize);
      CryptoPP::AES::Encryption aes(key.data(), key.size());
      auto cipher = RawCipher(GetParam(), key);

      const Bytes plain = RandomBytes(rng, 16);
      Bytes expect(16);
      aes.ProcessBlock(plain.data(), expect.data());
      Bytes block = plain;
      cipher->EncryptBlock(block.data());
      ASSERT_EQ(ToHex(block), ToHex(expect)) << "key " << ToHex(key);

      const size_t n = rng() % 1100;
      const Bytes data = RandomBytes(rng, n);
      Bytes f(16, 0xFF), want(n);
      aes.ProcessBlock(f.data());
      size_t i = 0;
      for (; i + 16 <= n; i += 16) {
        uint8_t b[16];
        for (int k = 0; k < 16; ++k) b[k] = data[i + k] ^ f[k];
        aes.ProcessBlock(b);
        for (int k = 0; k < 16; ++k) {
          want[i + k] = b[k];
          f[k] ^= b[k];
        }
      }
      if (i < n) {
        uint8_t t[16];
        aes.ProcessBlock(f.data(), t);
        for (size_t k = 0; i + k < n; ++k) want[i + k] = data[i + k] ^ t[k];
      }
      cipher->ResetChain();
      Bytes out = data;
      cipher->EncryptBuffer(out.data(), out.data(), static_cast<int32_t>(n));
      ASSERT_EQ(out, want) << "length " << n;
      cipher->ResetChain();
      cipher->DecryptBuffer(out.data(), out.data(), static_cast<int32_t>(n));
      ASSERT_EQ(out, data) << "length " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineOracle,
                         testing::Values(TRijndaelEngine::Tables, TRijndaelEngine::AesNi,
                                         TRijndaelEngine::Vaes),
                         [](const testing::TestParamInfo<TRijndaelEngine>& info) {
                           return std::string(info.param == TRijndaelEngine::Tables  ? "Tables"
                                              : info.param == TRijndaelEngine::AesNi ? "AesNi"
                                                                                     : "Vaes");
                         });
#endif

}  // namespace
