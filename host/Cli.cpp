/*
 * Parses the vvhost command line, loads the plug-in, starts one HostSession, and then runs the
 * info, exec, edit or run mode, or prints the help. RunHost reads the leading options and checks
 * the mode before it opens the library and starts the session, so every mode sees the registered
 * actions. Malformed command lines are thrown as UsageError; other failures come as RunError or
 * any std::exception. RunHost turns these into exit statuses 2 and 1, with a message on err.
 * Values printed by the modes go through EscapeValue, so each one stays on a single output line.
 */
#include "host/Cli.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "host/ActionParams.h"
#include "host/HostSession.h"
#include "host/PlugInLibrary.h"
#include "host/Script.h"
#include "host/Text.h"
#include "platform/SharedLibrary.h"

namespace vvhost {
namespace {

// Printed after every usage error and at the top of the help.
constexpr char kUsage[] =
    "usage: vvhost [--plugin PATH] info\n"
    "       vvhost [--plugin PATH] exec [--var NAME=VALUE]... ACTION [PARAM]...\n"
    "       vvhost [--plugin PATH] run [--trace] SCRIPT\n"
    "       vvhost [--plugin PATH] edit ACTION [--slot TEXT]...\n"
    "       vvhost [--plugin PATH] --help\n"
    "ACTION is a registered action name or a numeric id; NAME is a variable\n"
    "name such as [veVazevidVar] (the brackets are added when missing).\n";

// Thrown for a malformed command line; RunHost prints it followed by the usage and returns 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure while running a mode (exit status 1).
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Brackets are added unless the name both starts with [ and ends with ]. For example, "x" gives
// "[x]", "[x]" stays as it is, and "[x" becomes "[[x]".
std::string VariableName(const std::string& name) {
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') return name;
  return "[" + name + "]";
}

// An action given by number is used as is (even when unregistered); a name
// must be registered.
int ResolveAction(const HostSession& session, const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  int id = 0;
  // from_chars reads an optional minus and digits. The text counts as a number only when the parse
  // reaches its end: "12" is id 12 and "-3" is id -3, while "12x" and "+5" are looked up as names.
  // The empty check keeps an empty text, where end equals last at once, out of the numeric path.
  const auto [end, ec] = std::from_chars(first, last, id);
  if (!text.empty() && end == last) {
    // An all-digit text too large for int still parses to the end, with ec set to
    // result_out_of_range, so it is reported as a usage error rather than looked up as a name.
    if (ec != std::errc()) throw UsageError("action id out of range: " + text);
    return id;
  }
  if (const RegisteredAction* action = session.FindAction(text)) return action->Id;
  throw UsageError("unknown action: " + text);
}

// Prints one line for the result, then one name=value line for each variable the action set, in
// first-setting order. The prefix lets run's trace mark its lines with "> ".
void PrintExecOutcome(const HostSession::ExecOutcome& outcome, std::ostream& out, const char* prefix) {
  out << prefix << "result=" << (outcome.Result ? "true" : "false") << '\n';
  for (const auto& [name, value] : outcome.Set) out << prefix << name << '=' << EscapeValue(value) << '\n';
}

int Info(HostSession& session, const std::vector<std::string>& args, size_t i, std::ostream& out) {
  if (i != args.size()) throw UsageError("info takes no arguments");
  // The plug-in's texts and hints are in code page 1251, so they are converted before escaping;
  // action names are printed without conversion.
  out << "title=" << EscapeValue(Cp1251ToUtf8(session.Title())) << '\n';
  out << "author=" << EscapeValue(Cp1251ToUtf8(session.Author())) << '\n';
  out << "description=" << EscapeValue(Cp1251ToUtf8(session.Description())) << '\n';
  for (const RegisteredAction& action : session.Actions()) {
    out << "action id=" << action.Id << " name=" << EscapeValue(action.Name)
        << " params=" << action.ParamCount << " kinds=";
    // The kind bytes are printed as comma-separated decimal numbers; for example, bytes 0 and 2
    // print as kinds=0,2.
    for (size_t k = 0; k < action.Kinds.size(); ++k)
      out << (k ? "," : "") << static_cast<int>(action.Kinds[k]);
    out << " hint=" << EscapeValue(Cp1251ToUtf8(action.Hint)) << '\n';
  }
  return 0;
}

int Exec(HostSession& session, const std::vector<std::string>& args, size_t i, std::ostream& out) {
  // Reads leading --var options up to the first other argument. A "--" ends them explicitly, so
  // the action may follow even when it begins with --var.
  while (i < args.size()) {
    std::string preset;
    if (args[i] == "--var") {
      if (i + 1 >= args.size()) throw UsageError("--var needs NAME=VALUE");
      preset = args[i + 1];
      i += 2;
    } else if (args[i].rfind("--var=", 0) == 0) {
      preset = args[i].substr(6);
      ++i;
    } else if (args[i] == "--") {
      ++i;
      break;
    } else {
      break;
    }
    // The split is at the first '=', so "a=b=c" sets [a] to "b=c". An empty name such as "=v" is
    // rejected, while an empty value is allowed.
    const size_t eq = preset.find('=');
    if (eq == std::string::npos || eq == 0) throw UsageError("--var needs NAME=VALUE, got: " + preset);
    // Presets are stored in the session before the action runs, where OnGetVar can hand them to
    // the plug-in.
    session.SetVariable(VariableName(preset.substr(0, eq)), preset.substr(eq + 1));
  }
  if (i >= args.size()) throw UsageError("exec needs an ACTION");
  const int id = ResolveAction(session, args[i++]);
  // Every remaining argument becomes a non-null parameter; HostSession::Exec pads the array with
  // null pointers up to the registered count.
  std::vector<OptionalText> params(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  PrintExecOutcome(session.Exec(id, params), out, "");
  return 0;
}

// Whether a window system is there for the plug-in's dialogs.
bool DisplayAvailable() {
#if defined(_WIN32)
  return true;
#else
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as absent.
  return display != nullptr && *display != '\0';
#endif
}

// The help: the usage, then each action of the plug-in with its parameter
// names in order (or why they cannot be listed).
void Help(const std::string& plugIn, std::ostream& out) {
  out << kUsage;
  std::string error;
  // Help opens the library itself because RunHost calls it before loading anything. A load failure
  // still prints the usage, and RunHost returns 0.
  const std::unique_ptr<PlugInLibrary> library = PlugInLibrary::Open(plugIn, error);
  if (!library) {
    out << "\nThe plug-in " << plugIn << " cannot be loaded (" << error
        << "), so its actions are not listed.\n";
    return;
  }
  // The session is declared after library, so it is destroyed first and never outlives the Api()
  // it refers to.
  HostSession session(library->Api());
  session.Start();
  out << "\nActions of " << plugIn << ", with their parameters in order:\n";
  size_t width = 0;
  for (const RegisteredAction& action : session.Actions()) width = std::max(width, action.Name.size());
  bool passwordSecond = false;
  for (const RegisteredAction& action : session.Actions()) {
    const std::vector<std::string> names = ParameterNames(action.Name, action.ParamCount);
    // Names are padded to the longest one so the parameter lists line up; with width 20, a
    // 9-character name gets 11 spaces.
    out << "  " << action.Name << std::string(width - action.Name.size(), ' ') << "  ";
    for (size_t k = 0; k < names.size(); ++k) out << (k ? ", " : "") << names[k];
    out << '\n';
    // The note about the order is printed once, and only if the plug-in registered that action.
    if (action.Name == "vqLoadTXTLineFromStream") passwordSecond = true;
  }
  if (passwordSecond) {
    out << "Mind the order of vqLoadTXTLineFromStream: the password comes second, before the\n"
           "stored text file.\n";
  }
  out << "Every parameter is a string; the compress flag \"1\" asks for compression when a\n"
         "storage is created.\n";
}

int Edit(HostSession& session, const std::vector<std::string>& args, size_t i, std::ostream& out,
         std::ostream& err) {
  if (i >= args.size()) throw UsageError("edit needs an ACTION");
  const int id = ResolveAction(session, args[i++]);
  std::vector<OptionalText> slots;
  // Only --slot options may follow the action. Each adds one slot in order, so the first --slot
  // fills slot 1.
  while (i < args.size()) {
    if (args[i] == "--slot") {
      if (i + 1 >= args.size()) throw UsageError("--slot needs a TEXT");
      slots.emplace_back(args[i + 1]);
      i += 2;
    } else if (args[i].rfind("--slot=", 0) == 0) {
      slots.emplace_back(args[i].substr(7));
      ++i;
    } else {
      throw UsageError("unexpected argument: " + args[i]);
    }
  }
  const HostSession::EditOutcome outcome = session.Edit(id, slots);
  out << "result=" << (outcome.Result ? "true" : "false") << '\n';
  for (size_t k = 0; k < outcome.Slots.size(); ++k) {
    // Slots are numbered from 1; a slot left null prints the same as an empty text.
    out << "slot" << k + 1 << '=' << EscapeValue(outcome.Slots[k].value_or("")) << '\n';
  }
  // The note goes to err and the status stays 0, because an action answering false is not a
  // failure of the mode.
  if (!outcome.Result && !DisplayAvailable()) {
    err << "vvhost: edit: there is no display (DISPLAY is not set), so the plug-in cannot show its\n"
           "parameter dialog and answers false; the slots are left as they were\n";
  }
  return 0;
}

int Run(HostSession& session, const std::vector<std::string>& args, size_t i, std::ostream& out) {
  bool trace = false;
  // --trace is recognised only directly after run.
  if (i < args.size() && args[i] == "--trace") {
    trace = true;
    ++i;
  }
  if (i + 1 != args.size()) throw UsageError("run needs exactly one SCRIPT");
  const std::string& path = args[i];
  // The script is read in binary so that CR bytes reach ParseScript unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw RunError("cannot read the script " + path);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  int errorLine = 0;
  std::string error;
  const std::vector<ScriptCommand> commands = ParseScript(text, errorLine, error);
  // Builds "path:line: message", for example "s.txt:4: Print takes 1 parameter".
  auto fail = [&path](int line, const std::string& message) {
    return RunError(path + ":" + std::to_string(line) + ": " + message);
  };
  if (errorLine != 0) throw fail(errorLine, error);
  // Check every line before running any, so a bad script does nothing.
  for (const ScriptCommand& command : commands) {
    // SetVar and Print are tested before action names, so an action registered under either name
    // cannot be called from a script.
    if (command.Name == "SetVar") {
      if (command.Params.size() != 2)
        throw fail(command.Line, "SetVar takes 2 parameters: \"[name]\" \"value\"");
      if (command.Params[0].empty() || command.Params[0] == "[]")
        throw fail(command.Line, "SetVar needs a name");
    } else if (command.Name == "Print") {
      if (command.Params.size() != 1) throw fail(command.Line, "Print takes 1 parameter");
    } else if (const RegisteredAction* action = session.FindAction(command.Name)) {
      // Fewer parameters than registered are allowed and become null slots. A negative ParamCount
      // is treated as 0, so any parameter is then too many.
      if (command.Params.size() > static_cast<size_t>(std::max(action->ParamCount, 0))) {
        throw fail(command.Line, command.Name + " takes " + std::to_string(action->ParamCount) +
                                     " parameters, " + std::to_string(command.Params.size()) + " given");
      }
    } else {
      throw fail(command.Line, "unknown command or action: " + command.Name);
    }
  }
  // Variables are expanded when each line runs, not during the check. A value set by SetVar or by
  // an action is therefore seen by the lines after it.
  for (const ScriptCommand& command : commands) {
    if (command.Name == "SetVar") {
      session.SetVariable(VariableName(command.Params[0]),
                          ExpandVariables(command.Params[1], session.Variables()));
    } else if (command.Name == "Print") {
      out << ExpandVariables(command.Params[0], session.Variables()) << '\n';
    } else {
      std::vector<OptionalText> params;
      for (const std::string& p : command.Params)
        params.emplace_back(ExpandVariables(p, session.Variables()));
      // The check pass rejected every name without a registered action. A false result does not
      // stop the script.
      const HostSession::ExecOutcome outcome = session.Exec(session.FindAction(command.Name)->Id, params);
      if (trace) {
        out << "> line " << command.Line << ": " << command.Name << '\n';
        PrintExecOutcome(outcome, out, "> ");
      }
    }
  }
  return 0;
}

}  // namespace

int RunHost(const std::vector<std::string>& args, const std::string& defaultPlugIn, std::ostream& out,
            std::ostream& err) {
  try {
    std::string plugIn = defaultPlugIn;
    bool help = false;
    size_t i = 0;
    // Options are read only while arguments start with '-'. The first other argument is the mode,
    // and everything after it belongs to that mode.
    for (; i < args.size() && args[i].rfind("-", 0) == 0; ++i) {
      // --help does not end the loop, so a later --plugin still chooses the library whose actions
      // the help lists.
      if (args[i] == "--help" || args[i] == "-h") {
        help = true;
        continue;
      }
      if (args[i] == "--plugin") {
        if (i + 1 >= args.size()) throw UsageError("--plugin needs a PATH");
        plugIn = args[++i];
      } else if (args[i].rfind("--plugin=", 0) == 0) {
        plugIn = args[i].substr(9);
      } else {
        throw UsageError("unknown option: " + args[i]);
      }
    }
    // Help takes precedence over any mode, and the arguments after the options are then ignored.
    if (help) {
      Help(plugIn, out);
      return 0;
    }
    if (i >= args.size()) throw UsageError("no mode given");
    const std::string mode = args[i++];
    if (mode != "info" && mode != "exec" && mode != "run" && mode != "edit") {
      throw UsageError("unknown mode: " + mode);
    }

    std::string error;
    // The library is loaded only after the mode check, so an unknown mode is a usage error even
    // when the plug-in is missing.
    const std::unique_ptr<PlugInLibrary> library = PlugInLibrary::Open(plugIn, error);
    if (!library) throw RunError(error);
    // Declared after library so that it is destroyed before the library it calls into.
    HostSession session(library->Api());
    session.Start();
    if (mode == "info") return Info(session, args, i, out);
    if (mode == "exec") return Exec(session, args, i, out);
    if (mode == "edit") return Edit(session, args, i, out, err);
    return Run(session, args, i, out);
  } catch (const UsageError& e) {
    err << "vvhost: " << e.what() << '\n' << kUsage;
    return 2;
  } catch (const std::exception& e) {
    err << "vvhost: " << e.what() << '\n';
    return 1;
  }
}

// If argv0 resolves to "/opt/bin/vvhost", the result is "/opt/bin/" followed by the platform's
// file name for veVazevid. Without a separator, the current folder "." is used.
std::string DefaultPlugInPath(const char* argv0) {
  const std::string exe = platform::ExecutablePath(argv0);
  const size_t slash = exe.find_last_of("/\\");
  const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  return dir + "/" + platform::SharedLibraryFileName("veVazevid");
}

}  // namespace vvhost
