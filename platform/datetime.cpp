/*
 * Converts dates between TDateTime, packed DOS values, Unix seconds and FILETIME ticks, mostly by
 * way of the broken-down CivilTime. Calendar arithmetic rests on a pair of inverse functions that
 * count days from 1970-01-01, while local time is left to localtime_r and mktime. Conversions that
 * can fail return an empty optional, and the composed ones pass that failure on.
 */
#include "platform/datetime.h"

#include <cmath>
#include <ctime>

namespace kavelin {
namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no other month.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: -1 belongs
  // to era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, era 4, doe 135080, and
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, with the same years starting in March. Day 0 gives doe 135080, yoe
// 369, doy 306 and mp 10, which is January 1, and the year moves from 1969 to 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365; otherwise the last days of a long span would
  // fall into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

constexpr std::int64_t kDaysTo1899_12_30 = -25569;  // DaysFromCivil(1899, 12, 30)

std::tm ToTm(const CivilTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // Leaves it to mktime to decide whether daylight-saving time applies.
  tm.tm_isdst = -1;
  return tm;
}

CivilTime FromTm(const std::tm& tm) {
  return CivilTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Guards the array index below; a month that does not exist has no days.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsValidCivil(const CivilTime& t) {
  return t.year >= 1 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second < 60 && t.millisecond >= 0 && t.millisecond < 1000;
}

std::optional<TDateTime> EncodeDateTime(const CivilTime& t) {
  if (!IsValidCivil(t)) return std::nullopt;
  // Subtracting the negative constant moves the origin from 1970 to 1899, so 1970-01-01 becomes
  // 25569.
  const double days = static_cast<double>(DaysFromCivil(t.year, t.month, t.day) - kDaysTo1899_12_30);
  const double time =
      (((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond) / kMillisecondsPerDay;
  // Before 1899-12-30 the day counts backwards but the time of day still counts forwards.
  return days >= 0 ? days + time : days - time;
}

// The value must be finite and of moderate size, because it is cast to an integer; DateTimeToDos
// and LocalDateTimeToUnix test this before calling.
CivilTime DecodeDateTime(TDateTime value) {
  double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  // Rounding to the nearest millisecond absorbs the error of the binary fraction, which could
  // otherwise show a time one millisecond early.
  auto ms = static_cast<std::int64_t>(std::llround(fraction * kMillisecondsPerDay));
  if (ms >= 86400000) {  // rounding carried into the next day
    ms -= 86400000;
    whole += value >= 0 ? 1 : -1;
  }
  CivilTime t;
  CivilFromDays(static_cast<std::int64_t>(whole) + kDaysTo1899_12_30, t.year, t.month, t.day);
  t.millisecond = static_cast<int>(ms % 1000);
  t.second = static_cast<int>(ms / 1000 % 60);
  t.minute = static_cast<int>(ms / 60000 % 60);
  t.hour = static_cast<int>(ms / 3600000);
  return t;
}

// The date word holds year, month and day in 7, 4 and 5 bits, the time word hour, minute and
// half-seconds in 5, 6 and 5. 0x582163C5 is 2024-01-01 12:30:10.
std::optional<CivilTime> DosToCivil(std::uint32_t dos) {
  CivilTime t;
  const std::uint32_t date = dos >> 16, time = dos & 0xFFFF;
  t.year = static_cast<int>(1980 + (date >> 9));
  t.month = static_cast<int>((date >> 5) & 0x0F);
  t.day = static_cast<int>(date & 0x1F);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 0x3F);
  t.second = static_cast<int>((time & 0x1F) * 2);
  // The bit fields can hold impossible values such as month 0 or 15, or hour 31, so the result is
  // checked as a whole.
  if (!IsValidCivil(t)) return std::nullopt;
  return t;
}

std::optional<std::uint32_t> CivilToDos(const CivilTime& t) {
  // Seven bits of year reach 1980 + 127 = 2107; an earlier year would go negative and corrupt the
  // shifted value.
  if (!IsValidCivil(t) || t.year < 1980 || t.year > 2107) return std::nullopt;
  const std::uint32_t date = (static_cast<std::uint32_t>(t.year - 1980) << 9) |
                             (static_cast<std::uint32_t>(t.month) << 5) | static_cast<std::uint32_t>(t.day);
  const std::uint32_t time = (static_cast<std::uint32_t>(t.hour) << 11) |
                             (static_cast<std::uint32_t>(t.minute) << 5) |
                             static_cast<std::uint32_t>(t.second / 2);
  return (date << 16) | time;
}

std::optional<TDateTime> DosToDateTime(std::uint32_t dos) {
  auto civil = DosToCivil(dos);
  if (!civil) return std::nullopt;
  return EncodeDateTime(*civil);
}

std::optional<std::uint32_t> DateTimeToDos(TDateTime value) {
  // Keeps NaN, infinities and huge values away from the integer casts in DecodeDateTime. The limit
  // lies a little past year 9999; CivilToDos does the exact range check.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return std::nullopt;
  return CivilToDos(DecodeDateTime(value));
}

CivilTime UnixToUtcCivil(std::int64_t unix_seconds) {
  std::int64_t days = unix_seconds / 86400;
  std::int64_t rest = unix_seconds % 86400;
  // Makes the remainder count forward from midnight: -1 gives day -1 and 86399 seconds, 1969-12-31
  // 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilTime t;
  CivilFromDays(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  return t;
}

// Does no validation and ignores milliseconds; the caller supplies a real date.
std::int64_t UtcCivilToUnix(const CivilTime& t) {
  return DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<CivilTime> UnixToLocalCivil(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&time, &tm) == nullptr) return std::nullopt;
  return FromTm(tm);
}

std::optional<std::int64_t> LocalCivilToUnix(const CivilTime& t) {
  if (!IsValidCivil(t)) return std::nullopt;
  std::tm tm = ToTm(t);
  const std::time_t result = std::mktime(&tm);
  if (result == static_cast<std::time_t>(-1)) {
    // -1 is also 1969-12-31 23:59:59 UTC; tell it from a failure by converting back.
    std::tm check{};
    const std::time_t minus_one = -1;
    // Compared with zero milliseconds because FromTm always sets them to zero.
    if (localtime_r(&minus_one, &check) == nullptr || FromTm(check) != CivilTime{t.year, t.month, t.day, t.hour, t.minute, t.second, 0})
      return std::nullopt;
  }
  return static_cast<std::int64_t>(result);
}

bool IsLocalDaylightTime(const CivilTime& t) {
  if (!IsValidCivil(t)) return false;
  std::tm tm = ToTm(t);
  // Called only for its side effect of filling in tm_isdst.
  std::mktime(&tm);
  return tm.tm_isdst > 0;
}

std::optional<TDateTime> UnixToLocalDateTime(std::int64_t unix_seconds) {
  auto civil = UnixToLocalCivil(unix_seconds);
  if (!civil) return std::nullopt;
  // Can still come back empty, for a year outside 1 to 9999.
  return EncodeDateTime(*civil);
}

std::optional<std::int64_t> LocalDateTimeToUnix(TDateTime value) {
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) return std::nullopt;
  CivilTime civil = DecodeDateTime(value);
  civil.millisecond = 0;
  return LocalCivilToUnix(civil);
}

std::int64_t FileTimeToUnix(std::int64_t ticks) {
  const std::int64_t since = ticks - kFileTimeUnixEpoch;
  std::int64_t seconds = since / 10000000;
  // Rounds down before 1970: one tick before the epoch is second -1, where plain division would
  // give 0.
  if (since % 10000000 < 0) --seconds;
  return seconds;
}

// A second is 10000000 ticks; the product has to fit in 64 bits.
std::int64_t UnixToFileTime(std::int64_t unix_seconds) { return unix_seconds * 10000000 + kFileTimeUnixEpoch; }

}  // namespace kavelin
