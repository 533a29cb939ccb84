// Shared libraries with LoadLibraryA and GetProcAddress; the program's path
// from GetModuleFileNameA.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/SharedLibrary.h"

namespace platform {

// On failure `error` becomes "error <code>" plus the system text in parentheses. Trailing CR, LF
// and spaces are cut from that text; when FormatMessageA fails, n is 0 and the parentheses are
// left out.
std::unique_ptr<SharedLibrary> SharedLibrary::Load(const std::string& path, std::string& error) {
  const HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr) {
    const DWORD code = ::GetLastError();
    char text[512] = {};
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string reason(text, n);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
    error = "error " + std::to_string(code) + (reason.empty() ? "" : " (" + reason + ")");
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
}

SharedLibrary::~SharedLibrary() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::Find(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string SharedLibraryFileName(const std::string& base) { return base + ".dll"; }

std::string ExecutablePath(const char* argv0) {
  char buffer[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // n equal to the buffer size means a truncated path, so then argv0 (or an empty string) is used
  // instead.
  if (n > 0 && n < sizeof buffer) return std::string(buffer, n);
  return argv0 != nullptr ? argv0 : "";
}

// Binary mode keeps "\n" written to stdout and stderr from turning into "\r\n".
void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace platform
