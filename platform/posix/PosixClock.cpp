// The POSIX clock: local time from the C library's time-zone rules (the TZ
// variable or /etc/localtime) and the tick count from CLOCK_MONOTONIC.
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include "platform/Clock.h"

namespace platform {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;               // 100-ns units
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 1970-01-01 as FILETIME
constexpr uint64_t kMaxFileTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Floor division for the time_t split of values before 1970.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Makes localtime_r follow the TZ variable: tzset() when TZ differs from what
// the last call saw. tzset() itself reads the zone again on every call (and
// asks the file system about /etc/localtime each time), which would make
// converting the times of a long listing slow.
void FollowTimeZone() {
  static std::mutex mutex;
  static bool seen = false;
  static std::string last;
  const char* tz = std::getenv("TZ");
  const std::string now = tz != nullptr ? std::string("=") + tz : std::string();
  std::lock_guard<std::mutex> lock(mutex);
  if (seen && now == last) return;
  tzset();
  last = now;
  seen = true;
}

class PosixClock final : public IClock {
 public:
  CalendarTime LocalNow() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    FollowTimeZone();  // pick up a changed TZ; localtime_r need not do it itself
    tm local{};
    CalendarTime result;
    if (localtime_r(&now.tv_sec, &local) == nullptr) return result;
    result.Year = static_cast<uint16_t>(local.tm_year + 1900);
    result.Month = static_cast<uint16_t>(local.tm_mon + 1);
    result.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
    result.Day = static_cast<uint16_t>(local.tm_mday);
    result.Hour = static_cast<uint16_t>(local.tm_hour);
    result.Minute = static_cast<uint16_t>(local.tm_min);
    // A leap second (tm_sec 60) is shown as the last second of the minute.
    result.Second = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    result.Milliseconds = static_cast<uint16_t>(now.tv_nsec / 1'000'000);
    return result;
  }

  uint32_t TickCount() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<uint32_t>(ms);  // wraps like the Windows tick count
  }

  bool UtcToLocal(FileTimeValue utc, FileTimeValue& local) override {
    if (utc > kMaxFileTime) return false;
    const int64_t sinceEpoch = static_cast<int64_t>(utc) - kUnixEpochTicks;
    const time_t seconds = static_cast<time_t>(FloorDiv(sinceEpoch, kTicksPerSecond));
    FollowTimeZone();
    tm parts{};
    if (localtime_r(&seconds, &parts) == nullptr) return false;
    const int64_t offset = static_cast<int64_t>(parts.tm_gmtoff) * kTicksPerSecond;
    const int64_t value = static_cast<int64_t>(utc);
    if (offset > 0 && value > std::numeric_limits<int64_t>::max() - offset) return false;
    if (value + offset < 0) return false;
    local = static_cast<FileTimeValue>(value + offset);
    return true;
  }

  bool LocalToUtc(FileTimeValue local, FileTimeValue& utc) override {
    CalendarTime wall;
    if (!FileTimeToCalendar(local, wall)) return false;
    tm parts{};
    parts.tm_year = wall.Year - 1900;
    parts.tm_mon = wall.Month - 1;
    parts.tm_mday = wall.Day;
    parts.tm_hour = wall.Hour;
    parts.tm_min = wall.Minute;
    parts.tm_sec = wall.Second;
    parts.tm_isdst = -1;  // let the zone rules decide whether summer time applies
    parts.tm_wday = -1;   // mktime sets it on success: tells -1 the error from -1 the time
    FollowTimeZone();
    const time_t seconds = mktime(&parts);
    if (seconds == static_cast<time_t>(-1) && parts.tm_wday == -1) return false;
    const int64_t fraction = static_cast<int64_t>(local % kTicksPerSecond);
    const int64_t s = static_cast<int64_t>(seconds);
    const int64_t maxSeconds = (std::numeric_limits<int64_t>::max() - kUnixEpochTicks) / kTicksPerSecond - 1;
    if (s > maxSeconds) return false;
    const int64_t value = s * kTicksPerSecond + kUnixEpochTicks + fraction;
    if (value < 0) return false;
    utc = static_cast<FileTimeValue>(value);
    return true;
  }
};

}  // namespace

void IClock::Pause(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1'000'000L};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

IClock& OsClock() {
  static PosixClock clock;
  return clock;
}

}  // namespace platform
