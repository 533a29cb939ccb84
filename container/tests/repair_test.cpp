// Rebuilding the free-space maps from the pages actually owned: leaked pages,
// owned pages marked free and wrong extent bits are mended, every stored
// file reads the same afterwards; damage that cannot be mended without
// guessing (a page owned twice, a map that leaves the file or cannot be
// read) is refused before anything is written.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "engine/EngineContainers.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"
#include "engine/testing/FreeSpaceTestSupport.h"
#include "files/ZUZFileCtrl.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

using container_test::Bytes;
using container_test::ExceptionText;
using container_test::Random;

// The three bit maps of an open container, bit by bit.
struct MapState {
  // PFS holds one bit per page across FExtentCount extents of E pages each. GAM and SGAM hold one
  // bit per extent. The defaulted equality compares all five members.
  std::vector<bool> PFS, GAM, SGAM;
  int32_t FreeExtents = 0, MixedExtents = 0;
  bool operator==(const MapState&) const = default;
};

// The state is read only through the manager's accessors, so it shows the maps as loaded from disk
// when the container was opened.
MapState StateOf(TSingleFileSystem& c) {
  const TFreeSpaceManager& f = c.FreeSpace();
  MapState s;
  for (int32_t p = 0; p < f.FExtentCount * f.E; ++p) s.PFS.push_back(f.PFSBit(p));
  for (int32_t j = 0; j < f.FExtentCount; ++j) {
    s.GAM.push_back(f.GAMBit(j));
    s.SGAM.push_back(f.SGAMBit(j));
  }
  s.FreeExtents = f.FreeExtentCount;
  s.MixedExtents = f.MixedExtentCount;
  return s;
}

class RepairTest : public container_test::TempFolderTest {
 protected:
  RepairTest() : TempFolderTest("vv_repair_") {}

  static std::string Name(int i) { return "file" + std::to_string(i) + ".bin"; }
  // Sizes range from 1000 to 30999 bytes. For example, i = 5 gives 1000 + 39595 % 30000 = 10595
  // bytes, from seed 105.
  static Bytes Content(int i) { return Random(static_cast<size_t>(1000 + (i * 7919) % 30000), 100 + i); }

  // Twelve stored files (the last of them 150 KB, so that whole extents
  // belong to it), every third then deleted, so that the maps hold free
  // pages among used ones.
  void Build(const std::string& password = "") {
    // Even files use method 2 and odd ones are stored as they are. The deletions then remove files
    // 0, 3, 6 and 9, so file 11 always survives.
    TSingleFileSystem c(path_, kModeCreate, password, "", "", 0);
    for (int i = 0; i < 12; ++i) {
      TSFSFileStream s(&c, Name(i), kModeCreate, "", "", "", i % 2 == 0 ? 2 : 0);
      const Bytes data = i == 11 ? Random(150000, 9) : Content(i);
      s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    for (int i = 0; i < 12; i += 3) ASSERT_TRUE(c.DeleteFile(Name(i)));
  }
  void ExpectFiles(const std::string& password = "") {
    TSingleFileSystem c(path_, 0, password, "", "", 0);
    for (int i = 0; i < 12; ++i) {
      if (i % 3 == 0) {
        EXPECT_FALSE(c.FileExists(Name(i)));
        continue;
      }
      TSFSFileStream s(&c, Name(i), 0, "", "", "", 0);
      EXPECT_EQ(ReadAll(s), i == 11 ? Random(150000, 9) : Content(i)) << Name(i);
    }
  }
  // The data pages and map pages of a stored file.
  static void PagesOf(TSingleFileSystem& c, const std::string& name, std::vector<int32_t>& maps,
                      std::vector<int32_t>& data) {
    // Paths are looked up from the root, with a leading backslash.
    const TDIRItem item = c.Directory().ReadItem(c.Directory().FindPath("\\" + name));
    TUserFilePageMapManager::PageList m, d;
    c.PageMaps().GetMaps(item, m, d);
    maps.assign(m->Data(), m->Data() + m->ItemCount());
    // Only the first PagesForSize(item.Size) entries are copied, so data never holds entries past
    // the file's size.
    data.assign(d->Data(), d->Data() + c.PageMaps().PagesForSize(item.Size));
  }
  // Rewrites the unencrypted page pageNo (a bit-map or map page) after
  // `change` has had its data bytes.
  static void EditPage(TSingleFileSystem& c, int32_t pageNo, const std::function<void(uint8_t*)>& change) {
    TPageFileManager& pf = c.PageFile();
    std::vector<uint8_t> buffer(static_cast<size_t>(pf.PageDataSize()));
    TSFSPage page;
    page.pData = buffer.data();
    // The -1 and true arguments are also used for the write-back. The assertion on EncryptionType
    // makes any case that edits an encrypted page fail instead of writing garbage. The password
    // runs edit the first GAM page through this helper, so this assertion requires that page to be
    // unencrypted even under a password.
    ASSERT_TRUE(pf.ReadPage(page, pageNo, -1, "", true)) << pageNo;
    ASSERT_EQ(page.Header.EncryptionType, 0);
    change(buffer.data());
    ASSERT_TRUE(pf.WritePage(page, pageNo, -1, ""));
  }
  // Bits count from the low end of each byte. For example, bit 10 flips mask 1 << 2 in byte 1.
  static void FlipBit(uint8_t* bits, int32_t bit) { bits[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8)); }

  platform::FastTickClock clock_;
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};
};

struct Damage {
  const char* Name;
  // Damages the open container.
  std::function<void(TSingleFileSystem&)> Apply;
  // What the rebuild is to change: pages freed (leaked ones), pages taken
  // back (owned ones marked free), extent bits.
  bool Freed, Taken, Extents;
};

TEST_F(RepairTest, DisagreeingMapsAreRebuiltFromTheOwners) {
  const std::vector<Damage> cases = {
      {"leaked pages",
       [](TSingleFileSystem& c) { ASSERT_EQ(engine_testing::LeakFreePages(c.FreeSpace(), 11).size(), 11u); },
       true, false, true},
      {"owned pages marked free",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(11), maps, data);
         TIntegerArray pages(0, 1, 16);
         // Every other data page of the 150 KB file, plus its first map page, is released while
         // still owned. The rebuild must take them back without touching any extent bit.
         for (size_t k = 0; k < data.size(); k += 2) pages.Add(data[k]);
         pages.Add(maps[0]);
         c.FreeSpace().FreePages(pages);
       },
       false, true, false},
      {"an extent in use marked wholly free",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(11), maps, data);
         // The extent index comes from page number minus one divided by E. For example, if E were
         // 8, page 41 would fall in extent 5. Data page 20 lies in an extent the file holds, which
         // the assertion checks first.
         const int32_t j = (data[20] - 1) / c.FreeSpace().E;
         ASSERT_FALSE(c.FreeSpace().GAMBit(j));
         EditPage(c, c.FreeSpace().GetGAMPageMap()[0], [j](uint8_t* bits) { FlipBit(bits, j); });
       },
       false, false, true},
      {"an extent with its last page in use marked mixed",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(11), maps, data);
         const int32_t j = (data[20] - 1) / c.FreeSpace().E;
         ASSERT_FALSE(c.FreeSpace().PFSBit(j * c.FreeSpace().E + c.FreeSpace().E - 1));
         ASSERT_FALSE(c.FreeSpace().SGAMBit(j));
         // The page right after the first GAM page is edited. Before the flip, bit j there is
         // asserted clear and the extent's last page is in use, which the case name describes as
         // being marked mixed.
         EditPage(c, c.FreeSpace().GetGAMPageMap()[0] + 1, [j](uint8_t* bits) { FlipBit(bits, j); });
       },
       false, false, true},
  };
  for (const std::string password : {"", "secret"}) {
    for (const Damage& d : cases) {
      SCOPED_TRACE(std::string(d.Name) + (password.empty() ? "" : ", with a password"));
      Build(password);
      MapState sound;
      {
        TSingleFileSystem c(path_, 2, password, "", "", 0);
        sound = StateOf(c);
        d.Apply(c);
      }
      TSingleFileSystem::TRepairResult r;
      {
        TSingleFileSystem c(path_, 2, password, "", "", 0);
        // The damage must have reached disk and survived the reopen, or the rebuild would have
        // nothing to mend.
        ASSERT_NE(StateOf(c), sound);
        r = c.RebuildFreeSpace();
        EXPECT_EQ(StateOf(c), sound);
      }
      EXPECT_EQ(r.PagesFreed > 0, d.Freed);
      EXPECT_EQ(r.PagesTaken > 0, d.Taken);
      // Each counter must be non-zero exactly when this kind of damage calls for that change.
      EXPECT_EQ(r.ExtentBitsChanged > 0, d.Extents);
      {
        // What was written is what the maps hold after reopening, and a
        // second run finds nothing to change.
        TSingleFileSystem c(path_, 2, password, "", "", 0);
        EXPECT_EQ(StateOf(c), sound);
        const TSingleFileSystem::TRepairResult again = c.RebuildFreeSpace();
        EXPECT_EQ(again.PagesFreed + again.PagesTaken + again.ExtentBitsChanged, 0);
        // New pages go where nothing lives.
        TSFSFileStream s(&c, "late.bin", kModeCreate, "", "", "", 0);
        const Bytes late = Random(200000, 5);
        s.WriteBuffer(late.data(), static_cast<int32_t>(late.size()));
      }
      ExpectFiles(password);
    }
  }
}

TEST_F(RepairTest, DamageThatNeedsGuessingIsRefusedAndNothingWritten) {
  struct Refusal {
    const char* Name;
    std::function<void(TSingleFileSystem&)> Apply;
    const char* Says;
  };
  const std::vector<Refusal> cases = {
      {"a data page of two files",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> mapsA, dataA, mapsB, dataB;
         PagesOf(c, Name(1), mapsA, dataA);
         PagesOf(c, Name(2), mapsB, dataB);
         const int32_t shared = dataA[0];
         // The first map entry of file2 now names file1's first data page, so one page has two
         // owners.
         EditPage(c, mapsB[0], [shared](uint8_t* map) { std::memcpy(map, &shared, 4); });
       },
       "is owned twice: by item 1 \"file1.bin\" and by item 2 \"file2.bin\"."},
      {"a map page used as a data page",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(2), maps, data);
         const int32_t own = maps[0];
         // The second entry of file2's map names the map page itself.
         EditPage(c, maps[0], [own](uint8_t* map) { std::memcpy(map + 4, &own, 4); });
       },
       "is owned twice"},
      {"a data page inside the bit maps",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(5), maps, data);
         const int32_t gam = c.FreeSpace().GetGAMPageMap()[0];
         // The first data entry of file5 points at the first GAM page, which the free-space maps
         // own.
         EditPage(c, maps[0], [gam](uint8_t* map) { std::memcpy(map, &gam, 4); });
       },
       "by the free-space maps and by item "},
      {"a map that leaves the file",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(7), maps, data);
         const int32_t far = 1 << 30;
         // The third map entry is set far past the end of the file.
         EditPage(c, maps[0], [far](uint8_t* map) { std::memcpy(map + 8, &far, 4); });
       },
       "cannot be read: TUserFilePageMapManager.GetMaps - Invalid page No in map chain."},
      {"a map page whose checksum fails",
       [](TSingleFileSystem& c) {
         std::vector<int32_t> maps, data;
         PagesOf(c, Name(8), maps, data);
         TPageFileManager& pf = c.PageFile();
         // The bytes are written through the raw file, 100 bytes into the page, bypassing the page
         // layer, so the page's checksum no longer matches.
         pf.HugeFile().Seek(static_cast<int64_t>(maps[0]) * pf.Header.PageSize + 100, 0);
         const uint8_t junk[4] = {1, 2, 3, 4};
         ASSERT_EQ(pf.HugeFile().Write(junk, 4), 4);
       },
       "cannot be read: TUserFilePageMapManager.GetMaps - Error on reading map page."},
  };
  for (const Refusal& d : cases) {
    SCOPED_TRACE(d.Name);
    Build();
    {
      // Leaked pages as well: a refusal must not mend them either.
      TSingleFileSystem c(path_, 2, "", "", "", 0);
      TIntegerArray pages(0, 1, 16);
      // Three pages are taken and never given an owner. The refusal must leave this leak in place
      // as well.
      ASSERT_TRUE(c.FreeSpace().GetPages(3, 1, false, pages));
      d.Apply(c);
    }
    const Bytes damaged = ReadDisk(path_);
    {
      TSingleFileSystem c(path_, 2, "", "", "", 0);
      const MapState before = StateOf(c);
      const std::string text = ExceptionText([&] { c.RebuildFreeSpace(); });
      // rfind from position 0 returns 0 only when the text starts with the method's prefix.
      EXPECT_EQ(text.rfind("TSingleFileSystem.RebuildFreeSpace - ", 0), 0u) << text;
      EXPECT_NE(text.find(d.Says), std::string::npos) << text;
      // The in-memory maps and, after closing, the file's bytes must both be unchanged.
      EXPECT_EQ(StateOf(c), before);
    }
    EXPECT_TRUE(ReadDisk(path_) == damaged);
  }
}

TEST_F(RepairTest, RefusedWhileReadOnlyOrAFileIsOpen) {
  Build();
  {
    TSingleFileSystem c(path_, 0, "", "", "", 0);
    // Mode 0 opens the container read only, and the rebuild refuses there.
    EXPECT_EQ(ExceptionText([&] { c.RebuildFreeSpace(); }),
              "TSingleFileSystem.RebuildFreeSpace - the container is read only.");
  }
  TSingleFileSystem c(path_, 2, "", "", "", 0);
  // While a stored file stays open through s, the rebuild refuses even though the container is
  // writable.
  TSFSFileStream s(&c, Name(1), 0, "", "", "", 0);
  EXPECT_EQ(ExceptionText([&] { c.RebuildFreeSpace(); }),
            "TSingleFileSystem.RebuildFreeSpace - a stored file is open.");
}

}  // namespace
