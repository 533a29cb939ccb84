// vvstore check on sound storages of every kind, and check and repair on
// damaged copies: check names the damage and changes nothing; repair mends
// what a rebuild of the free-space maps mends (check is clean afterwards and
// every file reads the same) and refuses the rest, leaving the bytes alone.
#include <cstring>
#include <functional>

#include "ToolTestSupport.h"
#include "engine/DirItem.h"
#include "engine/Directory.h"
#include "engine/EngineContainers.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"
#include "engine/testing/FreeSpaceTestSupport.h"
#include "files/ZUZFileCtrl.h"

namespace tool_test {
namespace {

// Three files for every storage here: compressible text, incompressible random bytes and a
// one-byte "tiny". The first test gives "tiny" its own password "own", and the second deletes it
// before doing any damage.
std::vector<std::pair<std::string, Bytes>> Sample() {
  return {{"notes.txt", TextBytes(60000, 7)}, {"random.bin", RandomBytes(30000, 8)}, {"tiny", "x"}};
}

class CheckToolTest : public ToolTest {
 protected:
  // Looks the named file up through the directory. It returns the numbers of its map pages (all
  // ItemCount entries) or of its data pages. Only the first PagesForSize(item.Size) data entries
  // are taken, the count the file's size needs.
  static std::vector<int32_t> Pages(TSingleFileSystem& fs, const std::string& name, bool mapPages) {
    const TDIRItem item = fs.Directory().ReadItem(fs.Directory().FindPath(name));
    TUserFilePageMapManager::PageList maps, data;
    fs.PageMaps().GetMaps(item, maps, data);
    if (mapPages) return std::vector<int32_t>(maps->Data(), maps->Data() + maps->ItemCount());
    return std::vector<int32_t>(data->Data(), data->Data() + fs.PageMaps().PagesForSize(item.Size));
  }
  // Rewrites an unencrypted page (a map or bit-map page) after `change`.
  static void EditPage(TSingleFileSystem& fs, int32_t pageNo, const std::function<void(uint8_t*)>& change) {
    // Reads the page into a buffer of PageDataSize bytes, lets `change` edit it, and writes it
    // back under the same number. A failing ASSERT here ends only this helper, not the calling
    // lambda or test.
    TPageFileManager& pf = fs.PageFile();
    std::vector<uint8_t> buffer(static_cast<size_t>(pf.PageDataSize()));
    TSFSPage page;
    page.pData = buffer.data();
    ASSERT_TRUE(pf.ReadPage(page, pageNo, -1, "", true));
    change(buffer.data());
    ASSERT_TRUE(pf.WritePage(page, pageNo, -1, ""));
  }
  // Asks for `count` free pages to be leaked and asserts that exactly that many came back. A short
  // result fails here rather than giving a wrong finding later.
  static void Leak(TSingleFileSystem& fs, int count) {
    ASSERT_EQ(engine_testing::LeakFreePages(fs.FreeSpace(), count).size(), static_cast<size_t>(count));
  }
};

TEST_F(CheckToolTest, SoundStoragesOfEveryKindAreClean) {
  struct Kind {
    std::string Password;
    uint8_t Method;
    int64_t PartSize;  // 0: one part
  };
  // Method 0 without a password, methods 2, 4 and 8 in one part, and two split kinds whose
  // PartSize makes the container spill into further parts.
  const std::vector<Kind> kinds = {{"", 0, 0}, {"", 2, 0},       {"pw", 4, 0},
                                   {"", 8, 0}, {"pw", 2, 40000}, {"", 6, 50000}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE("method " + std::to_string(k.Method) + (k.Password.empty() ? "" : " with password") +
                 (k.PartSize ? ", parts" : ""));
    // Each kind starts from an empty directory, so no part of an earlier kind is left to be found.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    {
      // The small-part volumes are set only for split kinds, and only inside this block, where the
      // storage is written.
      SmallPartVolumes volumes(k.PartSize);
      std::optional<platform::ScopedService<platform::IVolumes>> use;
      if (k.PartSize > 0) use.emplace(platform::SetVolumes, volumes);
      MakeStorage(storage_, k.Password, k.Method, Sample(), {{"tiny", "own"}});
    }
    if (k.PartSize > 0) {
      // A second part named storage_ + "1" shows that the storage really was split.
      ASSERT_TRUE(std::filesystem::exists(storage_ + "1"));
    }
    // Snapshot of the bytes, compared at the end to show that check wrote nothing, even with the
    // file password.
    const Bytes before = ReadDisk(storage_);
    Outcome r = Run({"check", "-p", k.Password, storage_});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("leaked pages: 0\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(storage_ + ": no problems found\n"), std::string::npos) << r.Out;
    // Without its password the blocks of a compressed "tiny" are not
    // checked, and a note says so.
    EXPECT_EQ(r.Out.find("note: ") != std::string::npos, k.Method != 0) << r.Out;
    // With the file password the compressed "tiny" can be checked too, so no note remains.
    r = Run({"check", "-p", k.Password, "--file-password", "own", storage_});
    EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
    EXPECT_EQ(r.Out.find("note: "), std::string::npos) << r.Out;
    EXPECT_TRUE(ReadDisk(storage_) == before);
  }
  // A storage made with password "right" is opened with "wrong". check must fail with status 1 and
  // exactly this one message.
  MakeStorage(Path("locked.vv"), "right", 2, Sample());
  const Outcome r = Run({"check", "-p", "wrong", Path("locked.vv")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vvstore: " + Path("locked.vv") + ": wrong password\n");
}

TEST_F(CheckToolTest, DamageIsNamedAndRepairMendsOnlyWhatNeedsNoGuess) {
  struct Case {
    const char* Name;
    std::function<void(TSingleFileSystem&)> Damage;
    std::string Finding;  // in check's output
    bool Mended;          // by repair
    std::string Refusal;  // repair's message when not mended
  };
  // The first three cases only make the free-space maps disagree with the pages in use, so repair
  // can rebuild them. The last three damage a data or map page, which repair refuses.
  const std::vector<Case> cases = {
      {"leaked pages", [](TSingleFileSystem& fs) { Leak(fs, 3); },
       "leaked pages: 3 (in use, owned by nothing): ", true, ""},
      {"pages in use marked free",
       [](TSingleFileSystem& fs) {
         TIntegerArray pages(0, 1, 16);
         for (int32_t p : Pages(fs, "notes.txt", false)) pages.Add(p);
         // Every data page of notes.txt is marked free while notes.txt still uses them.
         fs.FreeSpace().FreePages(pages);
       },
       ") is marked free\n", true, ""},
      {"an extent in use marked free in the GAM",
       [](TSingleFileSystem& fs) {
         // The GAM bit index is (first data page of notes.txt - 1) / E. The XOR toggles bit j % 8
         // of byte j / 8; for example j = 10 toggles bit 2 of byte 1.
         const int32_t j = (Pages(fs, "notes.txt", false).front() - 1) / fs.FreeSpace().E;
         EditPage(fs, fs.FreeSpace().GetGAMPageMap()[0],
                  [j](uint8_t* bits) { bits[j / 8] ^= 1u << (j % 8); });
       },
       ": marked wholly free in the GAM, but some of its pages are in use\n", true, ""},
      {"a data page that fails its checksum",
       [](TSingleFileSystem& fs) {
         TPageFileManager& pf = fs.PageFile();
         const std::vector<int32_t> data = Pages(fs, "random.bin", false);
         ASSERT_GE(data.size(), 2u);
         // Two bytes at offset 300 of random.bin's second data page are written straight through
         // the underlying file, at data[1] * PageSize + 300. The page's contents no longer match
         // its checksum, which item 1 reports as data page 1.
         pf.HugeFile().Seek(static_cast<int64_t>(data[1]) * pf.Header.PageSize + 300, 0);
         const uint8_t junk[2] = {0x55, 0xAA};
         ASSERT_EQ(pf.HugeFile().Write(junk, 2), 2);
       },
       "(data page 1 of item 1 \"random.bin\"): checksum mismatch\n", false,
       "cannot repair, nothing was changed: 1 problem above cannot be mended without guessing"},
      {"a page owned by two files",
       [](TSingleFileSystem& fs) {
         const int32_t shared = Pages(fs, "notes.txt", false)[0];
         // notes.txt's first data page number is copied over the first 4-byte entry of
         // random.bin's first map page, so both files claim that page as their data page 0.
         EditPage(fs, Pages(fs, "random.bin", true)[0],
                  [shared](uint8_t* map) { std::memcpy(map, &shared, 4); });
       },
       " is used twice: as data page 0 of item 0 \"notes.txt\" and as data page 0 of item 1 \"random.bin\"\n",
       false, "cannot be mended without guessing"},
      {"a map that leaves the file",
       [](TSingleFileSystem& fs) {
         // 1 << 28 = 268435456 is written as the second map entry (bytes 4 to 7) of notes.txt, so
         // its data page 1 points past the end of the container.
         const int32_t far = 1 << 28;
         EditPage(fs, Pages(fs, "notes.txt", true)[0],
                  [far](uint8_t* map) { std::memcpy(map + 4, &far, 4); });
       },
       "data page 1 of item 0 \"notes.txt\" is page 268435456, outside the container's pages", false,
       "cannot be mended without guessing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MakeStorage(storage_, "", 2, Sample());
    {
      // Opened with mode 2 (kReadWrite in the sharing test). The block closes the container before
      // the tool runs on it.
      TSingleFileSystem fs(storage_, 2, "", "", "", 0);
      ASSERT_TRUE(fs.DeleteFile("tiny"));
      // The deletion ends (its pages are free from now on) before the damage.
      fs.Commit();
      c.Damage(fs);
    }
    // check and a refused repair must both leave these damaged bytes exactly as they are.
    const Bytes damaged = ReadDisk(storage_);
    Outcome r = Run({"check", storage_});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Out.find(c.Finding), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("vvstore: " + storage_ + ": the check found "), std::string::npos) << r.Err;
    EXPECT_TRUE(ReadDisk(storage_) == damaged);

    r = Run({"repair", storage_});
    if (c.Mended) {
      EXPECT_EQ(r.Status, 0) << r.Err;
      EXPECT_NE(r.Out.find(": free-space maps rebuilt: "), std::string::npos) << r.Out;
      r = Run({"check", storage_});
      EXPECT_EQ(r.Status, 0) << r.Out;
      // After a mended repair, every file but the deleted "tiny" must read back unchanged.
      for (const auto& [name, content] : Sample()) {
        if (name != "tiny") {
          EXPECT_TRUE(Stored(storage_, "", name) == content) << name;
        }
      }
    } else {
      EXPECT_EQ(r.Status, 1);
      EXPECT_NE(r.Err.find(c.Refusal), std::string::npos) << r.Err;
      EXPECT_TRUE(ReadDisk(storage_) == damaged);
    }
  }
}

TEST_F(CheckToolTest, AStorageThatCannotBeOpenedIsReportedNotCrashedOn) {
  MakeStorage(storage_, "", 2, Sample());
  Bytes header = ReadDisk(storage_);
  // Byte 320 is 40 bytes past the 280-byte volume header. Flipping one of its bits makes the
  // container unopenable. check reports this on stdout, while repair reports it on stderr.
  header[280 + 40] ^= 0x10;  // inside the container header, behind the volume header
  WriteDisk(storage_, header);
  Outcome r = Run({"check", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find("the container cannot be opened: "), std::string::npos) << r.Out;
  r = Run({"repair", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find(": cannot open the storage: "), std::string::npos) << r.Err;

  // 9000 random bytes that are no storage at all, then a path that does not exist.
  WriteDisk(Path("junk.vv"), RandomBytes(9000, 3));
  r = Run({"check", Path("junk.vv")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Out.find(Path("junk.vv") + ": "), std::string::npos) << r.Out;
  r = Run({"check", Path("none.vv")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vvstore: " + Path("none.vv") + ": no such storage file\n");
}

}  // namespace
}  // namespace tool_test
