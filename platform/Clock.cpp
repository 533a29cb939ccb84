// The clock service slot and the pure calendar arithmetic for FILETIME and
// DOS date-time values, the same on every platform.
//
// FILETIME values count 100-ns intervals from 1601-01-01 00:00; like the
// Windows services, the conversions refuse values with the top bit set and
// calendar fields out of range.
#include "platform/Clock.h"

#include <cstdint>
#include <limits>

#include "platform/Service.h"

namespace platform {
namespace {

// FILETIME ticks are 100 ns, so one second is 10^7 ticks and one day is 8.64 * 10^11.
constexpr int64_t kTicksPerSecond = 10'000'000;  // 100-ns units
constexpr int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
// From 1601 through 1969 there are 369 years with 89 leap days: 369 * 365 + 89 = 134774.
constexpr int64_t kDaysFrom1601To1970 = 134'774;
// The largest value with the top bit clear; FileTimeToCalendar refuses anything above it.
constexpr uint64_t kMaxFileTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// 1900 is not a leap year, 2000 is.
bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Month must already be 1..12; CalendarToFileTime checks the month before it asks for the month's
// length.
int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar
// (the usual era-based formula; exact for every year we accept).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // Counts the year from March, so a leap day falls at the end of the year.
  year -= month <= 2 ? 1 : 0;
  // Subtracting 399 turns truncating division into floor division for negative years.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // Days since March 1 of the shifted year: March gives 0, January gives (153 * 10 + 2) / 5 = 306.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 the year shifts to 1969,
  // era 4, yearOfEra 369, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

ServiceSlot<IClock> slot(&OsClock);

}  // namespace

IClock& Clock() { return slot.Get(); }
IClock* SetClock(IClock* clock) { return slot.Set(clock); }

bool CalendarToFileTime(const CalendarTime& time, FileTimeValue& value) {
  // Up to the end of year 30827 the tick count stays below kMaxFileTime, so the product below
  // cannot overflow.
  if (time.Year < 1601 || time.Year > 30827) return false;
  if (time.Month < 1 || time.Month > 12) return false;
  if (time.Day < 1 || time.Day > DaysInMonth(time.Year, time.Month)) return false;
  if (time.Hour > 23 || time.Minute > 59 || time.Second > 59 || time.Milliseconds > 999) return false;
  // The offset makes 1601-01-01 day 0, so that date gives the value 0.
  const int64_t days = DaysFromCivil(time.Year, time.Month, time.Day) + kDaysFrom1601To1970;
  const int64_t seconds = (static_cast<int64_t>(time.Hour) * 60 + time.Minute) * 60 + time.Second;
  value = static_cast<FileTimeValue>(days * kTicksPerDay + seconds * kTicksPerSecond +
                                     static_cast<int64_t>(time.Milliseconds) * 10'000);
  return true;
}

bool FileTimeToCalendar(FileTimeValue value, CalendarTime& time) {
  if (value > kMaxFileTime) return false;
  const int64_t ticks = static_cast<int64_t>(value);
  // ticks is never negative here, so division and remainder give whole days and the time of day.
  const int64_t days = ticks / kTicksPerDay;
  const int64_t inDay = ticks % kTicksPerDay;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days - kDaysFrom1601To1970, year, month, day);
  time.Year = static_cast<uint16_t>(year);
  time.Month = static_cast<uint16_t>(month);
  time.Day = static_cast<uint16_t>(day);
  // 0 means Sunday: day 6 after the start gives (6 + 1) % 7 = 0.
  time.DayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  const int64_t seconds = inDay / kTicksPerSecond;
  time.Hour = static_cast<uint16_t>(seconds / 3600);
  time.Minute = static_cast<uint16_t>(seconds / 60 % 60);
  time.Second = static_cast<uint16_t>(seconds % 60);
  time.Milliseconds = static_cast<uint16_t>(inDay % kTicksPerSecond / 10'000);
  return true;
}

bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, FileTimeValue& value) {
  CalendarTime time;
  // dosDate 0x0021 decodes to 1980, month 1, day 1. A month or day of 0, or an hour above 23,
  // fails the checks in CalendarToFileTime.
  time.Year = static_cast<uint16_t>(1980 + (dosDate >> 9));
  time.Month = static_cast<uint16_t>((dosDate >> 5) & 0x0F);
  time.Day = static_cast<uint16_t>(dosDate & 0x1F);
  time.Hour = static_cast<uint16_t>(dosTime >> 11);
  time.Minute = static_cast<uint16_t>((dosTime >> 5) & 0x3F);
  // Seconds are stored halved: 29 gives 58, while 30 and 31 give 60 and 62, which are refused.
  time.Second = static_cast<uint16_t>((dosTime & 0x1F) * 2);
  return CalendarToFileTime(time, value);
}

bool FileTimeToDos(FileTimeValue value, uint16_t& dosDate, uint16_t& dosTime) {
  CalendarTime time;
  if (!FileTimeToCalendar(value, time)) return false;
  // The 7-bit year field holds 1980 to 2107.
  if (time.Year < 1980 || time.Year > 2107) return false;
  dosDate = static_cast<uint16_t>(((time.Year - 1980) << 9) | (time.Month << 5) | time.Day);
  // Odd seconds round down (59 is stored as 29, which reads back as 58), and milliseconds are
  // dropped.
  dosTime = static_cast<uint16_t>((time.Hour << 11) | (time.Minute << 5) | (time.Second / 2));
  return true;
}

}  // namespace platform
