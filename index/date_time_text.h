#pragma once

#include <memory>
#include <string>

#include "platform/file_info.h"
#include "platform/local_time.h"
#include "platform/regional.h"

namespace quorvel {

// Makes the date-time texts of file and directory times from the regional settings: the short
// date, and, unless the time is exactly midnight, a blank and the long time.
//
// Patterns are ICU date/time patterns. Those made of numeric fields (years, months and days as
// numbers, hours, minutes, seconds, fractions, the AM/PM marker) and quoted or plain literals,
// in a locale that writes Latin digits, are formatted here directly, as ICU would format them;
// any other pattern is formatted by ICU itself. Index lines may carry three times each, so this
// is on the hot path of a run.
class DateTimeText {
 public:
  explicit DateTimeText(const RegionalSettings& settings);
  ~DateTimeText();
  DateTimeText(const DateTimeText&) = delete;
  DateTimeText& operator=(const DateTimeText&) = delete;

  // Appends the text of `t`; a point outside the years 1 to 9999, or with a field out of range,
  // gives the text of the zero point in time.
  void Append(std::u16string& out, const LocalDateTime& t) const;
  // The local time of `t`, or the zero point in time when it is absent or cannot be converted.
  // Conversions are cached per day (LocalTimeConverter): make a new DateTimeText for a new run.
  void AppendFileTime(std::u16string& out, const FileTime& t) const;

  // Formats with ICU alone, for comparison with the direct form.
  static std::u16string FormatWithIcu(const std::u16string& pattern, const std::string& localeId,
                                      const LocalDateTime& t);
  // Formats `pattern` for `t` the way Append does (directly where possible).
  static std::u16string Format(const std::u16string& pattern, const std::string& localeId,
                               const LocalDateTime& t);

  // True when `pattern` in that locale is formatted directly rather than by ICU.
  static bool FormatsDirectly(const std::u16string& pattern, const std::string& localeId);

  class Pattern;

 private:
  std::unique_ptr<Pattern> date_;
  std::unique_ptr<Pattern> time_;
  mutable LocalTimeConverter converter_;
};

}  // namespace quorvel
