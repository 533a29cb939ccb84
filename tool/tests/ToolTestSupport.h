// Fixtures of the vvstore tests: a scratch folder per test, vvstore run
// in-process with captured output, a terminal stand-in (is it a terminal,
// scripted secret answers), fast password checks, and storages built through
// the container with chosen methods, passwords and part sizes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "container/SingleFileSystem.h"
#include "platform/Service.h"
#include "platform/Terminal.h"
#include "platform/TestDoubles.h"
#include "tool/Store.h"

namespace tool_test {

using Bytes = std::string;

// A terminal for the tests: which standard streams are terminals, and the
// answers its prompts give (none left: the prompt fails as at end of input).
class FakeTerminal : public platform::ITerminal {
 public:
  bool IsTerminal(platform::StdStream stream) override {
    return stream == platform::StdStream::Input ? InputIsTerminal : ErrorIsTerminal;
  }
  bool ReadSecret(const std::string& prompt, std::string& value) override {
    Prompts.push_back(prompt);
    if (!InputIsTerminal || Answers.empty()) return false;
    value = Answers.front();
    Answers.pop_front();
    return true;
  }
  int Columns() override { return 100; }
  void SetBinaryOutput() override {}

  bool InputIsTerminal = false;
  bool ErrorIsTerminal = false;
  std::deque<std::string> Answers;
  std::vector<std::string> Prompts;
};

// A volume whose free space makes new containers use parts of `PartSize`
// bytes.
class SmallPartVolumes : public platform::IVolumes {
 public:
  explicit SmallPartVolumes(int64_t partSize) : partSize_(partSize) {}
  platform::OsVersionRecord VersionRecord() override { return {2, 5, 1}; }
  bool FileSystemName(const std::string&, const std::string&, std::string& name) override {
    name = "FS_UDF";
    return true;
  }
  bool FreeBytesAvailable(const std::string&, const std::string&, int64_t& bytes) override {
    bytes = partSize_;
    return true;
  }

 private:
  int64_t partSize_;
};

struct Outcome {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// `n` bytes of a Mersenne twister seeded with `seed`.
inline Bytes RandomBytes(size_t n, uint32_t seed) {
  Bytes v(n, '\0');
  std::mt19937 rng(seed);
  for (char& b : v) b = static_cast<char>(rng());
  return v;
}

// `n` bytes of text that compresses well.
inline Bytes TextBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"storage ",    "page ", "extent ", "block ",
                                       "deflate\r\n", "map ",  "key "};
  Bytes v;
  std::mt19937 rng(seed);
  while (v.size() < n) {
    for (const char* p = kWords[rng() % 7]; *p && v.size() < n; ++p) v.push_back(*p);
  }
  return v;
}

class ToolTest : public ::testing::Test {
 public:
  void SetUp() override {
    const ::testing::TestInfo& info = *::testing::UnitTest::GetInstance()->current_test_info();
    // A folder of this run's own: test runs of other build folders or
    // checkouts may share the temporary folder at the same time.
    std::string leaf = std::string("vvstore_") + info.test_suite_name() + "_" + info.name() + "_" +
                       std::to_string(std::random_device()());
    std::replace(leaf.begin(), leaf.end(), '/', '_');
    dir_ = std::filesystem::temp_directory_path() / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    storage_ = Path("store.vv");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 protected:
  std::string Path(const std::string& leaf) const { return (dir_ / leaf).string(); }

  static void WriteDisk(const std::string& path, const Bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(b.data(), static_cast<std::streamsize>(b.size()));
  }
  static Bytes ReadDisk(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  // Runs vvstore with `args`; Env holds the environment it sees.
  Outcome Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    vvstore::Console console{out, err, [this](const std::string& name) -> std::optional<std::string> {
                               auto it = Env.find(name);
                               if (it == Env.end()) return std::nullopt;
                               return it->second;
                             }};
    Outcome r;
    r.Status = vvstore::RunStore(args, console);
    r.Out = out.str();
    r.Err = err.str();
    return r;
  }

  // A new container at `path` with default method `method` and `password`,
  // holding `files` (name -> content), each written with the default method
  // (or `fileMethod` when given), under its own password for names in
  // `ownPasswords`.
  // (public so free helpers of the tests can use them)
 public:
  static void MakeStorage(const std::string& path, const std::string& password, uint8_t method,
                          const std::vector<std::pair<std::string, Bytes>>& files,
                          const std::map<std::string, std::string>& ownPasswords = {}) {
    TSingleFileSystem fs(path, kModeCreate, password, "", "", method);
    for (const auto& [name, content] : files) Put(fs, name, content, 0, OwnPassword(ownPasswords, name));
  }
  static std::string OwnPassword(const std::map<std::string, std::string>& own, const std::string& name) {
    auto it = own.find(name);
    return it == own.end() ? std::string() : it->second;
  }
  static void Put(TSingleFileSystem& fs, const std::string& name, const Bytes& content, uint8_t method,
                  const std::string& ownPassword = "") {
    TSFSFileStream s(&fs, name, kModeCreate, ownPassword, "", "", method);
    if (!content.empty()) s.WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
  }
  // The content of a stored file read through the container.
  static Bytes Stored(const std::string& path, const std::string& password, const std::string& name,
                      const std::string& ownPassword = "") {
    TSingleFileSystem fs(path, 0, password, "", "", 0);
    TSFSFileStream s(&fs, name, 0, ownPassword, "", "", 0);
    Bytes out(static_cast<size_t>(s.GetSize()), '\0');
    if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }

 protected:
  std::filesystem::path dir_;
  std::string storage_;
  std::map<std::string, std::string> Env;
  FakeTerminal terminal_;
  platform::FastTickClock clock_;

 private:
  platform::ScopedService<platform::ITerminal> useTerminal_{platform::SetTerminal, terminal_};
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};
};

}  // namespace tool_test
