// The test helpers on POSIX systems: mkdtemp, setenv, popen, posix_spawn and
// mmap.
#include <fcntl.h>
#include <iconv.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "platform/testing/TestSupport.h"

// Passed to posix_spawn so the child inherits the current environment, including changes made with
// SetEnv.
extern char** environ;

namespace platform::test {

TempFolder::TempFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  // mkdtemp overwrites the six trailing X characters in place, so pattern becomes the path of the
  // created folder.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

namespace {

// Single-quotes arg for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool withErrors) {
  std::string command = ShellQuote(program);
  for (const std::string& arg : args) command += ' ' + ShellQuote(arg);
  // Standard input reads /dev/null; standard error joins the pipe or is discarded.
  command += withErrors ? " 2>&1 </dev/null" : " 2>/dev/null </dev/null";
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status; a program killed by a signal, or a failed wait, keeps Status at
  // -1.
  if (status != -1 && WIFEXITED(status)) result.Status = WEXITSTATUS(status);
  return result;
}

long ProcessId() { return static_cast<long>(::getpid()); }

std::string ThisProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copies{program};
  copies.insert(copies.end(), args.begin(), args.end());
  // The char* entries point into copies, which must stay alive until posix_spawn returns.
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so program must be a path; only descriptor 0 is redirected.
  started_ = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  ::posix_spawn_file_actions_destroy(&actions);
  // pid stays 0 when spawning fails; Wait then returns -1 without calling waitpid.
  handle_ = pid;
}

ChildProgram::~ChildProgram() { Wait(); }

int ChildProgram::Wait() {
  // Reaps at most once: later calls, including the destructor's, return the stored status.
  if (!started_ || waited_) return status_;
  int status = 0;
  pid_t got;
  do got = ::waitpid(static_cast<pid_t>(handle_), &status, 0);
  while (got < 0 && errno == EINTR);
  waited_ = true;
  // waited_ is set even when waitpid failed, so no retry follows.
  if (got >= 0 && WIFEXITED(status)) status_ = WEXITSTATUS(status);
  return status_;
}

namespace {

std::string Iconv(const char* to, const char* from, const std::string& text) {
  iconv_t cd = ::iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in = text;
  // Four bytes per input byte plus four; a CP1251 character needs at most three UTF-8 bytes, so 10
  // input bytes get 44 bytes of room.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = in.data();
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  // A single iconv call; an invalid sequence or too little room returns -1, and the result is then
  // empty.
  const size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  ::iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

std::string SystemCp1251ToUtf8(const std::string& text) { return Iconv("UTF-8", "CP1251", text); }
std::string SystemUtf8ToCp1251(const std::string& text) { return Iconv("CP1251", "UTF-8", text); }

bool SystemUtcCalendar(int64_t unixSeconds, UtcCalendar& out) {
  const time_t seconds = static_cast<time_t>(unixSeconds);
  tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return false;
  // tm counts years from 1900 and months from 0: tm_year 100 and tm_mon 0 become year 2000, month
  // 1.
  out = UtcCalendar{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                    parts.tm_min,         parts.tm_sec,     parts.tm_wday};
  return true;
}

GuardedMemory::GuardedMemory(size_t size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, size 5000 gives 2 pages and mapped_ 12288
  // including the guard page.
  const size_t pages = (size + page - 1) / page;
  mapped_ = (pages + 1) * page;
  base_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) throw std::runtime_error("mmap failed");
  char* guard = static_cast<char*>(base_) + pages * page;
  if (::mprotect(guard, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  // The buffer ends exactly where the guard begins; for size 5000, data_ is base_ + 3192.
  data_ = guard - size;
}

GuardedMemory::~GuardedMemory() { ::munmap(base_, mapped_); }

}  // namespace platform::test
