// The command line of vvstore (CLI11) and the dispatch to the commands.
#include "tool/Store.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>

#include "tool/Commands.h"
#include "tool/Format.h"

namespace vvstore {
namespace {

// Appended after the generated help; the password order it describes is the one Session::Password
// follows.
constexpr char kFooter[] =
    "\nPasswords: -p PASSWORD, else the environment variable VVSTORE_PASSWORD, else a\n"
    "prompt without echo when standard input is a terminal. --file-password opens\n"
    "stored files that have a password of their own (otherwise asked for at a\n"
    "terminal).\n"
    "A progress line shows on standard error when it is a terminal (not with -q).\n"
    "Exit status: 0 on success, 1 when an operation fails, 2 for a usage error.\n";

// Help text for -m. The words listed are the table names that ParseMethod accepts in any letter
// case, and it also accepts single digits.
constexpr char kMethods[] =
    "compression method: a number 0-9 or stored, deflate-fast, deflate, deflate-max, ppmd-fast, ppmd, "
    "ppmd-max, "
    "bzip2-fast, bzip2, bzip2-max";

// Raised for option checks that CLI11 does not make, so that they end with status 2 just like
// parse errors.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

// Parses the arguments into one struct per command, converts the optional passwords and the
// method, and rejects conflicting options. It then runs the single parsed command and returns its
// status; help output returns 0 and any usage error returns 2.
int RunStore(const std::vector<std::string>& args, Console& console) {
  CommonOptions common;
  // Values land in plain strings first and become optionals only when the option was actually
  // given, so -p "" is told apart from no -p.
  std::string password, filePassword;
  ListArgs list;
  CatArgs cat;
  ExtractArgs extract;
  AddArgs add;
  // Kept as text so that an unknown name can be reported after parsing.
  std::string method;
  RemoveArgs remove;
  InfoArgs info;
  PasswdArgs passwd;
  CompactArgs compact;
  CheckArgs check;
  RepairArgs repair;
  std::string newPassword;

  // The second argument is the program name shown in usage lines.
  CLI::App app("vvstore: look into, unpack and change veVazevid storage files.", "vvstore");
  app.footer(kFooter);
  // Exactly one command per run; none or two is a parse error.
  app.require_subcommand(1, 1);
  // Options of the main program, such as -p or -q, are also accepted after the command name,
  // because unmatched options fall through to the parent.
  app.fallthrough();
  CLI::Option* passwordOption =
      app.add_option("-p,--password", password, "the storage's password")->type_name("PASSWORD");
  CLI::Option* filePasswordOption =
      app.add_option("--file-password", filePassword, "the password of stored files that have their own")
          ->type_name("PASSWORD");
  app.add_flag("-q,--quiet", common.Quiet, "no progress line");

  CLI::App* ls =
      app.add_subcommand("ls", "List the stored files in the directory's order, [DIR] marks folders.");
  ls->add_flag("-l,--long", list.Long,
               "add length, stored size, method, space saved, last write time (local) and own-password flag, "
               "and a total line");
  // required() turns a missing storage into a parse error, giving status 2 before any command
  // runs.
  ls->add_option("STORAGE", list.Storage, "the storage file")->required();
  ls->add_option("MASK", list.Mask,
                 "names to list: * and ? match any run and any one character; a folder "
                 "lists its contents (default: everything at the root)");

  CLI::App* catCmd = app.add_subcommand("cat", "Write a stored file's content to standard output.");
  catCmd->add_option("STORAGE", cat.Storage, "the storage file")->required();
  catCmd->add_option("NAME", cat.Name, "the stored file (folders separated by \\ or /)")->required();

  CLI::App* x = app.add_subcommand(
      "x",
      "Extract stored files below a folder, stored folders as folders. Each file is written to a temporary "
      "file first and renamed over the target when complete. Names that would leave the folder are refused.");
  x->add_option("-C,--directory", extract.Folder,
                "the folder to extract into (made when missing; default: .)")
      ->type_name("DIR");
  x->add_option("STORAGE", extract.Storage, "the storage file")->required();
  x->add_option("NAMES", extract.Patterns,
                "stored files, folders or masks (* and ?) to extract, matched against the whole stored path; "
                "default: everything");

  CLI::App* addCmd =
      app.add_subcommand("add",
                         "Put disk files into the storage, each under its file-name part, replacing a "
                         "stored file of that name.");
  // Only add takes -m.
  addCmd->add_option("-m,--method", method, kMethods)->type_name("METHOD");
  addCmd->add_option("STORAGE", add.Storage, "the storage file")->required();
  addCmd->add_option("FILES", add.Files, "the disk files")->required();

  CLI::App* rm = app.add_subcommand("rm", "Delete stored files (and empty folders).");
  rm->add_option("STORAGE", remove.Storage, "the storage file")->required();
  rm->add_option("NAMES", remove.Names, "the stored files")->required();

  CLI::App* infoCmd = app.add_subcommand(
      "info",
      "Show volume parts, header fields, page, extent and free-page counts, encryption, default method "
      "and the number of items and deleted slots.");
  infoCmd->add_option("STORAGE", info.Storage, "the storage file")->required();

  CLI::App* passwdCmd = app.add_subcommand(
      "passwd",
      "Change the storage's password (only the password record is rewritten: the data key stays), set "
      "one on an unprotected storage, or remove it with --remove (these two rewrite every directory "
      "and data page).");
  passwdCmd
      ->add_option("--new-password", newPassword,
                   "the new password (else VVSTORE_NEW_PASSWORD, else asked twice at the terminal)")
      ->type_name("NEW");
  passwdCmd->add_flag("--remove", passwd.Remove, "take the password away");
  passwdCmd->add_option("STORAGE", passwd.Storage, "the storage file")->required();

  CLI::App* compactCmd = app.add_subcommand(
      "compact",
      "Move the pages in use towards the start and cut the storage after the last one: the space of "
      "deleted files is given back. Every stored file reads the same afterwards.");
  compactCmd->add_option("STORAGE", compact.Storage, "the storage file")->required();

  CLI::App* checkCmd = app.add_subcommand(
      "check",
      "Check the whole storage without changing it: header, free-space maps, directory and items, page "
      "maps, every data page and the blocks of compressed files. Prints each problem and the number of "
      "leaked pages (in use, owned by nothing); exit status 1 when anything is found.");
  checkCmd->add_option("STORAGE", check.Storage, "the storage file")->required();

  CLI::App* repairCmd = app.add_subcommand(
      "repair",
      "Rebuild the free-space maps from the pages the directory and the stored files actually own: "
      "leaked pages become free, pages in use that are marked free are marked again. Damage that "
      "cannot be mended without guessing (a page owned twice, a page map that cannot be followed) is "
      "named and nothing is changed. The storage is checked first and after.");
  repairCmd->add_option("STORAGE", repair.Storage, "the storage file")->required();

  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
    if (passwordOption->count() > 0) common.Password = password;
    if (filePasswordOption->count() > 0) common.FilePassword = filePassword;
    // --new-password belongs to passwd, so its option is looked up on that subcommand.
    if (passwdCmd->get_option("--new-password")->count() > 0) passwd.NewPassword = newPassword;
    // Empty text, whether given or not, leaves add.Method unset, so the command chooses the
    // method.
    if (!method.empty()) {
      add.Method = ParseMethod(method);
      if (!add.Method) throw UsageError("unknown compression method: " + method);
    }
    // Checked after the conversion above, because NewPassword is set only there.
    if (passwd.Remove && passwd.NewPassword)
      throw UsageError("--remove and --new-password exclude each other");
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help with exit code 0; app.exit prints the help to standard output.
    if (e.get_exit_code() == 0) {
      app.exit(e, console.Out, console.Err);
      return 0;
    }
    // Other parse errors print CLI11's message and end with status 2, the same as UsageError.
    console.Err << "vvstore: " << e.what() << "\nRun with --help for more information.\n";
    return 2;
  } catch (const UsageError& e) {
    console.Err << "vvstore: " << e.what() << "\nRun with --help for more information.\n";
    return 2;
  }

  // require_subcommand(1, 1) means exactly one of these has parsed, so the final return 2 is not
  // reached after a successful parse.
  if (ls->parsed()) return ListCommand(console, common, list);
  if (catCmd->parsed()) return CatCommand(console, common, cat);
  if (x->parsed()) return ExtractCommand(console, common, extract);
  if (addCmd->parsed()) return AddCommand(console, common, add);
  if (rm->parsed()) return RemoveCommand(console, common, remove);
  if (infoCmd->parsed()) return InfoCommand(console, common, info);
  if (passwdCmd->parsed()) return PasswdCommand(console, common, passwd);
  if (compactCmd->parsed()) return CompactCommand(console, common, compact);
  if (checkCmd->parsed()) return CheckCommand(console, common, check);
  if (repairCmd->parsed()) return RepairCommand(console, common, repair);
  return 2;
}

}  // namespace vvstore
