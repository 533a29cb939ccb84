/*
 * Serves host memory from the C heap, asking malloc for one byte when zero bytes are requested.
 */
#include <cstdlib>

#include "platform/HostMemory.h"

namespace platform {
namespace {

class HeapMemory final : public IHostMemory {
 public:
  void* Alloc(size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void Free(void* block) override { std::free(block); }
};

}  // namespace

IHostMemory& OsHostMemory() {
  static HeapMemory memory;
  return memory;
}

}  // namespace platform
