// vvstore passwd (change, set, remove) and the progress line, in-process.
#include "ToolTestSupport.h"
#include "tool/Progress.h"

namespace tool_test {
namespace {

// Physical bytes of the container header's checksum and password record in
// a single-part storage without foreign bytes (the volume header is 280
// bytes).
constexpr size_t kChecksumAt = 280 + 8;
// The checksum covers bytes 288 to 291. The record runs from 332 up to, but not including, 504:
// 172 bytes.
constexpr size_t kRecordAt = 280 + 52;
constexpr size_t kRecordEnd = 280 + 224;

// A plain marker that a raw search of the disk bytes finds only where a page is stored
// unencrypted.
const std::string kMarker = "PLAIN-MARKER-0123456789-PLAIN-MARKER";

// plain.txt has the marker at both ends, packed.txt is compressed with method 2, noise.bin is
// random, and own.txt carries its own password "ownpw".
std::vector<std::pair<std::string, Bytes>> Files() {
  return {{"plain.txt", kMarker + TextBytes(20000, 3) + kMarker},
          {"packed.txt", TextBytes(300000, 4)},
          {"noise.bin", RandomBytes(50000, 5)},
          {"own.txt", kMarker + "own"}};
}

void ExpectContents(const std::string& path, const std::string& password) {
  for (const auto& [name, content] : Files()) {
    EXPECT_TRUE(ToolTest::Stored(path, password, name, name == "own.txt" ? "ownpw" : "") == content) << name;
  }
}

class PasswdTest : public ToolTest {
 protected:
  // A storage with a raw stored file carrying the marker, a compressed one,
  // random bytes and a file with its own password.
  void Make(const std::string& path, const std::string& password) {
    TSingleFileSystem fs(path, kModeCreate, password, "", "", 0);
    for (const auto& [name, content] : Files()) {
      Put(fs, name, content, name == "packed.txt" ? 2 : 0, name == "own.txt" ? "ownpw" : "");
    }
  }
};

TEST_F(PasswdTest, ChangeRewritesOnlyThePasswordRecord) {
  Make(storage_, "old password");
  const Bytes before = ReadDisk(storage_);
  Outcome r = Run({"passwd", "-p", "old password", "--new-password", "new password", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "");
  const Bytes after = ReadDisk(storage_);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Only the 4 checksum bytes and the password record may differ. Any other changed byte fails
    // the test.
    const bool header = (i >= kChecksumAt && i < kChecksumAt + 4) || (i >= kRecordAt && i < kRecordEnd);
    if (!header && after[i] != before[i]) FAIL() << "byte " << i << " changed outside the password record";
  }
  // The first 64 record bytes must differ after the change.
  EXPECT_NE(after.substr(kRecordAt, 64), before.substr(kRecordAt, 64))
      << "the key is kept under the new password";

  r = Run({"ls", "-p", "old password", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("wrong password"), std::string::npos);
  ExpectContents(storage_, "new password");

  // A wrong old password changes nothing.
  r = Run({"passwd", "-p", "old password", "--new-password", "third", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "vvstore: " + storage_ + ": wrong password\n");
  // The whole file must be byte-identical to the state left by the successful change.
  EXPECT_EQ(ReadDisk(storage_), after);
}

TEST_F(PasswdTest, NewPasswordFromTheEnvironmentOrAskedTwice) {
  Make(storage_, "one");
  // Both passwords come from the environment, so nothing is asked. Env is cleared afterwards so
  // that later runs prompt.
  Env = {{"VVSTORE_PASSWORD", "one"}, {"VVSTORE_NEW_PASSWORD", "two"}};
  ASSERT_EQ(Run({"passwd", storage_}).Status, 0);
  Env.clear();
  ExpectContents(storage_, "two");

  terminal_.InputIsTerminal = true;
  // The answers are used in order: the current password, the new one, then the new one again.
  terminal_.Answers = {"two", "three", "three"};
  Outcome r = Run({"passwd", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(terminal_.Prompts,
            (std::vector<std::string>{"Password for " + storage_ + ": ",
                                      "New password for " + storage_ + ": ", "The new password again: "}));
  ExpectContents(storage_, "three");

  const Bytes before = ReadDisk(storage_);
  terminal_.Answers = {"three", "four", "fuor"};
  r = Run({"passwd", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("the two new passwords differ"), std::string::npos) << r.Err;
  // 33 bytes is one more than the 32-byte limit.
  r = Run({"passwd", "-p", "three", "--new-password", std::string(33, 'x'), storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("longer than 32 bytes"), std::string::npos) << r.Err;
  r = Run({"passwd", "-p", "three", "--new-password", "", storage_});
  EXPECT_EQ(r.Status, 1);
  // The mismatch, the overlong password and the empty one all leave the storage byte-identical.
  EXPECT_EQ(ReadDisk(storage_), before);
}

// Setting a password encrypts every directory and data page; removing it
// writes them plain again. Contents stay, the file with its own password
// keeps it, and several volume parts are handled.
TEST_F(PasswdTest, SetAndRemoveRewriteEveryPage) {
  // 0 means a single part. 15 * 4096 + 280 gives parts of 15 whole pages plus the 280-byte header.
  for (const int64_t partSize : {int64_t{0}, int64_t{15 * 4096 + 280}}) {
    SCOPED_TRACE(partSize);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    {
      // Parts of whole pages, so no page (and no marker) is split.
      SmallPartVolumes small(partSize);
      platform::UnlimitedVolumes unlimited;
      platform::IVolumes& volumes = partSize > 0 ? static_cast<platform::IVolumes&>(small) : unlimited;
      platform::ScopedService<platform::IVolumes> use(platform::SetVolumes, volumes);
      Make(storage_, "");
    }
    auto allBytes = [&] {
      Bytes all;
      // Concatenates every file in the directory, so the marker is searched across all parts.
      for (const auto& e : std::filesystem::directory_iterator(dir_)) all += ReadDisk(e.path().string());
      return all;
    };
    ASSERT_NE(allBytes().find(kMarker), std::string::npos);

    Outcome r = Run({"passwd", "--new-password", "fresh", storage_});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(TSingleFileSystem::IsProtected(storage_));
    EXPECT_EQ(allBytes().find(kMarker), std::string::npos) << "no page is left in plain";
    EXPECT_EQ(Run({"ls", storage_}).Status, 1);
    ExpectContents(storage_, "fresh");
    // -p is accepted after the storage path as well.
    r = Run({"passwd", "--new-password", "again", storage_, "-p", "fresh"});
    ASSERT_EQ(r.Status, 0) << r.Err;
    ExpectContents(storage_, "again");

    r = Run({"passwd", "--remove", storage_});
    EXPECT_EQ(r.Status, 1) << "the password is needed to remove it";
    r = Run({"passwd", "--remove", "-p", "again", storage_});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(TSingleFileSystem::IsProtected(storage_));
    const Bytes plain = allBytes();
    // The marker followed by the start of plain.txt's text shows that plain.txt is written plain
    // again.
    EXPECT_NE(plain.find(kMarker + TextBytes(20000, 3).substr(0, 100)), std::string::npos);
    EXPECT_EQ(plain.find(kMarker + "own"), std::string::npos)
        << "the file with its own password stays encrypted";
    ExpectContents(storage_, "");
    EXPECT_EQ(Run({"passwd", "--remove", storage_}).Status, 1);
  }
}

class ProgressTest : public ToolTest {};

TEST_F(ProgressTest, ShownOnATerminalOnly) {
  MakeStorage(storage_, "", 2, {});
  // 6 << 20 bytes is 6 MiB, the total the progress line must show.
  WriteDisk(Path("big.bin"), TextBytes(6 << 20, 8));
  for (const bool terminal : {false, true}) {
    for (const bool quiet : {false, true}) {
      terminal_.ErrorIsTerminal = terminal;
      std::vector<std::string> args = {"add", storage_, Path("big.bin")};
      if (quiet) args.insert(args.begin() + 1, "-q");
      Outcome r = Run(args);
      ASSERT_EQ(r.Status, 0) << r.Err;
      args = {"cat", storage_, "big.bin"};
      if (quiet) args.insert(args.begin() + 1, "-q");
      const Outcome c = Run(args);
      ASSERT_EQ(c.Status, 0) << c.Err;
      // Nothing may reach stderr in a pipe or with -q. Only a terminal without -q gets the line.
      if (!terminal || quiet) {
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(c.Err, "");
        continue;
      }
      for (const std::string& err : {r.Err, c.Err}) {
        EXPECT_NE(err.find("\rbig.bin  "), std::string::npos) << err;
        EXPECT_NE(err.find(" / 6.00 MiB"), std::string::npos) << err;
        EXPECT_NE(err.find("6.00 MiB / 6.00 MiB"), std::string::npos) << "the last figures show the whole";
        EXPECT_NE(err.find("/s"), std::string::npos) << err;
        EXPECT_NE(err.find(" left"), std::string::npos) << err;
        // The line is wiped at the end: the output ends with blanks and "\r".
        EXPECT_EQ(err.back(), '\r');
      }
    }
  }
}

// check and repair show the check's progress on a terminal (the bytes of
// the pages read, ending with the whole), and nothing in a pipe or with -q.
TEST_F(ProgressTest, CheckShowsItsProgressOnATerminalOnly) {
  MakeStorage(storage_, "", 2, {{"big.txt", TextBytes(3 << 20, 3)}, {"small.txt", TextBytes(100, 4)}});
  for (const std::string command : {"check", "repair"}) {
    for (const bool terminal : {false, true}) {
      for (const bool quiet : {false, true}) {
        SCOPED_TRACE(command + (terminal ? " on a terminal" : " in a pipe") + (quiet ? ", -q" : ""));
        terminal_.ErrorIsTerminal = terminal;
        std::vector<std::string> args = {command, storage_};
        if (quiet) args.insert(args.begin() + 1, "-q");
        const Outcome r = Run(args);
        ASSERT_EQ(r.Status, 0) << r.Err;
        if (!terminal || quiet) {
          EXPECT_EQ(r.Err, "");
          continue;
        }
        // "\rcheck  " is 8 characters long, so the figures of the last update start at last + 8.
        const size_t last = r.Err.rfind("\rcheck  ");
        ASSERT_NE(last, std::string::npos) << r.Err;
        // The last figures: DONE / TOTAL, the same.
        std::istringstream figures(r.Err.substr(last + 8));
        std::string done, doneUnit, slash, total, totalUnit;
        figures >> done >> doneUnit >> slash >> total >> totalUnit;
        EXPECT_EQ(slash, "/");
        EXPECT_EQ(done + doneUnit, total + totalUnit) << r.Err;
        // A 3 MiB file gives a total in a unit larger than B.
        EXPECT_NE(totalUnit, "B") << "the check read pages of a 3 MiB file: " << r.Err;
        EXPECT_EQ(r.Err.back(), '\r');
      }
    }
  }
}

TEST(ProgressText, FiguresRateAndTimeLeft) {
  // The third argument acts as milliseconds. 1 MiB in 1000 gives 1.00 MiB/s, and the 3 MiB left
  // take 0:03.
  EXPECT_EQ(vvstore::ProgressLine::Text("a.bin", 1 << 20, 4 << 20, 1000, 80),
            "a.bin  1.00 MiB / 4.00 MiB  1.00 MiB/s  0:03 left");
  // With no time elapsed there is no rate or time left, and an empty label adds no leading text.
  EXPECT_EQ(vvstore::ProgressLine::Text("", 0, 100, 0, 80), "0 B / 100 B");
  // 100 B in 500 gives 200 B/s. Once done equals total, no time left is shown.
  EXPECT_EQ(vvstore::ProgressLine::Text("x", 100, 100, 500, 80), "x  100 B / 100 B  200 B/s");
  // A long label is cut to fit the terminal; the figures stay whole.
  const std::string cut = vvstore::ProgressLine::Text(std::string(200, 'n'), 1, 2, 1000, 60);
  // For a width of 60 the line is cut to 59 characters, the label ending in "...".
  EXPECT_EQ(cut.size(), 59u);
  EXPECT_NE(cut.find("...  1 B / 2 B  1 B/s  0:01 left"), std::string::npos) << cut;
}

}  // namespace
}  // namespace tool_test
