// A storage that one program holds open while another program's host runs
// the storage actions on it. A holder that may write has the storage to
// itself, whatever its mode word says, and so has one that opened it with
// the exclusive bit or is creating it; a holder that only reads shares it
// with other readers. An action that is kept out waits a few seconds for
// the holder, then fails to open the storage with its own code and leaves
// the storage as it was. (The sharing rules of the system's files: real
// ones on Windows, emulated with advisory locks on POSIX systems.)

#include "ToolTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace tool_test {
namespace {

constexpr uint16_t kRead = 0, kReadWrite = 2, kExclusive = 0x10;

// The value the host printed for `variable`, up to the end of its line, or
// "(none)" when the host printed none.
std::string Variable(const std::string& output, const std::string& variable) {
  const std::string key = variable + "=";
  size_t at = output.find(key);
  if (at == std::string::npos) return "(none)";
  at += key.size();
  return output.substr(at, output.find_first_of("\r\n", at) - at);
}

class SharedStorage : public ToolTest {
 protected:
  // Runs one action in a vvhost process of its own.
  static platform::test::CommandResult Action(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"exec"};
    command.insert(command.end(), args.begin(), args.end());
    return platform::test::RunProgram(VV_HOST, command);
  }
};

TEST_F(SharedStorage, AWriterHasTheStorageToItselfAndReadersShareIt) {
  const Bytes notes = TextBytes(3000, 1);
  WriteDisk(Path("disk.txt"), TextBytes(500, 2));
  struct Case {
    uint16_t holderMode;
    bool readersMayOpen;
    // Every kept-out action waits; the writing ones are tried only where
    // they are the point, to keep the waiting short.
    bool tryWriters;
  };
  const std::vector<Case> cases = {
      {kRead, true, true},
      {kReadWrite, false, true},
      {kRead | kExclusive, false, false},
      {kReadWrite | kExclusive, false, false},
      {kModeCreate, false, false},  // creating takes the file for itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("holder's mode word " + std::to_string(c.holderMode));
    std::filesystem::remove(storage_);
    if (c.holderMode != kModeCreate) MakeStorage(storage_, "", 2, {{"notes.txt", notes}});
    const Bytes before = ReadDisk(storage_);
    {
      TSingleFileSystem holder(storage_, c.holderMode, "", "", "", 2);
      if (c.holderMode == kModeCreate) Put(holder, "notes.txt", notes, 0);

      platform::test::CommandResult r = Action({"veVazevidGetFileList", storage_, "", "1"});
      EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), c.readersMayOpen ? "" : "vqST-005") << r.Output;
      EXPECT_EQ(Variable(r.Output, "[veVazevidListDir]"), c.readersMayOpen ? "notes.txt\\r\\n" : "(none)")
          << r.Output;
      if (c.readersMayOpen) {
        r = Action({"vqLoadTXTLineFromStream", storage_, "", "notes.txt", "0", "1"});
        EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), "vqST-000") << r.Output;
        std::filesystem::create_directories(Path("out"));
        r = Action({"vqExtractFile", storage_, "notes.txt", "", Path("out"), "1"});
        EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), "vqST-000") << r.Output;
        EXPECT_TRUE(ReadDisk(Path("out/notes.txt")) == notes);
        std::filesystem::remove_all(Path("out"));
      }
      if (c.tryWriters) {
        r = Action({"vqDeleteFile", storage_, "notes.txt", "", "1"});
        EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), "vqST-008") << r.Output;
        r = Action({"vqPutFile", storage_, Path("disk.txt"), "", "1"});
        EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), "vqST-005") << r.Output;
      }
    }
    // Nothing of the refused actions reached the storage.
    if (c.holderMode != kModeCreate) {
      EXPECT_TRUE(ReadDisk(storage_) == before) << "a refused action touched the storage";
    }
    const platform::test::CommandResult list = Action({"veVazevidGetFileList", storage_, "", "1"});
    EXPECT_EQ(Variable(list.Output, "[veVazevidListDir]"), "notes.txt\\r\\n") << list.Output;
  }
}

}  // namespace
}  // namespace tool_test
