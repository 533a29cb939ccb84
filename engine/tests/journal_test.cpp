// Tests of the rollback journal and the page file's actions: the journal's
// bytes, which pages reach it and when, commit and rollback, the open that
// finds a journal left by an action that broke off (rolled back when it is
// complete and belongs to the container, removed otherwise), a reader that
// finds one, new containers that appear only whole, and the exclusion of a
// writer from every other open.
#include "engine/Journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/EngineContainers.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "files/ZUZFileCtrl.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"

namespace {

using engine_test::kCreate;
using engine_test::kPage;
using engine_test::kReadOnly;
using engine_test::kReadWrite;
using engine_test::ThrownMessage;

const char kPath[] = "/mem/j.dat";
const char kJournal[] = "/mem/j.dat-journal";

uint32_t GetU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}

// Where two images differ ("" when they are equal), for short messages.
std::string Difference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ", first difference at " +
         std::to_string(i);
}

class JournalTest : public engine_test::MemoryContainerTest {
 protected:
  JournalTest() : MemoryContainerTest(kPath) {}

  // A container of `pages` data pages in use (pages 4 .. 4 + pages - 1 with
  // E = 8, the first ones of extent 0 and beyond), each filled with `fill`,
  // committed.
  void MakeContainer(int32_t pages, uint8_t fill = 'a') {
    Create();
    TIntegerArray got(0, 10, 100);
    ASSERT_TRUE(Free->GetPages(pages, 1, false, got));
    Used = engine_test::Values(got);
    for (int32_t p : Used) ASSERT_TRUE(Write(p, fill));
    Pf->Commit();
    Free->NewAction();
  }
  // Writes page `pageNo` full of `fill`.
  bool Write(int32_t pageNo, uint8_t fill) {
    TSFSPage page;
    Pf->InitPage(page);
    page.Header.PageType = kPageTypeFileData;
    std::memset(page.pData, fill, static_cast<size_t>(Pf->PageDataSize()));
    const bool ok = Pf->WritePage(page, pageNo, -1, "");
    Pf->DonePage(page);
    return ok;
  }
  std::string Image() const { return Fs.Contents(kPath).value_or("<none>"); }
  bool JournalExists() const { return Fs.Contents(kJournal).has_value(); }
  // The disk as it is now, the journal included: what a killed process
  // leaves behind.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : Fs.Names()) files[name] = *Fs.Contents(name);
    return files;
  }
  void Put(const std::map<std::string, std::string>& files) {
    for (const std::string& name : Fs.Names()) Fs.Remove(name);
    for (const auto& [name, bytes] : files) Fs.SetContents(name, bytes);
  }
  // Ends the page file as a killed process would: its files stay as they
  // are now (no commit, no rollback).
  void Kill() {
    const auto files = Snapshot();
    Free.reset();
    Pf.reset();  // commits; the disk is then put back as it was
    Put(files);
  }

  std::vector<int32_t> Used;
};

// ---------------------------------------------------------------------------
// The journal file.

TEST(JournalCrc, KnownValues) {
  EXPECT_EQ(JournalCrc32("", 0), 0u);
  EXPECT_EQ(JournalCrc32("123456789", 9), 0xCBF43926u);
  // Continued in two pieces as in one.
  EXPECT_EQ(JournalCrc32("56789", 5, JournalCrc32("1234", 4)), 0xCBF43926u);
}

TEST_F(JournalTest, AnActionJournalsTheHeaderAndEveryPageInUseBeforeItChanges) {
  MakeContainer(3, 'a');
  const std::string before = Image();
  EXPECT_FALSE(JournalExists());  // the committed creation left none

  ASSERT_TRUE(Write(Used[1], 'b'));
  ASSERT_TRUE(JournalExists());
  const std::string journal = *Fs.Contents(kJournal);
  // Header: magic, version, page size, original size, salt, the old
  // container header, the name, CRC; then one record of the old page.
  ASSERT_EQ(journal.size(), static_cast<size_t>(kJournalHeaderSize + 8 + kPage));
  EXPECT_EQ(journal.substr(0, 8), "VVJOURNL");
  EXPECT_EQ(GetU32(journal, 8), 1u);
  EXPECT_EQ(GetU32(journal, 12), static_cast<uint32_t>(kPage));
  EXPECT_EQ(GetU32(journal, 16), static_cast<uint32_t>(before.size() - kVolumeHeaderSize));
  EXPECT_EQ(journal.substr(32, 256), before.substr(kVolumeHeaderSize, 256));
  EXPECT_EQ(GetU32(journal, 288), 5u);
  EXPECT_EQ(journal.substr(292, 5), "j.dat");
  EXPECT_EQ(GetU32(journal, kJournalHeaderSize - 4), JournalCrc32(journal.data(), kJournalHeaderSize - 4));
  EXPECT_EQ(GetU32(journal, kJournalHeaderSize), static_cast<uint32_t>(Used[1]));
  EXPECT_EQ(journal.substr(kJournalHeaderSize + 8),
            before.substr(kVolumeHeaderSize + static_cast<size_t>(Used[1]) * kPage, kPage));
  EXPECT_EQ(Pf->JournaledPages(), 1);

  // The same page again, a page that was free (7) and a page added by the
  // action need no entry.
  ASSERT_TRUE(Write(Used[1], 'c'));
  TIntegerArray added(0, 10, 100);
  ASSERT_TRUE(Free->GetPages(8, 1, true, added));
  ASSERT_TRUE(Write(added[0], 'd'));
  // The bit-map pages that GetPages rewrote were in use: journaled.
  EXPECT_EQ(Pf->JournaledPages(), 1 + 3);

  Pf->Commit();
  EXPECT_FALSE(JournalExists());
  EXPECT_NE(Difference(Image(), before), "");
  Reopen();
  EXPECT_EQ(Pf->JournaledPages(), 0);
}

TEST_F(JournalTest, RollbackGivesBackTheFileByteForByte) {
  MakeContainer(4, 'a');
  TIntegerArray released(0, 10, 10);
  released.Add(Used[3]);
  Free->FreePages(released);  // a page free when the next action begins
  Pf->Commit();
  Free->NewAction();
  const std::string before = Image();

  // Overwrite pages in use, reuse the free page, grow the file by whole
  // extents, and change the header in memory.
  ASSERT_TRUE(Write(Used[0], 'x'));
  TIntegerArray pages(0, 10, 100);
  ASSERT_TRUE(Free->GetPages(1, Used[3], false, pages));
  ASSERT_EQ(pages[0], Used[3]);
  ASSERT_TRUE(Write(pages[0], 'y'));
  ASSERT_TRUE(Free->GetPages(40, 1, true, pages));
  for (int i = 0; i < pages.ItemCount(); ++i) ASSERT_TRUE(Write(pages[i], 'z'));
  EXPECT_GT(Image().size(), before.size());
  // The reused page was free: it needs no journal entry.
  EXPECT_EQ(Pf->JournaledPages(), 1 + 3);

  Free.reset();
  Pf->Rollback();
  EXPECT_EQ(Difference(Image(), before), "");
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(Pf->Header.PageCount, static_cast<int32_t>((before.size() - kVolumeHeaderSize) / kPage));
  Free = std::make_unique<TFreeSpaceManager>(*Pf);
  // A new action starts from there.
  ASSERT_TRUE(Write(Used[1], 'q'));
  Pf->Commit();
  Reopen();
}

// The old bytes of reused free pages are kept in memory for a rollback up to
// kRollbackCopyLimit; pages reused beyond it need no journal entry either,
// and keep what the action wrote. They are free again after the rollback
// all the same, and every byte outside them is as before.
TEST_F(JournalTest, ReusedFreePagesAreGivenBackUpToTheCopyLimit) {
  const int32_t kept = static_cast<int32_t>(kRollbackCopyLimit / kPage);
  MakeContainer(kept + 20, 'a');
  TIntegerArray released(0, 10, 100);
  for (int32_t p : Used) released.Add(p);
  Free->FreePages(released);
  Pf->Commit();
  Free->NewAction();
  const std::string before = Image();

  TIntegerArray pages(0, 10, 100);
  ASSERT_TRUE(Free->GetPages(kept + 20, Used[0], false, pages));
  const std::vector<int32_t> reused = engine_test::Values(pages);
  for (int32_t p : reused) ASSERT_TRUE(Write(p, 'y'));
  EXPECT_EQ(Image().size(), before.size());
  EXPECT_LT(Pf->JournaledPages(), 20);  // bit maps and page counts only

  Free.reset();
  Pf->Rollback();
  std::string after = Image();
  ASSERT_EQ(after.size(), before.size());
  int32_t givenBack = 0;
  for (int32_t p : reused) {
    const size_t at = static_cast<size_t>(kVolumeHeaderSize) + static_cast<size_t>(p) * kPage;
    if (after.compare(at, kPage, before, at, kPage) == 0) ++givenBack;
    after.replace(at, kPage, before, at, kPage);
  }
  EXPECT_EQ(givenBack, kept);
  EXPECT_EQ(Difference(after, before), "");
  // Free for the next action.
  Free = std::make_unique<TFreeSpaceManager>(*Pf);
  TIntegerArray again(0, 10, 100);
  ASSERT_TRUE(Free->GetPages(kept + 20, Used[0], false, again));
  EXPECT_EQ(engine_test::Values(again), reused);
}

TEST_F(JournalTest, AnActionThatWritesNothingLeavesNoTrace) {
  MakeContainer(2);
  const std::string before = Image();
  TSFSPage page;
  Pf->InitPage(page);
  ASSERT_TRUE(Pf->ReadPage(page, Used[0], -1, "", false));
  Pf->DonePage(page);
  Pf->Commit();
  Pf->Rollback();
  EXPECT_FALSE(Pf->Changed());
  EXPECT_FALSE(JournalExists());
  EXPECT_EQ(Difference(Image(), before), "");
}

// ---------------------------------------------------------------------------
// A journal left behind.

TEST_F(JournalTest, AnOpenRollsBackTheActionOfAKilledProcess) {
  MakeContainer(3, 'a');
  const std::string before = Image();
  ASSERT_TRUE(Write(Used[0], 'k'));
  TIntegerArray pages(0, 10, 100);
  ASSERT_TRUE(Free->GetPages(20, 1, true, pages));
  for (int i = 0; i < pages.ItemCount(); ++i) ASSERT_TRUE(Write(pages[i], 'k'));
  {
    THeaderChange change(*Pf);
    change->DirItemCount = 9;
    change.Commit();
  }
  Kill();
  ASSERT_TRUE(JournalExists());
  ASSERT_NE(Difference(Image(), before), "");

  // Pages 7 and 8 were free before the action: they hold nothing to give
  // back, and keep what the action wrote; every other byte is as before.
  auto withoutFreePages = [](std::string image) {
    image.replace(kVolumeHeaderSize + 7 * kPage, 2 * kPage, 2 * kPage, '\0');
    return image;
  };
  for (const uint16_t mode : {kReadWrite, kReadOnly}) {
    SCOPED_TRACE(mode);
    const auto killed = Snapshot();
    Reopen(mode);  // a reader rolls back through a writable open of its own
    EXPECT_EQ(Difference(withoutFreePages(Image()), withoutFreePages(before)), "");
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(Pf->Header.DirItemCount, 0);
    Close();
    Put(killed);
  }
}

TEST_F(JournalTest, AKilledRollbackIsRolledBackAgain) {
  MakeContainer(3, 'a');
  const std::string before = Image();
  ASSERT_TRUE(Write(Used[0], 'k'));
  ASSERT_TRUE(Write(Used[2], 'k'));
  Kill();
  // The next open dies after writing back the first page of the journal.
  std::string half = Image();
  const size_t at = kVolumeHeaderSize + static_cast<size_t>(Used[0]) * kPage;
  half.replace(at, kPage, before.substr(at, kPage));
  Fs.SetContents(kPath, half);
  Reopen();
  EXPECT_EQ(Difference(Image(), before), "");
}

// A rollback that fails part-way leaves a file that is neither old nor new:
// nothing may keep it, not even the commit of the page file's destruction.
// The journal stays, and the next open finishes the rollback.
TEST_F(JournalTest, ARollbackThatFailsKeepsTheJournalForTheNextOpen) {
  MakeContainer(3, 'a');
  const std::string before = Image();
  platform::FaultFileSystem faults(Fs);
  {
    platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
    Reopen();
    ASSERT_TRUE(Write(Used[0], 'k'));
    ASSERT_TRUE(Write(Used[2], 'k'));
    Free.reset();
    // The first page goes back; the second write of the rollback fails.
    faults.FailNth(platform::FaultOp::Write, 2);
    EXPECT_ANY_THROW(Pf->Rollback());
    faults.Disarm();
    EXPECT_EQ(ThrownMessage([&] { Pf->Commit(); }),
              "TPageFileManager.Commit - the action could not be rolled back.");
    EXPECT_FALSE(Write(Used[1], 'n'));
    Pf.reset();
  }
  EXPECT_TRUE(JournalExists());
  EXPECT_NE(Difference(Image(), before), "");
  Reopen();
  EXPECT_EQ(Difference(Image(), before), "");
  EXPECT_FALSE(JournalExists());
}

// The old bytes of a page go to the journal only as read: a read that fails
// fails the write of the page, and a rollback gives back every page as it
// was (a short read used to put zeros into the journal, and the rollback
// wrote them over the page).
TEST_F(JournalTest, APageWhoseOldBytesCannotBeReadIsNotOverwritten) {
  MakeContainer(3, 'a');
  const std::string before = Image();
  int64_t failures = 0;
  for (int64_t n = 1;; ++n) {
    platform::FaultFileSystem faults(Fs);
    platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
    Reopen();
    faults.FailNth(platform::FaultOp::Read, n);
    int written = 0;
    for (int32_t p : Used) written += Write(p, 'k') ? 1 : 0;
    const bool injected = faults.Injected() != 0;
    faults.Disarm();
    if (injected) {
      ++failures;
      EXPECT_LT(written, 3) << n;
    }
    Free.reset();
    Pf->Rollback();
    EXPECT_EQ(Difference(Image(), before), "") << n;
    Close();
    if (!injected) break;
  }
  EXPECT_GT(failures, 0);
}

TEST_F(JournalTest, IncompleteDamagedOrForeignJournalsAreRemovedUnread) {
  MakeContainer(3, 'a');
  ASSERT_TRUE(Write(Used[0], 'k'));
  Kill();
  const auto killed = Snapshot();
  const std::string journal = killed.at(kJournal);
  const std::string changed = killed.at(kPath);

  struct Case {
    const char* what;
    std::string journal;
  };
  std::string flipped = journal;
  flipped[40] ^= 1;  // inside the saved header: the CRC fails
  std::string otherName = journal;
  otherName[292] = 'k';  // names k.dat
  otherName.replace(kJournalHeaderSize - 4, 4, std::string(4, '\0'));
  const uint32_t crc = JournalCrc32(otherName.data(), kJournalHeaderSize - 4);
  for (int i = 0; i < 4; ++i) otherName[kJournalHeaderSize - 4 + i] = static_cast<char>(crc >> (8 * i));
  const std::vector<Case> cases = {
      {"empty", ""},
      {"torn header", journal.substr(0, kJournalHeaderSize - 1)},
      {"flipped byte", flipped},
      {"another file's", otherName},
      {"not a journal", std::string(5000, 'J')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put(killed);
    Fs.SetContents(kJournal, c.journal);
    Reopen();
    EXPECT_EQ(Difference(Image(), changed), "");  // nothing rolled back
    EXPECT_FALSE(JournalExists());
    Close();
  }
}

TEST_F(JournalTest, OnlyWholeRecordsAreWrittenBack) {
  MakeContainer(3, 'a');
  const std::string before = Image();
  ASSERT_TRUE(Write(Used[0], 'k'));
  ASSERT_TRUE(Write(Used[1], 'k'));
  Kill();
  // The second record never reached the disk whole: its page cannot have
  // been overwritten yet, so it is put back as it is found.
  std::string journal = *Fs.Contents(kJournal);
  journal.resize(journal.size() - 100);
  Fs.SetContents(kJournal, journal);
  std::string expected = before;
  const size_t at = kVolumeHeaderSize + static_cast<size_t>(Used[1]) * kPage;
  expected.replace(at, kPage, Image().substr(at, kPage));
  Reopen();
  EXPECT_EQ(Difference(Image(), expected), "");
}

TEST_F(JournalTest, AJournalOfAContainerThatWasReplacedIsIgnored) {
  MakeContainer(3, 'a');
  ASSERT_TRUE(Write(Used[0], 'k'));
  Kill();
  const std::string journal = *Fs.Contents(kJournal);
  // A new container of that name takes the place of the old one, and the
  // creation removes the journal it finds.
  Fs.Remove(kPath);
  Pf = std::make_unique<TPageFileManager>(kPath, kCreate, "", "", "", false, 8192, 8, -1);
  Pf->Commit();
  EXPECT_FALSE(JournalExists());
  {
    TFreeSpaceManager fsm(*Pf);
    TIntegerArray pages(0, 10, 100);
    ASSERT_TRUE(fsm.GetPages(40, 1, true, pages));  // larger than the old one
  }
  Pf.reset();
  const std::string fresh = Image();
  // Should the old journal turn up again, its geometry gives it away.
  Fs.SetContents(kJournal, journal);
  Pf = std::make_unique<TPageFileManager>(kPath, kReadWrite, "", "", "", false, kPage, 8, -1);
  EXPECT_EQ(Difference(Image(), fresh), "");
  EXPECT_FALSE(JournalExists());
}

// ---------------------------------------------------------------------------
// New containers.

TEST_F(JournalTest, ANewContainerAppearsOnlyWhenCommitted) {
  Create();
  EXPECT_FALSE(Fs.Contents(kPath).has_value());
  EXPECT_TRUE(Fs.Contents(std::string(kPath) + "-new").has_value());
  Pf->Commit();
  EXPECT_TRUE(Fs.Contents(kPath).has_value());
  EXPECT_FALSE(Fs.Contents(std::string(kPath) + "-new").has_value());
  EXPECT_FALSE(JournalExists());

  // A new container that is rolled back leaves nothing, and never touches a
  // file that happens to have the temporary name.
  Close();
  Fs.Remove(kPath);
  Fs.SetContents(std::string(kPath) + "-new", "someone else's");
  Pf = std::make_unique<TPageFileManager>(kPath, kCreate, "", "", "", false, kPage, 8, -1);
  EXPECT_TRUE(Fs.Contents(std::string(kPath) + "-new1").has_value());
  Pf->Rollback();
  Pf.reset();
  EXPECT_EQ(Fs.Names(), (std::vector<std::string>{std::string(kPath) + "-new"}));
  EXPECT_EQ(Fs.Contents(std::string(kPath) + "-new"), "someone else's");
}

TEST_F(JournalTest, ACreationThatFailsLeavesNothing) {
  const std::string tooLong(40, 'p');  // the password record takes at most 32
  EXPECT_NE(ThrownMessage([&] { TPageFileManager pf(kPath, kCreate, tooLong, "", "", false, kPage, 8, -1); }),
            "<no exception>");
  EXPECT_TRUE(Fs.Names().empty());
}

// ---------------------------------------------------------------------------
// Isolation.

TEST_F(JournalTest, AWriterExcludesEveryOtherOpenAndReadersShare) {
  MakeContainer(2);
  const std::string busy =
      "TPageFileManager.Create - file is in use, file name = \"" + std::string(kPath) + "\"";
  auto open = [&](uint16_t mode) {
    return ThrownMessage([&] { TPageFileManager other(kPath, mode, "", "", "", false, kPage, 8, -1); });
  };
  const uint32_t t0 = Clock.TickCount();
  EXPECT_EQ(open(kReadOnly), busy);
  // The refusal came after the wait (the test clock's pauses cost no time).
  EXPECT_GE(static_cast<uint32_t>(Clock.TickCount() - t0), kContainerWaitMs);
  EXPECT_EQ(open(kReadWrite), busy);

  Reopen(kReadOnly);
  TPageFileManager second(kPath, kReadOnly, "", "", "", false, kPage, 8, -1);
  EXPECT_EQ(open(kReadWrite), busy);
  EXPECT_EQ(open(kReadOnly), "<no exception>");
}

}  // namespace
