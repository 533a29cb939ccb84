// A clock for tests: the system's local time and time-zone rules, with a tick
// count that jumps 64 ms at every reading, so that waits measured in ticks
// (the password check of a protected container) cost no real time.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace platform {

class FastTickClock : public IClock {
 public:
  CalendarTime LocalNow() override { return os_.LocalNow(); }
  uint32_t TickCount() override { return ticks_ += 64; }
  bool LocalToUtc(FileTimeValue local, FileTimeValue& utc) override { return os_.LocalToUtc(local, utc); }
  bool UtcToLocal(FileTimeValue utc, FileTimeValue& local) override { return os_.UtcToLocal(utc, local); }

 private:
  IClock& os_ = OsClock();
  uint32_t ticks_ = 0;
};

}  // namespace platform
