// What only the Windows implementations of the platform services do: the
// sharing rules of CreateFileA between a holder with write access and a
// second open, the version record of a current system, the volume queries,
// the locale's own order and upper case, the system's random bytes and
// GlobalAlloc blocks for the host.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/HostMemory.h"
#include "platform/Locale.h"
#include "platform/Random.h"
#include "platform/Volumes.h"
#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

TEST(Win32Files, SharingFollowsTheWindowsRules) {
  test::TempFolder dir("vv_win32");
  const std::string path = dir / "shared.bin";
  std::ofstream(path, std::ios::binary) << "keep me";
  struct Case {
    FileAccess firstAccess;
    FileShare firstShare;
    FileAccess secondAccess;
    FileShare secondShare;
    bool secondOpens;
  };
  const std::vector<Case> cases = {
      // A holder that writes needs the second open to share writing ...
      {FileAccess::ReadWrite, FileShare::Read, FileAccess::Read, FileShare::Read, false},
      {FileAccess::ReadWrite, FileShare::ReadWrite, FileAccess::Read, FileShare::ReadWrite, true},
      // ... and a second open that writes needs the holder to share writing.
      {FileAccess::Read, FileShare::Read, FileAccess::ReadWrite, FileShare::ReadWrite, false},
      {FileAccess::Read, FileShare::ReadWrite, FileAccess::ReadWrite, FileShare::ReadWrite, true},
      {FileAccess::Read, FileShare::None, FileAccess::Read, FileShare::ReadWrite, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    auto first = OsFileSystem().Open(path, c.firstAccess, c.firstShare, FileDisposition::OpenExisting);
    ASSERT_NE(first, nullptr);
    SetLastErrorCode(0);
    auto second = OsFileSystem().Open(path, c.secondAccess, c.secondShare, FileDisposition::OpenExisting);
    EXPECT_EQ(second != nullptr, c.secondOpens);
    if (!c.secondOpens) {
      EXPECT_EQ(LastErrorCode(), kErrorSharingViolation);
      EXPECT_EQ(ErrorText(LastErrorCode()),
                "The process cannot access the file because it is being used by another process.");
    }
  }
}

TEST(Win32Files, ReadOnlyHandleFlushesAndRefusesAnEmptyWrite) {
  test::TempFolder dir("vv_win32");
  const std::string path = dir / "ro.bin";
  std::ofstream(path, std::ios::binary) << "abc";
  auto f = OsFileSystem().Open(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->Flush());
  EXPECT_EQ(f->Write("", 0), -1);
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
}

TEST(Win32Volumes, TheVersionRecordIsOneThePartSizeTableKnows) {
  const OsVersionRecord v = OsVolumes().VersionRecord();
  EXPECT_EQ(v.PlatformId, static_cast<uint32_t>(VER_PLATFORM_WIN32_NT));
  EXPECT_TRUE(v.Major < 5 || (v.Major == 5 && v.Minor <= 2)) << v.Major << "." << v.Minor;
}

TEST(Win32Volumes, TheSystemDriveHasAFileSystemAndFreeSpace) {
  char windows[MAX_PATH] = {};
  ASSERT_GT(::GetWindowsDirectoryA(windows, sizeof windows), 2u);
  const std::string root = std::string(windows, 2) + "\\";  // "C:\"
  std::string name;
  ASSERT_TRUE(OsVolumes().FileSystemName(root, root + "x.dat", name));
  EXPECT_FALSE(name.empty());
  int64_t bytes = -1;
  ASSERT_TRUE(OsVolumes().FreeBytesAvailable(root, root + "x.dat", bytes));
  EXPECT_GT(bytes, 0);
  EXPECT_FALSE(OsVolumes().FileSystemName("Q:\\no\\such\\", "Q:\\no\\such\\x.dat", name));
}

// Case-sensitive comparison in the locale puts a before B (byte values
// would put B first); case-insensitive comparison ignores case.
TEST(Win32Locale, TheLocaleOrdersLettersAndFoldsCase) {
  ILocale& locale = OsLocale();
  EXPECT_EQ(locale.UserDefaultLcid(), ::GetUserDefaultLCID());
  EXPECT_LT(locale.CompareOneChar('a', 'B'), 0);
  EXPECT_GT(locale.CompareOneChar('b', 'A'), 0);
  EXPECT_EQ(locale.CompareOneChar('x', 'x'), 0);
  EXPECT_EQ(locale.UpperOneChar('q'), 'Q');
  EXPECT_EQ(locale.UpperOneChar('7'), '7');
  EXPECT_EQ(locale.CompareIgnoreCase("Report.TXT", "report.txt"), 0);
  EXPECT_LT(locale.CompareIgnoreCase("apple", "Banana"), 0);
  EXPECT_GT(locale.CompareIgnoreCase("notes2", "NOTES1"), 0);
}

TEST(Win32Random, BytesComeFromTheSystemGenerator) {
  std::vector<uint8_t> a(64), b(64);
  OsRandom().Fill(a.data(), a.size());
  OsRandom().Fill(b.data(), b.size());
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(64, 0));
}

TEST(Win32HostMemory, BlocksAreFixedGlobalMemory) {
  void* block = OsHostMemory().Alloc(10);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(::GlobalSize(block), 10u);
  EXPECT_EQ(::GlobalHandle(block), static_cast<HGLOBAL>(block));  // GMEM_FIXED: the handle is the pointer
  std::memcpy(block, "123456789", 10);
  OsHostMemory().Free(block);
  // A block the host made with GlobalAlloc is freed the same way.
  OsHostMemory().Free(::GlobalAlloc(GMEM_FIXED, 5));
  OsHostMemory().Free(nullptr);
}

// Local time now, converted to UTC, is the system's UTC time now.
TEST(Win32Clock, LocalNowAgreesWithTheSystemsUtc) {
  FILETIME before, after;
  ::GetSystemTimeAsFileTime(&before);
  const CalendarTime now = OsClock().LocalNow();
  ::GetSystemTimeAsFileTime(&after);
  FileTimeValue local = 0, utc = 0;
  ASSERT_TRUE(CalendarToFileTime(now, local));
  ASSERT_TRUE(OsClock().LocalToUtc(local, utc));
  auto value = [](const FILETIME& ft) {
    return (static_cast<FileTimeValue>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  };
  constexpr FileTimeValue kMillisecond = 10'000;
  EXPECT_GE(utc + kMillisecond, value(before));
  EXPECT_LE(utc, value(after) + kMillisecond);
  FileTimeValue back = 0;
  ASSERT_TRUE(OsClock().UtcToLocal(utc, back));
  EXPECT_EQ(back, local);
}

}  // namespace
}  // namespace platform
