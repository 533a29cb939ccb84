// Changing a container's password: the record rewrite that keeps the data
// key (ChangePassword), and setting or removing the protection, which
// rewrites every directory and data page (SetContainerPassword).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "engine/EngineContainers.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"
#include "files/ZUZFileCtrl.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

using container_test::Bytes;
using container_test::ExceptionText;
using container_test::Random;

class PasswordChangeTest : public container_test::TempFolderTest {
 protected:
  PasswordChangeTest() : TempFolderTest("vv_passwd_") {}

  // A container with a plain file of several pages, a compressed one, a
  // file with its own password and more than one directory page.
  void Build(const std::string& password) {
    // Mode kModeCreate makes a new container at path_ under the given password. It is closed when
    // c leaves scope, so every later check that opens path_ again sees the finished files.
    TSingleFileSystem c(path_, kModeCreate, password, "", "", 2);
    Write(c, "plain", plain_, 0, "");
    Write(c, "packed", packed_, 2, "");
    Write(c, "own", own_, 0, "ownpw");
    // Twelve files of 10 to 21 bytes, each seeded with its index. The one checked later, small11,
    // is 10 + 11 = 21 bytes from seed 11, matching ExpectContents.
    for (int i = 0; i < 12; ++i) Write(c, "small" + std::to_string(i), Random(10 + i, i), 0, "");
  }
  static void Write(TSingleFileSystem& c, const std::string& name, const Bytes& data, uint8_t method,
                    const std::string& own) {
    // A non-empty own gives the stored file its own password on top of the container's. Method 0
    // stores the bytes as they are, and Build uses 2 for the word text.
    TSFSFileStream s(&c, name, kModeCreate, own, "", "", method);
    s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
  void ExpectContents(const std::string& password) {
    TSingleFileSystem c(path_, 0, password, "", "", 0);
    // Only the three large files and small11 are compared. The file "own" is opened with its own
    // password, and every file also needs the container password given here.
    for (const auto& [name, data] : std::vector<std::pair<std::string, Bytes>>{
             {"plain", plain_}, {"packed", packed_}, {"own", own_}, {"small11", Random(21, 11)}}) {
      TSFSFileStream s(&c, name, 0, name == "own" ? "ownpw" : "", "", "", 0);
      EXPECT_EQ(ReadAll(s), data) << name;
    }
  }
  // The EncryptionType of every directory page and every data page of the
  // files without their own password.
  std::vector<uint8_t> PageTypes(const std::string& password) {
    // Opened with mode 0. The page numbers come from two places: the directory's page list, then
    // the data-page list of three files that have no password of their own. The file "own" is left
    // out because its pages are encrypted with its own password, not the container's.
    TSingleFileSystem c(path_, 0, password, "", "", 0);
    std::vector<int32_t> pages;
    for (int32_t i = 0; i < c.Directory().DirPages().ItemCount(); ++i)
      pages.push_back(c.Directory().DirPages()[i]);
    for (const char* name : {"plain", "packed", "small3"}) {
      TDIRItem item = c.Directory().ReadItem(c.Directory().FindPath(name));
      TUserFilePageMapManager::PageList maps, data;
      c.PageMaps().GetMaps(item, maps, data);
      for (int32_t i = 0; i < data->ItemCount(); ++i) pages.push_back((*data)[i]);
    }
    std::vector<uint8_t> types;
    for (int32_t pageNo : pages) {
      TSFSPage page;
      // Each listed page must read, so a page that cannot be read fails the test here rather than
      // giving a wrong type.
      EXPECT_TRUE(c.PageFile().ReadPage(page, pageNo, 0, "", false));
      types.push_back(page.Header.EncryptionType);
    }
    return types;
  }

  Bytes plain_ = Random(30000, 1);
  Bytes packed_ = container_test::WordText(200000, 2, {"alpha ", "beta ", "gamma "});
  Bytes own_ = Random(5000, 3);
  platform::FastTickClock clock_;
  // The fast clock stays installed as the service clock for as long as the fixture lives.
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};
};

TEST_F(PasswordChangeTest, ChangeRewritesTheRecordAroundTheSameKey) {
  Build("old");
  const Bytes before = ReadDisk(path_);
  // A wrong old password makes ChangePassword return false instead of throwing.
  EXPECT_FALSE(TSingleFileSystem::ChangePassword(path_, "wrong", "new"));
  EXPECT_EQ(ReadDisk(path_), before) << "a wrong old password changes nothing";

  ASSERT_TRUE(TSingleFileSystem::ChangePassword(path_, "old", "new"));
  const Bytes after = ReadDisk(path_);
  ASSERT_EQ(after.size(), before.size());
  // Only the header checksum and the password record differ.
  for (size_t i = 0; i < after.size(); ++i) {
    // For i inside the volume header this subtraction wraps around. The i >= kVolumeHeaderSize
    // test below is evaluated first, so the wrapped value is never used.
    const size_t at = i - static_cast<size_t>(kVolumeHeaderSize);
    const bool record =
        i >= static_cast<size_t>(kVolumeHeaderSize) && ((at >= 8 && at < 12) || (at >= 52 && at < 224));
    if (!record) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_FALSE(TSingleFileSystem::CheckPassword(path_, "old"));
  EXPECT_TRUE(TSingleFileSystem::CheckPassword(path_, "new"));
  ExpectContents("new");

  // Both refused changes throw, and the check below shows they leave the file untouched. An empty
  // new password is refused, and so is one of 33 characters.
  const Bytes kept = ReadDisk(path_);
  EXPECT_EQ(ExceptionText([&] { TSingleFileSystem::ChangePassword(path_, "new", ""); }),
            "TSingleFileSystem.ChangePassword - the new password is empty.");
  EXPECT_EQ(ExceptionText([&] { TSingleFileSystem::ChangePassword(path_, "new", std::string(33, 'x')); }),
            "Password length should be shorter then 32");
  EXPECT_EQ(ReadDisk(path_), kept);

  const std::string open = DiskPath("open.sfs");
  { TSingleFileSystem c(open, kModeCreate, "", "", "", 0); }
  EXPECT_FALSE(TSingleFileSystem::IsProtected(open));
  EXPECT_TRUE(TSingleFileSystem::IsProtected(path_));
  EXPECT_EQ(ExceptionText([&] { TSingleFileSystem::ChangePassword(open, "", "x"); }),
            "TSingleFileSystem.ChangePassword - the container has no password.");
}

TEST_F(PasswordChangeTest, SetAndRemoveRewriteEveryDirectoryAndDataPage) {
  Build("");
  std::vector<uint8_t> types = PageTypes("");
  ASSERT_GT(types.size(), 10u);
  for (uint8_t t : types) ASSERT_EQ(t, 0);
  {
    // Mode 2 opens the container for writing. Mode 0 does not, as the read-only refusal further
    // down shows.
    TSingleFileSystem c(path_, 2, "", "", "", 0);
    int64_t last = -1, total = -1;
    // Progress must never go backwards and must end with done equal to all. Since total is at
    // least the number of pages PageTypes lists, every directory and data page is counted.
    c.SetContainerPassword("pw", [&](int64_t done, int64_t all) {
      EXPECT_GE(done, last);
      last = done;
      total = all;
    });
    EXPECT_EQ(last, total);
    EXPECT_GE(total, static_cast<int64_t>(types.size()));
    EXPECT_TRUE(c.IsEncrypted());
    EXPECT_EQ(ExceptionText([&] { c.SetContainerPassword("again", nullptr); }),
              "TSingleFileSystem.SetContainerPassword - the container is protected already.");
  }
  EXPECT_FALSE(TSingleFileSystem::CheckPassword(path_, "other"));
  types = PageTypes("pw");
  // Type 1 on every listed page shows that protecting the container rewrote all of them, not only
  // the record.
  for (uint8_t t : types) EXPECT_EQ(t, 1);
  ExpectContents("pw");
  {
    // The right password alone is not enough: a container opened with mode 0 refuses the change.
    TSingleFileSystem reader(path_, 0, "pw", "", "", 0);
    EXPECT_EQ(ExceptionText([&] { reader.SetContainerPassword("", nullptr); }),
              "TSingleFileSystem.SetContainerPassword - the container is read only.");
  }
  {
    TSingleFileSystem c(path_, 2, "pw", "", "", 0);
    // An empty password removes the protection. A second removal throws because nothing is
    // protected any more.
    c.SetContainerPassword("", nullptr);
    EXPECT_FALSE(c.IsEncrypted());
    EXPECT_EQ(ExceptionText([&] { c.SetContainerPassword("", nullptr); }),
              "TSingleFileSystem.SetContainerPassword - the container has no password.");
  }
  EXPECT_FALSE(TSingleFileSystem::IsProtected(path_));
  for (uint8_t t : PageTypes("")) EXPECT_EQ(t, 0);
  ExpectContents("");
}

// A disk error part-way rolls the change back: the container is byte for
// byte what it was, checks clean, and can be protected afterwards.
TEST_F(PasswordChangeTest, AFailedRewriteIsRolledBack) {
  Build("");
  const Bytes original = ReadDisk(path_);
  platform::FaultFileSystem faults(platform::OsFileSystem());
  // The loop injects a failure into a different write on each pass until Next reports no writes
  // are left. Each pass starts again from the original bytes.
  platform::FaultLoop loop(faults, platform::FaultOp::Write);
  while (loop.Next()) {
    WriteDisk(path_, original);
    bool failed = false;
    {
      // The faulting file system serves only this scope. The check and reads after it use the real
      // disk.
      platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
      std::unique_ptr<TSingleFileSystem> c = std::make_unique<TSingleFileSystem>(path_, 2, "", "", "", 0);
      loop.Arm();
      try {
        c->SetContainerPassword("pw", nullptr);
      } catch (const Exception&) {
        failed = true;
      }
      // When Disarm returns false, no fault was met on this pass, so the protection must have
      // succeeded.
      if (!loop.Disarm()) {
        EXPECT_FALSE(failed);
      }
      // The container is closed while the faulting file system is still installed, so writes made
      // on close can fail too.
      c.reset();
    }
    if (failed) {
      EXPECT_TRUE(ReadDisk(path_) == original) << "pass " << loop.Pass();
    }
    // A failed pass must leave an unprotected container that passes the check with no password. A
    // successful pass must pass it with "pw".
    const TIntegrityReport report = TSingleFileSystem::CheckIntegrity(path_, failed ? "" : "pw");
    EXPECT_TRUE(report.Clean()) << report.Text();
    const bool locked = TSingleFileSystem::IsProtected(path_);
    EXPECT_NE(locked, failed);
    ExpectContents(locked ? "pw" : "");
    // A protected result is unprotected again, so every pass ends with type-0 pages and plain
    // contents.
    if (locked) {
      TSingleFileSystem c(path_, 2, "pw", "", "", 0);
      c.SetContainerPassword("", nullptr);
    }
    for (uint8_t t : PageTypes("")) ASSERT_EQ(t, 0) << "pass " << loop.Pass();
    ExpectContents("");
  }
  // More than five passes must have met an injected failure, so the rollback is exercised on
  // several different writes.
  EXPECT_GT(loop.Failures(), 5);
}

}  // namespace
