// Runs under TZ=UTC and TZ=Europe/Berlin (see CMakeLists.txt).
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace kavelin {
namespace {

// A TZ that is unset or holds another name counts as not Berlin, and the tests then expect UTC
// results.
bool InBerlin() {
  const char* tz = std::getenv("TZ");
  return tz && std::string(tz) == "Europe/Berlin";
}

TEST(DateTime, EncodeKnownValues) {
  struct Case {
    CivilTime civil;
    // Days since 1899-12-30 with the time of day as the fraction. Before that day the fraction
    // still adds to the magnitude: noon on 1899-12-29 is day -1 and half a day, written -1.5, not
    // -0.5.
    double value;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},     {{1899, 12, 31, 12, 0, 0, 0}, 1.5},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},       {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
      {{2000, 2, 29, 6, 0, 0, 0}, 36585.25}, {{1899, 12, 29, 12, 0, 0, 0}, -1.5},
  };
  for (const auto& c : cases) {
    auto value = EncodeDateTime(c.civil);
    ASSERT_TRUE(value);
    EXPECT_DOUBLE_EQ(*value, c.value);
    EXPECT_EQ(DecodeDateTime(c.value), c.civil);
  }
  EXPECT_FALSE(EncodeDateTime({2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(EncodeDateTime({2023, 1, 1, 24, 0, 0, 0}));
}

TEST(DateTime, LeapYears) {
  EXPECT_TRUE(IsLeapYear(2000));
  // A century year is a leap year only when 400 divides it, so 2000 passes and 2100 does not.
  EXPECT_FALSE(IsLeapYear(2100));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2096, 2), 29);
}

TEST(DateTime, DosRoundTrip) {
  // 2021-07-15 13:45:58 packed by hand: date 0x52EF, time 0x6DBD.
  const std::uint32_t dos = (0x52EFu << 16) | 0x6DBDu;
  // 0x52EF splits into year 41 (1980 + 41 = 2021), month 7 and day 15; 0x6DBD into hour 13, minute
  // 45 and 29 two-second steps, which is 58.
  auto civil = DosToCivil(dos);
  ASSERT_TRUE(civil);
  EXPECT_EQ(*civil, (CivilTime{2021, 7, 15, 13, 45, 58, 0}));
  EXPECT_EQ(CivilToDos(*civil), dos);
  // Odd seconds round down; the range ends are 1980 and 2107.
  EXPECT_EQ(CivilToDos({2021, 7, 15, 13, 45, 59, 0}), dos);
  EXPECT_FALSE(CivilToDos({1979, 12, 31, 0, 0, 0, 0}));
  // The year has seven bits, so 1980 + 127 = 2107 is the last that fits.
  EXPECT_TRUE(CivilToDos({2107, 12, 31, 23, 59, 58, 0}));
  EXPECT_FALSE(CivilToDos({2108, 1, 1, 0, 0, 0, 0}));
  // Month 0, day 0 and second field 30 are not dates.
  EXPECT_FALSE(DosToCivil(0));
  EXPECT_FALSE(DosToCivil((0x52EFu << 16) | 0x001Eu));
  auto value = DosToDateTime(dos);
  ASSERT_TRUE(value);
  // 13:45:58 is no exact binary fraction of a day. A value a hair too small, cut to 57 seconds,
  // would pack as 56, so this catches a way back that truncates.
  EXPECT_EQ(DateTimeToDos(*value), dos);
  // An exact midnight stays at midnight.
  EXPECT_EQ(DateTimeToDos(*EncodeDateTime({2100, 3, 1, 0, 0, 0, 0})), CivilToDos({2100, 3, 1, 0, 0, 0, 0}));
}

TEST(DateTime, UnixUtc) {
  EXPECT_EQ(UnixToUtcCivil(0), (CivilTime{1970, 1, 1, 0, 0, 0, 0}));
  // Times before 1970 must round down to the earlier day; division towards zero would land on
  // 1970-01-01.
  EXPECT_EQ(UnixToUtcCivil(-1), (CivilTime{1969, 12, 31, 23, 59, 59, 0}));
  EXPECT_EQ(UnixToUtcCivil(951782400), (CivilTime{2000, 2, 29, 0, 0, 0, 0}));
  // A calendar that wrongly gave 2100 a leap day would say 29 February here.
  EXPECT_EQ(UnixToUtcCivil(4107542400), (CivilTime{2100, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(UtcCivilToUnix({2100, 3, 1, 0, 0, 0, 0}), 4107542400);
}

TEST(DateTime, LocalTimeFollowsTheZone) {
  // 2021-07-01 12:00:00 UTC is 14:00 in Berlin (summer time), 2021-01-01 12:00 UTC is 13:00.
  const int summer_offset = InBerlin() ? 2 : 0;
  const int winter_offset = InBerlin() ? 1 : 0;
  EXPECT_EQ(UnixToLocalCivil(1625140800)->hour, 12 + summer_offset);
  EXPECT_EQ(UnixToLocalCivil(1609502400)->hour, 12 + winter_offset);
  EXPECT_EQ(LocalCivilToUnix({2021, 7, 1, 12 + summer_offset, 0, 0, 0}), 1625140800);
  // The local value carries no offset, so the way back has to find the zone's offset for that date
  // again.
  auto local = UnixToLocalDateTime(1625140800);
  ASSERT_TRUE(local);
  EXPECT_EQ(LocalDateTimeToUnix(*local), 1625140800);
}

TEST(DateTime, DaylightSavingTime) {
  EXPECT_EQ(IsLocalDaylightTime({2021, 7, 4, 12, 0, 0, 0}), InBerlin());
  EXPECT_FALSE(IsLocalDaylightTime({2021, 1, 4, 12, 0, 0, 0}));
  // 30 February does not exist, and the answer is false in either zone.
  EXPECT_FALSE(IsLocalDaylightTime({2021, 2, 30, 12, 0, 0, 0}));
}

TEST(DateTime, FileTime) {
  EXPECT_EQ(FileTimeToUnix(kFileTimeUnixEpoch), 0);
  // One tick of 100 ns before the epoch already belongs to second -1, so the division rounds down,
  // not towards zero.
  EXPECT_EQ(FileTimeToUnix(kFileTimeUnixEpoch - 1), -1);
  EXPECT_EQ(UnixToFileTime(1), kFileTimeUnixEpoch + 10000000);
  // 2000-01-01 00:00:00 UTC.
  EXPECT_EQ(FileTimeToUnix(125911584000000000LL), 946684800);
}

}  // namespace
}  // namespace kavelin
