// Date and time in the forms the file formats and the settings use:
// - TDateTime: days since 1899-12-30 as a double, the fraction the time of day (the class
//   library's date-time type; 1.5 is 1899-12-31 12:00);
// - DOS date-time: a 32-bit value, date in the high word, time in the low word, two-second steps;
// - Unix time: seconds since 1970-01-01 UTC;
// - FILETIME: 100-nanosecond ticks since 1601-01-01 UTC.
// Conversions between UTC and local time go through the C library (the TZ variable holds).
#pragma once

#include <cstdint>
#include <optional>

namespace kavelin {

using TDateTime = double;

struct CivilTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const CivilTime&) const = default;
};

inline constexpr TDateTime kUnixEpochDateTime = 25569.0;  // 1970-01-01 as a TDateTime
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;  // 1970-01-01 in ticks

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// True for a real calendar date and time (years 1 to 9999).
bool IsValidCivil(const CivilTime& t);

// Fails for a date the calendar does not have.
std::optional<TDateTime> EncodeDateTime(const CivilTime& t);
// The fraction of a negative TDateTime counts forward from its day, as in the class library.
CivilTime DecodeDateTime(TDateTime value);

// Packed DOS date-time. Decoding fails for a month, day, hour, minute or second out of range
// (the seconds field holds 0 to 29, twice that many seconds).
std::optional<CivilTime> DosToCivil(std::uint32_t dos);
// Years before 1980 or after 2107 cannot be stored and yield nothing. Odd seconds round down.
std::optional<std::uint32_t> CivilToDos(const CivilTime& t);
std::optional<TDateTime> DosToDateTime(std::uint32_t dos);
std::optional<std::uint32_t> DateTimeToDos(TDateTime value);

// Unix time to and from broken-down time, in UTC or in local time.
CivilTime UnixToUtcCivil(std::int64_t unix_seconds);
std::int64_t UtcCivilToUnix(const CivilTime& t);
std::optional<CivilTime> UnixToLocalCivil(std::int64_t unix_seconds);
// A local time that a daylight-saving change skips or repeats resolves as mktime does with
// tm_isdst = -1.
std::optional<std::int64_t> LocalCivilToUnix(const CivilTime& t);

// Whether a local time lies in daylight-saving time (false where the zone has none, and for a
// time the C library cannot place).
bool IsLocalDaylightTime(const CivilTime& t);

// Local TDateTime of a Unix time and back (what a file's modification time shows as).
std::optional<TDateTime> UnixToLocalDateTime(std::int64_t unix_seconds);
std::optional<std::int64_t> LocalDateTimeToUnix(TDateTime value);

// FILETIME ticks to Unix time (seconds, rounded down) and back.
std::int64_t FileTimeToUnix(std::int64_t ticks);
std::int64_t UnixToFileTime(std::int64_t unix_seconds);

}  // namespace kavelin
