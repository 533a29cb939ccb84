// The locale service slot, constant-initialised: the file-name collation
// reads it while the library loads.
#include "platform/Locale.h"

#include "platform/Service.h"

namespace platform {
namespace {

constinit ServiceSlot<ILocale> slot(&OsLocale);

}  // namespace

ILocale& Locale() { return slot.Get(); }
ILocale* SetLocale(ILocale* locale) { return slot.Set(locale); }

}  // namespace platform
