// The console that command-line tools talk to: whether the standard streams
// are terminals, how wide the terminal is, reading a secret (a password)
// without echo, and standard output that passes bytes unchanged.
#pragma once

#include <string>

namespace platform {

enum class StdStream { Input, Output, Error };

class ITerminal {
 public:
  virtual ~ITerminal() = default;
  // Whether `stream` is connected to a terminal (not a file or a pipe).
  virtual bool IsTerminal(StdStream stream) = 0;
  // Writes `prompt` to the terminal and reads one line from it with echo
  // off; the line end is not part of `value`. An interrupt while asking
  // restores the echo before the program ends. False (value untouched) when
  // standard input is not a terminal or the input ended before a line.
  virtual bool ReadSecret(const std::string& prompt, std::string& value) = 0;
  // Columns of the terminal behind standard error; 0 when unknown.
  virtual int Columns() = 0;
  // Makes standard output pass every byte unchanged (no line-end
  // translation), for binary content written to it.
  virtual void SetBinaryOutput() = 0;
};

// The current terminal (the operating system's by default).
ITerminal& Terminal();
// Installs `terminal` (not owned) and returns the previous override; nullptr
// goes back to the operating system's terminal.
ITerminal* SetTerminal(ITerminal* terminal);
ITerminal& OsTerminal();

}  // namespace platform
