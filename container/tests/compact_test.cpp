// Compacting a container: pages in use move from the end into free pages
// nearer the start, the page maps, directory items and directory chain
// follow, and the container is cut after the last page in use.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "files/ZUZFileCtrl.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

using container_test::Bytes;
using container_test::ExceptionText;
using container_test::Random;

class CompactTest : public container_test::TempFolderTest {
 protected:
  CompactTest() : TempFolderTest("vv_compact_") {}

  // Content of stored file i: sizes from empty to several pages, every
  // fourth compressed text.
  static Bytes Content(int i) {
    const size_t size = static_cast<size_t>((i * 2654435761u) % 23000);
    if (i % 4 == 0)
      return container_test::WordText(size, static_cast<uint32_t>(i), {"page ", "extent ", "map\r\n"});
    return Random(size, static_cast<uint32_t>(i));
  }
  static std::string Name(int i) { return "file" + std::to_string(i) + ".bin"; }

  // `count` stored files in a new container, then every one whose number is
  // not a multiple of `keepEvery` deleted.
  void BuildThenDelete(const std::string& password, int count, int keepEvery) {
    TSingleFileSystem c(path_, kModeCreate, password, "", "", 0);
    for (int i = 0; i < count; ++i) {
      TSFSFileStream s(&c, Name(i), kModeCreate, i == 5 ? "own" : "", "", "", i % 4 == 0 ? 2 : 0);
      const Bytes data = Content(i);
      if (!data.empty()) s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    for (int i = 0; i < count; ++i) {
      if (i % keepEvery != 0) {
        ASSERT_TRUE(c.DeleteFile(Name(i))) << i;
      }
    }
  }
  // Every kept file reads as written; the others are gone.
  void ExpectFiles(const std::string& password, int count, int keepEvery) {
    TSingleFileSystem c(path_, 0, password, "", "", 0);
    for (int i = 0; i < count; ++i) {
      if (i % keepEvery != 0) {
        ASSERT_FALSE(c.FileExists(Name(i))) << i;
        continue;
      }
      TSFSFileStream s(&c, Name(i), 0, i == 5 ? "own" : "", "", "", 0);
      ASSERT_EQ(ReadAll(s), Content(i)) << Name(i);
    }
  }
  // Pages marked in use (page 0 counted), from the free-space maps.
  static int64_t PagesInUse(TSingleFileSystem& c) {
    TFreeSpaceManager& f = c.FreeSpace();
    int64_t used = 1;
    for (int32_t p = 0; p < f.FExtentCount * f.E; ++p) used += f.PFSBit(p) ? 0 : 1;
    return used;
  }

  platform::FastTickClock clock_;
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};
};

TEST_F(CompactTest, AfterDeletingNinetyPercentTheFileShrinksToWhatRemainsNeeds) {
  for (const std::string password : {"", "compact pw"}) {
    SCOPED_TRACE(password);
    std::filesystem::remove(path_);
    BuildThenDelete(password, 2000, 10);
    const auto before = std::filesystem::file_size(path_);
    TSingleFileSystem::TCompactResult r;
    int64_t used = 0;
    {
      TSingleFileSystem c(path_, 2, password, "", "", 0);
      int64_t lastDone = -1, lastTotal = -1;
      r = c.Compact([&](int64_t done, int64_t total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
      });
      EXPECT_EQ(lastDone, lastTotal);
      EXPECT_EQ(r.PagesMoved, lastTotal);
      used = PagesInUse(c);
      EXPECT_EQ(r.NewPageCount, c.PageFile().Header.PageCount);
    }
    const auto after = std::filesystem::file_size(path_);
    EXPECT_GT(r.PagesMoved, 100);
    EXPECT_LT(after, before / 4) << "before " << before;
    EXPECT_LE(static_cast<double>(after), 1.10 * static_cast<double>(used * 4096 + kVolumeHeaderSize))
        << used << " pages in use";
    EXPECT_EQ(static_cast<int64_t>(after), static_cast<int64_t>(r.NewPageCount) * 4096 + kVolumeHeaderSize);
    ExpectFiles(password, 2000, 10);

    // The maps still serve: new files go in and everything reads back.
    {
      TSingleFileSystem c(path_, 2, password, "", "", 0);
      for (int i = 0; i < 40; ++i) {
        TSFSFileStream s(&c, "new" + std::to_string(i), kModeCreate, "", "", "", 0);
        const Bytes data = Random(9000 + static_cast<size_t>(i) * 3000, 900u + static_cast<uint32_t>(i));
        s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
      }
      ASSERT_TRUE(c.DeleteFile(Name(0)));
    }
    {
      TSingleFileSystem c(path_, 0, password, "", "", 0);
      for (int i = 0; i < 40; ++i) {
        TSFSFileStream s(&c, "new" + std::to_string(i), 0, "", "", "", 0);
        EXPECT_EQ(ReadAll(s), Random(9000 + static_cast<size_t>(i) * 3000, 900u + static_cast<uint32_t>(i)));
      }
      for (int i = 10; i < 2000; i += 10) {
        TSFSFileStream s(&c, Name(i), 0, i == 5 ? "own" : "", "", "", 0);
        EXPECT_EQ(ReadAll(s), Content(i)) << i;
      }
    }
  }
}

// A container that is already tight, an empty one and a new one: nothing
// moves, nothing breaks.
TEST_F(CompactTest, NothingToDo) {
  { TSingleFileSystem c(path_, kModeCreate, "", "", "", 2); }
  {
    TSingleFileSystem c(path_, 2, "", "", "", 0);
    const TSingleFileSystem::TCompactResult r = c.Compact(nullptr);
    EXPECT_EQ(r.PagesMoved, 0);
    EXPECT_EQ(r.NewPageCount, r.OldPageCount);
  }
  BuildThenDelete("", 30, 1);
  const Bytes tight = ReadDisk(path_);
  {
    TSingleFileSystem c(path_, 2, "", "", "", 0);
    EXPECT_EQ(c.Compact(nullptr).PagesMoved, 0);
  }
  EXPECT_EQ(ReadDisk(path_), tight);
  {
    TSingleFileSystem c(path_, 2, "", "", "", 0);
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(c.DeleteFile(Name(i)));
    c.Compact(nullptr);
    EXPECT_EQ(c.PageFile().Header.PageCount, 1 + 8)
        << "the first extent holds the bit maps and the directory";
  }
  TSingleFileSystem c(path_, 0, "", "", "", 0);
  EXPECT_FALSE(c.FileExists(Name(0)));
}

TEST_F(CompactTest, RefusedWhileReadOnlyOrAFileIsOpen) {
  BuildThenDelete("", 10, 2);
  {
    TSingleFileSystem c(path_, 0, "", "", "", 0);
    EXPECT_EQ(ExceptionText([&] { c.Compact(nullptr); }),
              "TSingleFileSystem.Compact - the container is read only.");
  }
  TSingleFileSystem c(path_, 2, "", "", "", 0);
  const int32_t h = c.FileOpen(Name(0), 0, "", "", "");
  ASSERT_GE(h, 0);
  EXPECT_EQ(ExceptionText([&] { c.Compact(nullptr); }), "TSingleFileSystem.Compact - a stored file is open.");
  c.FileClose(h);
  EXPECT_GT(c.Compact(nullptr).PagesMoved, 0);
}

// Several volume parts: the parts beyond the new end are deleted.
TEST_F(CompactTest, CutsVolumePartsToo) {
  {
    struct SmallParts : platform::IVolumes {
      platform::OsVersionRecord VersionRecord() override { return {2, 5, 1}; }
      bool FileSystemName(const std::string&, const std::string&, std::string& n) override {
        n = "FS_UDF";
        return true;
      }
      bool FreeBytesAvailable(const std::string&, const std::string&, int64_t& b) override {
        b = 300000;
        return true;
      }
    } volumes;
    platform::ScopedService<platform::IVolumes> use(platform::SetVolumes, volumes);
    BuildThenDelete("", 300, 10);
  }
  auto parts = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      n += e.path().filename().string().rfind("store.sfs", 0) == 0;
    return n;
  };
  const int before = parts();
  ASSERT_GT(before, 4);
  {
    TSingleFileSystem c(path_, 2, "", "", "", 0);
    c.Compact(nullptr);
  }
  EXPECT_LT(parts(), before / 2);
  ExpectFiles("", 300, 10);
}

// A disk error at any write of the compaction rolls it back: the container
// is byte for byte what it was, checks clean, and stays usable.
TEST_F(CompactTest, AFailedWriteRollsTheCompactionBack) {
  BuildThenDelete("", 120, 3);
  const Bytes original = ReadDisk(path_);
  platform::FaultFileSystem faults(platform::OsFileSystem());
  platform::FaultLoop loop(faults, platform::FaultOp::Write);
  while (loop.Next()) {
    WriteDisk(path_, original);
    bool failed = false;
    {
      platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
      auto c = std::make_unique<TSingleFileSystem>(path_, 2, "", "", "", 0);
      loop.Arm();
      try {
        c->Compact(nullptr);
      } catch (const Exception&) {
        failed = true;
      }
      if (!loop.Disarm()) {
        EXPECT_FALSE(failed);
      }
      c.reset();
    }
    if (failed) {
      EXPECT_TRUE(ReadDisk(path_) == original) << "pass " << loop.Pass();
    }
    const TIntegrityReport report = TSingleFileSystem::CheckIntegrity(path_, "");
    EXPECT_TRUE(report.Clean()) << report.Text();
    ExpectFiles("", 120, 3);
    // The maps still allocate without overwriting anything.
    {
      TSingleFileSystem c(path_, 2, "", "", "", 0);
      TSFSFileStream s(&c, "late", kModeCreate, "", "", "", 0);
      const Bytes data = Random(50000, 77);
      s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    ExpectFiles("", 120, 3);
  }
  EXPECT_GT(loop.Failures(), 10);
}

}  // namespace
