// A storage that one program holds open while another program's host runs
// the storage actions on it: the mode word of the holder decides, by the
// sharing rules of the system's files (real ones on Windows, emulated with
// advisory locks on POSIX systems). Without the exclusive bit the holder
// lets others read and write; with it (and while the holder creates the
// storage) every action of the other process fails to open the storage with
// its own code, and the storage is left as it was.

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

TEST_F(SharedStorage, TheHoldersModeWordDecidesWhatAnotherProcessMayDo) {
  const Bytes notes = TextBytes(3000, 1);
  WriteDisk(Path("disk.txt"), TextBytes(500, 2));
  struct Case {
    uint16_t holderMode;
    bool othersMayOpen;
  };
  const std::vector<Case> cases = {
      {kRead, true},        {kReadWrite, true}, {kRead | kExclusive, false}, {kReadWrite | kExclusive, false},
      {kModeCreate, false},  // creating takes the file for itself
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
      EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), c.othersMayOpen ? "" : "vqST-005") << r.Output;
      EXPECT_EQ(Variable(r.Output, "[veVazevidListDir]"), c.othersMayOpen ? "notes.txt\\r\\n" : "(none)")
          << r.Output;
      r = Action({"vqLoadTXTLineFromStream", storage_, "", "notes.txt", "0", "1"});
      EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), c.othersMayOpen ? "vqST-000" : "vqST-006")
          << r.Output;
      std::filesystem::create_directories(Path("out"));
      r = Action({"vqExtractFile", storage_, "notes.txt", "", Path("out"), "1"});
      EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), c.othersMayOpen ? "vqST-000" : "vqST-005")
          << r.Output;
      if (c.othersMayOpen) {
        EXPECT_TRUE(ReadDisk(Path("out/notes.txt")) == notes);
      }
      std::filesystem::remove_all(Path("out"));
      r = Action({"vqDeleteFile", storage_, "absent.txt", "", "1"});
      EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), c.othersMayOpen ? "vqST-000" : "vqST-008")
          << r.Output;
      r = Action({"vqPutFile", storage_, Path("disk.txt"), "", "1"});
      EXPECT_EQ(Variable(r.Output, "[veVazevidError]"), c.othersMayOpen ? "vqST-000" : "vqST-005")
          << r.Output;
    }
    // Once the holder has closed it, the storage holds what the actions that
    // were let in wrote, and nothing of those that were refused.
    if (!c.othersMayOpen && c.holderMode != kModeCreate) {
      EXPECT_TRUE(ReadDisk(storage_) == before) << "a refused action touched the storage";
    }
    const platform::test::CommandResult list = Action({"veVazevidGetFileList", storage_, "", "1"});
    const std::string listed = Variable(list.Output, "[veVazevidListDir]");
    EXPECT_NE(listed.find("notes.txt"), std::string::npos) << list.Output;
    EXPECT_EQ(listed.find("disk.txt") != std::string::npos, c.othersMayOpen) << list.Output;
  }
}

}  // namespace
}  // namespace tool_test
