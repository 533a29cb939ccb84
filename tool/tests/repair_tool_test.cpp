// vvstore repair: storages whose free-space maps disagree with the pages in
// use are mended and keep every file; damage that needs guessing is named
// and the storage is left as it was.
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

namespace tool_test {
namespace {

class RepairToolTest : public ToolTest {
 protected:
  std::vector<std::pair<std::string, Bytes>> Files() const {
    return {{"notes.txt", TextBytes(90000, 3)}, {"random.bin", RandomBytes(70000, 4)}, {"gone.bin", ""}};
  }
  // A storage of several volume parts with a password, its files written,
  // one deleted, and then `damage` done to the open container.
  void Build(const std::function<void(TSingleFileSystem&)>& damage) {
    SmallPartVolumes volumes(60000);
    platform::ScopedService<platform::IVolumes> use(platform::SetVolumes, volumes);
    auto files = Files();
    files[2].second = RandomBytes(50000, 5);
    MakeStorage(storage_, "pw", 2, files);
    TSingleFileSystem fs(storage_, 2, "pw", "", "", 0);
    ASSERT_TRUE(fs.DeleteFile("gone.bin"));
    // The deletion ends (its pages are free from now on) before the damage.
    fs.Commit();
    damage(fs);
  }
  void ExpectFiles() {
    for (const auto& [name, content] : Files()) {
      if (name == "gone.bin") continue;
      EXPECT_TRUE(Stored(storage_, "pw", name) == content) << name;
    }
  }
  // Every storage part's bytes, in order.
  Bytes AllParts() const {
    Bytes all = ReadDisk(storage_);
    for (int i = 1; std::filesystem::exists(storage_ + std::to_string(i)); ++i)
      all += ReadDisk(storage_ + std::to_string(i));
    return all;
  }
  static std::vector<int32_t> DataPages(TSingleFileSystem& fs, const std::string& name) {
    const TDIRItem item = fs.Directory().ReadItem(fs.Directory().FindPath(name));
    TUserFilePageMapManager::PageList maps, data;
    fs.PageMaps().GetMaps(item, maps, data);
    return std::vector<int32_t>(data->Data(), data->Data() + fs.PageMaps().PagesForSize(item.Size));
  }
};

TEST_F(RepairToolTest, LeakedAndWronglyFreePagesAreMended) {
  Build([](TSingleFileSystem& fs) {
    // The deleted file's pages marked in use again (leaked), and two pages
    // of notes.txt marked free.
    ASSERT_EQ(engine_testing::LeakFreePages(fs.FreeSpace(), 6).size(), 6u);
    const std::vector<int32_t> data = DataPages(fs, "notes.txt");
    ASSERT_GE(data.size(), 2u);
    TIntegerArray lost(0, 1, 16);
    lost.Add(data[0]);
    lost.Add(data[1]);
    fs.FreeSpace().FreePages(lost);
  });
  ASSERT_TRUE(std::filesystem::exists(storage_ + "1"));
  Env["VVSTORE_PASSWORD"] = "pw";
  Outcome r = Run({"info", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("\nleaked pages: 6 "), std::string::npos) << r.Out;
  r = Run({"repair", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(
      r.Out.find(storage_ + ": free-space maps rebuilt: 6 leaked pages freed, 2 pages in use marked again"),
      std::string::npos)
      << r.Out;
  r = Run({"repair", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, storage_ + ": no problems found; nothing to repair\n");
  r = Run({"check", storage_});
  EXPECT_EQ(r.Status, 0) << r.Out << r.Err;
  r = Run({"info", storage_});
  EXPECT_NE(r.Out.find("\nleaked pages: 0 "), std::string::npos) << r.Out;
  ExpectFiles();
  // New files go where nothing lives.
  WriteDisk(Path("new.bin"), RandomBytes(120000, 8));
  ASSERT_EQ(Run({"add", storage_, Path("new.bin")}).Status, 0);
  ExpectFiles();
  EXPECT_TRUE(Stored(storage_, "pw", "new.bin") == RandomBytes(120000, 8));
}

TEST_F(RepairToolTest, APageOwnedTwiceIsNamedAndNothingChanges) {
  int32_t shared = -1;
  Build([&shared](TSingleFileSystem& fs) {
    engine_testing::LeakFreePages(fs.FreeSpace(), 2);
    // The first map entry of random.bin names the first data page of
    // notes.txt.
    shared = DataPages(fs, "notes.txt")[0];
    const TDIRItem item = fs.Directory().ReadItem(fs.Directory().FindPath("random.bin"));
    TPageFileManager& pf = fs.PageFile();
    std::vector<uint8_t> buffer(static_cast<size_t>(pf.PageDataSize()));
    TSFSPage page;
    page.pData = buffer.data();
    ASSERT_TRUE(pf.ReadPage(page, item.FirstMapPageNo, -1, "", true));
    std::memcpy(buffer.data(), &shared, 4);
    ASSERT_TRUE(pf.WritePage(page, item.FirstMapPageNo, -1, ""));
  });
  const Bytes before = AllParts();
  Outcome info = Run({"info", "-p", "pw", storage_});
  EXPECT_EQ(info.Status, 1);
  EXPECT_NE(info.Out.find("\nleaked pages: unknown\n"), std::string::npos) << info.Out;
  EXPECT_NE(info.Err.find(": cannot tell which pages are in use: page "), std::string::npos) << info.Err;
  const Outcome r = Run({"repair", "-p", "pw", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Err.find("vvstore: " + storage_ + ": page " + std::to_string(shared) +
                       " is used twice: as data page 0 of item 0 \"notes.txt\" and as data page 0 of item 1 "
                       "\"random.bin\"\n"),
            std::string::npos)
      << r.Err;
  EXPECT_NE(
      r.Err.find("vvstore: " + storage_ +
                 ": cannot repair, nothing was changed: 1 problem above cannot be mended without guessing\n"),
      std::string::npos)
      << r.Err;
  EXPECT_TRUE(AllParts() == before);
}

}  // namespace
}  // namespace tool_test
