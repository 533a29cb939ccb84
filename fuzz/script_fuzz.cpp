// Fuzz target for the host's script parser and variable expansion
// (host/Script.h).
//
// Input: a count of variables (0 to 7), each a length-prefixed name and value
// (fuzz::Reader::Text), then the script text.
//
// The parser must answer every text with commands and at most one error:
// commands in line order, each with a name free of blanks and quotes; an
// error line after the last command. Writing the commands out again (quoted
// parameters, doubled quotes, CR LF after each) and parsing that must give
// the same commands without error. Expansion must leave a text without
// known names, or with no variables at all, as it is; every command's
// parameters are expanded the way the host does before it runs a command.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/Script.h"

namespace {

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string Write(const std::vector<vvhost::ScriptCommand>& commands) {
  std::string out;
  for (const vvhost::ScriptCommand& command : commands) {
    out += command.Name;
    for (const std::string& param : command.Params) out += " " + Quote(param);
    out += "\r\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  std::map<std::string, std::string> variables;
  for (int n = in.Byte() % 8; n > 0; --n) {
    std::string name = in.Text();
    variables[name] = in.Text();
  }
  const std::vector<uint8_t> bytes = in.Rest();
  const std::string text(bytes.begin(), bytes.end());

  int errorLine = -1;
  std::string error = "stale";
  const std::vector<vvhost::ScriptCommand> commands = vvhost::ParseScript(text, errorLine, error);
  FUZZ_CHECK(errorLine >= 0 && (errorLine == 0) == error.empty());
  int last = 0;
  for (const vvhost::ScriptCommand& command : commands) {
    FUZZ_CHECK(command.Line > last);
    last = command.Line;
    FUZZ_CHECK(!command.Name.empty() && command.Name[0] != '#');
    FUZZ_CHECK(command.Name.find_first_of(" \t\"") == std::string::npos);
  }
  FUZZ_CHECK(errorLine == 0 || errorLine > last);

  int againLine = -1;
  std::string againError;
  const std::vector<vvhost::ScriptCommand> again =
      vvhost::ParseScript(Write(commands), againLine, againError);
  FUZZ_CHECK(againLine == 0 && again.size() == commands.size());
  for (size_t i = 0; i < again.size(); ++i) {
    FUZZ_CHECK(again[i].Name == commands[i].Name && again[i].Params == commands[i].Params);
    FUZZ_CHECK(again[i].Line == static_cast<int>(i) + 1);
  }

  FUZZ_CHECK(vvhost::ExpandVariables(text, {}) == text);
  if (text.find('[') == std::string::npos) FUZZ_CHECK(vvhost::ExpandVariables(text, variables) == text);
  for (const vvhost::ScriptCommand& command : commands)
    for (size_t i = command.Name == "SetVar" ? 1 : 0; i < command.Params.size(); ++i)
      (void)vvhost::ExpandVariables(command.Params[i], variables);
  return 0;
}
