// vvstore's reading commands (ls, cat, x, info) and its changing commands
// add and rm, run in-process on storages built through the container (every
// method, passwords, stored files with their own password, several volume
// parts, foreign bytes in front) and through the storage actions of the
// real plug-in (vvhost).

#include <cstdio>

#include "ToolTestSupport.h"
#include "engine/DirItem.h"
#include "engine/Directory.h"
#include "engine/EngineUtils.h"
#include "engine/PageMaps.h"
#include "platform/FaultFileSystem.h"
#include "platform/testing/TestSupport.h"
#include "tool/Format.h"

namespace tool_test {
namespace {

// One row of `ls -l`.
struct LongRow {
  std::string Length, Stored, Method, Saved, Date, Time, Pw, Name;
};

// Where the names start in `ls -l`.
constexpr size_t kNameColumn = 72;

// The rows of an `ls -l` listing, between the heading and the dashes.
std::vector<LongRow> ParseLong(const std::string& text) {
  std::vector<LongRow> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // heading
  while (std::getline(in, line) && line.find("------") == std::string::npos) {
    std::istringstream fields(line);
    LongRow r;
    fields >> r.Length >> r.Stored >> r.Method >> r.Saved >> r.Date >> r.Time >> r.Pw;
    // The name starts in a fixed column (it may hold blanks).
    r.Name = line.size() > kNameColumn ? line.substr(kNameColumn) : "";
    rows.push_back(r);
  }
  return rows;
}

// The total line: the last line of the listing.
std::string TotalLine(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  const size_t start = text.rfind('\n', end);
  return text.substr(start + 1, end - start);
}

// Size of the stored bytes of a stored file (the raw stream).
int64_t StoredSize(const std::string& path, const std::string& password, const std::string& name) {
  TSingleFileSystem fs(path, 0, password, "", "", 0);
  const int32_t n = fs.Directory().FindPath(name);
  return n < 0 ? -1 : static_cast<int64_t>(fs.Directory().ReadItem(n).Size);
}

std::vector<std::pair<std::string, Bytes>> SampleFiles(uint32_t seed) {
  return {{"notes.txt", TextBytes(70000, seed)},
          {"random.bin", RandomBytes(9000, seed + 1)},
          {"empty.dat", ""},
          {"big text.log", TextBytes(1700000, seed + 2)}};
}

class ListTest : public ToolTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// Every method, with and without a container password: ls names every file,
// ls -l shows the true length, the stored size, the method and the totals,
// and cat and x give back the bytes that were put.
TEST_P(ListTest, ListingsDetailsAndContentsMatchWhatWasPut) {
  const auto method = static_cast<uint8_t>(std::get<0>(GetParam()));
  const std::string password = std::get<1>(GetParam()) ? "s3cret pass" : "";
  const auto files = SampleFiles(method * 7u + 3);
  MakeStorage(storage_, password, method, files);
  if (!password.empty()) Env["VVSTORE_PASSWORD"] = password;

  Outcome r = Run({"ls", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::vector<std::string> names;
  for (std::istringstream in(r.Out); std::getline(in, r.Err);) names.push_back(r.Err);
  std::vector<std::string> expected;
  for (const auto& f : files) expected.push_back(f.first);
  std::vector<std::string> sortedNames = names;
  std::sort(sortedNames.begin(), sortedNames.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sortedNames, expected);

  r = Run({"ls", "-l", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::vector<LongRow> rows = ParseLong(r.Out);
  ASSERT_EQ(rows.size(), files.size()) << r.Out;
  int64_t totalLength = 0, totalStored = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Name, names[i]) << "ls and ls -l list in the same order";
    const auto it =
        std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == rows[i].Name; });
    ASSERT_NE(it, files.end()) << rows[i].Name;
    const int64_t stored = StoredSize(storage_, password, it->first);
    EXPECT_EQ(rows[i].Length, std::to_string(it->second.size())) << it->first;
    EXPECT_EQ(rows[i].Stored, std::to_string(stored)) << it->first;
    EXPECT_EQ(rows[i].Method, vvstore::MethodName(method)) << it->first;
    EXPECT_EQ(rows[i].Saved, vvstore::SavingText(static_cast<int64_t>(it->second.size()), stored));
    EXPECT_EQ(rows[i].Pw, "-");
    EXPECT_EQ(rows[i].Date.size(), 10u);
    totalLength += static_cast<int64_t>(it->second.size());
    totalStored += stored;
    if (method != 0 && it->first == "big text.log") {
      EXPECT_LT(stored, static_cast<int64_t>(it->second.size()) / 2) << "text compresses";
    }
  }
  std::istringstream total(TotalLine(r.Out));
  int64_t shownLength = -1, shownStored = -1;
  total >> shownLength >> shownStored;
  EXPECT_EQ(shownLength, totalLength);
  EXPECT_EQ(shownStored, totalStored);
  EXPECT_NE(TotalLine(r.Out).find("4 files"), std::string::npos) << TotalLine(r.Out);

  for (const auto& [name, content] : files) {
    r = Run({"cat", storage_, name});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(r.Out == content) << name;
  }
  r = Run({"x", "-C", Path("out"), storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const auto& [name, content] : files) EXPECT_TRUE(ReadDisk(Path("out/" + name)) == content) << name;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("out")), {}),
            static_cast<std::ptrdiff_t>(files.size()))
      << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, ListTest,
                         ::testing::Combine(::testing::Range(0, 10), ::testing::Values(false, true)));

// Several volume parts, and foreign bytes in front of the first: the tool
// reads across the parts and info names them.
TEST_F(ToolTest, ReadsStoragesOfSeveralPartsAndWithForeignBytesInFront) {
  const auto files = SampleFiles(41);
  {
    SmallPartVolumes volumes(200000);
    platform::ScopedService<platform::IVolumes> use(platform::SetVolumes, volumes);
    MakeStorage(storage_, "", 0, files);
  }
  ASSERT_TRUE(std::filesystem::exists(storage_ + "1"));
  Outcome r = Run({"info", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const size_t parts =
      static_cast<size_t>(std::count_if(std::filesystem::directory_iterator(dir_), {}, [](auto& e) {
        return e.path().filename().string().rfind("store.vv", 0) == 0;
      }));
  EXPECT_NE(r.Out.find("volume parts: " + std::to_string(parts) + ", part size 200000 bytes"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("  part 1: "), std::string::npos) << r.Out;
  r = Run({"x", "-C", Path("out"), storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  for (const auto& [name, content] : files) EXPECT_TRUE(ReadDisk(Path("out/" + name)) == content) << name;

  // A single-part storage with 1000 foreign bytes in front.
  const std::string prefixed = Path("prefixed.vv");
  MakeStorage(prefixed, "pw", 2, files);
  WriteDisk(prefixed, RandomBytes(1000, 5) + ReadDisk(prefixed));
  r = Run({"-p", "pw", "info", prefixed});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("1000 bytes in front of the first"), std::string::npos) << r.Out;
  for (const auto& [name, content] : files) {
    r = Run({"cat", "-p", "pw", prefixed, name});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(r.Out == content) << name;
  }
}

// Storages written by the storage actions through the real plug-in.
TEST_F(ToolTest, ReadsWhatTheStorageActionsWrote) {
  auto vvhost = [](const std::vector<std::string>& args) {
    return platform::test::RunProgram(VV_HOST, args).Status;
  };
  const auto files = SampleFiles(77);
  for (const auto& [name, content] : files) WriteDisk(Path(name), content);
  for (const std::string password : {"", "action pw"}) {
    std::filesystem::remove(storage_);
    ASSERT_EQ(vvhost({"exec", "vqCreateStream", storage_, password, "1"}), 0);
    for (const auto& f : files)
      ASSERT_EQ(vvhost({"exec", "vqPutFile", storage_, Path(f.first), password, "1"}), 0);
    ASSERT_EQ(vvhost({"exec", "vqDeleteFile", storage_, "random.bin", password, "1"}), 0);
    Env["VVSTORE_PASSWORD"] = password;

    // The tool lists in the order of the list action.
    const std::string actionList =
        platform::test::RunProgram(VV_HOST, {"exec", "veVazevidGetFileList", storage_, password, "1"}).Output;
    Outcome r = Run({"ls", storage_});
    ASSERT_EQ(r.Status, 0) << r.Err;
    std::string expected;
    for (std::istringstream in(r.Out); std::getline(in, r.Err);) expected += r.Err + "\\r\\n";
    EXPECT_NE(actionList.find("[veVazevidListDir]=" + expected + "\n"), std::string::npos) << actionList;
    EXPECT_EQ(r.Out.find("random.bin"), std::string::npos);

    r = Run({"ls", "-l", storage_});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const LongRow& row : ParseLong(r.Out)) {
      const auto it =
          std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == row.Name; });
      ASSERT_NE(it, files.end());
      EXPECT_EQ(row.Length, std::to_string(it->second.size()));
      EXPECT_EQ(row.Method, "deflate");
    }
    r = Run({"info", storage_});
    EXPECT_NE(r.Out.find("items: 3 files (0 with their own password), 0 folders, 1 deleted slots"),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find(password.empty() ? "encrypted: no" : "encrypted: yes"), std::string::npos);
    r = Run({"x", "-C", Path("out"), storage_});
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const auto& [name, content] : files) {
      if (name != "random.bin") {
        EXPECT_TRUE(ReadDisk(Path("out/" + name)) == content) << name;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(Path("out/random.bin")));
    std::filesystem::remove_all(Path("out"));
  }
}

// Folders: ls of a folder lists what it holds; x keeps stored folders as
// folders and selects by path or mask, a folder bringing its contents.
TEST_F(ToolTest, FoldersAndSelections) {
  {
    TSingleFileSystem fs(storage_, kModeCreate, "", "", "", 2);
    for (const char* folder : {"docs", "docs\\old"}) {
      const int32_t n = fs.Directory().CreateItem(folder, "", "", "");
      ASSERT_GE(n, 0);
      TDIRItem item = fs.Directory().ReadItem(n);
      item.Attributes = 0x10;
      fs.Directory().WriteItem(n, item);
    }
    Put(fs, "top.txt", "top", 0);
    Put(fs, "docs\\a.txt", "doc a", 0);
    Put(fs, "docs\\b.bin", "doc b", 0);
    Put(fs, "docs\\old\\c.txt", "old c", 0);
  }
  Outcome r = Run({"ls", storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("[DIR]docs\n"), std::string::npos) << r.Out;
  r = Run({"ls", storage_, "docs"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("a.txt\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("[DIR]old\n"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("top.txt"), std::string::npos) << r.Out;
  r = Run({"ls", storage_, "docs/*.TXT"});
  EXPECT_EQ(r.Out, "a.txt\n");
  r = Run({"ls", "-l", storage_, "docs\\old"});
  ASSERT_EQ(ParseLong(r.Out).size(), 1u) << r.Out;
  EXPECT_EQ(ParseLong(r.Out)[0].Length, "5");
  r = Run({"ls", storage_, "nothing-here"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("no stored file \"nothing-here\""), std::string::npos) << r.Err;

  r = Run({"x", "-C", Path("all"), storage_});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadDisk(Path("all/docs/old/c.txt")), "old c");
  EXPECT_EQ(ReadDisk(Path("all/top.txt")), "top");

  r = Run({"x", "-C", Path("some/deeper"), storage_, "docs/old", "*.bin"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadDisk(Path("some/deeper/docs/old/c.txt")), "old c");
  EXPECT_EQ(ReadDisk(Path("some/deeper/docs/b.bin")), "doc b");
  EXPECT_FALSE(std::filesystem::exists(Path("some/deeper/docs/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("some/deeper/top.txt")));

  r = Run({"x", "-C", Path("none"), storage_, "docs/zzz*", "top.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("no stored file matches \"docs/zzz*\""), std::string::npos) << r.Err;
  EXPECT_EQ(ReadDisk(Path("none/top.txt")), "top") << "the other names are still extracted";

  // An existing target is replaced whole.
  WriteDisk(Path("all/top.txt"), std::string(5000, 'x'));
  r = Run({"x", "-C", Path("all"), storage_, "top.txt"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(ReadDisk(Path("all/top.txt")), "top");
}

// Stored names that would leave the folder, or cannot be names on disk, are
// refused; everything else is extracted, and nothing lands outside.
TEST_F(ToolTest, ExtractionRefusesNamesThatWouldLeaveTheFolder) {
  const std::vector<std::string> unsafe = {"..", ".", "a/b", "..\\evil", "c:evil", "bell\x07", ""};
  {
    TSingleFileSystem fs(storage_, kModeCreate, "", "", "", 0);
    Put(fs, "good.txt", "good", 0);
    for (const std::string& name : unsafe) {
      TDIRItem item;
      ClearItem(item);
      item.FirstMapPageNo = -1;
      item.ParentID = -1;
      SetItemName(name, item);
      ASSERT_TRUE(fs.Directory().AddItem(item));
    }
  }
  const std::string out = Path("inner/out");
  Outcome r = Run({"x", "-C", out, storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadDisk(out + "/good.txt"), "good");
  size_t refusals = 0;
  for (size_t at = r.Err.find("refusing to extract"); at != std::string::npos;
       at = r.Err.find("refusing to extract", at + 1)) {
    ++refusals;
  }
  EXPECT_EQ(refusals, unsafe.size()) << r.Err;
  // Nothing but the good file was written anywhere in the test's folder.
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
    if (e.is_regular_file() && e.path().filename().string().rfind("store.vv", 0) != 0)
      written.push_back(std::filesystem::relative(e.path(), dir_).generic_string());
  }
  EXPECT_EQ(written, std::vector<std::string>{"inner/out/good.txt"});
}

// Passwords: -p, VVSTORE_PASSWORD, the prompt at a terminal; a wrong one is
// said to be wrong; none at all without a terminal is a clear failure.
TEST_F(ToolTest, PasswordsFromEveryPlaceAndWrongOnesRefused) {
  MakeStorage(storage_, "right", 2, {{"a.txt", "alpha"}});
  Outcome r = Run({"cat", storage_, "a.txt", "-p", "right"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "alpha");

  r = Run({"cat", storage_, "a.txt", "-p", "wrong"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "vvstore: " + storage_ + ": wrong password\n");

  r = Run({"ls", storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("the storage is protected by a password"), std::string::npos) << r.Err;
  EXPECT_EQ(terminal_.Prompts.size(), 1u) << "asked, but standard input is no terminal";

  Env["VVSTORE_PASSWORD"] = "right";
  r = Run({"ls", storage_});
  EXPECT_EQ(r.Out, "a.txt\n");
  r = Run({"ls", "-p", "wrong", storage_});
  EXPECT_EQ(r.Status, 1) << "-p wins over the environment";
  Env.clear();

  terminal_.InputIsTerminal = true;
  terminal_.Answers = {"right"};
  terminal_.Prompts.clear();
  r = Run({"ls", storage_});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, "a.txt\n");
  EXPECT_EQ(terminal_.Prompts, std::vector<std::string>{"Password for " + storage_ + ": "});

  // An unprotected storage asks nothing and takes any password.
  MakeStorage(Path("open.vv"), "", 2, {{"b.txt", "beta"}});
  terminal_.Prompts.clear();
  r = Run({"cat", Path("open.vv"), "b.txt"});
  EXPECT_EQ(r.Out, "beta");
  EXPECT_TRUE(terminal_.Prompts.empty());
  EXPECT_EQ(Run({"cat", "-p", "whatever", Path("open.vv"), "b.txt"}).Out, "beta");
}

// Stored files with a password of their own: shown as such, unreadable
// without it, read with --file-password or at the prompt.
TEST_F(ToolTest, StoredFilesWithTheirOwnPassword) {
  MakeStorage(storage_, "", 2, {{"open.txt", "open"}, {"locked.txt", TextBytes(5000, 1)}},
              {{"locked.txt", "lockpw"}});
  Outcome r = Run({"ls", "-l", storage_});
  EXPECT_EQ(r.Status, 0) << r.Err;
  std::vector<LongRow> rows = ParseLong(r.Out);
  ASSERT_EQ(rows.size(), 2u);
  const LongRow& locked = rows[0].Name == "locked.txt" ? rows[0] : rows[1];
  EXPECT_EQ(locked.Pw, "yes");
  EXPECT_EQ(locked.Length, "?");
  EXPECT_EQ(locked.Method, "?");
  EXPECT_NE(TotalLine(r.Out).find("1 not readable without a password"), std::string::npos);

  r = Run({"ls", "-l", "--file-password", "lockpw", storage_});
  rows = ParseLong(r.Out);
  const LongRow& opened = rows[0].Name == "locked.txt" ? rows[0] : rows[1];
  EXPECT_EQ(opened.Length, "5000");
  EXPECT_EQ(opened.Method, "deflate");

  r = Run({"cat", storage_, "locked.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("wrong or missing password for the stored file \"locked.txt\""), std::string::npos);
  r = Run({"cat", "--file-password", "nope", storage_, "locked.txt"});
  EXPECT_EQ(r.Status, 1);
  r = Run({"cat", "--file-password", "lockpw", storage_, "locked.txt"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(r.Out == TextBytes(5000, 1));

  terminal_.InputIsTerminal = true;
  terminal_.Answers = {"bad", "lockpw"};
  terminal_.Prompts.clear();
  r = Run({"x", "-C", Path("out"), storage_});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(ReadDisk(Path("out/locked.txt")) == TextBytes(5000, 1));
  EXPECT_EQ(terminal_.Prompts.size(), 2u);
}

// add and rm: many files in one run, every method, replacing; failures name
// the file and leave the others done.
TEST_F(ToolTest, AddAndRemoveManyFiles) {
  MakeStorage(storage_, "pw", 2, {{"keep.txt", "keep"}});
  Env["VVSTORE_PASSWORD"] = "pw";
  std::vector<std::string> paths;
  for (int m = 0; m <= 9; ++m) {
    const std::string name = "file" + std::to_string(m) + ".dat";
    WriteDisk(Path(name), TextBytes(30000 + 1000 * m, m));
    const Outcome r = Run({"add", "-m", vvstore::MethodName(static_cast<uint8_t>(m)), storage_, Path(name)});
    ASSERT_EQ(r.Status, 0) << r.Err;
    paths.push_back(Path(name));
  }
  Outcome r = Run({"ls", "-l", storage_});
  for (const LongRow& row : ParseLong(r.Out)) {
    if (row.Name == "keep.txt") continue;
    const int m = row.Name[4] - '0';
    EXPECT_EQ(row.Method, vvstore::MethodName(static_cast<uint8_t>(m))) << row.Name;
    EXPECT_EQ(row.Length, std::to_string(30000 + 1000 * m));
  }
  for (int m = 0; m <= 9; ++m) {
    EXPECT_TRUE(Stored(storage_, "pw", "file" + std::to_string(m) + ".dat") ==
                TextBytes(30000 + 1000 * m, m));
  }

  // Replacing, a missing disk file among good ones, and the default method.
  WriteDisk(Path("file3.dat"), "short now");
  r = Run({"add", storage_, Path("file3.dat"), Path("missing.dat"), Path("file4.dat")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("missing.dat"), std::string::npos) << r.Err;
  EXPECT_EQ(Stored(storage_, "pw", "file3.dat"), "short now");
  r = Run({"ls", "-l", storage_, "file3.dat"});
  EXPECT_EQ(ParseLong(r.Out).at(0).Method, "deflate");

  r = Run({"rm", storage_, "file1.dat", "nope.dat", "file2.dat"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("no stored file \"nope.dat\""), std::string::npos) << r.Err;
  r = Run({"ls", storage_});
  EXPECT_EQ(r.Out.find("file1.dat"), std::string::npos);
  EXPECT_EQ(r.Out.find("file2.dat"), std::string::npos);
  EXPECT_NE(r.Out.find("file9.dat"), std::string::npos);
  r = Run({"info", storage_});
  EXPECT_NE(r.Out.find("items: 9 files (0 with their own password), 0 folders, 2 deleted slots"),
            std::string::npos)
      << r.Out;

  // Bytes that would read back as a compressed file cannot be stored plain.
  WriteDisk(Path("fake.bin"), "ZKCS" + std::string(200, 'z'));
  r = Run({"add", "-m", "stored", storage_, Path("fake.bin")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("cannot be stored uncompressed"), std::string::npos) << r.Err;
  r = Run({"add", "-m", "bzip2", storage_, Path("fake.bin")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Stored(storage_, "pw", "fake.bin"), "ZKCS" + std::string(200, 'z'));
}

// add and rm change the storage file by file: a write that fails part-way
// through one file undoes that file's step only (the run goes on with the
// next file), so every file is stored whole or not at all, every deletion
// happened or not, nothing else changes and the check stays clean.
TEST_F(ToolTest, EachFileOfAddAndRemoveIsItsOwnStep) {
  MakeStorage(storage_, "", 2, {{"keep.txt", TextBytes(4000, 7)}, {"old.txt", TextBytes(9000, 8)}});
  const Bytes first = TextBytes(20000, 1), second = TextBytes(60000, 2);
  WriteDisk(Path("first.txt"), first);
  WriteDisk(Path("second.txt"), second);
  const Bytes start = ReadDisk(storage_);
  struct Command {
    std::vector<std::string> Args;
    std::vector<std::pair<std::string, Bytes>> Steps;  // in order; empty content: deleted
  };
  const std::vector<Command> commands = {
      {{"add", storage_, Path("first.txt"), Path("second.txt")},
       {{"first.txt", first}, {"second.txt", second}}},
      {{"rm", storage_, "old.txt", "keep.txt"}, {{"old.txt", ""}, {"keep.txt", ""}}},
  };
  for (const Command& c : commands) {
    SCOPED_TRACE(c.Args[0]);
    int64_t failures = 0;
    for (int64_t n = 1;; ++n) {
      WriteDisk(storage_, start);
      std::filesystem::remove(storage_ + "-journal");
      platform::FaultFileSystem faults(platform::Files());
      Outcome r;
      {
        platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
        faults.FailNth(platform::FaultOp::Write, n);
        r = Run(c.Args);
      }
      if (faults.Injected() == 0) {
        EXPECT_EQ(r.Status, 0) << r.Err;
        break;
      }
      ++failures;
      SCOPED_TRACE("write " + std::to_string(n) + " failed");
      EXPECT_EQ(r.Status, 1);
      const TIntegrityReport report = TSingleFileSystem::CheckIntegrity(storage_, "");
      EXPECT_TRUE(report.Clean()) << (report.Problems.empty() ? "leaks" : report.Problems[0]);
      TSingleFileSystem fs(storage_, 0, "", "", "", 0);
      for (const auto& [name, content] : c.Steps) {
        const bool present = fs.Directory().FindPath("\\" + name) >= 0;
        if (content.empty()) continue;  // a deletion either happened or not
        if (present) {
          EXPECT_TRUE(Stored(storage_, "", name) == content) << name;
        }
      }
      if (c.Args[0] == "rm") continue;
      EXPECT_TRUE(Stored(storage_, "", "old.txt") == TextBytes(9000, 8));
    }
    EXPECT_GT(failures, 3);
  }
}

TEST_F(ToolTest, UsageErrorsAndHelp) {
  MakeStorage(storage_, "", 2, {{"a.txt", "alpha"}});
  const std::vector<std::vector<std::string>> mistakes = {
      {},
      {"frobnicate"},
      {"ls"},
      {"ls", "-z", storage_},
      {"cat", storage_},
      {"add", storage_},
      {"add", "-m", "zip", storage_, "x"},
      {"rm", storage_},
      {"passwd", "--remove", "--new-password", "x", storage_},
      {"info", storage_, "extra"},
  };
  for (const auto& args : mistakes) {
    const Outcome r = Run(args);
    EXPECT_EQ(r.Status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err.rfind("vvstore: ", 0), 0u) << r.Err;
  }
  for (const char* command :
       {"ls", "cat", "x", "add", "rm", "info", "passwd", "compact", "check", "repair"}) {
    const Outcome r = Run({command, "--help"});
    EXPECT_EQ(r.Status, 0) << command;
    EXPECT_NE(r.Out.find(std::string("Usage: vvstore ") + command), std::string::npos) << r.Out;
  }
  const Outcome r = Run({"--help"});
  EXPECT_EQ(r.Status, 0);
  for (const char* command : {"ls", "cat", "x", "add", "rm", "info", "passwd", "compact", "check", "repair"})
    EXPECT_NE(r.Out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

// Damage: every command fails with a message naming the storage, never a
// crash; files that can be read still are.
TEST_F(ToolTest, DamagedStoragesFailCleanly) {
  const auto files = SampleFiles(9);
  MakeStorage(storage_, "", 0, files);
  const Bytes good = ReadDisk(storage_);

  Bytes header = good;
  header[280 + 20] ^= 0x40;  // inside the container header: its checksum fails
  WriteDisk(storage_, header);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"ls", storage_},
                                             {"info", storage_},
                                             {"cat", storage_, "notes.txt"},
                                             {"x", "-C", Path("out"), storage_},
                                             {"rm", storage_, "notes.txt"}}) {
    const Outcome r = Run(args);
    EXPECT_EQ(r.Status, 1) << args[0];
    EXPECT_EQ(r.Err.rfind("vvstore: " + storage_ + ": cannot open the storage: ", 0), 0u) << r.Err;
  }

  // One data page of notes.txt damaged: that file fails, the others are read.
  Bytes page = good;
  {
    WriteDisk(storage_, good);
    TSingleFileSystem fs(storage_, 0, "", "", "", 0);
    TDIRItem item = fs.Directory().ReadItem(fs.Directory().FindPath("notes.txt"));
    TUserFilePageMapManager::PageList maps, data;
    fs.PageMaps().GetMaps(item, maps, data);
    page[280 + static_cast<size_t>((*data)[3]) * 4096 + 100] ^= 1;
  }
  WriteDisk(storage_, page);
  Outcome r = Run({"cat", storage_, "notes.txt"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("\"notes.txt\": cannot read"), std::string::npos) << r.Err;
  r = Run({"x", "-C", Path("out"), storage_});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("\"notes.txt\": cannot extract"), std::string::npos) << r.Err;
  EXPECT_FALSE(std::filesystem::exists(Path("out/notes.txt")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path("out")), {}), 3)
      << "no temporary file left";
  EXPECT_TRUE(ReadDisk(Path("out/random.bin")) == files[1].second);

  r = Run({"ls", storage_, "*.zzz"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "");
  r = Run({"ls", Path("no-such.vv")});
  EXPECT_EQ(r.Err, "vvstore: " + Path("no-such.vv") + ": no such storage file\n");
  r = Run({"ls", dir_.string()});
  EXPECT_EQ(r.Status, 1);
  WriteDisk(Path("junk.vv"), RandomBytes(10000, 2));
  r = Run({"info", Path("junk.vv")});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("cannot open the storage"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace tool_test
