#pragma once

#include <cstdint>
#include <unordered_map>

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
// gives for that very moment (so a July time shows its summer time in December). Returns false
// when `t` is not present or cannot be converted, and for a local year outside 1 to 9999.
bool ToLocalTime(const FileTime& t, LocalDateTime& out);

// ToLocalTime for many times, with the same results, without asking the C library (and its
// time-zone lock) for every one. A zone's offset from UTC changes only at its transitions, which
// lie months apart: the converter asks for the offsets at the first and last second of each UTC
// day it meets, and where both agree it converts every time of that day with that offset by
// calendar arithmetic. Days with a transition, zones with leap seconds (whose calendar is not
// the arithmetic one) and times outside the years 1 to 9999 go through ToLocalTime itself.
// Reads the time zone when it first meets a day: make a new converter when the zone changes.
class LocalTimeConverter {
 public:
  bool Convert(const FileTime& t, LocalDateTime& out);

 private:
  static constexpr std::int32_t kNoOffset = INT32_MIN;         // the day has no single offset
  std::unordered_map<std::int64_t, std::int32_t> dayOffsets_;  // UTC day -> offset in seconds
};

}  // namespace quorvel
