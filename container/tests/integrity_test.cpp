// CheckIntegrity: storages built by the container check clean whatever they
// hold (every method, passwords, several volume parts, folders, deleted and
// replaced files); each kind of damage is named in the report; flipped bytes
// are found wherever they are read; and damaged or hostile files never make
// the check raise.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/EngineUtils.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"
#include "engine/ZUZEngine.h"
#include "files/ZUZFileCtrl.h"
#include "platform/TestDoubles.h"

namespace {

using container_test::Bytes;
using container_test::Random;
using container_test::WordText;

const char* const kWords[] = {"storage ", "page ",      "block ", "map ",
                              "extent ",  "folder\r\n", "item ",  "the "};

const std::string kPath = "/check/store.sfs";

// A volume whose file system is UDF with `Free` bytes free: the container
// file is then cut into parts of that size.
class SmallPartVolumes : public platform::IVolumes {
 public:
  explicit SmallPartVolumes(int64_t free) : free_(free) {}
  platform::OsVersionRecord VersionRecord() override { return {2, 5, 1}; }
  bool FileSystemName(const std::string&, const std::string&, std::string& name) override {
    name = "FS_UDF";
    return true;
  }
  bool FreeBytesAvailable(const std::string&, const std::string&, int64_t& bytes) override {
    bytes = free_;
    return true;
  }

 private:
  int64_t free_;
};

void Put(TSingleFileSystem& c, const std::string& name, const Bytes& content,
         const std::string& password = "", uint8_t method = 0) {
  TSFSFileStream s(&c, name, kModeCreate, password, "", "", method);
  if (!content.empty()) s.WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
}

bool HasProblem(const TIntegrityReport& r, const std::string& text) {
  for (const std::string& p : r.Problems) {
    if (p.find(text) != std::string::npos) return true;
  }
  return false;
}

class IntegrityTest : public ::testing::Test {
 protected:
  std::string Contents() const { return platform_.Memory.Contents(kPath).value_or(""); }
  // Where byte 0 of the container lies in the (single) volume part's bytes:
  // the part starts with its volume header.
  static size_t Origin(const std::string& bytes) { return bytes.find("ZKSFSSGN"); }
  void SetContents(const std::string& bytes) { platform_.Memory.SetContents(kPath, bytes); }

  platform::MemoryPlatform<platform::FixedClock> platform_;
};

// ---------------------------------------------------------------------------
// Clean storages

struct CleanCase {
  uint8_t method;
  std::string password;
};

class CleanStorage : public IntegrityTest, public ::testing::WithParamInterface<CleanCase> {};

// Every method, with and without a password: files of many sizes (empty,
// one page, several blocks, a map of two pages), a folder, a stored file
// with its own password, a deleted, a replaced, a shrunk and a grown file.
TEST_P(CleanStorage, ChecksClean) {
  const CleanCase& p = GetParam();
  {
    TSingleFileSystem c(kPath, kModeCreate, p.password, "", "", p.method);
    const int32_t folder = c.Directory().CreateItem("sub", "", "", "");
    TDIRItem item = c.Directory().ReadItem(folder);
    item.Attributes = 0x10;
    c.Directory().WriteItem(folder, item);
    Put(c, "empty", {});
    Put(c, "small.txt", WordText(100, 1, kWords));
    Put(c, "text.txt", WordText(2200 * 1024 + 77, 2, kWords));
    Put(c, "random.bin", Random(20000, 3));
    Put(c, "sub\\inner.txt", WordText(5000, 4, kWords));
    Put(c, "own.txt", WordText(7000, 5, kWords), "mine");
    Put(c, "gone.bin", Random(50000, 6));
    Put(c, "small.txt", WordText(300, 7, kWords));  // replaced
    ASSERT_TRUE(c.DeleteFile("gone.bin"));
    {
      TSFSFileStream s(&c, "random.bin", 2, "", "", "", 0);
      s.SetSize(int64_t{9000});
    }
    {
      TSFSFileStream s(&c, "sub\\inner.txt", 2, "", "", "", 0);
      s.SetSize(int64_t{12000});
    }
    const TIntegrityReport open = c.CheckIntegrity({{"own.txt", "mine"}});
    EXPECT_TRUE(open.Clean()) << open.Text();
    EXPECT_TRUE(open.Notes.empty()) << open.Text();
  }
  // Raw files over 4 MiB take a second map page.
  if (p.method == 0) {
    TSingleFileSystem c(kPath, 2, p.password, "", "", 0);
    Put(c, "large.bin", Random(1017 * 4064 + 1, 8));
  }
  const TIntegrityReport closed = TSingleFileSystem::CheckIntegrity(kPath, p.password, {{"OWN.TXT", "mine"}});
  EXPECT_TRUE(closed.Clean()) << closed.Text();
  EXPECT_TRUE(closed.Notes.empty()) << closed.Text();

  // Progress counts the bytes of the pages read, never backwards nor past
  // its total: first the container's pages, then the data pages of the files
  // in block form (none for the raw method), which join the total. The
  // report stays the same.
  std::vector<std::pair<int64_t, int64_t>> calls;
  const TIntegrityReport watched = TSingleFileSystem::CheckIntegrity(
      kPath, p.password, {{"OWN.TXT", "mine"}},
      [&](int64_t done, int64_t total) { calls.emplace_back(done, total); });
  EXPECT_EQ(watched.Text(), closed.Text());
  ASSERT_GT(calls.size(), 10u);
  int64_t pageBytes = 0;
  {
    TSingleFileSystem c(kPath, 0, p.password, "", "", 0);
    pageBytes = int64_t{c.PageFile().Header.PageCount} * c.PageFile().Header.PageSize;
  }
  EXPECT_EQ(calls.front().second, pageBytes);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_LE(calls[i].first, calls[i].second) << i;
    if (i > 0) {
      EXPECT_GE(calls[i].first, calls[i - 1].first) << i;
      EXPECT_GE(calls[i].second, calls[i - 1].second) << i;
    }
  }
  EXPECT_EQ(calls.back().first, calls.back().second);
  if (p.method == 0) {
    EXPECT_EQ(calls.back().second, pageBytes);
  } else {
    EXPECT_GT(calls.back().second, pageBytes);
  }
  // The structure's pages are about all of them: what the check read before
  // it turned to the blocks came close to the container's pages.
  int64_t structureDone = 0;
  for (const auto& [done, total] : calls)
    if (total == pageBytes) structureDone = done;
  EXPECT_GT(structureDone, pageBytes / 2);

  // Without its password the file's content cannot be read: a note, no
  // problem.
  const TIntegrityReport noPassword = TSingleFileSystem::CheckIntegrity(kPath, p.password);
  EXPECT_TRUE(noPassword.Clean()) << noPassword.Text();
  ASSERT_EQ(noPassword.Notes.size(), 1u) << noPassword.Text();
  EXPECT_NE(noPassword.Notes[0].find("\"own.txt\""), std::string::npos) << noPassword.Notes[0];
}

INSTANTIATE_TEST_SUITE_P(Methods, CleanStorage,
                         ::testing::Values(CleanCase{0, ""}, CleanCase{1, ""}, CleanCase{2, ""},
                                           CleanCase{3, ""}, CleanCase{4, ""}, CleanCase{5, ""},
                                           CleanCase{6, ""}, CleanCase{7, ""}, CleanCase{8, ""},
                                           CleanCase{9, ""}, CleanCase{0, "pw"}, CleanCase{2, "pw"},
                                           CleanCase{4, "pw"}, CleanCase{9, "pw"}),
                         [](const auto& info) {
                           return "Method" + std::to_string(info.param.method) +
                                  (info.param.password.empty() ? "" : "Protected");
                         });

// A container cut into volume parts of 100 000 bytes checks clean, and a
// missing byte at the end of the last part is found.
TEST_F(IntegrityTest, SeveralVolumePartsCheckClean) {
  SmallPartVolumes volumes(100000);
  platform::ScopedService<platform::IVolumes> use(platform::SetVolumes, volumes);
  {
    TSingleFileSystem c(kPath, kModeCreate, "pw", "", "", 2);
    Put(c, "a.bin", Random(300000, 1));
    Put(c, "b.txt", WordText(400000, 2, kWords));
    ASSERT_GT(c.PageFile().HugeFile().PartCount(), 3);
    const TIntegrityReport r = c.CheckIntegrity();
    EXPECT_TRUE(r.Clean()) << r.Text();
  }
  const TIntegrityReport r = TSingleFileSystem::CheckIntegrity(kPath, "pw");
  EXPECT_TRUE(r.Clean()) << r.Text();
  EXPECT_FALSE(TSingleFileSystem::CheckIntegrity(kPath, "wrong").Clean());
}

// ---------------------------------------------------------------------------
// Crafted damage, each kind named

// The base storage of the damage cases, built once: a raw file of two map
// pages, compressed files, a folder with a file, a full uniform extent, a
// deleted file whose extents are free again, and enough items for two
// directory pages.
class DamageTest : public IntegrityTest {
 protected:
  void SetUp() override {
    {
      TSingleFileSystem c(kPath, kModeCreate, "", "", "", 2);
      const int32_t folder = c.Directory().CreateItem("sub", "", "", "");
      TDIRItem item = c.Directory().ReadItem(folder);
      item.Attributes = 0x10;
      c.Directory().WriteItem(folder, item);
      Put(c, "sub\\inner.txt", WordText(3000, 1, kWords));
      Put(c, "text.txt", WordText(1100 * 1024, 2, kWords));
      Put(c, "raw.bin", Random(1017 * 4064 + 10, 3), "", 0);  // two map pages, uniform extents
      Put(c, "gone.bin", Random(200000, 4), "", 0);
      for (int i = 0; i < 5; ++i) Put(c, "f" + std::to_string(i), WordText(100 + i, 10 + i, kWords));
      ASSERT_TRUE(c.DeleteFile("gone.bin"));
      ASSERT_GE(c.PageFile().Header.DirPageCount, 2);
    }
    base_ = Contents();
    const TIntegrityReport r = TSingleFileSystem::CheckIntegrity(kPath, "");
    ASSERT_TRUE(r.Clean()) << r.Text();
  }

  // Applies `damage` to the open base storage, closes it and checks it.
  TIntegrityReport Damaged(const std::function<void(TSingleFileSystem&)>& damage) {
    SetContents(base_);
    {
      TSingleFileSystem c(kPath, 2, "", "", "", 0);
      damage(c);
    }
    return TSingleFileSystem::CheckIntegrity(kPath, "");
  }
  // Changes the stored bytes of the base storage with `edit` and checks it.
  // The edit is given the bytes from the container's byte 0 on.
  TIntegrityReport Edited(const std::function<void(std::string&)>& edit) {
    const size_t origin = Origin(base_);
    std::string bytes = base_.substr(origin);
    edit(bytes);
    bytes = base_.substr(0, origin) + bytes;
    SetContents(bytes);
    return TSingleFileSystem::CheckIntegrity(kPath, "");
  }

  static int32_t Item(TSingleFileSystem& c, const std::string& name) { return c.Directory().FindPath(name); }
  static std::vector<int32_t> DataPages(TSingleFileSystem& c, const std::string& name) {
    TDIRItem item = c.Directory().ReadItem(Item(c, name));
    TUserFilePageMapManager::PageList maps, data;
    c.PageMaps().GetMaps(item, maps, data);
    return std::vector<int32_t>(data->Data(), data->Data() + data->ItemCount());
  }
  static std::vector<int32_t> MapPages(TSingleFileSystem& c, const std::string& name) {
    TDIRItem item = c.Directory().ReadItem(Item(c, name));
    TUserFilePageMapManager::PageList maps, data;
    c.PageMaps().GetMaps(item, maps, data);
    return std::vector<int32_t>(maps->Data(), maps->Data() + maps->ItemCount());
  }
  // Reads page p (decrypted), lets `edit` change header and data, and
  // writes it back with a fresh checksum.
  static void EditPage(TSingleFileSystem& c, int32_t p, int32_t size,
                       const std::function<void(TSFSPageHeader&, uint8_t*)>& edit) {
    std::vector<uint8_t> data(static_cast<size_t>(size));
    TSFSPage page;
    page.pData = data.data();
    ASSERT_TRUE(c.PageFile().ReadPage(page, p, size, "", false));
    edit(page.Header, data.data());
    ASSERT_TRUE(c.PageFile().WritePage(page, p, size, ""));
  }
  static void EditItem(TSingleFileSystem& c, const std::string& name,
                       const std::function<void(TDIRItem&)>& edit) {
    const int32_t n = Item(c, name);
    ASSERT_GE(n, 0) << name;
    TDIRItem item = c.Directory().ReadItem(n);
    edit(item);
    c.Directory().WriteItem(n, item);
  }
  static void EditBits(TSingleFileSystem& c, bool gam, bool sgam, int32_t bit, bool value) {
    const int32_t size = gam || sgam ? c.FreeSpace().GAMBytesPerPage : c.FreeSpace().PFSBytesPerPage;
    EditPage(c, gam ? 2 : sgam ? 3 : 1, size, [&](TSFSPageHeader&, uint8_t* d) { SetBit(d, bit, value); });
  }
  // Writes `bytes` at `offset` of a stored file through a raw stream.
  static void WriteStored(TSingleFileSystem& c, const std::string& name, int64_t offset, const Bytes& bytes) {
    TSFSUserFileStream raw(&c, name, 2, "", "", "");
    raw.Seek(offset, 0);
    raw.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  static Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  }

  std::string base_;
};

struct DamageCase {
  const char* name;
  const char* expected;  // part of a problem's text
  std::function<void(TSingleFileSystem&)> damage;
};

TEST_F(DamageTest, EachKindIsNamed) {
  const std::vector<DamageCase> cases = {
      {"PFS page count beyond the extents", "header: PFS page count 2, but",
       [](TSingleFileSystem& c) {
         THeaderChange change(c.PageFile());
         change->PFSPageCount = 2;
         change.Commit();
       }},
      {"GAM page count zero", "header: GAM page count 0, but",
       [](TSingleFileSystem& c) {
         THeaderChange change(c.PageFile());
         change->GAMPageCount = 0;
         change.Commit();
       }},
      {"page count beyond the file", "pages need",
       [](TSingleFileSystem& c) {
         THeaderChange change(c.PageFile());
         change->PageCount += 8;
         change.Commit();
       }},
      {"page count of two billion", "pages need",
       [](TSingleFileSystem& c) {
         THeaderChange change(c.PageFile());
         change->PageCount = 0x7FFFFFF9;
         change.Commit();
       }},
      {"page count not whole extents", "is not the header page plus whole extents",
       [](TSingleFileSystem& c) {
         THeaderChange change(c.PageFile());
         change->PageCount -= 3;
         change.Commit();
       }},
      {"directory item count beyond its pages", "directory pages for",
       [](TSingleFileSystem& c) {
         THeaderChange change(c.PageFile());
         change->DirItemCount += 7;
         change.Commit();
       }},
      {"unknown default compression", "default compression 77",
       [](TSingleFileSystem& c) { c.SetDefaultCompression(77); }},
      {"data page marked free", ") is marked free",
       [](TSingleFileSystem& c) { EditBits(c, false, false, DataPages(c, "text.txt")[0] - 1, true); }},
      {"map page marked free", "\"text.txt\") is marked free",
       [](TSingleFileSystem& c) { EditBits(c, false, false, MapPages(c, "text.txt")[0] - 1, true); }},
      {"used extent marked free in the GAM", "marked wholly free in the GAM",
       [](TSingleFileSystem& c) { EditBits(c, true, false, 0, true); }},
      {"free extent not marked in the GAM", "all its pages are free, but the GAM",
       [](TSingleFileSystem& c) {
         int32_t j = 0;
         while (j < c.FreeSpace().FExtentCount && !c.FreeSpace().GAMBit(j)) ++j;
         ASSERT_LT(j, c.FreeSpace().FExtentCount);
         EditBits(c, true, false, j, false);
       }},
      {"free extent also mixed", "marked both free (GAM) and mixed (SGAM)",
       [](TSingleFileSystem& c) {
         int32_t j = 0;
         while (j < c.FreeSpace().FExtentCount && !c.FreeSpace().GAMBit(j)) ++j;
         ASSERT_LT(j, c.FreeSpace().FExtentCount);
         EditBits(c, false, true, j, true);
       }},
      {"full extent marked mixed", "marked mixed (SGAM), but its last page is in use",
       [](TSingleFileSystem& c) { EditBits(c, false, true, (DataPages(c, "raw.bin")[100] - 1) / 8, true); }},
      {"bit-map page of the wrong type", "(PFS page 0): page type 6, expected 4",
       [](TSingleFileSystem& c) {
         EditPage(c, 1, c.FreeSpace().PFSBytesPerPage, [](TSFSPageHeader& h, uint8_t*) { h.PageType = 6; });
       }},
      {"directory page of the wrong type", "(directory page 0): page type 5, expected 1",
       [](TSingleFileSystem& c) {
         EditPage(c, c.PageFile().Header.DirFirstPage, 7 * 512,
                  [](TSFSPageHeader& h, uint8_t*) { h.PageType = 5; });
       }},
      {"directory chain into a data page", "is used twice: as directory page 1 and as data page 0 of item",
       [](TSingleFileSystem& c) {
         const int32_t target = DataPages(c, "f1")[0];
         EditPage(c, c.PageFile().Header.DirFirstPage, 7 * 512,
                  [&](TSFSPageHeader& h, uint8_t*) { h.NextPage = target; });
       }},
      {"data page of the wrong type", "page type 1, expected 6",
       [](TSingleFileSystem& c) {
         EditPage(c, DataPages(c, "f3")[0], 4064, [](TSFSPageHeader& h, uint8_t*) { h.PageType = 1; });
       }},
      {"map entry naming another file's page", "is used twice",
       [](TSingleFileSystem& c) {
         const int32_t other = DataPages(c, "f4")[0];
         EditPage(c, MapPages(c, "f3")[0], 4064,
                  [&](TSFSPageHeader&, uint8_t* d) { std::memcpy(d, &other, 4); });
       }},
      {"map entry beyond the container", "outside the container's pages",
       [](TSingleFileSystem& c) {
         const int32_t far = 1 << 30;
         EditPage(c, MapPages(c, "f3")[0], 4064,
                  [&](TSFSPageHeader&, uint8_t* d) { std::memcpy(d, &far, 4); });
       }},
      {"map chain ending early", "the map chain ends after 1 of 2 map pages",
       [](TSingleFileSystem& c) {
         EditPage(c, MapPages(c, "raw.bin")[0], 4064, [](TSFSPageHeader& h, uint8_t*) { h.NextPage = -1; });
       }},
      {"map chain going on", "the map chain goes on after its last map page",
       [](TSingleFileSystem& c) {
         const int32_t next = MapPages(c, "f0")[0];
         EditPage(c, MapPages(c, "raw.bin")[1], 4064,
                  [&](TSFSPageHeader& h, uint8_t*) { h.NextPage = next; });
       }},
      {"size without a map", "size 10 but no page map",
       [](TSingleFileSystem& c) {
         EditItem(c, "f0", [](TDIRItem& i) {
           i.FirstMapPageNo = -1;
           i.Size = 10;
         });
       }},
      {"an empty file that keeps its map", "0 bytes, but still holds map page",
       [](TSingleFileSystem& c) { EditItem(c, "f0", [](TDIRItem& i) { i.Size = 0; }); }},
      {"negative size", "negative size",
       [](TSingleFileSystem& c) { EditItem(c, "f0", [](TDIRItem& i) { i.Size = -5; }); }},
      {"parent that is not an item", "parent 99 is not an item",
       [](TSingleFileSystem& c) { EditItem(c, "f0", [](TDIRItem& i) { i.ParentID = 99; }); }},
      {"own parent", "is its own parent",
       [](TSingleFileSystem& c) {
         const int32_t self = Item(c, "f0");
         EditItem(c, "f0", [&](TDIRItem& i) { i.ParentID = self; });
       }},
      {"parents in a loop", "its parents form a loop",
       [](TSingleFileSystem& c) {
         const int32_t inner = Item(c, "sub\\inner.txt");
         EditItem(c, "sub", [&](TDIRItem& i) { i.ParentID = inner; });
       }},
      {"deleted parent", "is deleted",
       [](TSingleFileSystem& c) { EditItem(c, "sub", [](TDIRItem& i) { i.Deleted = 1; }); }},
      {"two items of one name", "cannot be found by its name",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { SetItemName("f2", i); }); }},
      {"the name ..", "the name \"..\" cannot be looked up",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { SetItemName("..", i); }); }},
      {"a separator in a name", "the name holds a path separator",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { SetItemName("a/b", i); }); }},
      {"an empty name", "the name is empty",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { i.FileName[0] = 0; }); }},
      {"a name without its end", "not terminated within 260 bytes",
       [](TSingleFileSystem& c) {
         EditItem(c, "f1", [](TDIRItem& i) { std::memset(i.FileName, 'x', sizeof i.FileName); });
       }},
      {"reserved item bytes", "reserved bytes are not zero",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { i.Reserved3[5] = 1; }); }},
      {"a password record without the flag", "a password record without HasPassword",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { i.PasswordRecord[3] = 9; }); }},
      {"a deleted item that keeps its map", "deleted, but still names map page",
       [](TSingleFileSystem& c) { EditItem(c, "f1", [](TDIRItem& i) { i.Deleted = 1; }); }},
      {"block checksum", "block stream: block 0 at offset 128: checksum mismatch",
       [](TSingleFileSystem& c) { WriteStored(c, "f2", 128 + 8, U32(0x1234)); }},
      {"block stored bytes", "block stream: block 0 at offset 128: ",
       [](TSingleFileSystem& c) { WriteStored(c, "text.txt", 128 + 16 + 100, Random(8, 9)); }},
      {"block raw size", "raw size 5 in a block that is not the last",
       [](TSingleFileSystem& c) { WriteStored(c, "text.txt", 128 + 4, U32(5)); }},
      {"block next offset", "next offset 20 is not behind its stored bytes",
       [](TSingleFileSystem& c) { WriteStored(c, "text.txt", 128 + 12, U32(20)); }},
      {"block chain cut", "the chain ends after 1 of 2 blocks",
       [](TSingleFileSystem& c) {
         TSFSUserFileStream raw(&c, "text.txt", 2, "", "", "");
         uint8_t h[16];
         raw.Seek(int64_t{128}, 0);
         raw.ReadBuffer(h, 16);
         uint32_t next;
         std::memcpy(&next, h + 12, 4);
         raw.SetSize(static_cast<int64_t>(next) + 5);
       }},
      {"block size", "block stream: block size 0 is outside",
       [](TSingleFileSystem& c) { WriteStored(c, "f3", 4, U32(0)); }},
      {"block method", "block stream: method 12 is not 1 .. 9",
       [](TSingleFileSystem& c) { WriteStored(c, "f3", 20, {12}); }},
  };
  for (const DamageCase& d : cases) {
    SCOPED_TRACE(d.name);
    const TIntegrityReport r = Damaged(d.damage);
    EXPECT_TRUE(HasProblem(r, d.expected)) << "expected \"" << d.expected << "\" in:\n" << r.Text();
  }
}

TEST_F(DamageTest, LeakedPagesAreListed) {
  int32_t leaked = 0;
  const TIntegrityReport r = Damaged([&](TSingleFileSystem& c) {
    // A free page in a mixed extent, marked in use.
    for (int32_t p = 4; p < c.PageFile().Header.PageCount; ++p) {
      const int32_t j = (p - 1) / 8;
      if (c.FreeSpace().PFSBit(p - 1) && !c.FreeSpace().GAMBit(j)) {
        leaked = p;
        break;
      }
    }
    ASSERT_GT(leaked, 0);
    EditBits(c, false, false, leaked - 1, false);
  });
  EXPECT_TRUE(r.Problems.empty()) << r.Text();
  EXPECT_EQ(r.LeakedPages, std::vector<int32_t>{leaked});
  EXPECT_FALSE(r.Clean());
  EXPECT_NE(r.Text().find("1 leaked page (in use, owned by nothing): " + std::to_string(leaked)),
            std::string::npos)
      << r.Text();

  // A deleted file's pages are leaked when it is marked deleted but its
  // pages are not freed.
  const TIntegrityReport r2 = Damaged([&](TSingleFileSystem& c) {
    const int32_t n = Item(c, "f4");
    TDIRItem item = c.Directory().ReadItem(n);
    item.Deleted = 1;
    item.FirstMapPageNo = -1;
    item.Size = 0;
    c.Directory().WriteItem(n, item);
  });
  EXPECT_TRUE(r2.Problems.empty()) << r2.Text();
  EXPECT_EQ(r2.LeakedPages.size(), 2u) << r2.Text();  // its map page and its data page
}

TEST_F(DamageTest, StoredBytesThatChange) {
  // Page header fields lie outside the checksum.
  int32_t map = 0, data = 0;
  {
    SetContents(base_);
    TSingleFileSystem c(kPath, 0, "", "", "", 0);
    map = MapPages(c, "f2")[0];
    data = DataPages(c, "f2")[0];
  }
  EXPECT_TRUE(HasProblem(Edited([&](std::string& b) { b[static_cast<size_t>(map) * 4096 + 9] = 1; }),
                         "(map page 0 of item"));
  EXPECT_TRUE(HasProblem(Edited([&](std::string& b) { b[static_cast<size_t>(map) * 4096 + 9] = 1; }),
                         "encryption type 1, expected 0"));
  EXPECT_TRUE(HasProblem(Edited([&](std::string& b) { b[static_cast<size_t>(data) * 4096 + 9] = 1; }),
                         "encryption type 1, expected 0 or 0"));
  EXPECT_TRUE(HasProblem(Edited([&](std::string& b) { b[static_cast<size_t>(data) * 4096 + 10] = 7; }),
                         "unknown checksum kind 7"));

  // The header's checksum, a checksum in a page, the file cut short or
  // grown by a few bytes.
  EXPECT_TRUE(HasProblem(Edited([](std::string& b) { b[250] ^= 1; }), "header is corrupted"));
  EXPECT_TRUE(
      HasProblem(Edited([](std::string& b) { b[4096 + 500] ^= 1; }), "(PFS page 0): checksum mismatch"));
  EXPECT_TRUE(HasProblem(Edited([](std::string& b) { b.resize(b.size() - 100); }), "pages need"));
  EXPECT_TRUE(HasProblem(Edited([](std::string& b) { b += "tail"; }), "file: 4 bytes after the last page"));
  EXPECT_TRUE(HasProblem(Edited([](std::string& b) { std::memcpy(&b[0], "ZKSFSSGX", 8); }),
                         "the container cannot be opened"));
}

// A quick check may leave the data pages of named files unread: damage in
// them goes unseen (a note says they were not read), while their maps and
// the ownership of their pages are still checked.
TEST_F(DamageTest, DataPagesOfNamedFilesMayBeLeftUnread) {
  std::vector<int32_t> data;
  {
    SetContents(base_);
    TSingleFileSystem c(kPath, 0, "", "", "", 0);
    data = DataPages(c, "text.txt");
  }
  ASSERT_GT(data.size(), 2u);
  const size_t at = Origin(base_) + static_cast<size_t>(data[1]) * 4096 + 100;
  std::string bytes = base_;
  bytes[at] = static_cast<char>(bytes[at] ^ 1);
  SetContents(bytes);
  {
    TSingleFileSystem c(kPath, 0, "", "", "", 0);
    EXPECT_TRUE(HasProblem(c.CheckIntegrity(), "checksum mismatch"));
    const TIntegrityReport quick = c.CheckIntegrity(TFilePasswords{}, std::vector<std::string>{"\\TEXT.txt"});
    EXPECT_TRUE(quick.Clean()) << quick.Text();
    ASSERT_EQ(quick.Notes.size(), 1u);
    EXPECT_NE(quick.Notes[0].find("text.txt\": its data pages were not read"), std::string::npos)
        << quick.Notes[0];
  }
  const TIntegrityReport freed =
      Damaged([&](TSingleFileSystem& c) { EditBits(c, false, false, data[2] - 1, true); });
  EXPECT_TRUE(HasProblem(freed, "is marked free"));
  TSingleFileSystem c(kPath, 0, "", "", "", 0);
  EXPECT_TRUE(HasProblem(c.CheckIntegrity(TFilePasswords{}, std::vector<std::string>{"text.txt"}),
                         "page " + std::to_string(data[2]) + " (data page 2 of"));
}

// The working header in memory is compared with the stored one: a count
// changed in memory only (as a failed growth left it) is reported.
TEST_F(DamageTest, WorkingHeaderThatDiffersFromTheStoredOne) {
  SetContents(base_);
  TSingleFileSystem c(kPath, 2, "", "", "", 0);
  EXPECT_TRUE(c.CheckIntegrity().Clean());
  THeaderChange change(c.PageFile());
  change->PFSPageCount += 1;
  const TIntegrityReport r = c.CheckIntegrity();
  EXPECT_TRUE(
      HasProblem(r, "the working image differs from the stored header (memory / stored): PFSPageCount 2 / 1"))
      << r.Text();
}  // the change is undone here

// A stored file with its own password: its blocks are checked when the
// password is given, and only then.
TEST_F(IntegrityTest, OwnPasswordFiles) {
  {
    TSingleFileSystem c(kPath, kModeCreate, "outer", "", "", 2);
    Put(c, "own.txt", WordText(5000, 1, kWords), "inner");
    TSFSUserFileStream raw(&c, "own.txt", 2, "inner", "", "");
    raw.Seek(int64_t{128 + 8}, 0);
    const uint32_t wrong = 1;
    raw.WriteBuffer(&wrong, 4);
  }
  const TIntegrityReport without = TSingleFileSystem::CheckIntegrity(kPath, "outer");
  EXPECT_TRUE(without.Clean()) << without.Text();
  ASSERT_EQ(without.Notes.size(), 1u);
  EXPECT_NE(without.Notes[0].find("only its pages were checked"), std::string::npos);

  const TIntegrityReport wrongPassword =
      TSingleFileSystem::CheckIntegrity(kPath, "outer", {{"own.txt", "x"}});
  ASSERT_EQ(wrongPassword.Notes.size(), 1u);
  EXPECT_NE(wrongPassword.Notes[0].find("the password given does not open it"), std::string::npos);

  const TIntegrityReport with = TSingleFileSystem::CheckIntegrity(kPath, "outer", {{"/own.txt", "inner"}});
  EXPECT_TRUE(HasProblem(with, "\"own.txt\": block stream: block 0 at offset 128: checksum mismatch"))
      << with.Text();
}

// ---------------------------------------------------------------------------
// Flipped bytes

// A byte changed anywhere the storage is read is found; a byte changed where
// nothing is read (free pages, page header bytes without meaning) is not.
TEST_F(IntegrityTest, FlippedBytesAreFoundWhereTheyAreRead) {
  struct Range {
    int64_t from, to;  // offsets in the file, to exclusive
  };
  std::vector<Range> read;       // every byte here matters
  std::vector<int64_t> ignored;  // these bytes do not
  {
    TSingleFileSystem c(kPath, kModeCreate, "pw", "", "", 2);
    Put(c, "a.txt", WordText(10000, 1, kWords));
    Put(c, "b.bin", Random(9000, 2), "", 0);
    Put(c, "gone", Random(30000, 3), "", 0);
    ASSERT_TRUE(c.DeleteFile("gone"));
    read.push_back({0, 256});
    auto page = [&](int32_t p, int32_t size, bool nextMatters) {
      const int64_t at = static_cast<int64_t>(p) * 4096;
      read.push_back({at + 4, at + 11});  // checksum, type, encryption, checksum kind
      read.push_back({at + 32, at + 32 + size});
      if (nextMatters) read.push_back({at, at + 4});
      ignored.push_back(at + 11);  // reserved header bytes
      ignored.push_back(at + 31);
      if (size < 4064) ignored.push_back(at + 32 + size);
    };
    page(1, 4064, false);  // PFS
    page(2, 4064, false);  // GAM
    page(3, 4064, false);  // SGAM
    page(c.PageFile().Header.DirFirstPage, 7 * 512, false);
    for (const char* name : {"a.txt", "b.bin"}) {
      TDIRItem item = c.Directory().ReadItem(c.Directory().FindPath(name));
      TUserFilePageMapManager::PageList maps, data;
      c.PageMaps().GetMaps(item, maps, data);
      page((*maps)[0], 4064, true);
      for (int32_t i = 0; i < data->ItemCount(); ++i) page((*data)[i], 4064, false);
    }
    for (int32_t p = 4; p < c.PageFile().Header.PageCount; ++p) {
      if (c.FreeSpace().PFSBit(p - 1)) ignored.push_back(static_cast<int64_t>(p) * 4096 + 100);
    }
    ignored.push_back(300);  // page 0 after the header
  }
  const std::string clean = Contents();
  ASSERT_TRUE(TSingleFileSystem::CheckIntegrity(kPath, "pw").Clean());
  auto flipped = [&](int64_t offset) {
    std::string bytes = clean;
    bytes[Origin(clean) + static_cast<size_t>(offset)] ^= 0x5A;
    SetContents(bytes);
    return TSingleFileSystem::CheckIntegrity(kPath, "pw");
  };
  std::mt19937 rng(7);
  for (const Range& r : read) {
    // Every byte of small ranges, 40 picked bytes of large ones.
    std::vector<int64_t> offsets;
    if (r.to - r.from <= 256) {
      for (int64_t o = r.from; o < r.to; ++o) offsets.push_back(o);
    } else {
      for (int k = 0; k < 40; ++k) offsets.push_back(r.from + static_cast<int64_t>(rng() % (r.to - r.from)));
    }
    for (int64_t o : offsets) EXPECT_FALSE(flipped(o).Clean()) << "flip at " << o << " not found";
  }
  for (int64_t o : ignored) {
    const TIntegrityReport r = flipped(o);
    EXPECT_TRUE(r.Clean()) << "flip at " << o << ":\n" << r.Text();
  }
}

// ---------------------------------------------------------------------------
// Hostile files

// The kept fuzz corpus and random damage behind valid checksums: the check
// never raises and always ends.
TEST_F(IntegrityTest, HostileFilesNeverRaise) {
  const std::filesystem::path corpus =
      std::filesystem::path(VV_TEST_SOURCE_DIR) / "../../fuzz/corpus/container";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    SetContents(std::string((std::istreambuf_iterator<char>(in)), {}));
    EXPECT_NO_THROW(TSingleFileSystem::CheckIntegrity(kPath, "")) << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);

  // Random words written over a storage, its page checksums recomputed so
  // the damage reaches the parsers.
  {
    TSingleFileSystem c(kPath, kModeCreate, "", "", "", 2);
    Put(c, "a.txt", WordText(20000, 1, kWords));
    Put(c, "b.bin", Random(30000, 2), "", 0);
    Put(c, "sub", {});
    Put(c, "c.txt", WordText(1000, 3, kWords));
  }
  const std::string clean = Contents();
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = clean;
    const int words = 1 + static_cast<int>(rng() % 4);
    for (int w = 0; w < words; ++w) {
      const size_t origin = Origin(clean);
      const size_t at = origin + 4096 + (rng() % (bytes.size() - origin - 4096 - 4)) / 4 * 4;
      const uint32_t values[] = {0,
                                 1,
                                 0xFFFFFFFF,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 static_cast<uint32_t>(rng()),
                                 static_cast<uint32_t>(rng() % 64)};
      const uint32_t v = values[rng() % 7];
      std::memcpy(&bytes[at], &v, 4);
      // Recompute the checksum of the page that holds it.
      const size_t page = origin + (at - origin) / 4096 * 4096;
      if (at >= page + 32) {
        const uint32_t sum = CalcChecksum(&bytes[page + 32], 4064, 0);
        std::memcpy(&bytes[page + 4], &sum, 4);
      }
    }
    SetContents(bytes);
    TIntegrityReport r;
    ASSERT_NO_THROW(r = TSingleFileSystem::CheckIntegrity(kPath, "")) << "round " << round;
    EXPECT_LE(r.Problems.size(), TIntegrityReport::kMaxListedProblems);
  }
}

}  // namespace
