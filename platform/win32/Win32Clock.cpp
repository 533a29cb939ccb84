// The Windows clock: GetLocalTime, milliseconds from the performance counter,
// and the conversions between local and UTC times under the time-zone rules
// in force on that date (TzSpecificLocalTimeToSystemTime and
// SystemTimeToTzSpecificLocalTime).
// SYSTEMTIME holds milliseconds, so the 100-ns ticks below a millisecond are
// carried over unchanged.
#include <windows.h>

#include <cstdint>

#include "platform/Clock.h"

namespace platform {
namespace {

constexpr uint64_t kTicksPerMillisecond = 10'000;

SYSTEMTIME ToSystemTime(const CalendarTime& time) {
  SYSTEMTIME st{};
  st.wYear = time.Year;
  st.wMonth = time.Month;
  st.wDayOfWeek = time.DayOfWeek;
  st.wDay = time.Day;
  st.wHour = time.Hour;
  st.wMinute = time.Minute;
  st.wSecond = time.Second;
  st.wMilliseconds = time.Milliseconds;
  return st;
}

CalendarTime FromSystemTime(const SYSTEMTIME& st) {
  CalendarTime time;
  time.Year = st.wYear;
  time.Month = st.wMonth;
  time.DayOfWeek = st.wDayOfWeek;
  time.Day = st.wDay;
  time.Hour = st.wHour;
  time.Minute = st.wMinute;
  time.Second = st.wSecond;
  time.Milliseconds = st.wMilliseconds;
  return time;
}

// Converts `from` through `convert` (one of the two SYSTEMTIME services).
template <class Convert>
bool ConvertFileTime(FileTimeValue from, FileTimeValue& to, Convert convert) {
  CalendarTime calendar;
  if (!FileTimeToCalendar(from, calendar)) return false;
  const SYSTEMTIME in = ToSystemTime(calendar);
  SYSTEMTIME out{};
  if (!convert(&in, &out)) return false;
  FileTimeValue value = 0;
  if (!CalendarToFileTime(FromSystemTime(out), value)) return false;
  to = value + from % kTicksPerMillisecond;
  return true;
}

class Win32Clock final : public IClock {
 public:
  CalendarTime LocalNow() override {
    SYSTEMTIME st{};
    ::GetLocalTime(&st);
    return FromSystemTime(st);
  }

  // Milliseconds since start-up, wrapping at 2^32 like GetTickCount, but
  // from the performance counter: GetTickCount moves in steps of 10 to 16 ms,
  // so a wait for 256 of its milliseconds could end after 240 real ones.
  uint32_t TickCount() override {
    LARGE_INTEGER count{}, frequency{};
    if (!::QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !::QueryPerformanceCounter(&count))
      return ::GetTickCount();
    const auto whole = static_cast<uint64_t>(count.QuadPart / frequency.QuadPart);
    const auto rest = static_cast<uint64_t>(count.QuadPart % frequency.QuadPart);
    return static_cast<uint32_t>(whole * 1000 + rest * 1000 / static_cast<uint64_t>(frequency.QuadPart));
  }

  bool LocalToUtc(FileTimeValue local, FileTimeValue& utc) override {
    return ConvertFileTime(local, utc, [](const SYSTEMTIME* in, SYSTEMTIME* out) {
      return ::TzSpecificLocalTimeToSystemTime(nullptr, in, out) != FALSE;
    });
  }

  bool UtcToLocal(FileTimeValue utc, FileTimeValue& local) override {
    return ConvertFileTime(utc, local, [](const SYSTEMTIME* in, SYSTEMTIME* out) {
      return ::SystemTimeToTzSpecificLocalTime(nullptr, in, out) != FALSE;
    });
  }
};

}  // namespace

void IClock::Pause(uint32_t milliseconds) { ::Sleep(milliseconds); }

IClock& OsClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace platform
