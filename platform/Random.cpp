// The random-bytes service slot.
#include "platform/Random.h"

#include "platform/Service.h"

namespace platform {
namespace {

ServiceSlot<IRandom> slot(&OsRandom);

}  // namespace

IRandom& Random() { return slot.Get(); }
IRandom* SetRandom(IRandom* random) { return slot.Set(random); }

}  // namespace platform
