// Page cipher throughput beside `openssl speed -evp aes-256-cbc` of the same
// run (plain program, not a test):
//
//   cipher_bench [seconds per measurement, default 1]
//
// For every Rijndael engine this processor supports it measures, on one
// thread, encrypting and decrypting 4096-byte buffers in place with one keyed
// cipher whose chain is reset before every buffer (as openssl keys once and
// runs one buffer after the other), and the storage's own page work: the
// 4064-byte data area of a page with the cipher of the key string kept by the
// page file. The old way, a fresh cipher from the key string for every page,
// is shown for the portable tables and the best engine. Then it runs openssl
// speed for the same buffer size both ways and prints every figure beside the
// openssl one as a ratio.
//
// Like openssl speed, throughput is bytes per second of CPU time of this
// process (on a busy machine wall time says more about the neighbours).
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "crypto/RijndaelEngine.h"
#include "crypto/ZUZCipher.h"

namespace {

constexpr size_t kBuffer = 4096;    // openssl's buffer size here
constexpr size_t kPageData = 4064;  // page size 4096 minus the 32-byte page header
constexpr size_t kBuffers = 64;     // 256 KiB of data, cycled through

std::string KeyString() {
  std::string key(33, '\0');
  std::mt19937 rng(1);
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<char>(1 + rng() % 254);
  return key;
}

std::vector<uint8_t> Data(size_t size) {
  std::vector<uint8_t> data(size * kBuffers);
  std::mt19937 rng(2);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Runs `pass` (one pass over kBuffers buffers of `size` bytes) for about
// `seconds` of CPU time, three times, and returns the best MB/s (10^6 bytes).
template <class Pass>
double Measure(double seconds, size_t size, Pass pass) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const double t0 = CpuSeconds();
    double t = 0;
    size_t passes = 0;
    do {
      pass();
      ++passes;
      t = CpuSeconds() - t0;
    } while (t < seconds / 3);
    const double mbs = static_cast<double>(passes * size * kBuffers) / 1e6 / t;
    if (mbs > best) best = mbs;
  }
  return best;
}

// One keyed cipher, chain reset before every buffer.
double KeyedOnce(double seconds, TRijndaelEngine engine, bool encrypt, size_t size) {
  std::vector<uint8_t> data = Data(size);
  TCipher_Rijndael cipher;
  cipher.SetEngine(engine);
  cipher.InitKey(KeyString(), nullptr);
  return Measure(seconds, size, [&] {
    for (size_t i = 0; i < kBuffers; ++i) {
      uint8_t* p = data.data() + i * size;
      cipher.ResetChain();
      if (encrypt)
        cipher.EncryptBuffer(p, p, static_cast<int32_t>(size));
      else
        cipher.DecryptBuffer(p, p, static_cast<int32_t>(size));
    }
  });
}

// A fresh cipher from the key string for every page.
double FreshPerPage(double seconds, TRijndaelEngine engine, bool encrypt) {
  std::vector<uint8_t> data = Data(kPageData);
  const std::string key = KeyString();
  return Measure(seconds, kPageData, [&] {
    for (size_t i = 0; i < kBuffers; ++i) {
      uint8_t* p = data.data() + i * kPageData;
      TCipher_Rijndael cipher;
      cipher.SetEngine(engine);
      cipher.InitKey(key, nullptr);
      if (encrypt)
        cipher.EncryptBuffer(p, p, static_cast<int32_t>(kPageData));
      else
        cipher.DecryptBuffer(p, p, static_cast<int32_t>(kPageData));
    }
  });
}

// openssl speed's bytes per second for 4096-byte buffers, in MB/s, or 0 when
// openssl cannot be run.
double OpensslMBs(double seconds, bool encrypt) {
  const std::string command = std::string("openssl speed -mr ") + (encrypt ? "" : "-decrypt ") +
                              "-evp aes-256-cbc -bytes 4096 -seconds " +
                              std::to_string(static_cast<int>(seconds + 0.5 < 1 ? 1 : seconds + 0.5)) +
                              " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double result = 0;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    // "+F:<n>:AES-256-CBC:<bytes per second>"
    if (std::strncmp(line, "+F:", 3) != 0) continue;
    const char* last = std::strrchr(line, ':');
    if (last != nullptr) result = std::strtod(last + 1, nullptr) / 1e6;
  }
  pclose(pipe);
  return result;
}

void Row(const char* engine, const char* what, double mbs, double openssl) {
  if (openssl > 0)
    std::printf("%-8s %-36s %10.1f %12.1f %8.2fx\n", engine, what, mbs, openssl, mbs / openssl);
  else
    std::printf("%-8s %-36s %10.1f %12s %9s\n", engine, what, mbs, "-", "-");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 1.0;
  const double sslEncrypt = OpensslMBs(seconds, true);
  const double sslDecrypt = OpensslMBs(seconds, false);
  std::printf("cipher_bench: one thread, MB/s of CPU time, best of 3; best engine here: %s\n",
              RijndaelEngineName(BestRijndaelEngine()));
  std::printf("openssl speed -evp aes-256-cbc, 4096-byte buffers: encrypt %.1f MB/s, decrypt %.1f MB/s\n",
              sslEncrypt, sslDecrypt);
  std::printf("%-8s %-36s %10s %12s %9s\n", "engine", "work", "MB/s", "openssl MB/s", "ratio");
  for (TRijndaelEngine engine : {TRijndaelEngine::Tables, TRijndaelEngine::AesNi, TRijndaelEngine::Vaes}) {
    if (!RijndaelEngineSupported(engine)) continue;
    const char* name = RijndaelEngineName(engine);
    Row(name, "encrypt 4096-byte buffers", KeyedOnce(seconds, engine, true, kBuffer), sslEncrypt);
    Row(name, "decrypt 4096-byte buffers", KeyedOnce(seconds, engine, false, kBuffer), sslDecrypt);
    Row(name, "encrypt pages, cipher kept per key", KeyedOnce(seconds, engine, true, kPageData), sslEncrypt);
    Row(name, "decrypt pages, cipher kept per key", KeyedOnce(seconds, engine, false, kPageData), sslDecrypt);
    if (engine == TRijndaelEngine::Tables || engine == BestRijndaelEngine()) {
      Row(name, "encrypt pages, fresh cipher per page", FreshPerPage(seconds, engine, true), sslEncrypt);
      Row(name, "decrypt pages, fresh cipher per page", FreshPerPage(seconds, engine, false), sslDecrypt);
    }
  }
  return 0;
}
