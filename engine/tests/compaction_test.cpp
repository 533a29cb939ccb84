// The engine's pieces of compaction: copying and cutting pages in the page
// file, taking given pages and dropping trailing extents in the free-space
// maps, and moving directory pages.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/Directory.h"
#include "engine/EngineUtils.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "files/ZUZFileCtrl.h"

namespace {

using engine_test::kPage;
using engine_test::ThrownMessage;
using engine_test::Values;

// Builds an integer array holding the values in the given order, for the calls that take page
// lists.
TIntegerArray Array(const std::vector<int32_t>& values) {
  TIntegerArray a(0, 16, 1024);
  for (int32_t v : values) a.Add(v);
  return a;
}

// The directory manager is the upper layer here, so it is made after the free-space manager and
// dropped before it.
class CompactionTest : public engine_test::MemoryContainerTest {
 protected:
  CompactionTest() : MemoryContainerTest("/vv/compact.sfs") {}

  void BuildUpper() override { Dir = std::make_unique<TDIRManager>(*Pf, *Free); }
  void DropUpper() override { Dir.reset(); }

  // A failed allocation counts as a test failure but does not stop the test, which then goes on
  // with whatever the list holds.
  std::vector<int32_t> Get(int32_t count, int32_t nearPage, bool uniform) {
    TIntegerArray pages(0, 16, 1024);
    EXPECT_TRUE(Free->GetPages(count, nearPage, uniform, pages));
    return Values(pages);
  }
  // Bit index p stands for page p + 1, since page 0 belongs to no extent. With E = 8, extent 2
  // covers bits 16..23, which are pages 17..24.
  std::string Bits(int32_t j) const {
    std::string s;
    for (int32_t p = j * Free->E; p < (j + 1) * Free->E; ++p) s += Free->PFSBit(p) ? '1' : '0';
    return s;
  }
  // The rules the maps keep for every existing extent, and the counters.
  void ExpectConsistent() {
    // Each extent's GAM bit is set exactly when all its pages are free. A mixed (SGAM) extent is
    // never fully free and keeps its last page free. The two counters match the bits, and the page
    // count is 1 + FExtentCount * E.
    int32_t freeExtents = 0, mixed = 0;
    for (int32_t j = 0; j < Free->FExtentCount; ++j) {
      const std::string bits = Bits(j);
      const bool allFree = bits == std::string(static_cast<size_t>(Free->E), '1');
      EXPECT_EQ(Free->GAMBit(j), allFree) << "extent " << j;
      if (Free->SGAMBit(j)) {
        EXPECT_FALSE(Free->GAMBit(j)) << "extent " << j;
        EXPECT_EQ(bits.back(), '1') << "a mixed extent keeps its last page free, extent " << j;
      }
      freeExtents += Free->GAMBit(j);
      mixed += Free->SGAMBit(j);
    }
    EXPECT_EQ(Free->FreeExtentCount, freeExtents);
    EXPECT_EQ(Free->MixedExtentCount, mixed);
    EXPECT_EQ(Pf->Header.PageCount, 1 + Free->FExtentCount * Free->E);
  }
  // What the maps hold in memory, to compare with what a reopen reads.
  std::vector<std::string> Snapshot() {
    // Each string holds the extent's page bits plus its G and S flags, so comparing two snapshots
    // checks all three maps at once.
    std::vector<std::string> s;
    for (int32_t j = 0; j < Free->FExtentCount; ++j)
      s.push_back(Bits(j) + (Free->GAMBit(j) ? " G" : " -") + (Free->SGAMBit(j) ? "S" : "-"));
    return s;
  }

  std::unique_ptr<TDIRManager> Dir;
};

TEST_F(CompactionTest, TakePagesFollowsTheAllocatorsRules) {
  Create();
  Get(16, 1, true);  // extents 1 and 2, uniform
  // Pages 9..16 make up all of extent 1, so it becomes free (GAM). Pages 18, 20 and 24 of extent 2
  // give "01010001", and that extent is not marked mixed.
  TIntegerArray freed = Array({9, 10, 11, 12, 13, 14, 15, 16, 18, 20, 24});
  Free->FreePages(freed);
  ASSERT_EQ(Bits(1), "11111111");
  ASSERT_EQ(Bits(2), "01010001");
  ASSERT_TRUE(Free->GAMBit(1));

  struct Step {
    std::vector<int32_t> take;
    int32_t extent;
    std::string bits;
    bool gam, sgam;
  };
  // The steps run in order, and each one starts from the state the previous step left.
  const Step steps[] = {
      {{10, 12}, 1, "10101111", false, true},  // a free extent becomes a mixed one
      {{9}, 1, "00101111", false, true},
      {{16}, 1, "00101110", false, false},  // its last page taken: out of the search
      {{18}, 2, "00010001", false, false},  // a uniform extent stays uniform
      {{24}, 2, "00010000", false, false},
  };
  for (const Step& s : steps) {
    Free->TakePages(Array(s.take));
    EXPECT_EQ(Bits(s.extent), s.bits) << s.take.front();
    EXPECT_EQ(Free->GAMBit(s.extent), s.gam) << s.take.front();
    EXPECT_EQ(Free->SGAMBit(s.extent), s.sgam) << s.take.front();
    ExpectConsistent();
  }
  const std::vector<std::string> before = Snapshot();
  // Each request pairs free page 11 with a page that is not free. The message names the busy page,
  // even though 11 comes first.
  for (int32_t busy : {9, 1, 2, 0, 17 + 8 * 100}) {
    EXPECT_EQ(ThrownMessage([&] {
                Free->TakePages(Array({11, busy}));
              }),
              "TFreeSpaceManager.TakePages - page is not free, pageNo = " + std::to_string(busy));
  }
  // Page 11 was listed first and is free, yet it stays free, so a refused request takes none of
  // its pages.
  EXPECT_EQ(Snapshot(), before) << "a refused request changes nothing";
  // The reopen reads the maps back from the file and compares them with the in-memory snapshot.
  Reopen();
  EXPECT_EQ(Snapshot(), before) << "every change was written";
}

// Small pages (512 extents per PFS page, 4096 per GAM page) make the second
// ranges cheap to reach.
class SmallPageCompactionTest : public CompactionTest {
 protected:
  void CreateSmall() {
    Close();
    // A page size of 544 makes the second PFS and GAM ranges cheap to reach (see the comment above
    // the class).
    Pf = std::make_unique<TPageFileManager>(Path, engine_test::kCreate, "", "", "", false, 544, 8, -1);
    Build();
  }
  void ReopenSmall() {
    Close();
    Pf = std::make_unique<TPageFileManager>(Path, engine_test::kReadWrite, "", "", "", false, 544, 8, -1);
    Build();
  }
};

TEST_F(SmallPageCompactionTest, TruncateDropsExtentsAndTheirBitMapPages) {
  CreateSmall();
  // Into the second GAM range (extent 4096 on), then everything from
  // extent 6 on given back.
  std::vector<int32_t> pages = Get(4100 * 8, 1, false);
  ASSERT_GT(Free->FExtentCount, 4096);
  ASSERT_EQ(Pf->Header.PFSPageCount, 9);
  ASSERT_EQ(Pf->Header.GAMPageCount, 2);
  std::vector<int32_t> back;
  for (int32_t p : pages) {
    // Page 1 + 6 * 8 = 49 is the first page of extent 6. Only pages in extents 0..5 stay taken.
    if (p >= 1 + 6 * 8) back.push_back(p);
  }
  TIntegerArray giveBack = Array(back);
  Free->FreePages(giveBack);

  // Truncate(5) would drop extent 5, whose first page 41 is still in use. Both refused calls leave
  // the extent count and the page count unchanged.
  EXPECT_EQ(ThrownMessage([&] { Free->Truncate(5); }),
            "TFreeSpaceManager.Truncate - page in use, pageNo = " + std::to_string(1 + 5 * 8));
  EXPECT_EQ(ThrownMessage([&] { Free->Truncate(0); }), "TFreeSpaceManager.Truncate - invalid extent count 0");
  EXPECT_EQ(Pf->Header.PageCount, 1 + Free->FExtentCount * 8) << "nothing changed";
  EXPECT_GT(Free->FExtentCount, 4096);

  // Six extents leave 1 + 48 = 49 pages, so the file is 49 * 544 = 26656 bytes. Only one PFS page
  // and one GAM page remain.
  Free->Truncate(6);
  EXPECT_EQ(Free->FExtentCount, 6);
  EXPECT_EQ(Pf->Header.PageCount, 1 + 6 * 8);
  EXPECT_EQ(Pf->Header.PFSPageCount, 1);
  EXPECT_EQ(Pf->Header.GAMPageCount, 1);
  EXPECT_EQ(Pf->HugeFile().GetSize(), static_cast<int64_t>(1 + 6 * 8) * 544);
  ExpectConsistent();
  const std::vector<std::string> kept = Snapshot();
  ReopenSmall();
  EXPECT_EQ(Snapshot(), kept);
  ExpectConsistent();

  // Growing again finds the dropped extents as new ones, and the second
  // ranges come back where they belong.
  const std::vector<int32_t> uniform = Get(8, 1, true);
  // After the truncate, extent 6 is the lowest extent that is wholly free, so the uniform request
  // starts at its first page, 49.
  EXPECT_EQ(uniform.front(), 1 + 6 * 8);
  const std::vector<int32_t> more = Get(4096 * 8, 1, false);
  EXPECT_EQ(Pf->Header.PFSPageCount, 9);
  EXPECT_EQ(Pf->Header.GAMPageCount, 2);
  std::set<int32_t> all(uniform.begin(), uniform.end());
  all.insert(more.begin(), more.end());
  EXPECT_EQ(all.size(), uniform.size() + more.size());
  // The PFS pages sit at 1 + i * 4096 and the second GAM page at 32770. None of them may be handed
  // out as a data page.
  for (int32_t i = 0; i < 9; ++i) EXPECT_EQ(all.count(1 + i * 512 * 8), 0u) << "PFS page " << i;
  EXPECT_EQ(all.count(2 + 4096 * 8), 0u);
  ExpectConsistent();
}

TEST_F(CompactionTest, CopyPageGivesAPageThatReadsTheSameAndCutPagesShortensTheFile) {
  // With a password the container is protected, so the copy has to hand over a page that still
  // reads back correctly.
  Create("secret");
  const std::vector<int32_t> pages = Get(3, 1, false);
  std::vector<uint8_t> data(static_cast<size_t>(Pf->PageDataSize()));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> scratch = data;
  TSFSPage page;
  page.Header.PageType = kPageTypeFileData;
  page.Header.EncryptionType = kEncryptionRijndael;
  page.Header.NextPage = 1234;
  page.pData = scratch.data();
  ASSERT_TRUE(Pf->WritePage(page, pages[0], -1, ""));

  // Reading the copy gives the original bytes and the original NextPage.
  ASSERT_TRUE(Pf->CopyPage(pages[0], pages[2]));
  std::vector<uint8_t> back(data.size());
  TSFSPage read;
  read.pData = back.data();
  ASSERT_TRUE(Pf->ReadPage(read, pages[2], -1, "", false));
  EXPECT_EQ(back, data);
  EXPECT_EQ(read.Header.NextPage, 1234);
  // Page 0 as the target and a page number equal to PageCount as the source are both refused with
  // false.
  EXPECT_FALSE(Pf->CopyPage(pages[0], 0));
  EXPECT_FALSE(Pf->CopyPage(Pf->Header.PageCount, pages[1]));

  TIntegerArray all = Array(pages);
  // All three pages are freed before cutting.
  Free->FreePages(all);
  EXPECT_EQ(ThrownMessage([&] { Pf->CutPages(Pf->Header.PageCount + 1); }),
            "TPageFileManager.CutPages - invalid page count " + std::to_string(Pf->Header.PageCount + 1));
  // After CutPages(5) the header counts 5 pages and the file holds 5 * 4096 bytes.
  Pf->CutPages(5);
  EXPECT_EQ(Pf->Header.PageCount, 5);
  EXPECT_EQ(Pf->HugeFile().GetSize(), 5 * kPage);
}

TEST_F(CompactionTest, MovedDirectoryPagesKeepEveryItemAndTheChain) {
  Create("pw");
  // Twenty items at seven per page fill three directory pages.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Dir->CreateItem("f" + std::to_string(i), "", "", ""), i);
  const std::vector<int32_t> old = Values(Dir->DirPages());
  ASSERT_EQ(old.size(), 3u);
  const std::vector<int32_t> spare = Get(3, 1, false);
  // The first and the last page move; the middle one stays.
  Dir->MovePages({{old[0], spare[0]}, {old[2], spare[1]}});
  EXPECT_EQ(Values(Dir->DirPages()), (std::vector<int32_t>{spare[0], old[1], spare[1]}));
  // DirFirstPage in the header follows the moved first page.
  EXPECT_EQ(Pf->Header.DirFirstPage, spare[0]);
  // Items still change in their new pages.
  TDIRItem item = Dir->ReadItem(19);
  item.Size = 777;
  Dir->WriteItem(19, item);
  // The reopen reads the moved chain and the items back from the file.
  Reopen(engine_test::kReadWrite, "pw");
  EXPECT_EQ(Values(Dir->DirPages()), (std::vector<int32_t>{spare[0], old[1], spare[1]}));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Dir->FindPath("f" + std::to_string(i)), i);
  EXPECT_EQ(Dir->ReadItem(19).Size, 777);
  // old[0] left the chain with the first move, so moving it again is refused.
  EXPECT_EQ(ThrownMessage([&] {
              Dir->MovePages({{old[0], spare[2]}});
            }),
            "TDIRManager.MovePages - page is not in the directory chain, pageNo = " + std::to_string(old[0]));
}

}  // namespace
