// vvstore, the storage tool for people:
//
//   vvstore COMMAND [OPTIONS] STORAGE [ARGS...]
//
// Commands: ls, cat, x, add, rm, info, passwd, compact, check, repair (see `vvstore --help` and
// `vvstore COMMAND --help`). Listings and file contents go to standard
// output; messages, prompts and the progress line to standard error, each
// message naming the storage. Exit status: 0 on success, 1 when an operation
// fails, 2 for a usage error.
//
// Passwords: -p PASSWORD, else the environment variable VVSTORE_PASSWORD,
// else a prompt without echo when standard input is a terminal;
// --file-password for stored files with a password of their own (otherwise
// asked for at a terminal). passwd takes the new password from
// --new-password, VVSTORE_NEW_PASSWORD or a prompt asked twice.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vvstore {

// Where the tool writes and what it reads of its environment. The terminal
// (is a stream a terminal, secret prompts, width) is platform::Terminal().
struct Console {
  std::ostream& Out;
  std::ostream& Err;
  // The value of an environment variable, or nothing when it is not set.
  std::function<std::optional<std::string>(const std::string&)> GetEnv;
};

// Runs vvstore with `args` (the arguments after the program name) and
// returns the exit status.
int RunStore(const std::vector<std::string>& args, Console& console);

}  // namespace vvstore
