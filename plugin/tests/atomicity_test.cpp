// Actions that fail leave nothing behind, and actions never see each other
// half done:
// - a put that fails part-way (the disk full while replacing, a compressed
//   file that reaches the 2 GiB limit of the block stream) leaves the storage
//   byte for byte as it was, the old content included;
// - a create that fails leaves no file;
// - an extract that fails leaves an existing disk file of that name as it
//   was, and no temporary file;
// - while one action holds the storage for writing, every other action waits
//   for it and then gives its open code; readers share the storage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StorageCheck.h"
#include "TestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/PageFile.h"
#include "platform/FaultFileSystem.h"
#include "platform/HostMemory.h"
#include "platform/MemoryFileSystem.h"
#include "platform/TestDoubles.h"
#include "plugin/Dispatch.h"

namespace {

std::map<std::string, std::string> vars;

void VV_CALL SetVar(const char* name, const char* value) { vars[name] = value != nullptr ? value : ""; }

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

class Atomicity : public vvtest::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    vars.clear();
    nbRegisterPlugIn(nullptr, nullptr, nullptr, SetVar);
  }
  bool Exec(int id, const std::vector<std::string>& params) {
    vars.clear();
    std::vector<const char*> ptrs;
    for (const std::string& p : params) ptrs.push_back(p.c_str());
    return nbExecAction(id, ptrs.data()) != 0;
  }
  std::string Var(const std::string& name) const {
    const auto it = vars.find(name);
    return it == vars.end() ? "" : it->second;
  }
  std::string Code() const { return Var("[veVazevidError]"); }
  std::string Disk(const std::string& path, const std::string& content) {
    memory_.SetContents(path, content);
    return path;
  }
  void ExpectSound(const std::string& password = "") {
    const vvtest::StorageState state = vvtest::CheckStorage(store_, password, true);
    std::string problems;
    for (const std::string& p : state.Problems) problems += "\n  " + p;
    EXPECT_TRUE(state.Problems.empty()) << problems;
    EXPECT_TRUE(state.Leaked.empty()) << state.Leaked.size() << " pages leaked";
  }

  platform::MemoryFileSystem memory_;
  platform::FaultFileSystem faults_{memory_};
  platform::ScopedService<platform::IFileSystem> useFaults_{platform::SetFiles, faults_};
  platform::FastTickClock clock_;
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};
  platform::UnlimitedVolumes volumes_;
  platform::ScopedService<platform::IVolumes> useVolumes_{platform::SetVolumes, volumes_};
  const std::string store_ = "/at/store.vvs";
};

TEST_F(Atomicity, APutThatFillsTheDiskKeepsTheOldContentAndEveryByte) {
  for (const char* flag : {"1", "0"}) {
    for (const char* pw : {"", "pw"}) {
      SCOPED_TRACE(std::string("flag ") + flag + " password '" + pw + "'");
      memory_.RestoreDisk({}, {});
      memory_.SetCapacity(INT64_MAX);
      const std::string old = Pattern(40000, 1);
      const std::string bigger = Pattern(400000, 2);
      ASSERT_TRUE(Exec(4, {store_, pw, flag}));
      ASSERT_TRUE(Exec(1, {store_, Disk("/at/keep.bin", Pattern(5000, 3)), pw, flag}));
      ASSERT_TRUE(Exec(1, {store_, Disk("/at/old/doc.bin", old), pw, flag}));
      Disk("/at/new/doc.bin", bigger);
      const std::string before = *memory_.Contents(store_);
      // Room for part of the new content only.
      memory_.SetCapacity(memory_.UsedBytes() + 150000);
      EXPECT_FALSE(Exec(1, {store_, "/at/new/doc.bin", pw, flag}));
      EXPECT_EQ(Code(), "vqST-002");
      EXPECT_TRUE(*memory_.Contents(store_) == before);
      EXPECT_FALSE(memory_.Exists(store_ + "-journal"));
      ExpectSound(pw);
      memory_.SetCapacity(INT64_MAX);
      const vvtest::StorageState state = vvtest::CheckStorage(store_, pw, true);
      EXPECT_TRUE(state.Files.at("doc.bin") == old);
      // With room again the same put goes through.
      EXPECT_TRUE(Exec(1, {store_, "/at/new/doc.bin", pw, flag}));
      EXPECT_TRUE(vvtest::CheckStorage(store_, pw, true).Files.at("doc.bin") == bigger);
    }
  }
}

// A compressed stored file cannot grow past 2 GiB - 1 bytes: a put of a
// larger disk file fails, and the file it was to replace stays.
TEST_F(Atomicity, ACompressedPutPastTheTwoGibLimitKeepsTheOldContent) {
#if defined(__SANITIZE_ADDRESS__)
  // Two gibibytes through the block checksums take minutes under the
  // sanitizers; the normal build runs this, VV_HUGE_TESTS=1 runs it here too.
  const char* huge = std::getenv("VV_HUGE_TESTS");
  if (huge == nullptr || std::string(huge) != "1")
    GTEST_SKIP() << "set VV_HUGE_TESTS=1 to run it in this build";
#endif
  const std::string old = "the old content";
  ASSERT_TRUE(Exec(4, {store_, "", "1"}));
  ASSERT_TRUE(Exec(1, {store_, Disk("/at/old/huge.bin", old), "", "1"}));
  {
    // 2 GiB of zeros, held as a sparse memory file.
    auto file = memory_.Open("/at/new/huge.bin", platform::FileAccess::ReadWrite, platform::FileShare::None,
                             platform::FileDisposition::CreateAlways);
    ASSERT_TRUE(file != nullptr);
    ASSERT_EQ(file->Seek(int64_t{1} << 31, 0), int64_t{1} << 31);
    ASSERT_TRUE(file->SetEndOfFile());
  }
  const std::string before = *memory_.Contents(store_);
  EXPECT_FALSE(Exec(1, {store_, "/at/new/huge.bin", "", "1"}));
  EXPECT_EQ(Code(), "vqST-002");
  EXPECT_TRUE(*memory_.Contents(store_) == before);
  const vvtest::StorageState state = vvtest::CheckStorage(store_, "", true);
  EXPECT_EQ(state.Files.at("huge.bin"), old);
  EXPECT_TRUE(state.Problems.empty());
}

TEST_F(Atomicity, ACreateThatFailsLeavesNoFile) {
  EXPECT_FALSE(Exec(4, {store_, std::string(33, 'k'), "1"}));
  EXPECT_EQ(Code(), "vqST-011");
  EXPECT_TRUE(memory_.Names().empty());
  // A write that fails while the new storage is made.
  platform::FaultLoop loop(faults_, platform::FaultOp::Write);
  while (loop.Next()) {
    SCOPED_TRACE(loop.Pass());
    memory_.RestoreDisk({}, {});
    loop.Arm();
    const bool ok = Exec(4, {store_, "pw", "1"});
    if (!loop.Disarm()) {
      EXPECT_TRUE(ok);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(Code(), "vqST-011");
    EXPECT_TRUE(memory_.Names().empty());
  }
  EXPECT_GE(loop.Failures(), 2);
  ExpectSound("pw");
}

TEST_F(Atomicity, AnExtractThatFailsLeavesTheTargetAsItWas) {
  const std::string content = Pattern(300000, 4);
  ASSERT_TRUE(Exec(4, {store_, "", "1"}));
  ASSERT_TRUE(Exec(1, {store_, Disk("/at/src/doc.bin", content), "", "1"}));
  const std::string target = "/at/out/doc.bin";
  platform::FaultLoop loop(faults_, platform::FaultOp::Read);
  while (loop.Next()) {
    SCOPED_TRACE(loop.Pass());
    memory_.SetContents(target, "precious");
    loop.Arm();
    const bool ok = Exec(2, {store_, "doc.bin", "", "/at/out", "0"});
    if (!loop.Disarm()) {
      EXPECT_TRUE(ok);
      EXPECT_TRUE(memory_.Contents(target) == content);
      continue;
    }
    if (ok) {
      EXPECT_TRUE(memory_.Contents(target) == content);
    } else {
      EXPECT_EQ(memory_.Contents(target), "precious");
    }
    // Nothing else in the folder: no temporary file stays.
    for (const std::string& name : memory_.Names())
      if (name.rfind("/at/out/", 0) == 0) {
        EXPECT_EQ(name, target);
      }
  }
  EXPECT_GT(loop.Failures(), 3);

  // A target that is in use is left alone.
  memory_.SetContents(target, "held");
  {
    auto held = memory_.Open(target, platform::FileAccess::Read, platform::FileShare::Read,
                             platform::FileDisposition::OpenExisting);
    EXPECT_FALSE(Exec(2, {store_, "doc.bin", "", "/at/out", "0"}));
    EXPECT_EQ(Var("[LastError]"), "vqST-004");
  }
  EXPECT_EQ(memory_.Contents(target), "held");
  EXPECT_EQ(memory_.Names().size(), 3u);  // storage, source, target, nothing more
}

TEST_F(Atomicity, AWriterKeepsEveryOtherActionOutAndReadersShare) {
  ASSERT_TRUE(Exec(4, {store_, "", "1"}));
  ASSERT_TRUE(Exec(1, {store_, Disk("/at/a.txt", "alpha\nbeta"), "", "1"}));
  const std::string disk = Disk("/at/b.txt", "bravo");
  struct Case {
    int id;
    std::vector<std::string> params;
    const char* code;  // with a writer holding the storage
    bool withReader;   // succeeds while a reader holds it
  };
  const std::vector<Case> cases = {
      {1, {store_, disk, "", "0"}, "vqST-005", false},
      {2, {store_, "a.txt", "", "/at/out", "0"}, "vqST-005", true},
      {3, {store_, "", "a.txt", "1", "0"}, "vqST-006", true},
      {5, {store_, "", "0"}, "vqST-005", true},
      {6, {store_, "a.txt", "", "0"}, "vqST-005", true},
      {7, {store_, "v.txt", "", "0"}, "vqST-005", false},
      {8, {store_, "a.txt", "", "0"}, "vqST-008", false},
  };
  {
    TSingleFileSystem writer(store_, 2, "", "", "", 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      const uint32_t t0 = clock_.TickCount();
      EXPECT_FALSE(Exec(c.id, c.params));
      EXPECT_EQ(Code(), c.code);
      EXPECT_GE(static_cast<uint32_t>(clock_.TickCount() - t0), kContainerWaitMs);  // it waited first
    }
  }
  {
    TSingleFileSystem reader(store_, 0, "", "", "", 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      EXPECT_EQ(Exec(c.id, c.params), c.withReader) << Code();
      if (!c.withReader) {
        EXPECT_EQ(Code(), c.code);
      }
    }
  }
  ExpectSound();
}

}  // namespace
