// The host-memory service slot.
#include "platform/HostMemory.h"

#include "platform/Service.h"

namespace platform {
namespace {

ServiceSlot<IHostMemory> slot(&OsHostMemory);

}  // namespace

IHostMemory& HostMemory() { return slot.Get(); }
IHostMemory* SetHostMemory(IHostMemory* memory) { return slot.Set(memory); }

}  // namespace platform
