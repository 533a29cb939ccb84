// The test helpers on Windows: GetTempPathA and CreateDirectoryA, the C
// library's environment, CreateProcessA (with a pipe, or running beside the
// caller), VirtualAlloc with a PAGE_NOACCESS guard page.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/testing/TestSupport.h"

namespace platform::test {
namespace {

// One argument in the quoting that the C library's command-line parser
// undoes (backslashes are literal except before a double quote).
std::string QuoteForCommandLine(const std::string& arg) {
  // Arguments with no space, tab, newline, vertical tab or double quote pass unchanged; an empty
  // argument falls through and becomes "" so the child still sees it.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote itself: a\"b becomes
    // a\\\"b, which the parser reads back as a\"b.
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// Closes a handle when it goes.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle = nullptr) : handle_(handle) {}
  ~HandleGuard() { Reset(); }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE Get() const { return handle_; }
  HANDLE* Out() { return &handle_; }
  // Both null and INVALID_HANDLE_VALUE count as empty, since CreateFileA reports failure with the
  // latter.
  void Reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace

TempFolder::TempFolder(const std::string& prefix) {
  char base[MAX_PATH + 1] = {};
  // GetTempPathA returns the needed size when the buffer is too small, so a result above MAX_PATH
  // means the path did not fit.
  const DWORD n = ::GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathA failed");
  std::string folder(base, n);
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  // The counter is shared by every TempFolder in the process, so two folders made within the same
  // tick still get different names.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string candidate = folder + "/" + prefix + "_" + std::to_string(::GetCurrentProcessId()) +
                                  "_" + std::to_string(::GetTickCount()) + "_" + std::to_string(++counter);
    if (::CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // Only a name clash is retried; any other error, such as a missing base folder, gives up at
    // once and throws.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder in " + folder);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> GetEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // _putenv_s updates the C library's copy and the process environment; an
  // empty value removes the variable, as Windows keeps no empty ones.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args, bool withErrors) {
  CommandResult result;
  std::string commandLine = QuoteForCommandLine(program);
  for (const std::string& arg : args) commandLine += ' ' + QuoteForCommandLine(arg);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HandleGuard readEnd, writeEnd;
  // On a failed pipe or process start the result is returned as default-constructed, with no
  // output read.
  if (!::CreatePipe(readEnd.Out(), writeEnd.Out(), &inherit, 0)) return result;
  ::SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  HandleGuard nul(::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, OPEN_EXISTING, 0, nullptr));

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.Get();
  startup.hStdOutput = writeEnd.Get();
  // Without withErrors the child's error output goes to NUL and only standard output is captured.
  startup.hStdError = withErrors ? writeEnd.Get() : nul.Get();
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return result;
  }
  HandleGuard processHandle(process.hProcess), threadHandle(process.hThread);
  // While this process still held a write end, ReadFile would never see the pipe close and the
  // loop below would block forever.
  writeEnd.Reset();  // the child holds the only write end now: reading ends at its exit
  char buffer[4096];
  DWORD got = 0;
  // Reading before waiting matters: a child that fills the pipe buffer would block on its write
  // while this process blocked on its exit.
  while (::ReadFile(readEnd.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
    result.Output.append(buffer, got);
  ::WaitForSingleObject(processHandle.Get(), INFINITE);
  DWORD code = 0;
  // If the exit code cannot be read, Status keeps its default value.
  if (::GetExitCodeProcess(processHandle.Get(), &code)) result.Status = static_cast<int>(code);
  return result;
}

long ProcessId() { return static_cast<long>(::GetCurrentProcessId()); }

std::string ThisProgram() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  // A truncated path gives n of MAX_PATH + 1, so it is rejected like a failure and an empty string
  // comes back.
  return n == 0 || n > MAX_PATH ? std::string() : std::string(path, n);
}

// The child shares the caller's output and error handles and reads NUL; only the process handle is
// kept, stored as an integer in handle_.
ChildProgram::ChildProgram(const std::string& program, const std::vector<std::string>& args) {
  std::string commandLine = QuoteForCommandLine(program);
  for (const std::string& arg : args) commandLine += ' ' + QuoteForCommandLine(arg);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HandleGuard nul(::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.Get();
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  started_ = ::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process) != FALSE;
  if (!started_) return;
  ::CloseHandle(process.hThread);
  handle_ = reinterpret_cast<intptr_t>(process.hProcess);
}

ChildProgram::~ChildProgram() {
  // Destroying a ChildProgram blocks until the child exits.
  Wait();
  if (started_) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

int ChildProgram::Wait() {
  // After the first wait, or when the start failed, the stored status comes back without touching
  // the process.
  if (!started_ || waited_) return status_;
  const HANDLE process = reinterpret_cast<HANDLE>(handle_);
  ::WaitForSingleObject(process, INFINITE);
  waited_ = true;
  DWORD code = 0;
  if (::GetExitCodeProcess(process, &code)) status_ = static_cast<int>(code);
  return status_;
}

namespace {

// Converts through UTF-16 with explicit lengths, so no terminator is copied; empty input or any
// failed step gives an empty string.
std::string Convert(UINT fromPage, UINT toPage, const std::string& text) {
  if (text.empty()) return {};
  const int n = static_cast<int>(text.size());
  const int wide = ::MultiByteToWideChar(fromPage, 0, text.data(), n, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring utf16(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(fromPage, 0, text.data(), n, utf16.data(), wide);
  const int bytes = ::WideCharToMultiByte(toPage, 0, utf16.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(toPage, 0, utf16.data(), wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

std::string SystemCp1251ToUtf8(const std::string& text) { return Convert(1251, CP_UTF8, text); }
std::string SystemUtf8ToCp1251(const std::string& text) { return Convert(CP_UTF8, 1251, text); }

bool SystemUtcCalendar(int64_t unixSeconds, UtcCalendar& out) {
  // FILETIME counts 100-nanosecond ticks from 1601-01-01, so Unix second 0 maps to
  // 116444736000000000 ticks, which is 1970-01-01 00:00:00.
  const int64_t ticks = unixSeconds * 10'000'000 + 116'444'736'000'000'000;
  // Times before 1601 give negative ticks, which FILETIME cannot hold, so they are refused.
  if (ticks < 0) return false;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  SYSTEMTIME st;
  if (!::FileTimeToSystemTime(&ft, &st)) return false;
  out = UtcCalendar{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wDayOfWeek};
  return true;
}

GuardedMemory::GuardedMemory(size_t size) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  // The size is rounded up to whole pages and one page more is mapped for the guard; with
  // 4096-byte pages and size 100, two pages are mapped, the second is made inaccessible, and data_
  // starts 100 bytes before it, so reading data_[100] faults.
  const size_t pages = (size + page - 1) / page;
  mapped_ = (pages + 1) * page;
  base_ = ::VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  char* guard = static_cast<char*>(base_) + pages * page;
  DWORD old = 0;
  if (!::VirtualProtect(guard, page, PAGE_NOACCESS, &old)) throw std::runtime_error("VirtualProtect failed");
  data_ = guard - size;
}

// With MEM_RELEASE the size must be 0 and the whole reservation from base_ is freed, guard page
// included.
GuardedMemory::~GuardedMemory() { ::VirtualFree(base_, 0, MEM_RELEASE); }

}  // namespace platform::test
