#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_info.h"
#include "platform/local_time.h"

namespace quorvel {

// The texts the catalogue keeps and compares.

// `bytes` as UTF-8 (each byte of an ill-formed sequence as U+FFFD) with every code point folded
// by Unicode simple case folding, as find in the view folds: what name terms are compared with.
std::string FoldedUtf8(std::string_view bytes);
// The same folding, appended to `out` (which keeps its room between calls).
void AppendFoldedUtf8(std::string& out, std::string_view bytes);
// True when folded `part` (FoldedUtf8 of a term) is a substring of FoldedUtf8(name), with `room`
// kept between calls; an ASCII name is compared without being copied.
bool FoldedContains(std::string_view name, std::string_view part, std::string& room);

// The number of code points of UTF-8 `text` (an ill-formed byte counts as one).
std::size_t CodePointCount(std::string_view text);

// `bytes` for a line of text: well-formed UTF-8 kept, control characters and every byte of an
// ill-formed sequence as U+FFFD.
std::string DisplayUtf8(std::string_view bytes);
// The same text, appended to `out`.
void AppendDisplayUtf8(std::string& out, std::string_view bytes);

// A time as the catalogue keeps it: the local calendar time of the walk as seconds counted like
// UTC ones (so that a date's whole day is one range of them) and the offset from UTC in force.
struct WallTime {
  std::int64_t LocalSeconds = 0;
  std::int32_t OffsetSeconds = 0;
};

// Seconds from 1970-01-01 to the local date given, counted as UTC.
std::int64_t CalendarSeconds(int year, int month, int day);

// Turns UTC times into wall times in the zone of this run (the zone the walk ran in when the
// index is added as it is made, and on the same machine).
class WallTimeConverter {
 public:
  std::optional<WallTime> Convert(const FileTime& t);

 private:
  LocalTimeConverter converter_;
};

// Appends the ISO 8601 text of `t` to the second with its offset: 2024-03-01T12:00:00+08:00.
void AppendWallTimeText(std::string& out, const WallTime& t);

}  // namespace quorvel
