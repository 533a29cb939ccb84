// Loading a shared library at run time and finding its exports: how a host
// program loads the plug-in, as a real host would.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SharedLibrary {
 public:
  // Loads the library at `path`. Null, with `error` set to the system's
  // reason, when it cannot be loaded.
  static std::unique_ptr<SharedLibrary> Load(const std::string& path, std::string& error);
  // Unloads the library (POSIX: it stays mapped, as a host keeps its
  // plug-ins for the life of the process; a window toolkit the plug-in
  // links keeps process-wide objects that must outlive the unload).
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of the undecorated export `name`, or null.
  void* Find(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// The file name of shared library `base` on this system: "libBASE.so" or
// "BASE.dll".
std::string SharedLibraryFileName(const std::string& base);

// The full path of the running program; `argv0` when the system cannot say.
std::string ExecutablePath(const char* argv0);

// Makes the standard output and error streams pass bytes unchanged (Windows
// would turn LF into CR LF), so a program prints the same bytes everywhere.
void UseBinaryStandardStreams();

}  // namespace platform
