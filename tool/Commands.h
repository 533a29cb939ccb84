// The commands of vvstore. Each takes the console, the common options and
// its own arguments, does its work and returns the exit status (0 or 1; usage
// errors are found by the caller before a command runs).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool/Session.h"
#include "tool/Store.h"

namespace vvstore {

struct ListArgs {
  std::string Storage;
  bool Long = false;
  std::string Mask;  // empty: every item at the root
};
int ListCommand(Console& console, const CommonOptions& options, const ListArgs& args);

struct CatArgs {
  std::string Storage;
  std::string Name;
};
int CatCommand(Console& console, const CommonOptions& options, const CatArgs& args);

struct ExtractArgs {
  std::string Storage;
  std::string Folder = ".";
  std::vector<std::string> Patterns;  // empty: everything
};
int ExtractCommand(Console& console, const CommonOptions& options, const ExtractArgs& args);

struct AddArgs {
  std::string Storage;
  std::optional<uint8_t> Method;  // nothing: the storage's default method
  std::vector<std::string> Files;
};
int AddCommand(Console& console, const CommonOptions& options, const AddArgs& args);

struct RemoveArgs {
  std::string Storage;
  std::vector<std::string> Names;
};
int RemoveCommand(Console& console, const CommonOptions& options, const RemoveArgs& args);

struct InfoArgs {
  std::string Storage;
};
int InfoCommand(Console& console, const CommonOptions& options, const InfoArgs& args);

struct PasswdArgs {
  std::string Storage;
  std::optional<std::string> NewPassword;  // --new-password
  bool Remove = false;                     // --remove
};
int PasswdCommand(Console& console, const CommonOptions& options, const PasswdArgs& args);

struct CompactArgs {
  std::string Storage;
};
int CompactCommand(Console& console, const CommonOptions& options, const CompactArgs& args);

struct CheckArgs {
  std::string Storage;
};
int CheckCommand(Console& console, const CommonOptions& options, const CheckArgs& args);

struct RepairArgs {
  std::string Storage;
};
int RepairCommand(Console& console, const CommonOptions& options, const RepairArgs& args);

}  // namespace vvstore
