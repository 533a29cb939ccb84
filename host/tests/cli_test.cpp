// vvhost end to end: the command line run in-process against a test plug-in
// and the real plug-in, plus the built program itself.
#include "host/Cli.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

// Exit status and everything RunHost wrote to its output and error streams, captured so the test
// can compare whole texts.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command line in-process against the fake plug-in unless another plug-in path is given;
// status 0 is success, 1 a failure at run time, 2 a usage mistake.
Outcome Host(std::vector<std::string> args, const std::string& plugIn = VV_FAKE_PLUGIN) {
  std::ostringstream out, err;
  const int status = vvhost::RunHost(args, plugIn, out, err);
  return {status, out.str(), err.str()};
}

// A script file in the test's working folder, removed afterwards.
class ScriptFile {
 public:
  ScriptFile(const std::string& name, const std::string& text) : path_(name) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any test reads it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  // Removes the file even when an assertion fails, so the next test starting with the same name
  // finds no leftover.
  ~ScriptFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Escapes sets [b] twice, so [b] prints once, in the position of its first set, with its last
// value. A null value prints empty. Backslash doubles, CR, LF and tab become \r, \n and \t, other
// low bytes become \xNN in upper-case hex, and bytes from 0x7F up are written unchanged. The
// result is false because the action returns 0.
TEST(HostExec, PrintsResultThenEachSetVariableInFirstSetOrderEscaped) {
  const Outcome r = Host({"exec", "Escapes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "result=false\n"
            "[b]=second\\\\\n"
            "[c]=\\\\ \\r\\n\\t\\x01\\x1F\x7f\xD0\xAF end\n"
            "[n]=\n");
  EXPECT_EQ(r.err, "");
}

TEST(HostExec, SlotsNotGivenAreNullAndParametersPassUnchanged) {
  // The backslashes reach Echo unchanged and are doubled only on output; the quotes are not
  // escaped. An empty argument is an empty string, not null.
  Outcome r = Host({"exec", "Echo", "C:\\a b\\\"c\"", ""});
  EXPECT_EQ(r.out, "result=true\n[p1]=C:\\\\a b\\\\\"c\"\n[p2]=\n[p3]=(null)\n");
  // A numeric id selects the action just as its name does.
  r = Host({"exec", "10"});
  EXPECT_EQ(r.out, "result=true\n[p1]=(null)\n[p2]=(null)\n[p3]=(null)\n");
  // Arguments after the action are not parsed as options, so "--var" is passed on as the fifth
  // parameter.
  r = Host({"exec", "Echo", "1", "2", "3", "4", "--var"});  // extra parameters are passed, not read
  EXPECT_EQ(r.out, "result=true\n[p1]=1\n[p2]=2\n[p3]=3\n");
}

TEST(HostExec, PresetVariablesReachGetVar) {
  // The preset value keeps its CR LF; Copy reads it through GetVar and [present]=yes shows that
  // GetVar returned a block.
  Outcome r = Host({"exec", "--var", "[veVazevidVar]=line1\r\nline2", "Copy", "[veVazevidVar]", "[out]"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "result=true\n[out]=line1\\r\\nline2\n[present]=yes\n");
  // The argument is split at its first '=', giving the name "plain" and the value "x".
  r = Host({"exec", "--var=plain=x", "Copy", "[plain]", "[out]"});  // brackets added to a bare name
  EXPECT_EQ(r.out, "result=true\n[out]=x\n[present]=yes\n");
  // For an unset variable GetVar hands back null, so Copy stores an empty value and reports no.
  r = Host({"exec", "Copy", "[missing]", "[out]"});
  EXPECT_EQ(r.out, "result=true\n[out]=\n[present]=no\n");
}

TEST(HostExec, UnknownIdsArePassedOn) {
  // The fake registers none of these ids, yet each is still sent to the plug-in, and its default
  // branch answers false.
  for (const char* id : {"0", "9", "-3"}) {
    const Outcome r = Host({"exec", id});
    EXPECT_EQ(r.status, 0) << id;
    EXPECT_EQ(r.out, "result=false\n") << id;
  }
}

TEST(HostUsage, MistakesGiveStatusTwoAndAMessage) {
  // Each case is a usage mistake: no command, an unknown command or option, an option without its
  // value, an id too large for an int, a --var without '=' or with an empty name, or a wrong count
  // of arguments.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"bogus"},
      {"--frobnicate", "info"},
      {"--plugin"},
      {"exec"},
      {"exec", "NoSuchAction"},
      {"exec", "99999999999"},
      {"exec", "--var", "novalue", "Echo"},
      {"exec", "--var", "=x", "Echo"},
      {"exec", "--var"},
      {"info", "extra"},
      {"edit"},
      {"edit", "Echo", "stray"},
      {"edit", "Echo", "--slot"},
      {"run"},
      {"run", "a", "b"},
  };
  for (const auto& args : cases) {
    const Outcome r = Host(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    // rfind at position 0 checks that the message starts with the "vvhost: " prefix.
    EXPECT_EQ(r.err.rfind("vvhost: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: vvhost"), std::string::npos);
  }
  // --help alone is not a mistake.
  EXPECT_EQ(Host({"--help"}).status, 0);
}

TEST(HostUsage, AMissingPlugInIsStatusOne) {
  // A plug-in that cannot be loaded gives status 1, not 2, and the message names the path that was
  // tried.
  const Outcome r = Host({"info"}, "/nonexistent/libveVazevid.so");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot load the plug-in /nonexistent/libveVazevid.so"), std::string::npos) << r.err;
}

TEST(HostEdit, PrintsEverySlotAfterTheDialog) {
  // Echo's editor prefixes slot 1, leaves slot 2 as given and sets slot 3; the tab in slot 3
  // prints as \t.
  Outcome r = Host({"edit", "Echo", "--slot", "one", "--slot=two\\"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "result=true\nslot1=edited:one\nslot2=two\\\\\nslot3=x\\ty\n");
  // Copy's editor refuses, yet both of its slots are still printed, empty because none were given.
  r = Host({"edit", "Copy"});
  EXPECT_EQ(r.out, "result=false\nslot1=\nslot2=\n");
}

TEST(HostInfo, ConvertsThePlugInTextsAndListsTheActions) {
  // The title arrives in code page 1251 and prints as UTF-8; the description's CR LF is escaped as
  // in exec.
  const Outcome r = Host({"info"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "title=Fake Проба\n"
            "author=host tests\n"
            "description=line1\\r\\nline2\n"
            "action id=10 name=Echo params=3 kinds=1,2,3 hint=echoes its three slots\n"
            "action id=11 name=Escapes params=0 kinds=1 hint=А\\\\\n"
            "action id=12 name=Copy params=2 kinds=1,2 hint=copies variable 1 into variable 2\n");
}

TEST(HostRun, RunsCommandsWithVariablesExpanded) {
  // Shows the script syntax: lines starting with # are comments, CR LF and LF line ends both work,
  // blank lines and leading spaces are skipped, "" inside quotes is one quote, backslash is
  // literal, and unknown variables are left as written. Actions print nothing unless --trace is
  // given.
  ScriptFile script("run_ok.vvs",
                    "# a comment\r\n"
                    "SetVar \"[who]\" \"world\"\r\n"
                    "Print \"hello [who], \"\"C:\\dir\"\" [unknown]\"\r\n"
                    "\r\n"
                    "   Echo \"[who]\" \"x[who]\"\n"
                    "Print \"p1=[p1] p3=[p3]\"\n"
                    "SetVar \"[veVazevidVar]\" \"[p2]!\"\n"
                    // Action parameters are expanded too: Copy gets the value "xworld!" as its
                    // variable name, finds no such variable and sets [copy] empty.
                    "Copy \"[veVazevidVar]\" \"[copy]\"\n"
                    "Print \"[copy] [present]\"\n");
  const Outcome r = Host({"run", script.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  // The last line starts with a space because [copy] expands to empty.
  EXPECT_EQ(r.out, "hello world, \"C:\\dir\" [unknown]\np1=world p3=(null)\n no\n");
}

TEST(HostRun, TraceShowsEachActionsOutcome) {
  ScriptFile script("run_trace.vvs", "Escapes\nPrint \"done\"\n");
  // With --trace each action line and its outcome lines are prefixed with "> "; Print output is
  // not prefixed.
  const Outcome r = Host({"run", "--trace", script.path()});
  EXPECT_EQ(
      r.out,
      "> line 1: Escapes\n> result=false\n> [b]=second\\\\\n> [c]=\\\\ \\r\\n\\t\\x01\\x1F\x7f\xD0\xAF end\n"
      "> [n]=\ndone\n");
}

TEST(HostRun, ErrorsNameTheLineAndNothingRuns) {
  const std::pair<std::string, std::string> cases[] = {
      {"Print \"ok\"\nPrint \"unclosed\n", ":2: parameter 1 has no closing quote"},
      {"Print \"ok\"\n\nNoSuch \"x\"\n", ":3: unknown command or action: NoSuch"},
      {"Print \"a\" \"b\"\n", ":1: Print takes 1 parameter"},
      {"SetVar \"[x]\"\n", ":1: SetVar takes 2 parameters: \"[name]\" \"value\""},
      {"# c\nCopy \"a\" \"b\" \"c\"\n", ":2: Copy takes 2 parameters, 3 given"},
      {"Print \"x\" junk\n", ":1: parameter 2 must be in double quotes"},
  };
  for (const auto& [text, message] : cases) {
    ScriptFile script("run_bad.vvs", text);
    const Outcome r = Host({"run", script.path()});
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_EQ(r.out, "") << "a malformed script must not run any line";
    EXPECT_EQ(r.err, "vvhost: run_bad.vvs" + message + "\n");
  }
  // An unreadable script is a run-time failure, status 1.
  const Outcome missing = Host({"run", "no_such_script.vvs"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vvhost: cannot read the script no_such_script.vvs\n");
}

// Against the real plug-in.
TEST(HostWithPlugIn, InfoListsTheEightActions) {
  const Outcome r = Host({"info"}, VV_PLUGIN);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("title=veVazevid [1.09]\nauthor=", 0), 0u);
  EXPECT_NE(r.out.find("\ndescription=Сохранить файлы в одном файле хранилища.\n"), std::string::npos);
  EXPECT_NE(r.out.find(
                "\naction id=8 name=vqDeleteFile params=4 kinds=1,1,1,1 hint=Удалить файл из хранилища. "
                "Синтаксис: vqDeleteFile \"Файл хранилища\" \"Имя файла\" \"Пароль\" \"0=не сжат 1=сжат\"\n"),
            std::string::npos);
  size_t lines = 0;
  // Each search starts one byte past the previous match, so each action line is counted once.
  for (size_t at = r.out.find("\naction id="); at != std::string::npos;
       at = r.out.find("\naction id=", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 8u);
}

TEST(HostWithPlugIn, EditPlaceholdersAndRefusedIds) {
  // This editor answers true and fills all four slots with fixed texts, whatever slot 1 held.
  Outcome r = Host({"edit", "vqSaveVarToStream", "--slot", "old"}, VV_PLUGIN);
  EXPECT_EQ(r.out, "result=true\nslot1=value1\nslot2=value2\nslot3=value3\nslot4=value4\n");
  r = Host({"exec", "0"}, VV_PLUGIN);
  EXPECT_EQ(r.out, "result=false\n");
  r = Host({"exec", "9", "a"}, VV_PLUGIN);
  EXPECT_EQ(r.out, "result=false\n");
}

// --help lists each action with its parameter names in order; names the
// host does not know are numbered.
TEST(HostHelp, ListsEachActionWithItsParameterNames) {
  // The action names are padded to the longest name plus two spaces: vqLoadTXTLineFromStream has
  // 23 characters, so the names column is 25 wide, and vqPutFile gets 16 spaces.
  Outcome r = Host({"--help"}, VV_PLUGIN);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: vvhost", 0), 0u);
  const char* const lines[] = {
      "\n  vqPutFile                storage, disk file, password, compress flag\n",
      "\n  vqExtractFile            storage, stored file, password, destination folder, compress flag\n",
      "\n  vqDeleteFile             storage, stored file, password, compress flag\n",
      "\n  vqLoadTXTLineFromStream  storage, password, stored text file, line number, compress flag\n",
      "\n  vqCreateStream           storage, password, compress flag\n",
      "\n  veVazevidGetFileList     storage, password, compress flag\n",
      "\n  vqLoadVarFromStream      storage, stored file, password, compress flag\n",
      "\n  vqSaveVarToStream        storage, stored file, password, compress flag\n",
      "\nMind the order of vqLoadTXTLineFromStream: the password comes second",
  };
  for (const char* line : lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;

  // --plugin chooses the plug-in. The host knows no parameter names for the fake's actions, so
  // Echo's are numbered, Escapes lists none, and the warning about the order is not printed.
  r = Host({"--help", "--plugin", VV_FAKE_PLUGIN});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n  Echo     param1, param2, param3\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  Escapes  \n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Mind the order"), std::string::npos);

  // Help still succeeds when the plug-in cannot be loaded, and says so in place of the action
  // list.
  r = Host({"-h"}, "/nonexistent/lib.so");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("cannot be loaded"), std::string::npos) << r.out;
}

#ifndef _WIN32
// Without a display the dialogs cannot open: edit says so. (Windows always
// has its window system.)
TEST(HostEdit, SaysWhyItAnswersFalseWithoutADisplay) {
  // Unsets DISPLAY for this test only.
  platform::test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  Outcome r = Host({"edit", "vqPutFile", "--slot", "store.vv"}, VV_PLUGIN);
  EXPECT_EQ(r.status, 0);
  // The edit still exits 0. The answer is false and the given slot comes back unchanged; the
  // reason goes to the error stream.
  EXPECT_EQ(r.out.rfind("result=false\nslot1=store.vv\n", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("there is no display (DISPLAY is not set)"), std::string::npos) << r.err;
  // An editor that answers true says nothing.
  r = Host({"edit", "Echo", "--slot", "one"});
  EXPECT_EQ(r.err, "");
}
#endif

// The built program finds the plug-in next to itself.
TEST(VvhostProgram, LoadsThePlugInBesideItAndReportsStatus) {
  using platform::test::RunProgram;
  // No plug-in path is given here, so the program must find the plug-in next to its own file.
  platform::test::CommandResult r = RunProgram(VV_HOST, {"exec", "0"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Output, "result=false\n");
  r = RunProgram(VV_HOST, {"info"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Output.rfind("title=veVazevid [1.09]\n", 0), 0u);
  // A usage mistake gives status 2 and leaves the captured output empty.
  r = RunProgram(VV_HOST, {"exec"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Output, "");
}

}  // namespace
