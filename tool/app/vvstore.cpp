// vvstore: the storage tool for people. See tool/Store.h for its command line.
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tool/Store.h"

int main(int argc, char** argv) {
  // Unties the C++ streams from C stdio, which lets them buffer on their own.
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Lookups go through getenv; a variable set to an empty string yields an empty value, not
  // nothing.
  vvstore::Console console{std::cout, std::cerr, [](const std::string& name) -> std::optional<std::string> {
                             const char* value = std::getenv(name.c_str());
                             if (value == nullptr) return std::nullopt;
                             return std::string(value);
                           }};
  const int status = vvstore::RunStore(args, console);
  // Flushes any buffered listing or file content before the status is returned.
  std::cout.flush();
  return status;
}
