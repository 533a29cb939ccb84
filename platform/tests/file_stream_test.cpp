// Tests of the disk-file stream over the memory file system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Service.h"

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  platform::MemoryFileSystem fs_;
  // fs_ is declared first, so it is built before use_ installs it through SetFiles and is
  // destroyed after use_.
  platform::ScopedService<platform::IFileSystem> use_{&platform::SetFiles, fs_};
};

TEST_F(FileStreamTest, CreateEmptiesAnExistingFileAndWritesThrough) {
  fs_.SetContents("d/out.bin", "old content that must go");
  {
    // Create must drop the old content: the new stream starts at size 0.
    TFileStream s("d/out.bin", TFileStream::OpenMode::Create);
    EXPECT_EQ(s.GetSize(), 0);
    // The length is given explicitly, so the embedded zero byte is written as data, seven bytes in
    // all, leaving the position at 7.
    s.WriteBuffer("abc\0def", 7);
    EXPECT_EQ(s.GetPosition(), 7);
    s.SetPosition(1);
    char two[2];
    s.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "bc");
    // Cutting to 5 keeps "abc", the zero byte and "d". The check after the block reads the file
    // once the stream is destroyed.
    s.SetSize(static_cast<int64_t>(5));
    EXPECT_EQ(s.GetSize(), 5);
  }
  EXPECT_EQ(fs_.Contents("d/out.bin"), std::string("abc\0d", 5));
}

TEST_F(FileStreamTest, ReadModeReadsAndRefusesToWrite) {
  fs_.SetContents("in.txt", "hello");
  TFileStream s("in.txt", TFileStream::OpenMode::OpenReadDenyWrite);
  EXPECT_EQ(s.GetSize(), 5);
  char buf[16];
  // The second Read starts at the end and returns 0. Write reports 0 bytes on a read-only stream,
  // while WriteBuffer turns the same refusal into EWriteError.
  EXPECT_EQ(s.Read(buf, sizeof buf), 5);
  EXPECT_EQ(s.Read(buf, sizeof buf), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
  EXPECT_THROW(s.WriteBuffer("x", 1), EWriteError);
  EXPECT_EQ(fs_.Contents("in.txt"), "hello");
  // Another reader may open the file meanwhile.
  EXPECT_NO_THROW(TFileStream("in.txt", TFileStream::OpenMode::OpenReadDenyWrite));
}

TEST_F(FileStreamTest, OpenFailuresNameTheFile) {
  try {
    TFileStream s("missing.txt", TFileStream::OpenMode::OpenReadDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the quoted prefix naming the file, whatever system text follows.
    EXPECT_EQ(e.Message.rfind("Cannot open file \"missing.txt\". ", 0), 0u) << e.Message;
  }
  // A file held without sharing cannot be created over.
  TFileStream holder("busy.bin", TFileStream::OpenMode::Create);
  try {
    // holder opened busy.bin with Create and still holds it, so a second Create on the same name
    // throws EFCreateError.
    TFileStream s("busy.bin", TFileStream::OpenMode::Create);
    FAIL() << "created over a file held exclusively";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message.rfind("Cannot create file \"busy.bin\". ", 0), 0u) << e.Message;
  }
}

TEST_F(FileStreamTest, NegativeSizeIsRefused) {
  TFileStream s("f.bin", TFileStream::OpenMode::Create);
  s.WriteBuffer("abcd", 4);
  // A negative size throws EStreamError and leaves the size at the four bytes written.
  EXPECT_THROW(s.SetSize(static_cast<int64_t>(-1)), EStreamError);
  EXPECT_EQ(s.GetSize(), 4);
}

}  // namespace

namespace {

class ReplacingFileTest : public ::testing::Test {
 protected:
  platform::MemoryFileSystem fs_;
  platform::ScopedService<platform::IFileSystem> use_{&platform::SetFiles, fs_};
};

TEST_F(ReplacingFileTest, TheTargetChangesOnlyAtCommit) {
  fs_.SetContents("d/out.bin", "old");
  {
    TReplacingFileStream s("d/out.bin");
    // The temporary file is the target name plus ".part"; writes go there while the target keeps
    // "old".
    EXPECT_EQ(s.TemporaryName(), "d/out.bin.part");
    s.WriteBuffer("new content", 11);
    EXPECT_EQ(fs_.Contents("d/out.bin"), "old");
    s.Commit();
  }
  EXPECT_EQ(fs_.Contents("d/out.bin"), "new content");
  // After Commit only the target remains, so the temporary file does not outlive the stream.
  EXPECT_EQ(fs_.Names(), std::vector<std::string>{"d/out.bin"});
  // Left without Commit: the target stays, the temporary file goes.
  {
    TReplacingFileStream s("d/out.bin");
    s.WriteBuffer("half", 4);
  }
  EXPECT_EQ(fs_.Contents("d/out.bin"), "new content");
  EXPECT_EQ(fs_.Names(), std::vector<std::string>{"d/out.bin"});
  // A new target.
  {
    TReplacingFileStream s("d/fresh.bin");
    s.WriteBuffer("x", 1);
    s.Commit();
  }
  EXPECT_EQ(fs_.Contents("d/fresh.bin"), "x");
}

TEST_F(ReplacingFileTest, ForeignFilesAreNeverTakenOverAndATargetInUseStays) {
  fs_.SetContents("d/out.bin.part", "someone's");
  {
    TReplacingFileStream s("d/out.bin");
    // The existing "d/out.bin.part" is left alone and a numeric suffix is appended instead; its
    // content is checked unchanged below.
    EXPECT_EQ(s.TemporaryName(), "d/out.bin.part1");
    s.WriteBuffer("y", 1);
    s.Commit();
  }
  EXPECT_EQ(fs_.Contents("d/out.bin.part"), "someone's");
  EXPECT_EQ(fs_.Contents("d/out.bin"), "y");
  // held opens the target for reading and shares only reading, so no replacing stream can be made
  // for it. The constructor throws EFCreateError, whose what() starts with the same prefix as
  // Message.
  auto held = fs_.Open("d/out.bin", platform::FileAccess::Read, platform::FileShare::Read,
                       platform::FileDisposition::OpenExisting);
  try {
    TReplacingFileStream s("d/out.bin");
    ADD_FAILURE() << "a target in use was taken";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"d/out.bin\". ", 0), 0u) << e.what();
  }
  // Releasing the holder leaves the target's last committed content in place.
  held.reset();
  EXPECT_EQ(fs_.Contents("d/out.bin"), "y");
}

}  // namespace
