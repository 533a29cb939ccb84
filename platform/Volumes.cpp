// The volume service slot; the implementations live beside their system.
#include "platform/Volumes.h"

#include "platform/Service.h"

namespace platform {
namespace {

ServiceSlot<IVolumes> slot(&OsVolumes);

}  // namespace

IVolumes& Volumes() { return slot.Get(); }
IVolumes* SetVolumes(IVolumes* volumes) { return slot.Set(volumes); }

}  // namespace platform
