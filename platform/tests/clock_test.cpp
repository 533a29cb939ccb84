// Calendar, DOS and time-zone conversions of the clock service.
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/testing/CalendarTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using platform::CalendarTime;
using platform::FileTimeValue;

using platform::testing::Cal;
using platform::testing::FT;
using platform::testing::kHour;
using platform::testing::kSecond;
using platform::testing::kUnixEpoch;

// Compares every field but DayOfWeek, so expected values built by Cal need no weekday; callers
// check the weekday separately where they know it.
void ExpectSameCalendar(const CalendarTime& a, const CalendarTime& b) {
  EXPECT_EQ(a.Year, b.Year);
  EXPECT_EQ(a.Month, b.Month);
  EXPECT_EQ(a.Day, b.Day);
  EXPECT_EQ(a.Hour, b.Hour);
  EXPECT_EQ(a.Minute, b.Minute);
  EXPECT_EQ(a.Second, b.Second);
  EXPECT_EQ(a.Milliseconds, b.Milliseconds);
}

// One row of the known-dates table: a calendar time, its tick count from the 1601-01-01 origin,
// and the weekday number FileTimeToCalendar must report, with Monday as 1.
struct KnownDate {
  CalendarTime time;
  FileTimeValue value;
  uint16_t dayOfWeek;
};

TEST(CalendarConversion, KnownDates) {
  // The last row is the largest signed 64-bit tick count less 5807. That ends on a whole
  // millisecond (…4'775'770'000), so it converts to 477 ms with no ticks dropped.
  const KnownDate cases[] = {
      {Cal(1601, 1, 1), 0, 1},                        // Monday, the origin
      {Cal(1970, 1, 1), kUnixEpoch, 4},               // Thursday
      {Cal(1980, 1, 1), 119'600'064'000'000'000, 2},  // Tuesday, the DOS origin
      {Cal(2000, 2, 29, 12, 34, 56, 789), 125'963'012'967'890'000, 2},
      {Cal(2000, 3, 1), 125'963'424'000'000'000, 3},
      {Cal(30828, 9, 14, 2, 48, 5, 477), 0x7FFF'FFFF'FFFF'FFFFull - 5807, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CalendarTime back;
    ASSERT_TRUE(platform::FileTimeToCalendar(c.value, back));
    ExpectSameCalendar(back, c.time);
    EXPECT_EQ(back.DayOfWeek, c.dayOfWeek);
    // Year 30828 lies past what CalendarToFileTime accepts (see RefusesOutOfRangeFields), so that
    // row is checked only in the tick-to-calendar direction.
    if (c.time.Year <= 30827) {
      EXPECT_EQ(FT(c.time), c.value);
    }
  }
}

TEST(CalendarConversion, AgreesWithTheCLibraryAcrossCenturies) {
  // The system's own calendar (gmtime_r, FileTimeToSystemTime) is the
  // oracle for the proleptic Gregorian calendar in UTC.
  for (int64_t day = -25000; day < 60000; day += 97) {
    // 3723 seconds is 1 h 2 min 3 s into the day. Stepping 97 days from day -25000 to day 60000
    // visits dates from about 1901 to about 2134, moving one weekday back each step.
    const int64_t seconds = day * 86400 + 3723;  // 01:02:03
    platform::test::UtcCalendar parts;
    ASSERT_TRUE(platform::test::SystemUtcCalendar(seconds, parts));
    const CalendarTime t =
        Cal(parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, 250);
    // SubMillisecondTicksAreDropped shows 10'000 ticks per millisecond, so the 250 ms passed to
    // Cal adds 2'500'000 ticks. Seconds times 10'000'000 gives ticks since 1970, and kUnixEpoch
    // shifts that to the 1601 origin.
    const FileTimeValue expected =
        static_cast<FileTimeValue>(seconds * 10'000'000 + static_cast<int64_t>(kUnixEpoch) + 2'500'000);
    ASSERT_EQ(FT(t), expected) << parts.Year << "-" << parts.Month << "-" << parts.Day;
    CalendarTime back;
    ASSERT_TRUE(platform::FileTimeToCalendar(expected, back));
    ExpectSameCalendar(back, t);
    EXPECT_EQ(back.DayOfWeek, parts.DayOfWeek);
  }
}

TEST(CalendarConversion, SubMillisecondTicksAreDropped) {
  CalendarTime back;
  // 9'999 ticks is one short of a millisecond, so the conversion truncates rather than rounds.
  ASSERT_TRUE(platform::FileTimeToCalendar(kUnixEpoch + 9'999, back));
  EXPECT_EQ(back.Milliseconds, 0);
  ASSERT_TRUE(platform::FileTimeToCalendar(kUnixEpoch + 10'000, back));
  EXPECT_EQ(back.Milliseconds, 1);
}

TEST(CalendarConversion, RefusesOutOfRangeFields) {
  // Each entry breaks one rule. The year is before 1601 or from 30828 on, or the date is February
  // 29 outside a leap year (1900 and 2100 are century years not divisible by 400). Otherwise the
  // day is past the month's end, or one of month, day, hour, minute, second or millisecond is out
  // of range.
  const CalendarTime bad[] = {
      Cal(1600, 12, 31),
      Cal(30828, 1, 1),
      Cal(1900, 2, 29),
      Cal(2100, 2, 29),
      Cal(2000, 2, 30),
      Cal(2001, 4, 31),
      Cal(2001, 0, 1),
      Cal(2001, 13, 1),
      Cal(2001, 1, 0),
      Cal(2001, 1, 1, 24),
      Cal(2001, 1, 1, 0, 60),
      Cal(2001, 1, 1, 0, 0, 60),
      Cal(2001, 1, 1, 0, 0, 0, 1000),
  };
  for (const auto& t : bad) {
    // Seeded with a sentinel so the check below can see whether a refused conversion wrote
    // anything.
    FileTimeValue v = 12345;
    EXPECT_FALSE(platform::CalendarToFileTime(t, v)) << t.Year << "-" << t.Month << "-" << t.Day;
    EXPECT_EQ(v, 12345u) << "failure must leave the output alone";
  }
  CalendarTime t;
  // 2^63, one past the largest signed 64-bit count, is refused in the tick-to-calendar direction.
  EXPECT_FALSE(platform::FileTimeToCalendar(0x8000'0000'0000'0000ull, t));
}

TEST(DosConversion, KnownValuesBothWays) {
  // DOS packs the date as (year - 1980) << 9 | month << 5 | day and the time as hour << 11 |
  // minute << 5 | seconds / 2.
  struct Case {
    uint16_t date, time;
    CalendarTime cal;
  };
  // 0x0021 is month 1, day 1 of 1980. 0xFF9F unpacks to year 127 + 1980 = 2107, month 12, day 31,
  // and 0xBF7D to 23:59 with 29 two-second units, 58 seconds, the latest DOS time.
  const Case cases[] = {
      {0x0021, 0x0000, Cal(1980, 1, 1)},
      {static_cast<uint16_t>((20 << 9) | (2 << 5) | 29), static_cast<uint16_t>((12 << 11) | (34 << 5) | 28),
       Cal(2000, 2, 29, 12, 34, 56)},
      {0xFF9F, 0xBF7D, Cal(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    FileTimeValue v = 0;
    ASSERT_TRUE(platform::DosToFileTime(c.date, c.time, v));
    EXPECT_EQ(v, FT(c.cal));
    uint16_t date = 0, time = 0;
    ASSERT_TRUE(platform::FileTimeToDos(v, date, time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  FileTimeValue v = 0;
  // Midnight of 1980-01-01 gives the same tick count as the DOS-origin row of the known-dates
  // table.
  ASSERT_TRUE(platform::DosToFileTime(0x0021, 0, v));
  EXPECT_EQ(v, 119'600'064'000'000'000u);
}

TEST(DosConversion, OddSecondsAndMillisecondsRoundDown) {
  uint16_t date = 0, time = 0;
  // 57.999 s keeps only whole two-second units: 57 / 2 = 28, that is 56 s, as the packed time
  // shows.
  ASSERT_TRUE(platform::FileTimeToDos(FT(Cal(2000, 2, 29, 12, 34, 57, 999)), date, time));
  EXPECT_EQ(time, (12 << 11) | (34 << 5) | 28);
}

TEST(DosConversion, RefusesWhatDosCannotHold) {
  uint16_t date = 7, time = 7;
  // One second before the DOS origin and the first instant of 2108 both fail, and the seeded
  // outputs of 7 must stay untouched.
  EXPECT_FALSE(platform::FileTimeToDos(FT(Cal(1979, 12, 31, 23, 59, 59)), date, time));
  EXPECT_FALSE(platform::FileTimeToDos(FT(Cal(2108, 1, 1)), date, time));
  EXPECT_EQ(date, 7);
  EXPECT_EQ(time, 7);
  FileTimeValue v = 0;
  EXPECT_FALSE(platform::DosToFileTime(0x0001, 0, v));                    // month 0
  EXPECT_FALSE(platform::DosToFileTime(0x0020, 0, v));                    // day 0
  // The seconds field counts two-second units, so 30 means 60 seconds.
  EXPECT_FALSE(platform::DosToFileTime(0x0021, 30, v));                   // 60 seconds
  EXPECT_FALSE(platform::DosToFileTime(0x0021, 24 << 11, v));             // hour 24
  EXPECT_FALSE(platform::DosToFileTime(0x0021, 60 << 5, v));              // minute 60
  EXPECT_FALSE(platform::DosToFileTime((1 << 9) | (2 << 5) | 29, 0, v));  // 1981-02-29
}

TEST(TickCount, AdvancesInMilliseconds) {
  // The upper bound of 60'000 ms only catches a wildly wrong count, not scheduling jitter in the
  // sleep.
  const uint32_t first = platform::OsClock().TickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t second = platform::OsClock().TickCount();
  const uint32_t elapsed = second - first;  // unsigned: right across a wrap too
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 60'000u);
}

TEST(ClockService, CanBeReplacedForAScope) {
  // Each member returns a fixed answer, so reading TickCount through Clock() shows which service
  // is installed.
  struct FixedClock : platform::IClock {
    CalendarTime LocalNow() override { return Cal(2000, 2, 29); }
    uint32_t TickCount() override { return 0xFFFFFFF0u; }
    bool LocalToUtc(FileTimeValue, FileTimeValue&) override { return false; }
    bool UtcToLocal(FileTimeValue, FileTimeValue&) override { return false; }
  } fixed;
  {
    // SetClock returns the service it replaced, which is put back afterwards; the last check
    // expects that one to have been OsClock.
    platform::IClock* previous = platform::SetClock(&fixed);
    EXPECT_EQ(platform::Clock().TickCount(), 0xFFFFFFF0u);
    platform::SetClock(previous);
  }
  EXPECT_EQ(&platform::Clock(), &platform::OsClock());
}

}  // namespace
