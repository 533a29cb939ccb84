/*
 * Opens a plug-in shared library and fills a PlugInApi by looking up its seven entry points by
 * name, failing with a message at the first one that is missing.
 */
#include "host/PlugInLibrary.h"

namespace vvhost {
namespace {

// Casts the found address to the function pointer type of the field it fills. On a missing symbol
// it writes the error and leaves the field as it was.
template <class Fn>
bool Resolve(const platform::SharedLibrary& library, const char* name, Fn& fn, std::string& error) {
  void* symbol = library.Find(name);
  if (symbol == nullptr) {
    error = std::string("the plug-in has no entry point ") + name;
    return false;
  }
  fn = reinterpret_cast<Fn>(symbol);
  return true;
}

}  // namespace

std::unique_ptr<PlugInLibrary> PlugInLibrary::Open(const std::string& path, std::string& error) {
  std::string reason;
  std::unique_ptr<platform::SharedLibrary> loaded = platform::SharedLibrary::Load(path, reason);
  if (!loaded) {
    error = "cannot load the plug-in " + path + ": " + reason;
    return nullptr;
  }
  // new is used because the constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<PlugInLibrary> library(new PlugInLibrary(std::move(loaded)));
  const platform::SharedLibrary& lib = *library->library_;
  PlugInApi& api = library->api_;
  // The || chain stops at the first missing entry point, so error names only that one; the partly
  // filled library is dropped along with its unique_ptr.
  if (!Resolve(lib, "nbInitPlugIn", api.InitPlugIn, error) ||
      !Resolve(lib, "nbRegisterPlugIn", api.RegisterPlugIn, error) ||
      !Resolve(lib, "nbRegisterScriptProcessor", api.RegisterScriptProcessor, error) ||
      !Resolve(lib, "nbRegisterInterfaceAccess", api.RegisterInterfaceAccess, error) ||
      !Resolve(lib, "nbMessage", api.Message, error) ||
      !Resolve(lib, "nbEditAction", api.EditAction, error) ||
      !Resolve(lib, "nbExecAction", api.ExecAction, error)) {
    return nullptr;
  }
  return library;
}

PlugInLibrary::~PlugInLibrary() = default;

}  // namespace vvhost
