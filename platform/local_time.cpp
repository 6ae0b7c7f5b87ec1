#include "platform/local_time.h"

#include <chrono>
#include <climits>
#include <ctime>
#include <iterator>

namespace quorvel {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int32_t kNoOffset = INT32_MIN;  // no single offset for the day
// 0001-01-01 and 10000-01-01 at 00:00:00 UTC: a day off either end leaves room for any offset.
constexpr std::int64_t kFirstArithmeticSecond = -62135596800 + kSecondsPerDay;
constexpr std::int64_t kEndArithmeticSecond = 253402300800 - kSecondsPerDay;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The proleptic Gregorian date of a count of days since 1970-01-01 (H. Hinnant's civil_from_days).
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The local calendar point of the UTC second `seconds` shifted by `offset`.
void Arithmetic(std::int64_t seconds, std::int32_t offset, LocalDateTime& out) {
  const std::int64_t local = seconds + offset;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t inDay = local - days * kSecondsPerDay;
  CivilFromDays(days, out.Year, out.Month, out.Day);
  out.Hour = static_cast<int>(inDay / 3600);
  out.Minute = static_cast<int>(inDay / 60 % 60);
  out.Second = static_cast<int>(inDay % 60);
}

// The offset of the second `seconds` from the C library, or kNoOffset when the library's
// calendar for it is not the arithmetic one of that offset (leap seconds) or it fails.
std::int32_t LibraryOffset(std::int64_t seconds, std::int32_t noOffset) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return noOffset;
  const auto offset = static_cast<std::int32_t>(tm.tm_gmtoff);
  LocalDateTime check;
  Arithmetic(seconds, offset, check);
  if (check.Year != tm.tm_year + 1900 || check.Month != tm.tm_mon + 1 || check.Day != tm.tm_mday ||
      check.Hour != tm.tm_hour || check.Minute != tm.tm_min || check.Second != tm.tm_sec) {
    return noOffset;
  }
  return offset;
}

// The local time of `t` with the offset it was recorded with; false for a year outside 1 to 9999.
bool RecordedLocalTime(const FileTime& t, LocalDateTime& out) {
  // Far outside the calendar's years the arithmetic itself would overflow.
  if (t.Seconds < kFirstArithmeticSecond - 2 * kSecondsPerDay ||
      t.Seconds > kEndArithmeticSecond + 2 * kSecondsPerDay) {
    return false;
  }
  LocalDateTime local;
  Arithmetic(t.Seconds, t.RecordedOffset(), local);
  if (local.Year < 1 || local.Year > 9999) return false;
  local.Millisecond = static_cast<int>(t.Nanoseconds / 1000000U);
  out = local;
  return true;
}

}  // namespace

bool ToLocalTime(const FileTime& t, LocalDateTime& out) {
  if (!t.Present) return false;
  if (t.HasRecordedOffset()) return RecordedLocalTime(t, out);
  const auto seconds = static_cast<std::time_t>(t.Seconds);
  std::tm tm{};
  if (::localtime_r(&seconds, &tm) == nullptr) return false;
  // Only the years 1 to 9999 can be shown (and near the end of time_t's range tm_year + 1900
  // itself would overflow): any other year cannot be converted.
  if (tm.tm_year < 1 - 1900 || tm.tm_year > 9999 - 1900) return false;
  out.Year = tm.tm_year + 1900;
  out.Month = tm.tm_mon + 1;
  out.Day = tm.tm_mday;
  out.Hour = tm.tm_hour;
  out.Minute = tm.tm_min;
  out.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
  out.Millisecond = t.Nanoseconds >= 999000000U ? 999 : static_cast<int>(t.Nanoseconds / 1000000U);
  return true;
}

bool LocalTimeConverter::DayOffset(std::int64_t day, std::int32_t& offset) {
  auto next = spans_.upper_bound(day);
  if (next != spans_.begin()) {
    const Span& span = std::prev(next)->second;
    if (day <= span.LastDay) {
      last_ = span;
      offset = span.Offset;
      return true;
    }
  }
  if (mixedDays_.count(day) != 0) return false;
  const std::int64_t first = day * kSecondsPerDay;
  const std::int32_t a = LibraryOffset(first, kNoOffset);
  const std::int32_t b = LibraryOffset(first + kSecondsPerDay - 1, kNoOffset);
  if (a != b || a == kNoOffset) {
    mixedDays_.insert(day);
    return false;
  }
  // A new span of one day, joined with a neighbour of the same offset that ends the day before
  // or starts the day after.
  Span span{day, day, a};
  if (next != spans_.end() && next->second.FirstDay == day + 1 && next->second.Offset == a) {
    span.LastDay = next->second.LastDay;
    next = spans_.erase(next);
  }
  if (next != spans_.begin()) {
    Span& before = std::prev(next)->second;
    if (before.LastDay == day - 1 && before.Offset == a) {
      before.LastDay = span.LastDay;
      last_ = before;
      offset = a;
      return true;
    }
  }
  spans_.emplace_hint(next, day, span);
  last_ = span;
  offset = a;
  return true;
}

bool LocalTimeConverter::Convert(const FileTime& t, LocalDateTime& out) {
  if (!t.Present) return false;
  if (t.HasRecordedOffset()) return RecordedLocalTime(t, out);
  if (t.Seconds < kFirstArithmeticSecond || t.Seconds >= kEndArithmeticSecond) {
    return ToLocalTime(t, out);
  }
  const std::int64_t day = FloorDiv(t.Seconds, kSecondsPerDay);
  std::int32_t offset = last_.Offset;
  if ((day < last_.FirstDay || day > last_.LastDay) && !DayOffset(day, offset)) {
    return ToLocalTime(t, out);
  }
  const std::int64_t local = t.Seconds + offset;
  const std::int64_t localDay = FloorDiv(local, kSecondsPerDay);
  if (localDay != lastLocalDay_) {
    CivilFromDays(localDay, lastYear_, lastMonth_, lastDay_);
    lastLocalDay_ = localDay;
  }
  const std::int64_t inDay = local - localDay * kSecondsPerDay;
  out.Year = lastYear_;
  out.Month = lastMonth_;
  out.Day = lastDay_;
  out.Hour = static_cast<int>(inDay / 3600);
  out.Minute = static_cast<int>(inDay / 60 % 60);
  out.Second = static_cast<int>(inDay % 60);
  out.Millisecond = static_cast<int>(t.Nanoseconds / 1000000U);
  return true;
}

FileTime CurrentTime() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return FileTime{
      seconds.count(),
      static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()),
      true};
}

}  // namespace quorvel
