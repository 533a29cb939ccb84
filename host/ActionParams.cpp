/*
 * Maps an action name and a parameter count to display names for the parameters. A fixed table
 * gives the names of eight known actions in the order each action takes them. The list is then
 * padded with generated "paramN" names, or cut down to the count.
 */
#include "host/ActionParams.h"

#include <array>
#include <initializer_list>

namespace vvhost {
namespace {

struct KnownAction {
  const char* Name;
  std::initializer_list<const char*> Params;
};

const std::array<KnownAction, 8> kKnown = {{
    {"vqPutFile", {"storage", "disk file", "password", "compress flag"}},
    {"vqExtractFile", {"storage", "stored file", "password", "destination folder", "compress flag"}},
    {"vqDeleteFile", {"storage", "stored file", "password", "compress flag"}},
    // The password comes second here, before the file name.
    {"vqLoadTXTLineFromStream", {"storage", "password", "stored text file", "line number", "compress flag"}},
    {"vqCreateStream", {"storage", "password", "compress flag"}},
    {"veVazevidGetFileList", {"storage", "password", "compress flag"}},
    {"vqLoadVarFromStream", {"storage", "stored file", "password", "compress flag"}},
    {"vqSaveVarToStream", {"storage", "stored file", "password", "compress flag"}},
}};

}  // namespace

std::vector<std::string> ParameterNames(const std::string& name, int count) {
  std::vector<std::string> names;
  for (const KnownAction& action : kKnown) {
    // There is no break after a match, so if a name appeared twice in the table, the later entry
    // would win.
    if (name == action.Name) names.assign(action.Params.begin(), action.Params.end());
  }
  if (count < 0) count = 0;
  // For vqCreateStream with count 5 this gives storage, password, compress flag, param4, param5.
  // With count 2 the resize below cuts it to storage, password. An unknown name gives
  // param1..paramN, and a negative count gives an empty list.
  for (int i = static_cast<int>(names.size()); i < count; ++i)
    names.push_back("param" + std::to_string(i + 1));
  names.resize(static_cast<size_t>(count));
  return names;
}

}  // namespace vvhost
