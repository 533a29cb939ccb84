// One contract run over the operating system's and the in-memory file
// system, and the fault-injecting wrapper's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/MemoryFileSystem.h"
#include "platform/testing/TestSupport.h"

namespace platform {
namespace {

// Runs each contract test once per parameter. "os" works in a new temporary folder on the real
// file system; any other value works under "/mem" in memory_.
class FileSystemContract : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "os") {
      folder_.emplace("vv_contract");
      root_ = folder_->Path();
      fs_ = &OsFileSystem();
    } else {
      root_ = "/mem";
      fs_ = &memory_;
    }
  }
  // Joins with a forward slash; some tests also reach the same file through a backslash to check
  // both separators.
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::unique_ptr<IFile> Open(const std::string& name, FileAccess a, FileShare s, FileDisposition d) {
    return fs_->Open(Path(name), a, s, d);
  }
  // Reads a whole file by seeking to the end for its size, back to the start, then one Read.
  // "<missing>" and "<short>" stand for a failed open or a short read, so a mismatch shows which
  // step failed.
  std::string ReadAll(const std::string& name) {
    auto f = Open(name, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
    if (!f) return "<missing>";
    std::string out(static_cast<size_t>(f->Seek(0, 2)), '\0');
    f->Seek(0, 0);
    // An empty file skips the Read, so reading zero bytes is not taken as short.
    if (!out.empty() &&
        f->Read(out.data(), static_cast<int32_t>(out.size())) != static_cast<int32_t>(out.size()))
      return "<short>";
    return out;
  }

  // Only the "os" run fills folder_, so memory runs create no temporary folder.
  std::optional<test::TempFolder> folder_;
  MemoryFileSystem memory_;
  IFileSystem* fs_ = nullptr;
  std::string root_;
};

TEST_P(FileSystemContract, WriteReadSeekTruncate) {
  auto f = Open("a", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write("0123456789", 10), 10);
  EXPECT_EQ(f->Seek(12, 0), 12);
  // Writing at 12 on a 10-byte file grows it to 13; bytes 10 and 11 read as zero.
  EXPECT_EQ(f->Write("x", 1), 1);  // leaves a gap of zero bytes
  EXPECT_EQ(f->Seek(0, 2), 13);
  EXPECT_EQ(f->Seek(4, 0), 4);
  // Cutting at position 4 leaves "0123". -5 from that end fails with kErrorNegativeSeek, and a
  // read at the end returns 0.
  EXPECT_TRUE(f->SetEndOfFile());
  EXPECT_EQ(f->Seek(0, 2), 4);
  EXPECT_EQ(f->Seek(-5, 2), -1);
  EXPECT_EQ(LastErrorCode(), kErrorNegativeSeek);
  char c;
  EXPECT_EQ(f->Read(&c, 1), 0);
  EXPECT_TRUE(f->Flush());
  f.reset();
  EXPECT_EQ(ReadAll("a"), "0123");
  EXPECT_TRUE(fs_->Exists(Path("a")));
  // The same file is found with a backslash before its name.
  EXPECT_TRUE(fs_->Exists(root_ + "\\a"));
  EXPECT_TRUE(fs_->Remove(Path("a")));
  EXPECT_FALSE(fs_->Exists(Path("a")));
  EXPECT_FALSE(fs_->Remove(Path("a")));
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);
}

TEST_P(FileSystemContract, AccessIsEnforced) {
  auto w = Open("b", FileAccess::Write, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(w, nullptr);
  char c;
  // A write-only handle refuses reads with kErrorAccessDenied; below, a read-only handle refuses
  // writes and SetEndOfFile.
  EXPECT_EQ(w->Read(&c, 1), -1);
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
  EXPECT_EQ(w->Write("z", 1), 1);
  w.reset();
  auto r = Open("b", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Write("z", 1), -1);
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
  EXPECT_FALSE(r->SetEndOfFile());
}

TEST_P(FileSystemContract, DispositionsAndSharing) {
  EXPECT_EQ(Open("c", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting), nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);
  {
    auto f = Open("c", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
    ASSERT_NE(f, nullptr);
    f->Write("data", 4);
  }
  // CreateNew refuses an existing file with kErrorFileExists, while OpenAlways opens it without
  // truncating, so its size is still 4.
  EXPECT_EQ(Open("c", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew), nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorFileExists);
  {
    auto f = Open("c", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenAlways);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Seek(0, 2), 4);
  }
  // While the exclusive holder lives, even a shared read open fails with kErrorSharingViolation. A
  // CreateAlways also fails without cutting the content, as ReadAll shows after the holder is
  // released.
  auto exclusive = Open("c", FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_EQ(Open("c", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting), nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorSharingViolation);
  EXPECT_EQ(Open("c", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways), nullptr);
  exclusive.reset();
  EXPECT_EQ(ReadAll("c"), "data");  // the refused CreateAlways cut nothing
  auto shared1 = Open("c", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
  auto shared2 = Open("c", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
  EXPECT_NE(shared1, nullptr);
  EXPECT_NE(shared2, nullptr);
  // Two readers sharing ReadWrite coexist, but an open that shares nothing is refused while they
  // hold the file.
  EXPECT_EQ(Open("c", FileAccess::Read, FileShare::None, FileDisposition::OpenExisting), nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorSharingViolation);
  shared1.reset();
  shared2.reset();
  {
    // With all handles closed, an exclusive CreateAlways succeeds and truncates the file to 0.
    auto f = Open("c", FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateAlways);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Seek(0, 2), 0);
  }
}

TEST_P(FileSystemContract, RenameReplacesAFileAndFoldersAreMade) {
  // The returned handle is a temporary destroyed at the end of this statement, so "from" exists
  // and is closed before it is opened again.
  ASSERT_NE(Open("from", FileAccess::Write, FileShare::None, FileDisposition::CreateAlways), nullptr);
  {
    auto f = Open("from", FileAccess::Write, FileShare::None, FileDisposition::CreateAlways);
    ASSERT_EQ(f->Write("new", 3), 3);
    auto g = Open("to", FileAccess::Write, FileShare::None, FileDisposition::CreateAlways);
    ASSERT_EQ(g->Write("old content", 11), 11);
  }
  // Rename replaces the existing "to", whose 11 bytes give way to "new". Renaming the now missing
  // "from" fails with kErrorFileNotFound.
  EXPECT_TRUE(fs_->Rename(Path("from"), Path("to")));
  EXPECT_FALSE(fs_->Exists(Path("from")));
  EXPECT_EQ(ReadAll("to"), "new");
  EXPECT_FALSE(fs_->Rename(Path("from"), Path("other")));
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);

  EXPECT_FALSE(fs_->IsDirectory(Path("dir")));
  EXPECT_TRUE(fs_->MakeDirectory(Path("dir")));
  // MakeDirectory succeeds on an existing folder. Folders are seen by IsDirectory with either
  // separator, but not by Exists.
  EXPECT_TRUE(fs_->MakeDirectory(Path("dir"))) << "a folder that exists is fine";
  EXPECT_TRUE(fs_->IsDirectory(Path("dir")));
  EXPECT_TRUE(fs_->MakeDirectory(Path("dir/sub")));
  EXPECT_TRUE(fs_->IsDirectory(Path("dir\\sub")));
  EXPECT_FALSE(fs_->Exists(Path("dir")));
  EXPECT_FALSE(fs_->IsDirectory(Path("to"))) << "a file is no folder";
  // MakeDirectory fails where a file of that name exists, and Rename refuses to put a file over a
  // folder, leaving the file's content as it was.
  EXPECT_FALSE(fs_->MakeDirectory(Path("to")));
  // A file is never renamed over a folder.
  EXPECT_FALSE(fs_->Rename(Path("to"), Path("dir")));
  EXPECT_EQ(ReadAll("to"), "new");
  // Only the OS backend is held to needing an existing parent folder.
  if (GetParam() == "os") {
    EXPECT_FALSE(fs_->MakeDirectory(Path("missing/sub"))) << "the parent must exist";
  }
}

TEST_P(FileSystemContract, RenameWithoutReplacing) {
  // An ASSERT inside the lambda leaves only the lambda, so a failed make is reported but the test
  // body goes on.
  auto make = [&](const std::string& name, const std::string& bytes) {
    auto f = Open(name, FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Write(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  };
  make("a", "first");
  make("b", "second");
  // Without replacing, an existing target makes it fail and changes nothing.
  EXPECT_FALSE(fs_->RenameNoReplace(Path("a"), Path("b")));
  EXPECT_EQ(LastErrorCode(), kErrorFileExists);
  EXPECT_EQ(ReadAll("a"), "first");
  EXPECT_EQ(ReadAll("b"), "second");
  EXPECT_TRUE(fs_->RenameNoReplace(Path("a"), Path("c")));
  EXPECT_FALSE(fs_->Exists(Path("a")));
  EXPECT_EQ(ReadAll("c"), "first");
  // Replacing.
  EXPECT_TRUE(fs_->Rename(Path("c"), Path("b")));
  EXPECT_EQ(ReadAll("b"), "first");
  EXPECT_FALSE(fs_->Exists(Path("c")));
  EXPECT_FALSE(fs_->Rename(Path("missing"), Path("d")));
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);
  // An open file keeps its handle across the rename. Windows refuses to
  // rename a file that is open without delete sharing, which no open here
  // grants (the container closes a part before it renames it).
  auto f = Open("b", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_NE(f, nullptr);
#ifdef _WIN32
  // On Windows the OS backend refuses to rename the open file; "b" keeps its content, "e" is never
  // made, and the test stops there.
  if (GetParam() == "os") {
    EXPECT_FALSE(fs_->RenameNoReplace(Path("b"), Path("e")));
    f.reset();
    EXPECT_EQ(ReadAll("b"), "first");
    EXPECT_FALSE(fs_->Exists(Path("e")));
    return;
  }
#endif
  // Elsewhere the rename works under the open handle. Its position is still 0, so writing "!" over
  // the first byte turns "first" into "!irst" in "e".
  EXPECT_TRUE(fs_->RenameNoReplace(Path("b"), Path("e")));
  EXPECT_EQ(f->Write("!", 1), 1);
  f.reset();
  EXPECT_EQ(ReadAll("e"), "!irst");
}

// The name generator appends the parameter, so each test appears once per backend, ending in "os"
// or "memory".
INSTANTIATE_TEST_SUITE_P(Backends, FileSystemContract, ::testing::Values("os", "memory"),
                         [](const auto& info) { return info.param; });

TEST(MemoryFileSystem, DropUnflushedGoesBackToTheLastFlush) {
  MemoryFileSystem fs;
  // The file is opened with a backslash but listed and read back as "d/x".
  auto f = fs.Open("d\\x", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  f->Write("first", 5);
  ASSERT_TRUE(f->Flush());
  f->Write("-second", 7);
  EXPECT_EQ(fs.Contents("d/x"), "first-second");
  // DropUnflushed throws away "-second", written after the flush, and restores the flushed
  // "first".
  fs.DropUnflushed();
  EXPECT_EQ(fs.Contents("d/x"), "first");
  EXPECT_EQ(fs.Names(), std::vector<std::string>{"d/x"});

  // Without keeping the changes since a flush (for long runs that never
  // capture the disk) nothing is recorded, and dropping still goes back to
  // the last flush.
  fs.KeepUnflushedChanges(false);
  // Writing at 5 makes the file "first-third". With recording off, CaptureDisk lists no pending
  // change, yet the drop still gives "first".
  f->Seek(5, 0);
  f->Write("-third", 6);
  EXPECT_TRUE(fs.CaptureDisk().Pending.empty());
  fs.DropUnflushed();
  EXPECT_EQ(fs.Contents("d/x"), "first");
}

TEST(ChunkedBytes, CopiesShareUntilOneWrites) {
  ChunkedBytes a;
  // Three whole chunks plus 17 bytes, written at offset 5, so the data crosses chunk boundaries
  // and the first 5 bytes read as zeros.
  const std::string text(3 * ChunkedBytes::kChunkSize + 17, 'x');
  a.Write(5, text.data(), static_cast<int64_t>(text.size()));
  EXPECT_EQ(a.Size(), static_cast<int64_t>(text.size()) + 5);
  EXPECT_EQ(a.ToString(), std::string(5, '\0') + text);
  // b starts as a copy of a. The write into b at offset kChunkSize, the start of the second chunk,
  // must not show through a.
  ChunkedBytes b = a;
  b.Write(ChunkedBytes::kChunkSize, "yy", 2);
  EXPECT_EQ(a.ToString(), std::string(5, '\0') + text);  // untouched by b's write
  std::string expected = std::string(5, '\0') + text;
  expected.replace(ChunkedBytes::kChunkSize, 2, "yy");
  EXPECT_EQ(b.ToString(), expected);
  // Cut inside a chunk, grown again: the cut bytes read as zeros.
  b.Resize(10);
  b.Resize(20);
  EXPECT_EQ(b.ToString(), std::string(5, '\0') + std::string(5, 'x') + std::string(10, '\0'));
  // a still has its x bytes at offsets 10 to 19, untouched by b's cut.
  EXPECT_EQ(a.ToString().substr(0, 20), std::string(5, '\0') + std::string(15, 'x'));
  // A large size costs nothing until written: it reads as zeros.
  ChunkedBytes big;
  // 2^33 bytes is 8 GiB. Reading 4 bytes from 2 before the end returns 2, zeroes only probe[0] and
  // probe[1], and leaves probe[2] and probe[3] as they were.
  big.Resize(int64_t{1} << 33);
  char probe[4] = {1, 1, 1, 1};
  EXPECT_EQ(big.Read((int64_t{1} << 33) - 2, probe, 4), 2);
  EXPECT_EQ(probe[0], 0);
  EXPECT_EQ(probe[2], 1);
}

// A power cut keeps what was flushed, plus any chosen subset of the changes
// issued since, in the order given, a write possibly torn.
TEST(MemoryFileSystem, DisksAfterAPowerCut) {
  MemoryFileSystem fs;
  auto f = fs.Open("/d/f", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Write("0123456789", 10), 10);
  ASSERT_TRUE(f->Flush());
  f->Seek(2, 0);
  ASSERT_EQ(f->Write("ab", 2), 2);  // change 0
  f->Seek(4, 0);
  ASSERT_TRUE(f->SetEndOfFile());  // change 1: cut to 4
  f->Seek(1000, 0);
  const std::string far(1200, 'z');
  ASSERT_EQ(f->Write(far.data(), 1200), 1200);  // change 2: at 1000
  auto g = fs.Open("/d/g", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateNew);
  ASSERT_EQ(g->Write("new", 3), 3);  // change 3
  // CaptureDisk records the durable state and the four pending changes in issue order; change 1,
  // the cut, is a size change rather than a write.
  const MemoryFileSystem::DiskImage cut = fs.CaptureDisk();
  ASSERT_EQ(cut.Pending.size(), 4u);
  EXPECT_TRUE(cut.Pending[1].Size == 4 && !cut.Pending[1].IsWrite());
  EXPECT_EQ(cut.Pending[3].Path, "/d/g");

  // Each RestoreDisk starts from the captured durable state and applies the listed changes by
  // index, in the order given. -1 applies a change whole; a number keeps only that many leading
  // bytes of a write. With no changes, /d/f holds the flushed ten bytes and /d/g exists but is
  // empty.
  fs.RestoreDisk(cut, {});
  EXPECT_EQ(fs.Contents("/d/f"), "0123456789");
  EXPECT_EQ(fs.Contents("/d/g"), "");  // created, never flushed
  // All four in order: "ab" at 2, the cut to "01ab", then 1200 z at 1000, leaving 996 zero bytes
  // between offsets 4 and 1000.
  fs.RestoreDisk(cut, {{0, -1}, {1, -1}, {2, -1}, {3, -1}});
  EXPECT_EQ(fs.Contents("/d/f"), "01ab" + std::string(996, '\0') + far);
  EXPECT_EQ(fs.Contents("/d/g"), "new");
  // Cutting first gives "0123", and "ab" at 2 then gives "01ab"; change 2 is left out.
  fs.RestoreDisk(cut, {{1, -1}, {0, -1}});  // the other order
  EXPECT_EQ(fs.Contents("/d/f"), "01ab");
  fs.RestoreDisk(cut, {{2, 24}});  // torn at the sector boundary 1024
  // 1000 + 24 = 1024. The cut is not applied, so the ten flushed bytes, 990 zero bytes and 24 z
  // remain.
  EXPECT_EQ(fs.Contents("/d/f"), "0123456789" + std::string(990, '\0') + std::string(24, 'z'));
  // A flush makes a file's changes durable; the others stay pending.
  fs.RestoreDisk(cut, {{0, -1}, {1, -1}, {2, -1}, {3, -1}});
  auto again = fs.Open("/d/g", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_EQ(again->Write("!", 1), 1);
  auto other = fs.Open("/d/f", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_EQ(other->Write("?", 1), 1);
  // Flushing other makes /d/f's write durable; the write to /d/g through again is the single
  // pending change left.
  ASSERT_TRUE(other->Flush());
  const MemoryFileSystem::DiskImage later = fs.CaptureDisk();
  ASSERT_EQ(later.Pending.size(), 1u);
  EXPECT_EQ(later.Pending[0].Path, "/d/g");
}

TEST(MemoryFileSystem, CapacityGivesDiskFull) {
  MemoryFileSystem fs;
  fs.SetContents("other", std::string(60, 'o'));
  // The 60 bytes of "other" count against the capacity of 100, leaving 40 for x.
  fs.SetCapacity(100);
  auto f = fs.Open("x", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Write(std::string(40, 'a').data(), 40), 40);
  // One more byte would pass 100 and fails with kErrorDiskFull. Growing to 1000 by SetEndOfFile
  // fails the same way, and x keeps its 40 bytes.
  EXPECT_EQ(f->Write("b", 1), -1);
  EXPECT_EQ(LastErrorCode(), kErrorDiskFull);
  EXPECT_EQ(f->Seek(1000, 0), 1000);
  EXPECT_FALSE(f->SetEndOfFile());
  EXPECT_EQ(LastErrorCode(), kErrorDiskFull);
  EXPECT_EQ(fs.Contents("x")->size(), 40u);
}

TEST(MemoryFileSystem, RemovedOpenFileKeepsItsContentForTheHandle) {
  MemoryFileSystem fs;
  fs.SetContents("r", "abc");
  auto f = fs.Open("r", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
  // Remove succeeds while f is open. The name is gone, but the handle still reads the old three
  // bytes.
  ASSERT_TRUE(fs.Remove("r"));
  EXPECT_FALSE(fs.Exists("r"));
  char buf[3];
  EXPECT_EQ(f->Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST(FaultFileSystem, FailsTheNthCallOnceOrFromThenOn) {
  struct Case {
    FaultOp op;
    bool persistent;
    std::vector<bool> expectOk;  // five calls
  };
  const std::vector<Case> cases = {
      {FaultOp::Write, false, {true, true, false, true, true}},
      {FaultOp::Write, true, {true, true, false, false, false}},
      {FaultOp::Read, false, {true, true, false, true, true}},
      {FaultOp::Flush, true, {true, true, false, false, false}},
      {FaultOp::SetEndOfFile, false, {true, true, false, true, true}},
  };
  for (const Case& c : cases) {
    MemoryFileSystem memory;
    FaultFileSystem fs(memory);
    memory.SetContents("f", "0123456789");
    auto f = fs.Open("f", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
    ASSERT_NE(f, nullptr);
    // The third call of op fails; with persistent set, every later call fails too. So Injected
    // counts 3 failures instead of 1, while Calls counts all five.
    fs.FailNth(c.op, 3, c.persistent);
    for (size_t i = 0; i < c.expectOk.size(); ++i) {
      bool ok = false;
      char b = 'w';
      switch (c.op) {
        case FaultOp::Write:
          ok = f->Write(&b, 1) == 1;
          break;
        case FaultOp::Read:
          // Each read seeks back to 0 first, so it has a byte to read and only the injected fault
          // can fail it.
          f->Seek(0, 0);
          ok = f->Read(&b, 1) == 1;
          break;
        case FaultOp::Flush:
          ok = f->Flush();
          break;
        case FaultOp::SetEndOfFile:
          ok = f->SetEndOfFile();
          break;
        default:
          break;
      }
      EXPECT_EQ(ok, c.expectOk[i]) << static_cast<int>(c.op) << " call " << i + 1;
      if (!ok) {
        // A failed read reports kErrorReadFault; failed writes, flushes and end-of-file changes
        // report kErrorWriteFault.
        EXPECT_EQ(LastErrorCode(), c.op == FaultOp::Read ? kErrorReadFault : kErrorWriteFault);
      }
    }
    EXPECT_EQ(fs.Calls(c.op), 5);
    EXPECT_EQ(fs.Injected(), c.persistent ? 3 : 1);
  }
}

// An operation of three writes: the loop fails each of them in turn, then
// runs it clean once and stops; calls outside the armed part never fail.
TEST(FaultFileSystem, FaultLoopFailsEachCallInTurnThenRunsClean) {
  MemoryFileSystem memory;
  FaultFileSystem fs(memory);
  auto f = fs.Open("h", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  FaultLoop loop(fs, FaultOp::Write);
  std::vector<std::string> passes;
  // Next starts a pass and returns false once a pass ran with no failure injected. Pass n fails
  // the n-th armed write, so with three writes pass 4 runs clean and ends the loop.
  while (loop.Next()) {
    ASSERT_EQ(f->Write("-", 1), 1);  // set-up, not armed
    loop.Arm();
    std::string failed;
    for (const char* w : {"a", "b", "c"})
      if (f->Write(w, 1) != 1) failed += w;
    // Disarm reports whether a failure was injected in this pass; the bound of 5 passes stops the
    // test if the loop never ends.
    const bool injected = loop.Disarm();
    passes.push_back(std::to_string(loop.Pass()) + (injected ? " failed " + failed : " clean"));
    ASSERT_LE(loop.Pass(), 5);
  }
  EXPECT_EQ(passes, (std::vector<std::string>{"1 failed a", "2 failed b", "3 failed c", "4 clean"}));
  EXPECT_EQ(loop.Failures(), 3);
  EXPECT_EQ(f->Write("z", 1), 1);  // disarmed after the loop
}

TEST(FaultFileSystem, FailedWriteChangesNothingAndChosenErrorIsReported) {
  MemoryFileSystem memory;
  FaultFileSystem fs(memory);
  auto f = fs.Open("g", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  // The fourth argument picks the error reported. The failed write leaves g empty, and the next
  // write succeeds because the failure was not persistent.
  fs.FailNth(FaultOp::Write, 1, false, kErrorDiskFull);
  EXPECT_EQ(f->Write("abc", 3), -1);
  EXPECT_EQ(LastErrorCode(), kErrorDiskFull);
  EXPECT_EQ(memory.Contents("g"), "");
  EXPECT_EQ(f->Write("abc", 3), 3);
  // A failed Open with no error chosen reports kErrorAccessDenied; Disarm then clears the armed
  // failure.
  fs.FailNth(FaultOp::Open, 1);
  EXPECT_EQ(fs.Open("g", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting), nullptr);
  EXPECT_EQ(LastErrorCode(), kErrorAccessDenied);
  fs.Disarm();
  EXPECT_NE(fs.Open("g", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting), nullptr);
}

TEST(FaultFileSystem, APowerCutStopsTheNthChangeAndEverythingAfter) {
  MemoryFileSystem memory;
  FaultFileSystem faults(memory);
  auto f = faults.Open("/p/f", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Write("abc", 3), 3);
  ASSERT_TRUE(f->Flush());
  int called = 0;
  // OnPowerCut runs when the cut happens and is counted once below.
  faults.OnPowerCut = [&] { ++called; };
  faults.CutPowerAt(2);  // the write goes, the flush does not
  ASSERT_EQ(f->Write("d", 1), 1);
  EXPECT_FALSE(faults.PowerIsOff());
  // The flush is the second change counted, so it is the one stopped: it fails with kErrorNotReady
  // and turns the power off.
  EXPECT_FALSE(f->Flush());
  EXPECT_TRUE(faults.PowerIsOff());
  EXPECT_EQ(called, 1);
  EXPECT_EQ(LastErrorCode(), kErrorNotReady);
  // The disk as the cut found it: "abc" durable, the write pending.
  ASSERT_EQ(faults.DiskAtCut().Pending.size(), 1u);
  EXPECT_EQ(faults.DiskAtCut().Durable.at("/p/f").ToString(), "abc");
  // The dying process can do nothing more.
  char c;
  // After the cut every call fails (reads on old handles, opens, removes, renames), while the
  // memory file system still holds the file.
  EXPECT_EQ(f->Read(&c, 1), -1);
  EXPECT_EQ(faults.Open("/p/f", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting),
            nullptr);
  EXPECT_FALSE(faults.Remove("/p/f"));
  EXPECT_FALSE(faults.Rename("/p/f", "/p/g"));
  EXPECT_TRUE(memory.Exists("/p/f"));
  // Restart allows new opens, but handles opened before the cut stay dead.
  faults.Restart();
  EXPECT_NE(faults.Open("/p/f", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting),
            nullptr);
  EXPECT_EQ(f->Read(&c, 1), -1);  // files of the dead process stay dead
  // Removes and renames count as changes too.
  const int64_t before = faults.Changes();
  // CutPowerAt(1) stops the very next change; the refused rename still counts in Changes and
  // leaves /p/f in place.
  faults.CutPowerAt(1);
  EXPECT_FALSE(faults.Rename("/p/f", "/p/g"));
  EXPECT_EQ(faults.Changes(), before + 1);
  EXPECT_TRUE(memory.Exists("/p/f"));
}

TEST(FaultFileSystem, CrashDropsUnflushedDataAndKillsOpenFiles) {
  MemoryFileSystem memory;
  FaultFileSystem fs(memory);
  auto f = fs.Open("h", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::CreateAlways);
  f->Write("kept", 4);
  f->Flush();
  f->Write("lost", 4);
  // Crash drops the unflushed "lost" and kills open handles, which then fail with kErrorNotReady,
  // Seek included.
  fs.Crash();
  EXPECT_EQ(f->Write("more", 4), -1);
  EXPECT_EQ(LastErrorCode(), kErrorNotReady);
  EXPECT_EQ(f->Seek(0, 0), -1);
  EXPECT_EQ(memory.Contents("h"), "kept");
  f.reset();
  // Unlike a power cut, no Restart is needed: a new open works and finds only the four flushed
  // bytes.
  auto again = fs.Open("h", FileAccess::ReadWrite, FileShare::ReadWrite, FileDisposition::OpenExisting);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Seek(0, 2), 4);
}

}  // namespace
}  // namespace platform
