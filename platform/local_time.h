#pragma once

#include <cstdint>
#include <map>
#include <unordered_set>

#include "platform/file_info.h"

namespace quorvel {

// A calendar point in local time.
struct LocalDateTime {
  int Year = 1899;
  int Month = 12;  // 1 to 12
  int Day = 30;    // 1 to 31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// The zero point in time, 30 December 1899 at midnight: what a time shows where the file
// system has none.
inline constexpr LocalDateTime kZeroDateTime{};

// Converts a UTC file time to local time with the offset from UTC that the time zone database
// gives for that very moment (so a July time shows its summer time in December), or with the
// offset it was recorded with where it has one (a time read from a saved index), whatever the
// zone. Returns false when `t` is not present or cannot be converted, and for a local year
// outside 1 to 9999.
bool ToLocalTime(const FileTime& t, LocalDateTime& out);

// The present moment by the system clock, to the nanosecond.
FileTime CurrentTime();

// ToLocalTime for many times, with the same results, without asking the C library (and its
// time-zone lock) for every one. A zone's offset from UTC changes only at its transitions, which
// lie months apart: the converter asks for the offsets at the first and last second of each UTC
// day it meets, and where both agree it converts every time of that day with that offset by
// calendar arithmetic. Days with a transition, zones with leap seconds (whose calendar is not
// the arithmetic one) and times outside the years 1 to 9999 go through ToLocalTime itself.
// Consecutive days met with one offset are kept as one span, so that the times of a whole tree
// (spread over years) look up among a few spans rather than among thousands of days.
// Reads the time zone when it first meets a day: make a new converter when the zone changes.
class LocalTimeConverter {
 public:
  bool Convert(const FileTime& t, LocalDateTime& out);

 private:
  // UTC days FirstDay to LastDay, each checked at its first and last second, all with Offset.
  struct Span {
    std::int64_t FirstDay = 0;
    std::int64_t LastDay = -1;
    std::int32_t Offset = 0;
  };
  // The offset of UTC day `day`, learning it if need be; false when the day has no single
  // arithmetic offset.
  bool DayOffset(std::int64_t day, std::int32_t& offset);

  std::map<std::int64_t, Span> spans_;  // by FirstDay; spans neither overlap nor touch alike
  std::unordered_set<std::int64_t> mixedDays_;  // UTC days with no single offset
  Span last_;                                   // the span of the previous time
  // The calendar date of the previous local day, which most neighbouring times share.
  std::int64_t lastLocalDay_ = INT64_MIN;
  int lastYear_ = 0;
  int lastMonth_ = 0;
  int lastDay_ = 0;
};

}  // namespace quorvel
