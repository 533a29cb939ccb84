// The file services of the system the tests run on: dispositions, access,
// sharing between two opens, 64-bit seeks, set end of file, separators and
// the error numbers callers see (Windows numbers on every system).
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

// Reads the whole file in binary mode through istreambuf_iterator; a file that cannot be opened
// yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes data in binary mode, truncating any existing file, so each call sets the exact content.
void Spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Runs against the real file system in a fresh temporary folder; dir / name builds a path string
// inside it.
class FilesTest : public ::testing::Test {
 protected:
  IFileSystem& fs = OsFileSystem();
  test::TempFolder dir{"vv_files"};
};

TEST_F(FilesTest, CreateWriteSeekReadRoundTrip) {
  const std::string path = dir / "a.bin";
  auto f = fs.Open(path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("hello world", 11), 11);
  // Seek takes an offset and an origin (0 start, 1 current, 2 end) and returns the new position.
  // On the 11-byte file, -5 from the end is 6, and 2 more from there is 8, where "rld" begins.
  EXPECT_EQ(f->Seek(6, 0), 6);
  char buf[16] = {};
  EXPECT_EQ(f->Read(buf, 16), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(f->Read(buf, 16), 0);  // at the end
  EXPECT_EQ(f->Seek(-5, 2), 6);
  EXPECT_EQ(f->Seek(2, 1), 8);
  EXPECT_EQ(f->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "rld");
  EXPECT_TRUE(f->Flush());
  f.reset();
  EXPECT_EQ(Slurp(path), "hello world");
}

TEST_F(FilesTest, SeekBeforeStartFailsAndKeepsPosition) {
  auto f = fs.Open(dir / "s.bin", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Write("abcd", 4), 4);
  ASSERT_EQ(f->Seek(2, 0), 2);
  // A failed seek returns -1, sets kErrorNegativeSeek and leaves the position at 2, which Seek(0,
  // 1) below reads back. -5 from the end of 4 bytes and -3 from 2 fail the same way.
  EXPECT_EQ(f->Seek(-1, 0), -1);
  EXPECT_EQ(LastErrorCode(), kErrorNegativeSeek);
  EXPECT_EQ(f->Seek(-5, 2), -1);
  EXPECT_EQ(f->Seek(-3, 1), -1);
  EXPECT_EQ(f->Seek(0, 1), 2);
  // An origin other than 0, 1 or 2 fails with kErrorInvalidParameter.
  EXPECT_EQ(f->Seek(0, 7), -1);
  EXPECT_EQ(LastErrorCode(), kErrorInvalidParameter);
}

TEST_F(FilesTest, SeekBeyondFourGiBAndSetEndOfFileMakeSparseFile) {
  const std::string path = dir / "big.bin";
  auto f = fs.Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  // 5 GiB + 3 bytes, past anything a 32-bit offset could reach.
  const int64_t far = (int64_t{5} << 30) + 3;
  EXPECT_EQ(f->Seek(far, 0), far);
  // SetEndOfFile at that position extends the file to far bytes without writing any of them.
  ASSERT_TRUE(f->SetEndOfFile());
  EXPECT_EQ(f->Seek(0, 2), far);
  EXPECT_EQ(f->Seek(-1, 2), far - 1);
  // Writing the last byte at far - 1 leaves the size at far.
  ASSERT_EQ(f->Write("x", 1), 1);
  EXPECT_EQ(f->Seek(0, 2), far);
  EXPECT_EQ(f->Seek(100, 0), 100);
  ASSERT_TRUE(f->SetEndOfFile());  // cut
  EXPECT_EQ(f->Seek(0, 2), 100);
}

TEST_F(FilesTest, DispositionsTable) {
  struct Case {
    FileDisposition disposition;
    bool exists;
    bool opens;
    uint32_t error;
    std::string contentAfter;  // "-" when the file must not exist
  };
  const std::vector<Case> cases = {
      {FileDisposition::CreateAlways, false, true, 0, ""},
      {FileDisposition::CreateAlways, true, true, 0, ""},
      {FileDisposition::OpenExisting, false, false, kErrorFileNotFound, "-"},
      {FileDisposition::OpenExisting, true, true, 0, "old"},
      {FileDisposition::CreateNew, false, true, 0, ""},
      {FileDisposition::CreateNew, true, false, kErrorFileExists, "old"},
      {FileDisposition::OpenAlways, false, true, 0, ""},
      {FileDisposition::OpenAlways, true, true, 0, "old"},
  };
  // n gives each case its own file d0, d1, … so no case sees another's leftovers.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = dir / ("d" + std::to_string(n++));
    if (c.exists) Spit(path, "old");
    // Cleared first, so a code left by an earlier call cannot pass the check for a refused open.
    SetLastErrorCode(0);
    auto f = fs.Open(path, FileAccess::ReadWrite, FileShare::ReadWrite, c.disposition);
    EXPECT_EQ(f != nullptr, c.opens);
    if (!c.opens) {
      EXPECT_EQ(LastErrorCode(), c.error);
    }
    f.reset();
    if (c.contentAfter == "-")
      EXPECT_FALSE(fs.Exists(path));
    else
      EXPECT_EQ(Slurp(path), c.contentAfter);
  }
}

TEST_F(FilesTest, ReadOnlyAccessRefusesWritesAndCreateAlwaysStillTruncates) {
  const std::string path = dir / "ro.bin";
  Spit(path, "content");
  // CreateAlways truncates the existing "content" even though the handle has only read access. The
  // handle then refuses writes with kErrorAccessDenied and cannot set the end of file.
  auto f = fs.Open(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Seek(0, 2), 0);
  EXPECT_EQ(f->Write("x", 1), -1);
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
  EXPECT_FALSE(f->SetEndOfFile());
  f.reset();
  EXPECT_EQ(Slurp(path), "");
}

TEST_F(FilesTest, MissingFileAndMissingFolderAreToldApart) {
  EXPECT_EQ(fs.Open(dir / "none.bin", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting),
            nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);
  // A missing parent folder gives kErrorPathNotFound rather than kErrorFileNotFound; opening the
  // folder itself as a file gives kErrorAccessDenied.
  EXPECT_EQ(
      fs.Open(dir / "nodir/x.bin", FileAccess::Read, FileShare::ReadWrite, FileDisposition::CreateAlways),
      nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorPathNotFound);
  EXPECT_EQ(fs.Open(dir.Path(), FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting),
            nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
}

TEST_F(FilesTest, BackslashIsASeparator) {
  std::filesystem::create_directory(dir / "sub");
  // The path is built with backslashes; the file must land in the sub folder and be found and
  // removed through the same spelling.
  std::string winPath = dir.Path() + "\\sub\\w.bin";
  auto f = fs.Open(winPath, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Write("abc", 3), 3);
  f.reset();
  EXPECT_EQ(Slurp(dir / "sub/w.bin"), "abc");
  EXPECT_TRUE(fs.Exists(winPath));
  EXPECT_TRUE(fs.Remove(winPath));
  EXPECT_FALSE(fs.Exists(dir / "sub/w.bin"));
}

TEST_F(FilesTest, ExistsAndRemove) {
  const std::string path = dir / "e.bin";
  EXPECT_FALSE(fs.Exists(path));
  // Removing a missing file fails with kErrorFileNotFound; removing a folder fails with
  // kErrorAccessDenied.
  EXPECT_FALSE(fs.Remove(path));
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);
  Spit(path, "x");
  EXPECT_TRUE(fs.Exists(path));
  EXPECT_FALSE(fs.Exists(dir.Path()));  // a folder is not a file
  EXPECT_FALSE(fs.Remove(dir.Path()));
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
  EXPECT_TRUE(fs.Remove(path));
  EXPECT_FALSE(fs.Exists(path));
}

// Two opens in one process conflict exactly as two processes would (POSIX
// systems: flock locks belong to the open file description). The cases hold
// under the Windows rules and their POSIX emulation alike.
TEST_F(FilesTest, SharingBetweenTwoOpens) {
  const std::string path = dir / "lock.bin";
  Spit(path, "keep me");
  struct Case {
    FileShare first;
    FileShare second;
    bool secondOpens;
  };
  const std::vector<Case> cases = {
      {FileShare::ReadWrite, FileShare::ReadWrite, true}, {FileShare::ReadWrite, FileShare::None, false},
      {FileShare::None, FileShare::ReadWrite, false},     {FileShare::None, FileShare::None, false},
      {FileShare::Read, FileShare::Read, true},
  };
  // a and b go out of scope at the end of each pass, so every case starts with the file unheld.
  // The second open only reads, and it fails with kErrorSharingViolation when either side shares
  // nothing.
  for (const Case& c : cases) {
    // A holder that only reads: under the Windows rules a holder with write
    // access would also need the second open to share writing.
    auto a = fs.Open(path, c.first == FileShare::Read ? FileAccess::Read : FileAccess::ReadWrite, c.first,
                     FileDisposition::OpenExisting);
    ASSERT_NE(a, nullptr);
    SetLastErrorCode(0);
    auto b = fs.Open(path, FileAccess::Read, c.second, FileDisposition::OpenExisting);
    EXPECT_EQ(b != nullptr, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(LastErrorCode(), kErrorSharingViolation);
    }
  }
  // After the holder closes, an exclusive open succeeds again.
  auto a = fs.Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting);
  // The exclusive open after the loop works only because every holder from the loop was closed.
  EXPECT_NE(a, nullptr);
}

TEST_F(FilesTest, RefusedTruncatingOpenLeavesTheHoldersData) {
  const std::string path = dir / "held.bin";
  Spit(path, "precious");
  auto holder = fs.Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting);
  ASSERT_NE(holder, nullptr);
  // The refused CreateAlways must not truncate before it fails: the holder's "precious" survives.
  EXPECT_EQ(fs.Open(path, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways),
            nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorSharingViolation);
  holder.reset();
  EXPECT_EQ(Slurp(path), "precious");
}

TEST(ErrorNumbers, LastErrorIsPerThread) {
  SetLastErrorCode(kErrorDiskFull);
  uint32_t seen = 1;
  // A new thread sees 0, not the code set here, and this thread's code is unchanged after the
  // join.
  std::thread([&] { seen = LastErrorCode(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(LastErrorCode(), kErrorDiskFull);
  // ErrorText gives the Windows wording for these numbers on every system.
  EXPECT_EQ(ErrorText(kErrorDiskFull), "There is not enough space on the disk.");
  EXPECT_EQ(ErrorText(kErrorSharingViolation),
            "The process cannot access the file because it is being used by another process.");
}

TEST(FileService, SetFilesInstallsAndRestores) {
  // Passing nullptr makes Files() fall back to OsFileSystem; the service SetFiles returned is put
  // back afterwards.
  IFileSystem* before = SetFiles(nullptr);
  EXPECT_EQ(&Files(), &OsFileSystem());
  SetFiles(before);
}

}  // namespace
}  // namespace platform
