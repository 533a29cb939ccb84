// Host memory on Windows: GlobalAlloc(GMEM_FIXED) and GlobalFree, the blocks
// the host and the plug-in hand each other.
#include <windows.h>

#include "platform/HostMemory.h"

namespace platform {
namespace {

class GlobalMemory final : public IHostMemory {
 public:
  void* Alloc(size_t size) override { return ::GlobalAlloc(GMEM_FIXED, size == 0 ? 1 : size); }
  void Free(void* block) override {
    if (block != nullptr) ::GlobalFree(block);
  }
};

}  // namespace

IHostMemory& OsHostMemory() {
  static GlobalMemory memory;
  return memory;
}

}  // namespace platform
