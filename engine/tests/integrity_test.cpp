// The engine's integrity check over containers of small pages, where a few
// megabytes already need several PFS pages and a second GAM and SGAM page:
// files grown, shrunk and deleted at random check clean at every stage, and
// damage to the later bit-map pages is named.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/Directory.h"
#include "engine/EngineUtils.h"
#include "engine/FreeSpace.h"
#include "engine/IntegrityCheck.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"

namespace {

using namespace engine_test;

// 544-byte pages: 512 data bytes, so one PFS page covers 4096 pages and one
// GAM page 32768 pages; a map page lists 128 data pages; a directory page
// holds one item.
constexpr int32_t kSmallPage = 544;
constexpr int32_t kData = kSmallPage - 32;

class SmallPageIntegrity : public ::testing::Test {
 protected:
  void SetUp() override { Open(kCreate); }
  void TearDown() override { Close(); }

  void Open(uint16_t mode) {
    Close();
    Pf = std::make_unique<TPageFileManager>("/s/small.sfs", mode, "", "", "", false, kSmallPage, 8, -1);
    Free = std::make_unique<TFreeSpaceManager>(*Pf);
    Dir = std::make_unique<TDIRManager>(*Pf, *Free);
    Maps = std::make_unique<TUserFilePageMapManager>(*Pf, *Free);
  }
  void Close() {
    Maps.reset();
    Dir.reset();
    Free.reset();
    if (Pf) Pf->Flush();
    Pf.reset();
  }
  TIntegrityReport Check() {
    TIntegrityReport r;
    TEngineIntegrityCheck(*Pf).Run(r);
    return r;
  }
  // Resizes item n as the container does: the map first, then the item.
  void Resize(int32_t n, int64_t size) {
    TDIRItem item = Dir->ReadItem(n);
    ASSERT_TRUE(Maps->SetFileSize(item, true, size));
    item.Size = size;
    Dir->WriteItem(n, item);
  }
  void Delete(int32_t n) {
    TDIRItem item = Dir->ReadItem(n);
    TDIRItem deleted = item;
    deleted.Deleted = 1;
    deleted.Size = 0;
    deleted.FirstMapPageNo = -1;
    Dir->WriteItem(n, deleted);
    Maps->SetFileSize(item, false, 0);
  }

  platform::MemoryPlatform<platform::FixedClock> Platform;
  std::unique_ptr<TPageFileManager> Pf;
  std::unique_ptr<TFreeSpaceManager> Free;
  std::unique_ptr<TDIRManager> Dir;
  std::unique_ptr<TUserFilePageMapManager> Maps;
};

TEST_F(SmallPageIntegrity, FilesAcrossSeveralBitmapPagesCheckClean) {
  std::mt19937 rng(5);
  std::vector<int32_t> live;
  int next = 0;
  for (int step = 0; step < 60; ++step) {
    const uint32_t op = rng() % 6;
    if (op < 3 || live.empty()) {
      const int32_t n = Dir->CreateItem("f" + std::to_string(next++), "", "", "");
      ASSERT_GE(n, 0);
      live.push_back(n);
      Resize(n, static_cast<int64_t>(rng() % 3000) * kData + rng() % kData);
    } else if (op < 5) {
      Resize(live[rng() % live.size()], static_cast<int64_t>(rng() % 3000) * kData + rng() % kData);
    } else {
      const size_t k = rng() % live.size();
      Delete(live[k]);
      live.erase(live.begin() + static_cast<ptrdiff_t>(k));
    }
    if (step % 10 == 9) {
      const TIntegrityReport r = Check();
      ASSERT_TRUE(r.Clean()) << "step " << step << ":\n" << r.Text();
    }
  }
  // Grow past the first GAM page's range.
  const int32_t big = Dir->CreateItem("big", "", "", "");
  Resize(big, int64_t{34000} * kData);
  ASSERT_GE(Pf->Header.GAMPageCount, 2);
  ASSERT_GE(Pf->Header.PFSPageCount, 9);
  Open(kReadWrite);
  const TIntegrityReport r = Check();
  EXPECT_TRUE(r.Clean()) << r.Text();
}

TEST_F(SmallPageIntegrity, DamageToLaterBitmapPagesIsNamed) {
  const int32_t big = Dir->CreateItem("big", "", "", "");
  Resize(big, int64_t{34000} * kData);
  const int32_t small = Dir->CreateItem("small", "", "", "");
  Resize(small, 3 * kData);
  ASSERT_TRUE(Check().Clean());
  const TFreeSpaceGeometry g = Free->Geometry();
  const int32_t pfs5 = static_cast<int32_t>(g.PFSPageNo(8, 5));
  const int32_t gam1 = static_cast<int32_t>(g.GAMPageNo(8, 1));
  ASSERT_EQ(pfs5, 1 + 5 * 4096);
  ASSERT_EQ(gam1, 2 + 32768);

  auto edit = [&](int32_t p, int32_t size, auto&& change) {
    std::vector<uint8_t> data(static_cast<size_t>(size));
    TSFSPage page;
    page.pData = data.data();
    ASSERT_TRUE(Pf->ReadPage(page, p, size, "", false));
    change(page.Header, data.data());
    ASSERT_TRUE(Pf->WritePage(page, p, size, ""));
  };
  // A page of the big file in the range of PFS page 5, marked free.
  TUserFilePageMapManager::PageList maps, data;
  Maps->GetMaps(Dir->ReadItem(big), maps, data);
  int32_t inRange = 0;
  for (int32_t i = 0; i < data->ItemCount() && inRange == 0; ++i) {
    if ((*data)[i] > pfs5 + 8 && (*data)[i] < pfs5 + 4096) inRange = (*data)[i];
  }
  ASSERT_GT(inRange, 0);
  edit(pfs5, g.PFSBytesPerPage,
       [&](TSFSPageHeader&, uint8_t* d) { SetBit(d, inRange - 1 - 5 * 4096, true); });
  TIntegrityReport r = Check();
  EXPECT_NE(r.Text().find("page " + std::to_string(inRange) + " (data page"), std::string::npos) << r.Text();
  EXPECT_NE(r.Text().find(") is marked free"), std::string::npos) << r.Text();
  edit(pfs5, g.PFSBytesPerPage,
       [&](TSFSPageHeader&, uint8_t* d) { SetBit(d, inRange - 1 - 5 * 4096, false); });
  ASSERT_TRUE(Check().Clean());

  // The second SGAM page marks an extent of its range mixed whose last
  // page is in use; then the second GAM page is of the wrong type.
  int32_t j = 0;
  for (int32_t i = 0; i < data->ItemCount() && j == 0; ++i) {
    const int32_t candidate = ((*data)[i] - 1) / 8;
    if ((*data)[i] > gam1 + 8 && !Free->PFSBit(candidate * 8 + 7)) j = candidate;
  }
  ASSERT_GE(j, 4096);
  edit(gam1 + 1, g.GAMBytesPerPage, [&](TSFSPageHeader&, uint8_t* d) { SetBit(d, j - 4096, true); });
  r = Check();
  EXPECT_NE(r.Text().find("extent " + std::to_string(j) + " "), std::string::npos) << r.Text();
  EXPECT_NE(r.Text().find("marked mixed (SGAM), but its last page is in use"), std::string::npos) << r.Text();
  edit(gam1, g.GAMBytesPerPage, [&](TSFSPageHeader& h, uint8_t*) { h.PageType = 3; });
  EXPECT_NE(Check().Text().find("page " + std::to_string(gam1) + " (GAM page 1): page type 3, expected 2"),
            std::string::npos);

  // A header that counts one PFS page too many (as a growth that stopped
  // between the header and the new page leaves it).
  {
    THeaderChange change(*Pf);
    change->PFSPageCount += 1;
    change.Commit();
  }
  r = Check();
  EXPECT_NE(r.Text().find("header: PFS page count " + std::to_string(Pf->Header.PFSPageCount) + ", but"),
            std::string::npos)
      << r.Text();
}

// A directory with a long chain of parents, each item the parent of the
// next, is checked in time proportional to its size.
TEST_F(SmallPageIntegrity, DeepFoldersAndLongChainsStayCheap) {
  std::string path;
  for (int i = 0; i < 300; ++i) {
    path += (i ? "\\" : "") + std::string("d");
    ASSERT_GE(Dir->CreateItem(path, "", "", ""), 0);
  }
  TIntegrityReport r = Check();
  EXPECT_TRUE(r.Clean()) << r.Text();
  // Every item made its own parent's parent: a loop of 300, reported once
  // per item, with names cut short.
  TDIRItem first = Dir->ReadItem(0);
  first.ParentID = 299;
  Dir->WriteItem(0, first);
  r = Check();
  EXPECT_EQ(r.Problems.size(), 300u);
  for (const std::string& p : r.Problems) {
    EXPECT_NE(p.find("its parents form a loop"), std::string::npos) << p;
    EXPECT_LT(p.size(), 200u) << p;
  }
}

}  // namespace
