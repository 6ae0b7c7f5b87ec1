#pragma once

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

}  // namespace quorvel
