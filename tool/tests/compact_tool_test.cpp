// vvstore compact on a storage whose files were mostly deleted.
#include "ToolTestSupport.h"
#include "engine/FreeSpace.h"

namespace tool_test {
namespace {

// Adds 200 files and removes 180 of them, keeping the 20 with i % 10 == 3. compact must shrink the
// file to under a fifth of its size and to within 10% of the pages still in use.
TEST_F(ToolTest, CompactGivesBackTheSpaceOfDeletedFiles) {
  MakeStorage(storage_, "pw", 2, {});
  Env["VVSTORE_PASSWORD"] = "pw";
  std::vector<std::string> add = {"add", storage_};
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    // Odd i gives 3000 + 97 * i random bytes, for example 3097 for i = 1. Even i gives 20000 bytes
    // of text.
    WriteDisk(Path(name), i % 2 ? RandomBytes(3000 + 97 * static_cast<size_t>(i), i) : TextBytes(20000, i));
    add.push_back(Path(name));
  }
  ASSERT_EQ(Run(add).Status, 0);
  std::vector<std::string> rm = {"rm", storage_};
  for (int i = 0; i < 200; ++i) {
    if (i % 10 != 3) rm.push_back("f" + std::to_string(i) + ".dat");
  }
  ASSERT_EQ(Run(rm).Status, 0);
  const auto before = std::filesystem::file_size(storage_);

  const Outcome r = Run({"compact", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find(" pages moved\n"), std::string::npos) << r.Out;
  const auto after = std::filesystem::file_size(storage_);
  EXPECT_LT(after, before / 5) << before;
  int64_t used = 1;
  {
    TSingleFileSystem fs(storage_, 0, "pw", "", "", 0);
    const TFreeSpaceManager& f = fs.FreeSpace();
    // Counts the pages whose PFSBit is clear over FExtentCount * E pages, starting from 1. The
    // size bound multiplies that count by 4096 and adds the 280-byte volume header.
    for (int32_t p = 0; p < f.FExtentCount * f.E; ++p) used += f.PFSBit(p) ? 0 : 1;
  }
  EXPECT_LE(static_cast<double>(after), 1.1 * static_cast<double>(used * 4096 + 280));

  const Outcome check = Run({"check", storage_});
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  ASSERT_EQ(Run({"x", "-C", Path("out"), storage_}).Status, 0);
  for (int i = 3; i < 200; i += 10) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    EXPECT_TRUE(ReadDisk(Path("out/" + name)) == ReadDisk(Path(name))) << name;
  }
  // Exactly the 20 kept files come out, no more.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("out")), {}), 20);
}

}  // namespace
}  // namespace tool_test
