// The POSIX clock under given time zones (the TZ variable): UTC and local
// time both ways, summer time by the rules of the date, the range refused.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"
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

// Runs a test under a given TZ and puts the old setting back afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zone_.reset();
    tzset();
  }
  void UseZone(const char* tz) {
    zone_.emplace("TZ", tz);
    tzset();
  }
  static FileTimeValue ToLocal(FileTimeValue utc) {
    FileTimeValue local = 0;
    EXPECT_TRUE(platform::OsClock().UtcToLocal(utc, local));
    return local;
  }
  static FileTimeValue ToUtc(FileTimeValue local) {
    FileTimeValue utc = 0;
    EXPECT_TRUE(platform::OsClock().LocalToUtc(local, utc));
    return utc;
  }

 private:
  std::optional<platform::test::ScopedEnv> zone_;
};

TEST_F(ZoneTest, UtcZoneIsTheIdentity) {
  UseZone("UTC0");
  for (FileTimeValue v :
       {FileTimeValue{0}, kUnixEpoch, FT(Cal(1980, 1, 1)), FT(Cal(2000, 2, 29, 23, 59, 59, 999)) + 1234}) {
    EXPECT_EQ(ToLocal(v), v);
    EXPECT_EQ(ToUtc(v), v);
  }
}

TEST_F(ZoneTest, FixedZoneWithHalfHourOffset) {
  UseZone("<+0530>-5:30");
  const FileTimeValue utc = FT(Cal(2000, 2, 29, 20, 0, 0)) + 4321;  // sub-second ticks survive
  const FileTimeValue local = ToLocal(utc);
  EXPECT_EQ(local, FT(Cal(2000, 3, 1, 1, 30, 0)) + 4321);
  EXPECT_EQ(ToUtc(local), utc);
}

TEST_F(ZoneTest, SummerTimeFollowsTheRulesForThatDate) {
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  struct Case {
    CalendarTime utc, local;
  };
  const Case cases[] = {
      {Cal(2021, 1, 15, 12, 0, 0), Cal(2021, 1, 15, 7, 0, 0)},    // standard time, UTC-5
      {Cal(2021, 7, 1, 12, 0, 0), Cal(2021, 7, 1, 8, 0, 0)},      // summer time, UTC-4
      {Cal(1980, 1, 1, 3, 0, 0), Cal(1979, 12, 31, 22, 0, 0)},    // crosses a year
      {Cal(1960, 1, 15, 12, 0, 30), Cal(1960, 1, 15, 7, 0, 30)},  // before 1970 (negative time_t)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utc.Year);
    EXPECT_EQ(ToLocal(FT(c.utc)), FT(c.local));
    EXPECT_EQ(ToUtc(FT(c.local)), FT(c.utc));
  }
  EXPECT_EQ(ToLocal(FT(Cal(2021, 7, 1))) + 4 * kHour, FT(Cal(2021, 7, 1)));
}

TEST_F(ZoneTest, RefusesValuesOutsideTheRange) {
  UseZone("<+0530>-5:30");
  FileTimeValue out = 99;
  EXPECT_FALSE(platform::OsClock().UtcToLocal(0x8000'0000'0000'0000ull, out));
  EXPECT_FALSE(platform::OsClock().LocalToUtc(0x8000'0000'0000'0000ull, out));
  EXPECT_FALSE(platform::OsClock().LocalToUtc(0, out));  // 1601 local is before the origin in UTC
  EXPECT_EQ(out, 99u);
}

TEST_F(ZoneTest, LocalNowMatchesTheSystemClock) {
  UseZone("<+0530>-5:30");
  // The same clock LocalNow reads: time() may follow a coarse clock that
  // lags it by a few milliseconds.
  auto seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  const time_t before = seconds();
  const CalendarTime now = platform::OsClock().LocalNow();
  const time_t after = seconds();
  const FileTimeValue asUtc = ToUtc(FT(now));
  EXPECT_GE(asUtc + kSecond, static_cast<FileTimeValue>(before) * kSecond + kUnixEpoch);
  EXPECT_LE(asUtc, static_cast<FileTimeValue>(after + 1) * kSecond + kUnixEpoch);
  CalendarTime check;
  ASSERT_TRUE(platform::FileTimeToCalendar(FT(now), check));
  EXPECT_EQ(check.DayOfWeek, now.DayOfWeek);
}

}  // namespace
