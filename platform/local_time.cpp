#include "platform/local_time.h"

#include <ctime>

namespace quorvel {

bool ToLocalTime(const FileTime& t, LocalDateTime& out) {
  if (!t.Present) return false;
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

}  // namespace quorvel
