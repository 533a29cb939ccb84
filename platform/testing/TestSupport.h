// What the tests of every layer need from the operating system, behind one
// portable face: a temporary folder, environment variables, running a
// command line and reading its output, and memory that ends at an
// inaccessible page. Each system has its own implementation
// (platform/posix/testing, platform/win32/testing); tests never call the
// system themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::test {

// A new, empty folder in the system's temporary folder, removed with
// everything in it when the object goes. Paths below it are joined with "/",
// which every system's file services accept.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "vv");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets `name` to `value`; nothing unsets it.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets (or unsets) a variable for the lifetime of the object, then puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// The outcome of running a program: its exit status (-1 when it could not
// be run or did not exit normally) and the bytes it wrote.
struct CommandResult {
  int Status = -1;
  std::string Output;
};

// Runs `program` with `args` (each passed as one argument, no command
// interpreter in between) and waits for it. Output collects its standard
// output unchanged, and its standard error too when `withErrors` (else
// standard error is dropped). Standard input is empty.
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         bool withErrors = false);

// The number of this process.
long ProcessId();

// The path of the running program (to start it again as a child).
std::string ThisProgram();

// A program started with `args` (as for RunProgram) that runs beside the
// caller until Wait(). Its standard input is empty, its output goes where
// the caller's goes. The destructor waits for a program not waited for.
class ChildProgram {
 public:
  ChildProgram(const std::string& program, const std::vector<std::string>& args);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Whether the program could be started.
  bool Started() const { return started_; }
  // Waits for the program to end: its exit status, or -1 when it was not
  // started or did not exit normally.
  int Wait();

 private:
  bool started_ = false;
  bool waited_ = false;
  int status_ = -1;
  intptr_t handle_ = 0;  // process id, or the process handle on Windows
};

// The system's own conversions, as oracles for ours: code page 1251 text
// as UTF-8 and back (iconv, or MultiByteToWideChar and WideCharToMultiByte),
// and the UTC calendar date of a count of seconds since 1970-01-01
// (gmtime_r, or FileTimeToSystemTime). Empty text or false on failure.
std::string SystemCp1251ToUtf8(const std::string& text);
std::string SystemUtf8ToCp1251(const std::string& text);
struct UtcCalendar {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  int DayOfWeek = 0;  // 0 = Sunday
};
bool SystemUtcCalendar(int64_t unixSeconds, UtcCalendar& out);

// `size` bytes of read-write memory that end exactly where an inaccessible
// page begins, so reading or writing one byte past the end faults.
class GuardedMemory {
 public:
  explicit GuardedMemory(size_t size);
  ~GuardedMemory();
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  void* Data() const { return data_; }

 private:
  void* base_ = nullptr;
  size_t mapped_ = 0;
  void* data_ = nullptr;
};

}  // namespace platform::test
