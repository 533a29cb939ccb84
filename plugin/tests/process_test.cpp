// Storage actions in real processes on real files. The children are this
// test program started again (platform::test::ChildProgram) to run only
// ProcessChild.Run, which reads its part from the variable VV_PROCESS_ROLE.
//
// Kills: a child runs a put or a deletion and ends at once (std::_Exit, as
// a kill would end it: no destructor, no flush, nothing more written) just
// before its Nth change on disk; the storage must then open clean, with
// every other stored file whole and the file under change old or new. CI
// kills at a few chosen points; a longer run with random points and actions
// is made by hand:
//
//   VV_KILL_ROUNDS=500 build/release/plugin/plugin_tests --gtest_filter='Processes.*Kill*'
//
// (VV_KILL_SEED picks other points.)
//
// Concurrency: two processes each put 50 files into one storage while a
// third lists it over and over. Every put either succeeds or fails with its
// code, every listing either succeeds or fails with the open code, every
// stored file extracts as it was put, and the storage checks clean.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StorageCheck.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/testing/TestSupport.h"
#include "plugin/Dispatch.h"

namespace fs = std::filesystem;

namespace {

constexpr char kRoleVar[] = "VV_PROCESS_ROLE";
// The exit status of a child that ended at its chosen change.
constexpr int kKilledStatus = 86;

std::map<std::string, std::string> vars;

void VV_CALL SetVar(const char* name, const char* value) { vars[name] = value != nullptr ? value : ""; }

std::string Code() {
  const auto it = vars.find("[veVazevidError]");
  return it == vars.end() ? "" : it->second;
}

bool Exec(int id, const std::vector<std::string>& params) {
  std::vector<const char*> ptrs;
  for (const std::string& p : params) ptrs.push_back(p.c_str());
  return nbExecAction(id, ptrs.data()) != 0;
}

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  return s;
}

// What the writers put: file i of writer `who`.
std::string WriterContent(char who, int i) {
  return Pattern(2000 + 211 * static_cast<size_t>(i), static_cast<uint32_t>(1000 * who + i));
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

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The child's parts. Each gets the lines of VV_PROCESS_ROLE after the first.

// "kill", action, change, params...: the action, ended before that change.
int RunKilled(const std::vector<std::string>& role) {
  platform::FaultFileSystem faults(platform::OsFileSystem());
  platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
  faults.OnPowerCut = [] { std::_Exit(kKilledStatus); };
  faults.CutPowerAt(std::stoll(role.at(2)));
  Exec(std::stoi(role.at(1)), std::vector<std::string>(role.begin() + 3, role.end()));
  return 0;
}

// "write", who, folder, storage: 50 puts, each result a line of
// folder/results-<who>.
int RunWriter(const std::vector<std::string>& role) {
  const char who = role.at(1).at(0);
  const fs::path dir = role.at(2);
  std::ofstream results((dir / (std::string("results-") + who)).string());
  fs::create_directories(dir / std::string(1, who));
  for (int i = 0; i < 50; ++i) {
    const std::string name = std::string(1, who) + std::to_string(i) + ".bin";
    const std::string disk = (dir / std::string(1, who) / name).string();
    WriteFile(disk, WriterContent(who, i));
    vars.clear();
    const bool ok = Exec(1, {role.at(3), disk, "", "1"});
    results << name << ' ' << ok << ' ' << Code() << '\n';
  }
  return 0;
}

// "list", folder, storage: lists until folder/stop exists, each result a
// line of folder/results-list.
int RunLister(const std::vector<std::string>& role) {
  const fs::path dir = role.at(1);
  std::ofstream results((dir / "results-list").string());
  while (!fs::exists(dir / "stop")) {
    vars.clear();
    const bool ok = Exec(5, {role.at(2), "", "0"});
    results << ok << ' ' << Code() << '\n';
    platform::Clock().Pause(2);
  }
  return 0;
}

// Runs this program as a child with `role`.
std::unique_ptr<platform::test::ChildProgram> StartChild(const std::vector<std::string>& role) {
  platform::test::ScopedEnv env(kRoleVar, JoinLines(role));
  return std::make_unique<platform::test::ChildProgram>(
      platform::test::ThisProgram(), std::vector<std::string>{"--gtest_filter=ProcessChild.Run"});
}

class Processes : public vvtest::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    vars.clear();
    nbRegisterPlugIn(nullptr, nullptr, nullptr, SetVar);
    dir_ = std::make_unique<platform::test::TempFolder>("vv_processes");
    store_ = *dir_ / "store.vvs";
  }
  void TearDown() override {
    dir_.reset();
    PlugInFixture::TearDown();
  }

  std::string Disk(const std::string& name, const std::string& content) {
    const std::string path = *dir_ / name;
    WriteFile(path, content);
    return path;
  }

  std::unique_ptr<platform::test::TempFolder> dir_;
  std::string store_;
};

// The child: does its part and ends without running the other tests.
TEST(ProcessChild, Run) {
  const std::optional<std::string> role = platform::test::GetEnv(kRoleVar);
  if (!role || role->empty()) GTEST_SKIP() << "a child of the Processes tests";
  nbRegisterPlugIn(nullptr, nullptr, nullptr, SetVar);
  const std::vector<std::string> lines = SplitLines(*role);
  int status = 1;
  if (lines.at(0) == "kill") status = RunKilled(lines);
  if (lines.at(0) == "write") status = RunWriter(lines);
  if (lines.at(0) == "list") status = RunLister(lines);
  std::_Exit(status);
}

// ---------------------------------------------------------------------------
// Kills.

struct KillCase {
  int action;  // 1 put (replaces doc.bin), 8 delete doc.bin
  const char* flag;
  int64_t at;  // ended before this change
};

TEST_F(Processes, AKilledActionLeavesTheOldOrTheNewState) {
  std::vector<KillCase> cases;
  for (const char* flag : {"1", "0"})
    for (const int action : {1, 8})
      for (const int64_t at : {1, 2, 4, 7, 12, 20, 35, 60, 100000}) cases.push_back({action, flag, at});
  int64_t rounds = 0;
  std::mt19937 rng(7);
  if (const auto r = platform::test::GetEnv("VV_KILL_ROUNDS")) {
    rounds = std::strtoll(r->c_str(), nullptr, 10);
    if (const auto s = platform::test::GetEnv("VV_KILL_SEED"))
      rng.seed(static_cast<uint32_t>(std::strtoul(s->c_str(), nullptr, 10)));
    cases.clear();
    for (int64_t i = 0; i < rounds; ++i)
      cases.push_back(
          {rng() % 2 == 0 ? 1 : 8, rng() % 2 == 0 ? "1" : "0", 1 + static_cast<int64_t>(rng() % 120)});
  }
  const std::string keep = Pattern(30000, 1);
  const std::string oldDoc = Pattern(50000, 2);
  const std::string newDoc = Pattern(70000, 3);
  const std::string keepPath = Disk("keep.bin", keep);
  fs::create_directories(*dir_ / "old");
  fs::create_directories(*dir_ / "new");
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
    std::vector<std::string> role{"kill", std::to_string(c.action), std::to_string(c.at)};
    if (c.action == 1) {
      role.insert(role.end(), {store_, newPath, "", c.flag});
    } else {
      role.insert(role.end(), {store_, "doc.bin", "", "0"});
    }
    const int status = StartChild(role)->Wait();
    if (status == kKilledStatus) {
      ++killed;
    } else {
      EXPECT_EQ(status, 0);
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
    EXPECT_FALSE(fs::exists(store_ + "-journal"));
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
  const std::string dir = dir_->Path();
  std::vector<std::unique_ptr<platform::test::ChildProgram>> writers;
  for (const char who : {'a', 'b'})
    writers.push_back(StartChild({"write", std::string(1, who), dir, store_}));
  auto lister = StartChild({"list", dir, store_});
  for (auto& writer : writers) {
    ASSERT_TRUE(writer->Started());
    EXPECT_EQ(writer->Wait(), 0);
  }
  WriteFile(*dir_ / "stop", "");
  ASSERT_TRUE(lister->Started());
  EXPECT_EQ(lister->Wait(), 0);

  std::map<std::string, std::string> expected;
  int stored = 0;
  for (const char who : {'a', 'b'}) {
    std::istringstream lines(ReadFile(*dir_ / (std::string("results-") + who)));
    std::string name;
    int ok = 0;
    std::string code;
    int count = 0;
    while (lines >> name >> ok >> code) {
      ++count;
      if (ok == 1) {
        EXPECT_EQ(code, "vqST-000") << name;
        expected[name] = WriterContent(who, std::stoi(name.substr(1)));
        ++stored;
      } else {
        EXPECT_TRUE(code == "vqST-005" || code == "vqST-002") << name << " " << code;
      }
    }
    EXPECT_EQ(count, 50);
  }
  std::istringstream lists(ReadFile(*dir_ / "results-list"));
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
