// Calendar values for the clock tests of every system: FILETIME units and
// short ways to write a calendar time and its FILETIME value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Clock.h"

namespace platform::testing {

constexpr FileTimeValue kSecond = 10'000'000;
constexpr FileTimeValue kHour = 3600 * kSecond;
constexpr FileTimeValue kUnixEpoch = 116'444'736'000'000'000;

inline CalendarTime Cal(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  CalendarTime t;
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(mo);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(mi);
  t.Second = static_cast<uint16_t>(s);
  t.Milliseconds = static_cast<uint16_t>(ms);
  return t;
}

inline FileTimeValue FT(const CalendarTime& t) {
  FileTimeValue v = 0;
  EXPECT_TRUE(CalendarToFileTime(t, v));
  return v;
}

}  // namespace platform::testing
