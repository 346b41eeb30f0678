// Calendar and file-time conversions, UTC and local.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace crateview::platform {
namespace {

// One tick is 100 ns, so a millisecond is 10,000 ticks.
constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kTicksPerDay = 86400 * kTicksPerSecond;

// Nothing is checked here, so the tests can also build impossible dates such as 30 February.
CalendarTime Make(unsigned year, unsigned month, unsigned day, unsigned hour = 0,
                  unsigned minute = 0, unsigned second = 0, unsigned millisecond = 0) {
  CalendarTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.millisecond = millisecond;
  return t;
}

// Milliseconds are the finest part compared; ticks below that have no place in the comparison.
bool SameTime(const CalendarTime& a, const CalendarTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

TEST(CalendarToFileTimeTest, KnownTimes) {
  const std::pair<CalendarTime, std::uint64_t> cases[] = {
      {Make(1601, 1, 1), 0},
      {Make(1601, 1, 1, 0, 0, 0, 1), 10000},
      {Make(1970, 1, 1), 116444736000000000ULL},
      {Make(2000, 2, 29), 125962560000000000ULL},
      {Make(2024, 2, 29), 133536384000000000ULL},
      {Make(2024, 12, 31, 23, 59, 59, 999), 133801631999990000ULL},
      {Make(30827, 12, 31, 23, 59, 59, 999), 9223149887999990000ULL},
  };
  for (const auto& [calendar, expected] : cases) {
    // Start from a value other than the first row's expected 0, so that the row passes only if the
    // call writes its result.
    std::uint64_t fileTime = 1;
    EXPECT_TRUE(CalendarToFileTime(calendar, &fileTime)) << calendar.year;
    EXPECT_EQ(fileTime, expected) << calendar.year;
  }
}

// 2100 is divisible by 100 but not by 400 and so has no 29 February, unlike 2000 above. Second 60
// is refused, so leap seconds have no file time. Years run from 1601 to 30827; 65536 + 2024 would
// pass as 2024 if the year were cut to 16 bits before the range check.
TEST(CalendarToFileTimeTest, ImpossibleTimesAreRejected) {
  const CalendarTime cases[] = {
      Make(2023, 2, 29),       Make(2100, 2, 29),          Make(2024, 2, 30),
      Make(2024, 4, 31),       Make(2024, 0, 1),           Make(2024, 13, 1),
      Make(2024, 1, 0),        Make(2024, 1, 32),          Make(2024, 1, 1, 24),
      Make(2024, 1, 1, 0, 60), Make(2024, 1, 1, 0, 0, 60), Make(2024, 1, 1, 0, 0, 0, 1000),
      Make(1600, 12, 31),      Make(30828, 1, 1),          Make(65536 + 2024, 1, 1),
  };
  for (const CalendarTime& calendar : cases) {
    std::uint64_t fileTime = 0;
    EXPECT_FALSE(CalendarToFileTime(calendar, &fileTime))
        << calendar.year << "-" << calendar.month << "-" << calendar.day << " " << calendar.hour
        << ":" << calendar.minute << ":" << calendar.second << "." << calendar.millisecond;
    // The local conversion must refuse the same times and not carry them over into a neighbouring
    // day or month.
    EXPECT_FALSE(LocalCalendarToFileTime(calendar, &fileTime)) << calendar.year;
  }
}

TEST(FileTimeToCalendarTest, Limits) {
  CalendarTime t;
  ASSERT_TRUE(FileTimeToCalendar(0, &t));
  EXPECT_TRUE(SameTime(t, Make(1601, 1, 1)));
  // This is the last tick of year 30827, 9,999 ticks past the final millisecond, and it still
  // reads as .999.
  ASSERT_TRUE(FileTimeToCalendar(0x7FFF35F4F06C7FFFULL, &t));
  EXPECT_TRUE(SameTime(t, Make(30827, 12, 31, 23, 59, 59, 999)));
  // Reading goes further than writing: times up to 2^63 - 1 give a date in 30828, a year that
  // CalendarToFileTime refuses. From 2^63 on, reading fails too.
  ASSERT_TRUE(FileTimeToCalendar(0x7FFFFFFFFFFFFFFFULL, &t));
  EXPECT_TRUE(SameTime(t, Make(30828, 9, 14, 2, 48, 5, 477)));
  EXPECT_FALSE(FileTimeToCalendar(0x8000000000000000ULL, &t));
  EXPECT_FALSE(FileTimeToCalendar(~0ULL, &t));
}

TEST(FileTimeToCalendarTest, RoundTripsThroughCalendarToFileTime) {
  // An odd step visits every month, day, hour and leap-year rule over time.
  const std::uint64_t step =
      7 * kTicksPerDay + 3 * 3600 * kTicksPerSecond + 61 * kTicksPerSecond + 123 * 10000 + 4567;
  // The step is a little over a week up to about the year 2108, then 997 times that, about 19
  // years, which keeps the number of rounds small. The end is the last millisecond that
  // CalendarToFileTime accepts, so each time visited can be converted back.
  for (std::uint64_t fileTime = 0; fileTime < 9223149887999990000ULL;
       fileTime += step * (fileTime < 160000000000000000ULL ? 1 : 997)) {
    CalendarTime t;
    ASSERT_TRUE(FileTimeToCalendar(fileTime, &t)) << fileTime;
    std::uint64_t back = 0;
    ASSERT_TRUE(CalendarToFileTime(t, &back)) << fileTime;
    // The calendar drops what lies below a millisecond. The first step ends in 4,567 ticks, so it
    // comes back smaller by exactly that much.
    ASSERT_EQ(back, fileTime - fileTime % 10000) << fileTime;
  }
}

// The machine's zone is whatever it is; these hold in every zone.
TEST(LocalCalendarToFileTimeTest, AgreesWithTheUtcConversionUpToAZoneOffset) {
  const CalendarTime local = Make(2024, 1, 10, 12, 34, 56, 789);
  std::uint64_t asUtc = 0, converted = 0;
  ASSERT_TRUE(CalendarToFileTime(local, &asUtc));
  ASSERT_TRUE(LocalCalendarToFileTime(local, &converted));
  // Local clock minus UTC: positive east of Greenwich, negative west of it. Both sides are made
  // signed before subtracting, as an unsigned difference would wrap for western zones.
  std::int64_t offset = static_cast<std::int64_t>(asUtc) - static_cast<std::int64_t>(converted);
  EXPECT_LE(offset, 14 * 3600 * static_cast<std::int64_t>(kTicksPerSecond));
  EXPECT_GE(offset, -14 * 3600 * static_cast<std::int64_t>(kTicksPerSecond));
  // Zone offsets are whole quarter hours, so the milliseconds survive.
  EXPECT_EQ(offset % (15 * 60 * static_cast<std::int64_t>(kTicksPerSecond)), 0);
}

TEST(LocalCalendarToFileTimeTest, ConsecutiveDaysAreOneDayApart) {
  // No zone changes its daylight-saving state in the middle of January.
  std::uint64_t first = 0, second = 0;
  ASSERT_TRUE(LocalCalendarToFileTime(Make(2023, 1, 10, 8, 0, 0), &first));
  ASSERT_TRUE(LocalCalendarToFileTime(Make(2023, 1, 11, 8, 0, 0), &second));
  EXPECT_EQ(second - first, kTicksPerDay);
  // The second pair is two seconds apart, starting at a midnight, and must differ by 20,000,000
  // ticks.
  ASSERT_TRUE(LocalCalendarToFileTime(Make(1980, 1, 1), &first));
  ASSERT_TRUE(LocalCalendarToFileTime(Make(1980, 1, 1, 0, 0, 2), &second));
  EXPECT_EQ(second - first, 2 * kTicksPerSecond);
}

#if !defined(_WIN32)
// Only the POSIX build takes its zone from TZ; the Windows one has the
// system's zone, which a test cannot choose.
TEST(LocalCalendarToFileTimeTest, DaylightSavingFollowsTheZoneRules) {
  const char* old = std::getenv("TZ");
  // Copy the text before setenv, which may invalidate the pointer from getenv. The pointer itself
  // is used later only to tell an unset TZ from a set one.
  const std::string saved = old != nullptr ? old : "";
  // POSIX signs run the other way: CET-1 is one hour ahead of UTC. Summer time lasts from the last
  // Sunday in March, at 2:00 by default, to the last Sunday in October at 3:00.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  std::uint64_t winter = 0, summer = 0, winterUtc = 0, summerUtc = 0;
  // These are EXPECT and not ASSERT because a fatal failure would return before TZ is restored,
  // and later tests would run in this zone.
  EXPECT_TRUE(LocalCalendarToFileTime(Make(2024, 1, 15, 12, 0, 0), &winter));
  EXPECT_TRUE(LocalCalendarToFileTime(Make(2024, 7, 15, 12, 0, 0), &summer));
  // Noon in this zone is 11:00 UTC in January and 10:00 UTC in July.
  EXPECT_TRUE(CalendarToFileTime(Make(2024, 1, 15, 11, 0, 0), &winterUtc));
  EXPECT_TRUE(CalendarToFileTime(Make(2024, 7, 15, 10, 0, 0), &summerUtc));
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // Setting the variable is not enough; tzset makes the C library take up the restored zone.
  tzset();
  EXPECT_EQ(winter, winterUtc);
  EXPECT_EQ(summer, summerUtc);
}
#endif

}  // namespace
}  // namespace crateview::platform
