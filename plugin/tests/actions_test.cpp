// The eight storage actions through nbExecAction, with a fake host that
// records every variable the plug-in sets and real container files in a
// temporary folder. Stored bytes are checked through the container itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "StorageCheck.h"
#include "TestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "platform/Clock.h"
#include "platform/FaultFileSystem.h"
#include "platform/Files.h"
#include "platform/HostMemory.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"
#include "plugin/TextLines.h"
#include "plugin/veVazevidApi.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Text lines and integer parameters.

TEST(TextLines, SplitsAtEveryKindOfBreakAndStopsAtAZeroByte) {
  using Lines = std::vector<std::string>;
  // Each pair is an input text and the lines expected from it. A final break adds no empty line,
  // but every break before it does. A zero byte ends the text. For example, "\r\n\r\n" gives two
  // empty lines, and "\0abc" gives none.
  const std::pair<std::string, Lines> cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo\rthree", {"one", "two", "three"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two breaks
      {"a\r\r\nb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\n\n\n", {"", "", ""}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {std::string("\0abc", 4), {}},
      {" lead and trail \t", {" lead and trail \t"}},
  };
  for (const auto& [text, lines] : cases)
    EXPECT_EQ(SplitTextLines(text), lines) << testing::PrintToString(text);
}

// The finder gives line n of SplitTextLines for any text cut into any
// pieces: breaks split across pieces (CR | LF), zero bytes, lines past the
// end.
TEST(TextLines, FinderAgreesWithSplitForEveryLineAndEveryCut) {
  // The fixed seed makes each run produce the same texts and cuts, so a failure can be replayed.
  std::mt19937 rng(31);
  // CR and LF appear twice each so that breaks, and CR LF pairs, come up often. The zero byte sits
  // last, at index 7.
  const char alphabet[] = {'a', 'b', '\r', '\n', '\r', '\n', ' ', '\0'};
  for (int trial = 0; trial < 400; ++trial) {
    std::string text(rng() % 60, ' ');
    // With modulus 8 the zero byte can be drawn; with 7 it cannot. So only every fourth text,
    // where trial % 4 == 0, may hold one.
    for (char& c : text) c = alphabet[rng() % (trial % 4 == 0 ? 8 : 7)];  // a zero byte in every fourth text
    const std::vector<std::string> lines = SplitTextLines(text);
    // n runs to lines.size() + 1, so every text also asks for the first two line numbers past its
    // end, and both must be reported as not found.
    for (int64_t n = 0; n <= static_cast<int64_t>(lines.size()) + 1; ++n) {
      TTextLineFinder finder(n);
      size_t at = 0;
      // Feeding stops as soon as the finder is Done, as a reader would stop. Finish must then
      // answer from the pieces already fed, without the rest of the text.
      while (at < text.size() && !finder.Done()) {
        // Pieces are 1 to 5 bytes, capped at what remains. One-byte pieces put a CR and its LF in
        // separate Feed calls.
        const size_t piece = std::min(text.size() - at, static_cast<size_t>(1 + rng() % 5));
        finder.Feed(text.data() + at, piece);
        at += piece;
      }
      const bool found = finder.Finish();
      // A line is found exactly when n is below the line count. For "a\r\n", SplitTextLines gives
      // one line, so n = 0 is found and n = 1 and n = 2 are not.
      ASSERT_EQ(found, n < static_cast<int64_t>(lines.size()))
          << testing::PrintToString(text) << " line " << n;
      if (found) {
        ASSERT_EQ(finder.Line(), lines[static_cast<size_t>(n)]) << testing::PrintToString(text);
      }
    }
  }
}

TEST(TextLines, FinderStopsAtTheEndOfItsLine) {
  TTextLineFinder finder(1);
  finder.Feed("zero\r", 5);
  EXPECT_FALSE(finder.Done());
  finder.Feed("\none\r", 5);
  EXPECT_TRUE(finder.Done()) << "line 1 ends at its CR; whether an LF follows does not matter";
  // Feeding more after Done is allowed and does not change the line already found.
  finder.Feed("more text", 9);
  EXPECT_TRUE(finder.Finish());
  EXPECT_EQ(finder.Line(), "one");
}

TEST(TextLines, JoinPutsCrLfAfterEveryLine) {
  // An empty list joins to nothing, while a single empty line still gets its CR LF.
  EXPECT_EQ(JoinTextLines({}), "");
  EXPECT_EQ(JoinTextLines({""}), "\r\n");
  EXPECT_EQ(JoinTextLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  // A split followed by a join turns every kind of break into CR LF and adds one after the last
  // line, even when the text had no final break.
  EXPECT_EQ(JoinTextLines(SplitTextLines("x\ny\rz")), "x\r\ny\r\nz\r\n");
}

TEST(TextLines, ParseIntegerReadsDecimalAndHexWithinThirtyTwoBits) {
  // The cases fix the grammar. Leading spaces are allowed, but trailing spaces and tabs are not. A
  // sign may stand before a "$", "0x" or "x" hex prefix. Values must fit in int32, so "$80000000"
  // is refused rather than wrapped to a negative number. A prefix or sign with no digits is
  // refused.
  const std::pair<std::string, std::optional<int32_t>> cases[] = {
      {"0", 0},
      {"1", 1},
      {"-5", -5},
      {"+7", 7},
      {"   12", 12},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"$1F", 31},
      {"$ff", 255},
      {"0x1F", 31},
      {"0X1f", 31},
      {"x10", 16},
      {"-$10", -16},
      {"$7FFFFFFF", 2147483647},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"x", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"1 ", std::nullopt},
      {"1x", std::nullopt},
      {"1.0", std::nullopt},
      {"\t1", std::nullopt},
      {"- 1", std::nullopt},
      {"$G", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"$80000000", std::nullopt},
      {"$FFFFFFFF", std::nullopt},
  };
  // The text is quoted in the message so that leading and trailing spaces show.
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInteger(text), value) << '"' << text << '"';
}

// ---------------------------------------------------------------------------
// The fake host: variables the script has, and every SetVar call in order.

std::map<std::string, std::string> hostVars;
// Each SetVar call is kept in order, including repeated sets of one name, which hostVars alone
// would hide. The tests compare this list to check the exact sequence of clears and codes an
// action sets.
std::vector<std::pair<std::string, std::string>> setCalls;
std::string throwOnSetValue;  // SetVar throws std::bad_alloc when asked to set this value
// Makes FakeGetVar throw, standing in for a host that fails while handing a variable to the
// plug-in.
bool getVarThrows = false;

// A null value is recorded as empty. The throw comes before anything is recorded, so a call that
// throws leaves no trace in setCalls or hostVars.
void VV_CALL FakeSetVar(const char* name, const char* value) {
  const std::string text = value != nullptr ? value : "";
  if (!throwOnSetValue.empty() && text == throwOnSetValue) throw std::bad_alloc();
  setCalls.emplace_back(name, text);
  hostVars[name] = text;
}

// An unknown name leaves the slot untouched. A known name is copied, with its terminating zero,
// into a block from platform::HostMemory, as the host would hand it over.
void VV_CALL FakeGetVar(const char* name, char** slot) {
  if (getVarThrows) throw std::bad_alloc();
  const auto it = hostVars.find(name);
  if (it == hostVars.end()) return;
  // The block comes from the installed host allocator rather than from new, so it is released
  // through the same allocator.
  char* block = static_cast<char*>(platform::HostMemory().Alloc(it->second.size() + 1));
  std::memcpy(block, it->second.c_str(), it->second.size() + 1);
  *slot = block;
}

using Calls = std::vector<std::pair<std::string, std::string>>;

// Pseudo-random bytes of every value, zero included, taken from the low byte of each mt19937
// output. The same seed always gives the same bytes, so a test can write identical content twice.
std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Text that compresses well.
std::string Prose(size_t n) {
  // Numbered lines are appended until the text holds at least n bytes. The repeated wording gives
  // the compressor plenty to work with.
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + " of a compressible text\r\n";
  s.resize(n);
  return s;
}

// The entries of a listing, sorted.
std::vector<std::string> SortedEntries(const std::string& listing) {
  // The entries are sorted because the listing follows the container's search order, not the order
  // in which files were put.
  std::vector<std::string> entries = SplitTextLines(listing);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Each test gets real storage files in its own temporary folder, and the fake host functions,
// registered through nbRegisterPlugIn, record what the actions do.
class Actions : public vvtest::PlugInFixture {
 protected:
  // The base SetUp runs first, so the host slots are saved before they are registered again below.
  void SetUp() override {
    PlugInFixture::SetUp();
    // The fake host's state lives in globals that outlive a test, so it is reset here before each
    // one.
    hostVars.clear();
    setCalls.clear();
    throwOnSetValue.clear();
    getVarThrows = false;
    // The fakes must be registered before any Exec, since every action sets [veVazevidError]
    // through the host.
    nbRegisterPlugIn(nullptr, nullptr, FakeGetVar, FakeSetVar);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name make the folder unique, so concurrent test processes and
    // different tests never share storage files.
    dir_ = fs::temp_directory_path() /
           ("vv_actions_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
    // The folder is cleared first in case an interrupted run left one with the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Most tests use this one storage; several point store_ elsewhere to work on more than one.
    store_ = Path("store.vvs");
  }
  // The folder is removed before the base TearDown restores the host slots and the action table.
  void TearDown() override {
    fs::remove_all(dir_);
    PlugInFixture::TearDown();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs action `id` with `params`; setCalls then holds only this call's SetVar calls.
  bool Exec(int id, const std::vector<std::string>& params) {
    // Clearing here limits setCalls to this one action, which the exact Calls comparisons depend
    // on.
    setCalls.clear();
    // The pointers refer into params, which stays alive until nbExecAction returns.
    std::vector<const char*> ptrs;
    for (const std::string& p : params) ptrs.push_back(p.c_str());
    return nbExecAction(id, ptrs.data()) != 0;
  }
  bool Put(const std::string& disk, const std::string& pwd = "", const std::string& flag = "0") {
    // Put takes the storage path, the disk path, the password and the flag.
    return Exec(1, {store_, disk, pwd, flag});
  }
  bool Extract(const std::string& name, const std::string& folder, const std::string& pwd = "") {
    // Extract takes the stored name before the password, and the destination folder after it.
    return Exec(2, {store_, name, pwd, folder, "0"});
  }
  bool Line(const std::string& name, const std::string& number, const std::string& pwd = "") {
    // Line is the one action whose password comes before the stored name. The number is passed as
    // text and parsed by the plug-in.
    return Exec(3, {store_, pwd, name, number, "0"});
  }
  bool Create(const std::string& pwd = "", const std::string& flag = "1") {
    // The create flag defaults to "1", which the compression tests show is the only value that
    // turns compression on.
    return Exec(4, {store_, pwd, flag});
  }
  bool List(const std::string& pwd = "") { return Exec(5, {store_, pwd, "0"}); }
  bool LoadVar(const std::string& name, const std::string& pwd = "") {
    return Exec(6, {store_, name, pwd, "0"});
  }
  bool SaveVar(const std::string& name, const std::string& text, const std::string& pwd = "") {
    // The text goes into the host variable that action 7 reads through FakeGetVar before the
    // action runs.
    hostVars["[veVazevidVar]"] = text;
    return Exec(7, {store_, name, pwd, "0"});
  }
  bool Delete(const std::string& name, const std::string& pwd = "") {
    return Exec(8, {store_, name, pwd, "0"});
  }

  // "<unset>" tells a variable the plug-in never set apart from one it set to empty.
  std::string Var(const std::string& name) const {
    const auto it = hostVars.find(name);
    return it == hostVars.end() ? "<unset>" : it->second;
  }
  // The code the last action left in [veVazevidError], or an empty string if it only cleared it.
  std::string Error() const { return Var("[veVazevidError]"); }

  std::string WriteDisk(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string ReadDisk(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The stored file's bytes as the container holds them (block-stream
  // header and compressed blocks for a compressed file).
  std::string StoredBytes(const std::string& name, const std::string& pwd = "") const {
    // A fresh container per call reads what is on disk now, so nothing is cached across the
    // actions under test.
    TSingleFileSystem c(store_, 0, pwd, "", "", 0);
    TSFSUserFileStream s(&c, name, 0, "", "", "");
    return ReadAll(s);
  }
  // The stored file's logical content.
  std::string StoredContent(const std::string& name, const std::string& pwd = "") const {
    TSingleFileSystem c(store_, 0, pwd, "", "", 0);
    TSFSFileStream s(&c, name, 0, "", "", "", 0);
    return ReadAll(s);
  }
  bool IsStored(const std::string& name, const std::string& pwd = "") const {
    TSingleFileSystem c(store_, 0, pwd, "", "", 0);
    return c.FileExists(name);
  }
  // The size comes from GetSize and the position is reset to 0 before reading. An empty stored
  // file gives an empty string.
  static std::string ReadAll(TStream& s) {
    std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
    s.SetPosition(0);
    s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }

  fs::path dir_;
  std::string store_;
};

// ---------------------------------------------------------------------------
// The storage-exists test, and what every action leaves alone when it fails.

TEST_F(Actions, EveryActionButCreateReportsAMissingStorageAndTouchesNothingElse) {
  // Each case holds an action id, its parameters with the missing storage path, and the exact
  // SetVar calls expected.
  struct Case {
    int id;
    std::vector<std::string> params;
    Calls calls;
  };
  const std::string missing = Path("no-such.vvs");
  const std::string disk = WriteDisk("a.txt", "data");
  // Each failing action first clears [veVazevidError] and then sets vqST-001.
  const Calls plain = {{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-001"}};
  // Action 4 is left out because creating a missing storage is its job.
  const Case cases[] = {
      {1, {missing, disk, "", "1"}, plain},
      {2, {missing, "a.txt", "", dir_.string(), "1"}, plain},
      {3, {missing, "", "a.txt", "0", "1"}, plain},
      {5, {missing, "", "1"}, plain},
      {6,
       {missing, "a.txt", "", "1"},
       {{"[veVazevidError]", ""}, {"[veVazevidVar]", ""}, {"[veVazevidError]", "vqST-001"}}},
      {7, {missing, "a.txt", "", "1"}, plain},
      {8, {missing, "a.txt", "", "1"}, plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The other variables start as "keep". The exact setCalls comparison shows that no failing
    // action touches them.
    hostVars = {{"[veVazevidListDir]", "keep"},
                {"[vqLineFromStorageTXT]", "keep"},
                {"[veVazevidVar]", "keep"},
                {"[LastError]", "keep"}};
    EXPECT_FALSE(Exec(c.id, c.params));
    EXPECT_EQ(setCalls, c.calls);
    // The missing path must still be absent afterwards, so none of these actions makes a storage
    // as a side effect.
    EXPECT_FALSE(fs::exists(missing)) << "no storage may be created";
  }
  // A folder is not a storage file either.
  EXPECT_FALSE(Exec(5, {dir_.string(), "", "0"}));
  EXPECT_EQ(Error(), "vqST-001");
}

TEST_F(Actions, CreateRefusesAnExistingFileAndLeavesItsBytes) {
  // The bytes are random, so any write by Create would almost surely show in the comparison below.
  const std::string before = Pattern(5000, 1);
  WriteDisk("store.vvs", before);
  EXPECT_FALSE(Create("", "1"));
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-010"}}));
  EXPECT_EQ(ReadDisk(store_), before);
}

TEST_F(Actions, CreateMakesAStorageProtectedOnlyByANonEmptyPassword) {
  struct Case {
    std::string password;
    bool ok;
    std::string code;
  };
  // Passwords of up to 32 bytes are accepted. From 33 bytes on, Create fails with vqST-011.
  const Case cases[] = {
      {"", true, "vqST-000"},
      {"p", true, "vqST-000"},
      {std::string(32, 'k'), true, "vqST-000"},
      {std::string(33, 'k'), false, "vqST-011"},
      {std::string(40, 'k'), false, "vqST-011"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password.size());
    store_ = Path("create" + std::to_string(n++) + ".vvs");
    EXPECT_EQ(Create(c.password), c.ok);
    EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", c.code}}));
    // Refused passwords leave no storage to open, so the checks below are skipped for them.
    if (!c.ok) continue;
    TSingleFileSystem opened(store_, 0, c.password, "", "", 0);
    EXPECT_EQ(opened.IsEncrypted(), !c.password.empty());
    // The default flag "1" gives compression method 2 whether or not a password is set.
    EXPECT_EQ(opened.GetDefaultCompression(), 2);
  }
  // An unprotected storage opens with any password.
  store_ = Path("create0.vvs");
  const std::string disk = WriteDisk("a.txt", "abc");
  EXPECT_TRUE(Put(disk, "anything"));
  EXPECT_TRUE(List("something else"));
  EXPECT_EQ(Var("[veVazevidListDir]"), "a.txt\r\n");
  EXPECT_EQ(StoredContent("a.txt"), "abc");
}

TEST_F(Actions, CreateInAFolderThatDoesNotExistFails) {
  store_ = Path("no/such/folder/store.vvs");
  EXPECT_FALSE(Create());
  EXPECT_EQ(Error(), "vqST-011");
}

// ---------------------------------------------------------------------------
// Putting files.

TEST_F(Actions, TheCreateFlagDecidesCompressionAndThePutFlagIsIgnored) {
  struct Case {
    std::string createFlag, putFlag;
    bool compressed;
  };
  // Only a create flag of exactly "1" compresses; "yes" and "" give a raw storage. The put flag
  // changes nothing in any case.
  const Case cases[] = {{"1", "0", true},  {"1", "1", true},    {"0", "1", false},
                        {"0", "0", false}, {"yes", "1", false}, {"", "1", false}};
  const std::string content = Prose(20000);
  const std::string disk = WriteDisk("text.txt", content);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.createFlag + "/" + c.putFlag);
    store_ = Path("flag" + std::to_string(n++) + ".vvs");
    ASSERT_TRUE(Create("", c.createFlag));
    EXPECT_TRUE(Put(disk, "", c.putFlag));
    EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-000"}}));
    const std::string stored = StoredBytes("text.txt");
    if (c.compressed) {
      // A compressed file starts with a block-stream header of at least 128 bytes, which is the
      // header size the terabyte test below builds by hand.
      ASSERT_GE(stored.size(), 128u);
      EXPECT_EQ(stored.substr(0, 4), "ZKCS");
      EXPECT_EQ(stored[20], 2) << "method byte";
      // The prose compresses, so the stored bytes must be fewer than the content.
      EXPECT_LT(stored.size(), content.size());
    } else {
      EXPECT_EQ(stored, content);
    }
    // Whatever the stored form, reading through TSFSFileStream must give back the original
    // content.
    EXPECT_EQ(StoredContent("text.txt"), content);
  }
}

TEST_F(Actions, PutStoresUnderTheLastPathComponentAndReplacesContent) {
  ASSERT_TRUE(Create("", "1"));
  fs::create_directories(dir_ / "sub" / "deeper");
  // The content is 300000 random bytes, so a later shorter put that left part of it behind would
  // be easy to see.
  const std::string first = Pattern(300000, 2);
  WriteDisk("sub/deeper/a.txt", first);
  // Forward slashes, backslashes and mixed separators all leave only the name.
  const std::string paths[] = {
      Path("sub/deeper/a.txt"),
      dir_.string() + "\\sub\\deeper\\a.txt",
      dir_.string() + "/sub\\deeper/a.txt",
  };
  // All three paths end in a.txt, so each put replaces the same stored file. The listing below
  // must show a single entry.
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Put(path));
    EXPECT_EQ(Error(), "vqST-000");
  }
  EXPECT_TRUE(List());
  EXPECT_EQ(Var("[veVazevidListDir]"), "a.txt\r\n");
  EXPECT_EQ(StoredContent("a.txt"), first);
  // A shorter file replaces the whole content, in raw and compressed storages.
  const std::string second = "short";
  WriteDisk("sub/deeper/a.txt", second);
  EXPECT_TRUE(Put(paths[0]));
  EXPECT_EQ(StoredContent("a.txt"), second);

  store_ = Path("raw.vvs");
  ASSERT_TRUE(Create("", "0"));
  WriteDisk("sub/deeper/a.txt", first);
  EXPECT_TRUE(Put(paths[0]));
  WriteDisk("sub/deeper/a.txt", second);
  EXPECT_TRUE(Put(paths[0]));
  // In a raw storage the stored bytes are the content itself, so this shows the raw file was cut
  // to five bytes.
  EXPECT_EQ(StoredBytes("a.txt"), second);
}

TEST_F(Actions, PutOfAMissingDiskFileFails) {
  ASSERT_TRUE(Create());
  EXPECT_FALSE(Put(Path("absent.txt")));
  // A disk file that cannot be read gives vqST-002, after the usual clear of the error.
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-002"}}));
  // A disk path naming a folder has no file to read either.
  fs::create_directories(dir_ / "folder");
  EXPECT_FALSE(Put(Path("folder")));
  EXPECT_EQ(Error(), "vqST-002");
}

// ---------------------------------------------------------------------------
// Extracting files.

TEST_F(Actions, ExtractOfAnAbsentNameReportsInLastError) {
  ASSERT_TRUE(Create());
  // "old" in [LastError] shows that Extract overwrites it.
  hostVars["[LastError]"] = "old";
  EXPECT_FALSE(Extract("nothing.bin", dir_.string()));
  // Extract reports a missing stored name in [LastError] and leaves [veVazevidError] at the empty
  // value it just set.
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[LastError]", "vqST-003"}}));
  EXPECT_EQ(Error(), "");
}

TEST_F(Actions, ExtractRoundTripsBinaryContentByteForByte) {
  // Zero bytes, a compressible run and random data over several blocks.
  std::string content =
      Pattern(1 << 20, 3) + std::string(1 << 20, '\0') + Prose(1 << 20) + Pattern(777777, 4);
  const std::string disk = WriteDisk("blob.bin", content);
  fs::create_directories(dir_ / "out");
  struct Case {
    std::string flag, password;
  };
  // Every combination of compressed or raw with and without a password.
  const Case cases[] = {{"1", ""}, {"0", ""}, {"1", "secret"}, {"0", "secret"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.password);
    store_ = Path("round" + std::to_string(n++) + ".vvs");
    ASSERT_TRUE(Create(c.password, c.flag));
    ASSERT_TRUE(Put(disk, c.password));
    // A stale longer file at the target is replaced.
    WriteDisk("out/blob.bin", content + "tail");
    EXPECT_TRUE(Extract("blob.bin", Path("out"), c.password));
    EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-000"}}));
    const std::string back = ReadDisk(Path("out/blob.bin"));
    // The sizes are compared first so that a mismatch gives a short message. The == below avoids
    // printing megabytes on failure.
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
  }
}

TEST_F(Actions, ExtractTargetsAndNames) {
  ASSERT_TRUE(Create());
  const std::string disk = WriteDisk("a.txt", "alpha");
  ASSERT_TRUE(Put(disk));
  fs::create_directories(dir_ / "x");
  struct Case {
    std::string name, folder, target;
  };
  // A trailing "/" or "\" on the folder is accepted. A stored-name lookup ignores case, but the
  // disk file takes the name as given. Folder parts before the last "\" or "/", and a "c:" prefix,
  // are dropped from the name.
  const Case cases[] = {
      {"a.txt", Path("x"), Path("x/a.txt")},
      {"a.txt", Path("x") + "/", Path("x/a.txt")},
      {"a.txt", Path("x") + "\\", Path("x/a.txt")},
      {"A.TXT", Path("x"), Path("x/A.TXT")},               // names compare without case
      {"some\\folder/a.txt", Path("x"), Path("x/a.txt")},  // only the name part is looked up
      {"c:a.txt", Path("x"), Path("x/a.txt")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " -> " + c.folder);
    // The folder is emptied each time so that an earlier case's output cannot satisfy a later one.
    fs::remove_all(dir_ / "x");
    fs::create_directories(dir_ / "x");
    EXPECT_TRUE(Extract(c.name, c.folder));
    EXPECT_EQ(Error(), "vqST-000");
    EXPECT_EQ(ReadDisk(c.target), "alpha");
  }
  // A destination folder that does not exist.
  EXPECT_FALSE(Extract("a.txt", Path("missing")));
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[LastError]", "vqST-004"}}));
}

// ---------------------------------------------------------------------------
// Reading one line.

TEST_F(Actions, LineNumbersSelectALineOrFail) {
  ASSERT_TRUE(Create());
  ASSERT_TRUE(Put(WriteDisk("two.txt", "first line\r\nsecond line")));
  struct Case {
    std::string number;
    std::optional<std::string> line;
  };
  // Numbers go through ParseInteger. Negative values, down to INT32_MIN, select the first line.
  // Numbers past the last line, and "4294967296", which does not fit in 32 bits, fail with
  // vqST-004, as do texts that do not parse.
  const Case cases[] = {
      {"0", "first line"},          {"1", "second line"},          {"-5", "first line"},
      {"2", std::nullopt},          {"x", std::nullopt},           {"", std::nullopt},
      {" 1", "second line"},        {"$1", "second line"},         {"0x1", "second line"},
      {"1 ", std::nullopt},         {"-2147483648", "first line"}, {"2147483647", std::nullopt},
      {"4294967296", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE('"' + c.number + '"');
    // "keep" is reset each time so a failing case can show it left the line variable alone.
    hostVars["[vqLineFromStorageTXT]"] = "keep";
    EXPECT_EQ(Line("two.txt", c.number), c.line.has_value());
    if (c.line) {
      // On success the line is set between the clear of the error and vqST-000.
      EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""},
                                 {"[vqLineFromStorageTXT]", *c.line},
                                 {"[veVazevidError]", "vqST-000"}}));
    } else {
      EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-004"}}));
      EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "keep");
    }
  }
}

TEST_F(Actions, LinesSplitAtEveryBreakAndTheNameIsTheLastComponent) {
  ASSERT_TRUE(Create());
  // The 15 bytes hold the lines a, b, an empty line, d and e, followed by a zero byte. The text
  // "after" lies beyond that zero byte.
  ASSERT_TRUE(Put(WriteDisk("mixed.txt", std::string("a\rb\n\nd\r\ne\0after", 15))));
  const std::vector<std::string> expected = {"a", "b", "", "d", "e"};
  for (size_t i = 0; i < expected.size(); ++i) {
    // The "some/dir\" prefix, with both kinds of separator, is dropped, so mixed.txt is found.
    EXPECT_TRUE(Line("some/dir\\mixed.txt", std::to_string(i))) << i;
    EXPECT_EQ(Var("[vqLineFromStorageTXT]"), expected[i]);
  }
  EXPECT_FALSE(Line("mixed.txt", "5")) << "the zero byte ends the text";
  EXPECT_EQ(Error(), "vqST-004");

  EXPECT_FALSE(Line("absent.txt", "0"));
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-003"}}));
  ASSERT_TRUE(Put(WriteDisk("empty.txt", "")));
  EXPECT_FALSE(Line("empty.txt", "0"));
  EXPECT_EQ(Error(), "vqST-004");
}

TEST_F(Actions, LineReadsAcrossBlocksOfACompressedFile) {
  ASSERT_TRUE(Create("", "1"));
  std::string text;
  // 320000 rows make well over 3 MiB, as the assert below requires, so the compressed file spans
  // several blocks.
  for (int i = 0; i < 320000; ++i) text += "row " + std::to_string(i) + "\n";
  ASSERT_GT(text.size(), 2u * 1536 * 1024);
  ASSERT_TRUE(Put(WriteDisk("rows.txt", text)));
  EXPECT_TRUE(Line("rows.txt", "319999"));
  EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "row 319999");
  EXPECT_FALSE(Line("rows.txt", "320000"));
  // A middle line read after the last one shows that each action starts its search from the
  // beginning of the file.
  EXPECT_TRUE(Line("rows.txt", "123456"));
  EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "row 123456");
}

// Line reading stops at the end of the line: a damaged block after it does
// not matter, one before it or holding it fails the action with 004.
TEST_F(Actions, LineReadingStopsAfterTheLine) {
  ASSERT_TRUE(Create("", "1"));
  std::string text;
  // At least 5 MiB of "entry i\r\n" lines, so the file has more than five 1 MiB blocks.
  for (int i = 0; text.size() < 5u * 1024 * 1024; ++i) text += "entry " + std::to_string(i) + "\r\n";
  ASSERT_TRUE(Put(WriteDisk("log.txt", text)));
  {
    // Flip a byte in the stored bytes of the fourth block (method 2: 1 MiB blocks).
    TSingleFileSystem storage(store_, 2, "", "", "", 0);
    int64_t at = 0;
    {
      TSFSAdvancedFileStream blocks(&storage, "log.txt", 0, "", "", "", 0);
      ASSERT_EQ(blocks.BlockSize(), 1024 * 1024);
      ASSERT_GE(blocks.Headers().Count(), 5);
      // The offset is the start of block 3, the fourth block, plus its 16-byte block header, plus
      // half its stored size. That lands in the middle of that block's stored data, which holds
      // raw bytes 3 MiB to 4 MiB.
      at = blocks.Headers().Offset(3) + 16 + blocks.Headers().Header(3).StoredSize / 2;
    }
    TSFSUserFileStream raw(&storage, "log.txt", 2, "", "", "");
    raw.SetPosition(at);
    // One byte is read, one bit is flipped and the byte is written back, so only the damaged block
    // differs.
    uint8_t b = 0;
    raw.ReadBuffer(&b, 1);
    b ^= 0x10;
    raw.SetPosition(at);
    raw.WriteBuffer(&b, 1);
  }
  EXPECT_TRUE(Line("log.txt", "100"));
  EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "entry 100");
  EXPECT_EQ(Error(), "vqST-000");
  // Lines are read in pieces of 3 MiB: the last line whose CR lies in the
  // first piece is found without touching the damaged block; the next one is
  // not.
  const std::vector<std::string> lines = SplitTextLines(text);
  // Track the last line whose CR falls below 3 MiB. Each line takes its length plus 2 bytes for CR
  // LF. For example, "entry 0\r\n" has its CR at 7, and the next line starts at 9.
  size_t lastInFirstPiece = 0;
  for (size_t k = 0, start = 0; k < lines.size(); start += lines[k].size() + 2, ++k) {
    if (start + lines[k].size() < 3u * 1024 * 1024) lastInFirstPiece = k;
  }
  EXPECT_TRUE(Line("log.txt", std::to_string(lastInFirstPiece)));
  EXPECT_EQ(Var("[vqLineFromStorageTXT]"), lines[lastInFirstPiece]);
  // The next line's CR lies past 3 MiB, so finding it needs the damaged fourth block, and the
  // action fails.
  EXPECT_FALSE(Line("log.txt", std::to_string(lastInFirstPiece + 1)));
  EXPECT_EQ(Error(), "vqST-004");
  EXPECT_FALSE(Line("log.txt", std::to_string(lines.size() - 1)));
  EXPECT_EQ(Error(), "vqST-004");
}

// ---------------------------------------------------------------------------
// Listing.

TEST_F(Actions, ListShowsEveryRootEntryWithCrLfAndDirectoriesMarked) {
  ASSERT_TRUE(Create());
  // "old" shows that List overwrites the listing even when the storage is empty.
  hostVars["[veVazevidListDir]"] = "old";
  EXPECT_TRUE(List());
  // A successful List sets the listing after clearing the error and sets no vqST-000, so
  // [veVazevidError] stays empty.
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidListDir]", ""}}));

  ASSERT_TRUE(Put(WriteDisk("b.txt", "b")));
  ASSERT_TRUE(Put(WriteDisk("a.txt", "a")));
  EXPECT_TRUE(List());
  EXPECT_EQ(Error(), "");
  // a.txt comes first although b.txt was put first; the order is the container's own.
  EXPECT_EQ(Var("[veVazevidListDir]"), "a.txt\r\nb.txt\r\n");

  // A folder item (made through the engine: the actions make none) and a
  // file inside it, which the root listing does not show.
  {
    // The directory is edited through the container's engine, which the actions cannot do.
    TSingleFileSystem c(store_, 2, "", "", "", 0);
    const int32_t n = c.Directory().CreateItem("sub", "", "", "");
    ASSERT_GE(n, 0);
    TDIRItem item = c.Directory().ReadItem(n);
    // Attribute bit 0x10 is the one the search walk below turns into a "[DIR]" prefix.
    item.Attributes = 0x10;
    c.Directory().WriteItem(n, item);
    ASSERT_GE(c.Directory().CreateItem("sub\\inner.txt", "", "", ""), 0);
  }
  EXPECT_TRUE(List());
  const std::string listing = Var("[veVazevidListDir]");
  // The entries are compared after sorting. The exact order is checked against the container's own
  // search below.
  EXPECT_EQ(SortedEntries(listing), (std::vector<std::string>{"[DIR]sub", "a.txt", "b.txt"}));
  EXPECT_EQ(JoinTextLines(SplitTextLines(listing)), listing) << "CR LF after every entry";
  // In the order of the container's own search.
  {
    TSingleFileSystem c(store_, 0, "", "", "", 0);
    TSFSSearchRec rec;
    std::string walk;
    // FindFirst and FindNext return 0 while an entry was found, and the walk builds the listing
    // the way List is expected to.
    for (int32_t r = c.FindFirst("*.*", 63, rec); r == 0; r = c.FindNext(rec))
      walk += ((rec.Attr & 0x10) != 0 ? "[DIR]" : "") + rec.Name + "\r\n";
    c.FindClose(rec);
    EXPECT_EQ(listing, walk);
  }

  // Deleted files drop out of the listing.
  ASSERT_TRUE(Delete("a.txt"));
  ASSERT_TRUE(Delete("b.txt"));
  EXPECT_TRUE(List());
  EXPECT_EQ(Var("[veVazevidListDir]"), "[DIR]sub\r\n");
}

// ---------------------------------------------------------------------------
// Variables to stored files and back.

TEST_F(Actions, SaveVarStoresCrLfLinesAndLoadVarReturnsThem) {
  ASSERT_TRUE(Create("", "1"));
  struct Case {
    std::string text, stored;
  };
  // Every break becomes CR LF and a final CR LF is added. LF followed by CR counts as two breaks,
  // giving an empty line. An empty text gives an empty file, with no lines at all.
  const Case cases[] = {
      {"one\ntwo", "one\r\ntwo\r\n"},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"a\rb\n\rc", "a\r\nb\r\n\r\nc\r\n"},
      {"single", "single\r\n"},
      {"\n", "\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_TRUE(SaveVar("notes.txt", c.text));
    EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-000"}}));
    EXPECT_TRUE(IsStored("notes.txt"));
    EXPECT_EQ(StoredContent("notes.txt"), c.stored);
    // "stale" shows that LoadVar first clears the variable and then sets the content.
    hostVars["[veVazevidVar]"] = "stale";
    EXPECT_TRUE(LoadVar("notes.txt"));
    // LoadVar sets [veVazevidVar] twice: once empty and once with the stored text.
    EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""},
                               {"[veVazevidVar]", ""},
                               {"[veVazevidVar]", c.stored},
                               {"[veVazevidError]", "vqST-000"}}));
  }
  // A variable the script never set saves an empty file.
  hostVars.clear();
  // Exec is called directly because SaveVar would set the variable. With hostVars empty,
  // FakeGetVar leaves the slot untouched.
  EXPECT_TRUE(Exec(7, {store_, "unset.txt", "", "0"}));
  EXPECT_TRUE(IsStored("unset.txt"));
  EXPECT_EQ(StoredContent("unset.txt"), "");
}

TEST_F(Actions, SaveVarInARawStorageWritesExactlyTheLines) {
  ASSERT_TRUE(Create("", "0"));
  ASSERT_TRUE(SaveVar("v.txt", "x\ny"));
  // In a raw storage the stored bytes are exactly the joined CR LF lines. An empty variable makes
  // a zero-byte file.
  EXPECT_EQ(StoredBytes("v.txt"), "x\r\ny\r\n");
  ASSERT_TRUE(SaveVar("v.txt", ""));
  EXPECT_EQ(StoredBytes("v.txt"), "");
}

TEST_F(Actions, LoadVarOfAnAbsentNameSucceedsWithAnEmptyVariable) {
  ASSERT_TRUE(Create());
  hostVars["[veVazevidVar]"] = "stale";
  // An absent stored name is not an error for LoadVar; it sets an empty variable and vqST-000.
  EXPECT_TRUE(LoadVar("absent.txt"));
  EXPECT_EQ(setCalls,
            (Calls{{"[veVazevidError]", ""}, {"[veVazevidVar]", ""}, {"[veVazevidError]", "vqST-000"}}));
  // A put file is read as text: its breaks become CR LF, a zero byte ends it.
  ASSERT_TRUE(Put(WriteDisk("raw.txt", std::string("a\nb\0c", 5))));
  EXPECT_TRUE(LoadVar("raw.txt"));
  EXPECT_EQ(Var("[veVazevidVar]"), "a\r\nb\r\n");
}

// A damaged stored file whose block chain claims more than a terabyte (65537
// blocks of 16 MiB, one stored byte each) is refused at its first block by
// both actions that read a whole text, without memory taken for the claim.
TEST_F(Actions, ATextClaimingTerabytesFailsAtItsFirstBlock) {
  ASSERT_TRUE(Create("", "1"));
  // 16 MiB per block times 65537 blocks is 2^40 + 16 MiB, just over one terabyte of claimed raw
  // data.
  constexpr uint32_t kBlock = 16u << 20;
  constexpr uint32_t kBlocks = 65537;
  std::string bytes(128, '\0');
  // Writes v little-endian into four bytes at the given offset of the 128-byte header or of a
  // block entry.
  const auto put32 = [&bytes](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  // The header holds the "ZKCS" marker, the block size at offset 4, the block count at offset 12
  // and the method byte at offset 20.
  bytes.replace(0, 4, "ZKCS");
  put32(4, kBlock);
  put32(12, kBlocks);
  bytes[20] = 2;
  // Each block entry is a 16-byte header followed by one stored byte 'x', and each NextOffset
  // points at the entry after it. The 65537 entries of 17 bytes make a stream of about 1.1 MB.
  for (uint32_t i = 0; i < kBlocks; ++i) {
    const size_t at = bytes.size();
    bytes.resize(at + 17, 'x');
    put32(at, 1);                                    // StoredSize
    put32(at + 4, kBlock);                           // RawSize
    put32(at + 8, 0);                                // BlockChecksum
    put32(at + 12, static_cast<uint32_t>(at + 17));  // NextOffset
  }
  {
    TSingleFileSystem c(store_, 2, "", "", "", 0);
    // The bytes are written through the user stream, so they are stored as given and not
    // compressed again.
    TSFSUserFileStream raw(&c, "huge.txt", kModeCreate, "", "", "");
    raw.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  {
    TSingleFileSystem c(store_, 0, "", "", "", 0);
    TSFSFileStream s(&c, "huge.txt", 0, "", "", "", 0);
    // The container reports the claimed size, so the claim does reach the readers.
    ASSERT_GT(s.GetSize(), int64_t{1} << 40);
  }
  // LoadVar fails with vqST-002 and leaves the variable as the empty value it set first.
  EXPECT_FALSE(LoadVar("huge.txt"));
  EXPECT_EQ(Error(), "vqST-002");
  EXPECT_EQ(Var("[veVazevidVar]"), "");
  EXPECT_FALSE(Line("huge.txt", "0"));
  EXPECT_EQ(Error(), "vqST-004");
}

TEST_F(Actions, StoredNamesWithAFolderPartFail) {
  ASSERT_TRUE(Create());
  for (const std::string name : {"no\\such.txt", "no/such.txt"}) {
    SCOPED_TRACE(name);
    // Unlike a put, a save does not reduce the name to its last component: a stored name with a
    // folder part is refused with vqST-002.
    EXPECT_FALSE(SaveVar(name, "text"));
    EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-002"}}));
  }
  // The empty listing shows that neither refused save left an entry behind.
  EXPECT_TRUE(List());
  EXPECT_EQ(Var("[veVazevidListDir]"), "");
}

// ---------------------------------------------------------------------------
// Deleting.

TEST_F(Actions, DeleteRemovesAStoredFileAndIgnoresAnAbsentName) {
  ASSERT_TRUE(Create());
  ASSERT_TRUE(SaveVar("keep.txt", "k"));
  ASSERT_TRUE(SaveVar("gone.txt", "g"));
  // Deleting a name that is not stored still succeeds with vqST-000.
  EXPECT_TRUE(Delete("absent.txt"));
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-000"}}));
  // The upper-case name finds gone.txt, because name lookup ignores case.
  EXPECT_TRUE(Delete("GONE.TXT"));
  EXPECT_EQ(Error(), "vqST-000");
  EXPECT_FALSE(IsStored("gone.txt"));
  EXPECT_TRUE(IsStored("keep.txt"));
  EXPECT_TRUE(List());
  EXPECT_EQ(Var("[veVazevidListDir]"), "keep.txt\r\n");
  // A deleted file is reported as not stored (vqST-003), the same code an absent name gets.
  EXPECT_FALSE(Line("gone.txt", "0"));
  EXPECT_EQ(Error(), "vqST-003");
}

// ---------------------------------------------------------------------------
// Storages that cannot be opened.

TEST_F(Actions, AStorageThatCannotBeOpenedGivesEachActionsCode) {
  struct Case {
    int id;
    std::vector<std::string> params;  // storage path is filled in
    std::string code;
  };
  const std::string disk = WriteDisk("a.txt", "new");
  // A wrong password gives vqST-005, except for Line, which gives vqST-006, and Delete, which
  // gives vqST-008. Line's password is the second parameter, so "wrong" stands there.
  const Case cases[] = {
      {1, {"", disk, "wrong", "0"}, "vqST-005"},
      {2, {"", "a.txt", "wrong", dir_.string(), "0"}, "vqST-005"},
      {3, {"", "wrong", "a.txt", "0", "0"}, "vqST-006"},
      {5, {"", "wrong", "0"}, "vqST-005"},
      {6, {"", "a.txt", "wrong", "0"}, "vqST-005"},
      {7, {"", "a.txt", "wrong", "0"}, "vqST-005"},
      {8, {"", "a.txt", "wrong", "0"}, "vqST-008"},
  };
  // A protected storage holding a.txt, and a file that is no container at all.
  ASSERT_TRUE(Create("secret", "1"));
  // a.txt is stored as "old" and the disk file is then changed to "new", so any put that slips
  // through would show in the content check below.
  ASSERT_TRUE(Put(WriteDisk("a.txt", "old"), "secret"));
  WriteDisk("a.txt", "new");
  // 10000 zero bytes form no container, so every action must fail on this file with the same code
  // as with a wrong password.
  const std::string damaged = WriteDisk("damaged.vvs", std::string(10000, '\0'));
  for (const std::string& storage : {store_, damaged}) {
    // Each case is copied so that its first parameter can be set to the storage under test.
    for (Case c : cases) {
      SCOPED_TRACE(storage + " action " + std::to_string(c.id));
      c.params[0] = storage;
      hostVars = {
          {"[veVazevidListDir]", "keep"}, {"[vqLineFromStorageTXT]", "keep"}, {"[veVazevidVar]", "v"}};
      EXPECT_FALSE(Exec(c.id, c.params));
      Calls expected = {{"[veVazevidError]", ""}, {"[veVazevidError]", c.code}};
      // Action 6 clears [veVazevidVar] between the two error sets, as it does for a missing
      // storage.
      if (c.id == 6) expected.insert(expected.begin() + 1, {"[veVazevidVar]", ""});
      EXPECT_EQ(setCalls, expected);
      EXPECT_EQ(Var("[veVazevidListDir]"), "keep");
      EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "keep");
    }
  }
  // Nothing changed inside, and the right password still opens everything.
  EXPECT_EQ(StoredContent("a.txt", "secret"), "old");
  EXPECT_TRUE(List("secret"));
  EXPECT_EQ(Var("[veVazevidListDir]"), "a.txt\r\n");
  EXPECT_TRUE(Line("a.txt", "0", "secret"));
  EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "old");
}

// ---------------------------------------------------------------------------
// Disk faults under the actions: a write that fails part-way through a put, a
// save or a deletion ends in the action's code and leaves the storage byte
// for byte as it was before the action; a read that fails ends in the
// action's own code.

TEST_F(Actions, AWriteThatFailsPartWayLeavesTheStorageByteForByte) {
  // Disk access goes through the fault file system, which wraps the real one, for as long as these
  // services are installed.
  platform::FaultFileSystem faults(platform::OsFileSystem());
  platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
  platform::FastTickClock ticks;
  platform::ScopedService<platform::IClock> useTicks(platform::SetClock, ticks);
  const std::string content = Prose(30000) + Pattern(20000, 11);
  const std::string disk = WriteDisk("big.bin", content);
  // An older, longer file of the same name, which a put replaces.
  fs::create_directories(dir_ / "old");
  // The old content is 90000 bytes, longer than the 50000-byte new one, so a replace that stopped
  // part-way would leave old bytes behind.
  const std::string oldContent = Pattern(70000, 12) + Prose(20000);
  const std::string oldDisk = WriteDisk("old/big.bin", oldContent);
  enum Kind { kPutNew, kPutReplace, kSave, kDelete };
  for (const std::string flag : {"1", "0"}) {
    for (const Kind kind : {kPutNew, kPutReplace, kSave, kDelete}) {
      SCOPED_TRACE("flag " + flag + " kind " + std::to_string(kind));
      // Each flag and kind gets its own storage, so every combination starts from the same state.
      store_ = Path("faults" + flag + std::to_string(kind) + ".vvs");
      ASSERT_TRUE(Create("pw", flag));
      // keep.txt is unrelated to the action and must survive every injected failure.
      ASSERT_TRUE(SaveVar("keep.txt", "kept\nlines", "pw"));
      if (kind == kPutReplace || kind == kDelete) {
        ASSERT_TRUE(Put(oldDisk, "pw"));
      }
      const std::string name = kind == kSave ? "v.txt" : "big.bin";
      // A saved variable is stored as CR LF lines, so the expected content is the normalised text.
      const std::string expected = kind == kSave ? JoinTextLines(SplitTextLines(content)) : content;
      auto write = [&] {
        switch (kind) {
          case kSave:
            return SaveVar(name, content, "pw");
          case kDelete:
            return Delete(name, "pw");
          default:
            return Put(disk, "pw");
        }
      };
      // The snapshot is taken after setup and before the action, and every failed pass is compared
      // against it.
      const std::string before = ReadDisk(store_);
      platform::FaultLoop loop(faults, platform::FaultOp::Write);
      while (loop.Next()) {
        SCOPED_TRACE("write " + std::to_string(loop.Pass()));
        loop.Arm();
        const bool ok = write();
        // When Disarm reports that no fault was injected, the action ran with no failure and must
        // succeed.
        if (!loop.Disarm()) {
          EXPECT_TRUE(ok);
          EXPECT_EQ(Error(), "vqST-000");
          continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(Error(), kind == kDelete ? "vqST-008" : "vqST-002");
        // Rolled back before the code was set: every byte as before, no
        // journal left, and a sound storage.
        EXPECT_TRUE(ReadDisk(store_) == before);
        // No journal file may remain beside the storage after the rollback.
        EXPECT_FALSE(fs::exists(store_ + "-journal"));
        const vvtest::StorageState state = vvtest::CheckStorage(store_, "pw", true);
        EXPECT_TRUE(state.Problems.empty() && state.Leaked.empty());
        // The file under test is present only for the kinds that had it stored before the action.
        EXPECT_EQ(state.Files.count(name), kind == kPutReplace || kind == kDelete ? 1u : 0u);
        if (kind == kPutReplace || kind == kDelete) {
          EXPECT_TRUE(state.Files.at(name) == oldContent);
        }
      }
      // A put or save must see more than 10 failing write passes, and a delete more than 3.
      EXPECT_GT(loop.Failures(), kind == kDelete ? 3 : 10);
      if (kind == kDelete) {
        EXPECT_FALSE(IsStored(name, "pw"));
      } else {
        // After the loop, the action's effect must be fully in place.
        EXPECT_TRUE(StoredContent(name, "pw") == expected);
      }
      EXPECT_TRUE(StoredContent("keep.txt", "pw") == "kept\r\nlines\r\n");
    }
  }
}

TEST_F(Actions, ReadsThatFailEndInTheActionsCodeOrGiveTheRightResult) {
  platform::FaultFileSystem faults(platform::OsFileSystem());
  platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, faults);
  platform::FastTickClock ticks;
  platform::ScopedService<platform::IClock> useTicks(platform::SetClock, ticks);
  std::string text;
  // 4000 LF-separated rows. LoadVar must return them joined with CR LF.
  for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i) + "\n";
  const std::string crlf = JoinTextLines(SplitTextLines(text));
  fs::create_directories(dir_ / "out");
  struct Case {
    std::string what;
    std::function<bool()> run;
    std::function<bool()> rightResult;
    // A failed pass must leave one of these pairs. Extract reports a failed open in
    // [veVazevidError] and a failed read in [LastError]; the other actions use [veVazevidError]
    // only.
    std::vector<std::string> codes;  // "[veVazevidError]/[LastError]" after a failure
  };
  const std::vector<Case> cases = {
      {"extract",
       [&] { return Extract("rows.txt", Path("out"), "pw"); },
       [&] { return ReadDisk(Path("out/rows.txt")) == text; },
       {"vqST-005/", "/vqST-004"}},
      {"line",
       [&] { return Line("rows.txt", "3999", "pw"); },
       [&] { return Var("[vqLineFromStorageTXT]") == "row 3999"; },
       {"vqST-006/", "vqST-004/"}},
      {"load",
       [&] { return LoadVar("rows.txt", "pw"); },
       [&] { return Var("[veVazevidVar]") == crlf; },
       {"vqST-005/", "vqST-002/"}},
      {"list",
       [&] { return List("pw"); },
       [&] { return Var("[veVazevidListDir]") == "rows.txt\r\n"; },
       {"vqST-005/"}},
  };
  for (const std::string flag : {"1", "0"}) {
    store_ = Path("reads" + flag + ".vvs");
    ASSERT_TRUE(Create("pw", flag));
    ASSERT_TRUE(Put(WriteDisk("rows.txt", text), "pw"));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + " flag " + flag);
      platform::FaultLoop loop(faults, platform::FaultOp::Read);
      int failures = 0;
      while (loop.Next()) {
        SCOPED_TRACE("read " + std::to_string(loop.Pass()));
        // Variables and the extracted file are removed each pass, so rightResult and the codes
        // reflect only this pass.
        hostVars.clear();
        fs::remove(dir_ / "out" / "rows.txt");
        loop.Arm();
        const bool ok = c.run();
        const bool injected = loop.Disarm();
        // A pass may succeed even with a fault injected, but its result must then be correct.
        if (ok) {
          EXPECT_TRUE(c.rightResult());
        } else {
          ++failures;
          // A failure is only allowed when a fault was actually injected.
          EXPECT_TRUE(injected);
          const std::string lastError = hostVars.count("[LastError]") ? Var("[LastError]") : "";
          EXPECT_THAT(c.codes, testing::Contains(Error() + "/" + lastError));
        }
        // Reading changes nothing: the storage checks clean.
        const TIntegrityReport r = TSingleFileSystem::CheckIntegrity(store_, "pw");
        EXPECT_TRUE(r.Clean()) << r.Text();
      }
      // At least one pass must actually fail, so the fault loop really reached this action's
      // reads.
      EXPECT_GT(failures, 0);
    }
  }
}

// Names a put or a save cannot store whole, or that could not be found,
// listed or deleted again, are refused with "vqST-002" and the storage stays
// byte for byte as it was: ".." (which used to leave an entry no action
// could delete), a name holding CR LF (listed as two names), and names over
// 259 bytes (which used to be cut, so that two of them sharing their first
// 259 bytes overwrote each other, and a UTF-8 name lost half a character).
TEST_F(Actions, NamesThatCannotBeStoredWholeAreRefused) {
  // Over a memory file system: a disk file name may be longer than this
  // platform's folders allow.
  platform::MemoryFileSystem memory;
  platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, memory);
  ASSERT_TRUE(Create("", "1"));
  // 259 bytes is the longest name that fits, and it is stored as a baseline entry.
  const std::string prefix(259, 'p');
  ASSERT_TRUE(SaveVar(prefix, "kept"));  // the longest name that fits
  // The storage's bytes as held by the memory file system, compared after each refused save or
  // put.
  const std::string before = memory.Contents(store_).value_or("");

  // 258 ASCII bytes plus a two-byte UTF-8 sequence make 260 bytes, one over the limit.
  const std::string utf8Over = std::string(258, 'u') + "\xC3\xA9";  // 260 bytes
  // Every one of these names is refused with vqST-002 and leaves the storage unchanged. The list
  // covers dot names, an empty name, names holding control characters, separators alone, and
  // 260-byte names.
  for (const std::string& name : {std::string(".."), std::string("."), std::string(""), std::string("a\r\nb"),
                                  std::string("new\nline"), std::string("tab\there"), std::string("\\"),
                                  std::string("a\\\\b"), prefix + "1", prefix + "2", utf8Over}) {
    SCOPED_TRACE("save " + name);
    EXPECT_FALSE(SaveVar(name, "new"));
    EXPECT_EQ(Error(), "vqST-002");
    EXPECT_EQ(memory.Contents(store_).value_or(""), before);
  }
  // Put takes its stored name from the disk path's last component, so these leaves are checked as
  // disk file names.
  for (const std::string& leaf : {prefix + "1", prefix + "2", std::string("a\r\nb"), utf8Over}) {
    SCOPED_TRACE("put " + leaf);
    const std::string disk = Path("in") + "/" + leaf;
    memory.SetContents(disk, "new");
    EXPECT_FALSE(Put(disk));
    EXPECT_EQ(Error(), "vqST-002");
    EXPECT_EQ(memory.Contents(store_).value_or(""), before);
  }
  ASSERT_TRUE(List());
  // The listing still holds only the 259-byte baseline name, which saved as "kept" plus CR LF.
  EXPECT_EQ(Var("[veVazevidListDir]"), prefix + "\r\n");
  EXPECT_EQ(StoredContent(prefix), "kept\r\n");

  // A UTF-8 name that fits is stored whole and found again by every action.
  const std::string utf8 = std::string(257, 'u') + "\xC3\xA9";  // 259 bytes
  const std::string disk = Path("in") + "/" + utf8;
  memory.SetContents(disk, "first");
  ASSERT_TRUE(Put(disk));
  EXPECT_TRUE(IsStored(utf8));
  EXPECT_TRUE(Line(utf8, "0"));
  EXPECT_EQ(Var("[vqLineFromStorageTXT]"), "first");
  ASSERT_TRUE(Delete(utf8));
  EXPECT_FALSE(IsStored(utf8));
}

TEST_F(Actions, AnEmptyDestinationFolderMeansTheRoot) {
  // Over a memory file system, so the root is the test's own.
  platform::MemoryFileSystem memory;
  platform::ScopedService<platform::IFileSystem> use(platform::SetFiles, memory);
  memory.SetContents(Path("a.txt"), "alpha");
  ASSERT_TRUE(Create());
  ASSERT_TRUE(Put(Path("a.txt")));
  // An empty folder sends the file to the root, which the check below reads as "/a.txt".
  EXPECT_TRUE(Extract("a.txt", ""));
  EXPECT_EQ(Error(), "vqST-000");
  EXPECT_EQ(memory.Contents("/a.txt"), "alpha");
}

// ---------------------------------------------------------------------------
// Failures that have no code of their own end in false, never in an exception.

TEST_F(Actions, OutOfMemoryInTheHostEndsInFalse) {
  ASSERT_TRUE(Create());
  // Reading the variable fails: the save reports its stream code.
  getVarThrows = true;
  EXPECT_FALSE(SaveVar("v.txt", "text"));
  EXPECT_EQ(setCalls, (Calls{{"[veVazevidError]", ""}, {"[veVazevidError]", "vqST-002"}}));
  getVarThrows = false;

  // No stored file may exist, which shows that the variable is read before anything is written.
  EXPECT_FALSE(IsStored("v.txt")) << "the variable is read before the stored file is made";

  // Setting the success code fails after the work was done: the work stays
  // done, the result is false.
  const std::string disk = WriteDisk("a.txt", "a");
  // Only the final vqST-000 set throws. The actions' work is checked to have stayed done even
  // though they return false.
  throwOnSetValue = "vqST-000";
  EXPECT_FALSE(Put(disk));
  EXPECT_EQ(StoredContent("a.txt"), "a");
  EXPECT_FALSE(Delete("a.txt"));
  EXPECT_FALSE(IsStored("a.txt"));
  store_ = Path("other.vvs");
  EXPECT_FALSE(Create());
  // Create made the storage before the failing success code.
  EXPECT_TRUE(fs::exists(store_));
  throwOnSetValue.clear();

  // Clearing the error variable fails at once.
  hostVars.clear();
  // Every SetVar throws, so each action fails at its first clear of [veVazevidError].
  struct ThrowAll {
    static void VV_CALL SetVar(const char*, const char*) { throw std::bad_alloc(); }
  };
  nbRegisterPlugIn(nullptr, nullptr, FakeGetVar, ThrowAll::SetVar);
  // The same five parameters are passed to every id, and each action must return false rather than
  // let the exception escape.
  for (int id = 1; id <= 8; ++id) EXPECT_FALSE(Exec(id, {store_, "a.txt", "", dir_.string(), "0"})) << id;
}

}  // namespace
