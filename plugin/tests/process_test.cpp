// Storage actions in real processes on real files.
//
// Kills: a child process runs a put or a deletion and is killed (SIGKILL)
// just before its Nth change on disk; the storage must then open sound,
// with every other stored file whole and the file under change old or new.
// CI kills at a few chosen points; a longer run with random points and
// actions is made by hand:
//
//   VV_KILL_ROUNDS=500 build/release/plugin/plugin_tests --gtest_filter='Processes.*Kill*'
//
// (VV_KILL_SEED picks other points.)
//
// Concurrency: two processes each put 50 files into one storage while a
// third lists it over and over. Every put either succeeds or fails with its
// code, every listing either succeeds or fails with the open code, every
// stored file extracts as it was put, and the storage checks sound.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StorageCheck.h"
#include "TestSupport.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/HostMemory.h"
#include "plugin/Dispatch.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> vars;

void SetVar(const char* name, const char* value) { vars[name] = value != nullptr ? value : ""; }

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class Processes : public vvtest::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    vars.clear();
    nbRegisterPlugIn(nullptr, nullptr, nullptr, SetVar);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("vv_processes_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = (dir_ / "store.vvs").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
    PlugInFixture::TearDown();
  }

  bool Exec(int id, const std::vector<std::string>& params) {
    std::vector<const char*> ptrs;
    for (const std::string& p : params) ptrs.push_back(p.c_str());
    return nbExecAction(id, ptrs.data()) != 0;
  }
  std::string Code() const {
    const auto it = vars.find("[veVazevidError]");
    return it == vars.end() ? "" : it->second;
  }
  std::string Disk(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    WriteFile(path, content);
    return path;
  }

  // Runs `body` in a child process; returns its wait status.
  template <class F>
  static int InChild(F&& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }

  fs::path dir_;
  std::string store_;
};

// ---------------------------------------------------------------------------
// Kills.

struct KillCase {
  int action;  // 1 put (replaces doc.bin), 8 delete doc.bin
  const char* flag;
  int64_t at;  // killed before this change
};

// The child: the action, killed before its `at`th change on disk.
void RunKilled(const std::vector<std::string>& params, int action, int64_t at) {
  platform::FaultFileSystem faults(platform::OsFileSystem());
  platform::SetFiles(&faults);
  faults.OnPowerCut = [] { ::raise(SIGKILL); };
  faults.CutPowerAt(at);
  std::vector<const char*> ptrs;
  for (const std::string& p : params) ptrs.push_back(p.c_str());
  nbExecAction(action, ptrs.data());
}

TEST_F(Processes, AKilledActionLeavesTheOldOrTheNewState) {
  std::vector<KillCase> cases;
  for (const char* flag : {"1", "0"})
    for (const int action : {1, 8})
      for (const int64_t at : {1, 2, 4, 7, 12, 20, 35, 60, 100000}) cases.push_back({action, flag, at});
  int64_t rounds = 0;
  std::mt19937 rng(7);
  if (const char* r = std::getenv("VV_KILL_ROUNDS")) {
    rounds = std::strtoll(r, nullptr, 10);
    if (const char* s = std::getenv("VV_KILL_SEED"))
      rng.seed(static_cast<uint32_t>(std::strtoul(s, nullptr, 10)));
    cases.clear();
    for (int64_t i = 0; i < rounds; ++i)
      cases.push_back(
          {rng() % 2 == 0 ? 1 : 8, rng() % 2 == 0 ? "1" : "0", 1 + static_cast<int64_t>(rng() % 120)});
  }
  const std::string keep = Pattern(30000, 1);
  const std::string oldDoc = Pattern(50000, 2);
  const std::string newDoc = Pattern(70000, 3);
  const std::string keepPath = Disk("keep.bin", keep);
  fs::create_directories(dir_ / "old");
  fs::create_directories(dir_ / "new");
  const std::string oldPath = Disk("old/doc.bin", oldDoc);
  const std::string newPath = Disk("new/doc.bin", newDoc);
  int killed = 0;
  for (const KillCase& c : cases) {
    SCOPED_TRACE(std::string(c.action == 1 ? "put" : "delete") + " flag " + c.flag + " killed at " +
                 std::to_string(c.at));
    fs::remove(store_);
    ASSERT_TRUE(Exec(4, {store_, "", c.flag}));
    ASSERT_TRUE(Exec(1, {store_, keepPath, "", c.flag}));
    ASSERT_TRUE(Exec(1, {store_, oldPath, "", c.flag}));
    const std::vector<std::string> params = c.action == 1
                                                ? std::vector<std::string>{store_, newPath, "", c.flag}
                                                : std::vector<std::string>{store_, "doc.bin", "", "0"};
    const int status = InChild([&] { RunKilled(params, c.action, c.at); });
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGKILL);
      ++killed;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const vvtest::StorageState state = vvtest::CheckStorage(store_, "", true);
    std::string problems;
    for (const std::string& p : state.Problems) problems += "\n  " + p;
    EXPECT_TRUE(state.Problems.empty()) << problems;
    EXPECT_TRUE(state.Leaked.empty()) << state.Leaked.size() << " pages leaked";
    EXPECT_TRUE(state.Files.count("keep.bin") && state.Files.at("keep.bin") == keep);
    const auto doc = state.Files.find("doc.bin");
    if (c.action == 1) {
      ASSERT_TRUE(doc != state.Files.end());
      EXPECT_TRUE(doc->second == oldDoc || doc->second == newDoc) << doc->second.size();
    } else if (doc != state.Files.end()) {
      EXPECT_TRUE(doc->second == oldDoc);
    }
    // The storage goes on working.
    EXPECT_TRUE(Exec(1, {store_, newPath, "", c.flag})) << Code();
  }
  if (rounds == 0) {
    EXPECT_GE(killed, 20);
  }
}

// ---------------------------------------------------------------------------
// Concurrency.

TEST_F(Processes, TwoWritersAndAReaderNeverCorruptTheStorage) {
  ASSERT_TRUE(Exec(4, {store_, "", "1"}));
  const std::string stop = (dir_ / "stop").string();
  auto content = [](char who, int i) { return Pattern(2000 + 211 * static_cast<size_t>(i), 1000 * who + i); };
  auto writer = [&](char who) {
    std::ofstream results((dir_ / (std::string("results-") + who)).string());
    for (int i = 0; i < 50; ++i) {
      const std::string name = std::string(1, who) + std::to_string(i) + ".bin";
      fs::create_directories(dir_ / std::string(1, who));
      const std::string disk = (dir_ / std::string(1, who) / name).string();
      WriteFile(disk, content(who, i));
      vars.clear();
      const bool ok = Exec(1, {store_, disk, "", "1"});
      results << name << ' ' << ok << ' ' << Code() << '\n';
    }
  };
  std::vector<pid_t> writers;
  for (const char who : {'a', 'b'}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      writer(who);
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  const pid_t lister = ::fork();
  if (lister == 0) {
    {
      std::ofstream results((dir_ / "results-list").string());
      while (!fs::exists(stop)) {
        vars.clear();
        const bool ok = Exec(5, {store_, "", "0"});
        results << ok << ' ' << Code() << '\n';
        ::usleep(2000);
      }
    }
    ::_exit(0);
  }
  for (const pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  WriteFile(stop, "");
  int status = 0;
  ::waitpid(lister, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::map<std::string, std::string> expected;
  int stored = 0;
  for (const char who : {'a', 'b'}) {
    std::istringstream lines(ReadFile((dir_ / (std::string("results-") + who)).string()));
    std::string name;
    int ok = 0;
    std::string code;
    int count = 0;
    while (lines >> name >> ok >> code) {
      ++count;
      if (ok == 1) {
        EXPECT_EQ(code, "vqST-000") << name;
        expected[name] = content(who, std::stoi(name.substr(1)));
        ++stored;
      } else {
        EXPECT_TRUE(code == "vqST-005" || code == "vqST-002") << name << " " << code;
      }
    }
    EXPECT_EQ(count, 50);
  }
  std::istringstream lists(ReadFile((dir_ / "results-list").string()));
  int ok = 0;
  std::string rest;
  int listings = 0;
  while (lists >> ok) {
    std::getline(lists, rest);
    ++listings;
    if (ok != 1) {
      EXPECT_EQ(rest, " vqST-005");
    }
  }
  EXPECT_GT(listings, 0);
  // The waits are long enough for puts this small: all of them got through.
  EXPECT_EQ(stored, 100);

  const vvtest::StorageState state = vvtest::CheckStorage(store_, "", true);
  std::string problems;
  for (const std::string& p : state.Problems) problems += "\n  " + p;
  EXPECT_TRUE(state.Problems.empty()) << problems;
  EXPECT_TRUE(state.Leaked.empty());
  for (const auto& [name, bytes] : expected) {
    const auto it = state.Files.find(name);
    EXPECT_TRUE(it != state.Files.end() && it->second == bytes) << name;
  }
  EXPECT_EQ(state.Files.size(), expected.size());
}

}  // namespace
