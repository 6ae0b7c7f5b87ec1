#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_info.h"
#include "platform/local_time.h"

namespace quorvel {

// The pieces of text the machine-readable indexes (CSV, JSON Lines) are made of. Each appends
// UTF-8 to `out`.

// True when `bytes` is well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// `bytes` as UTF-8 text: well-formed sequences as they are (control characters included), every
// byte of an ill-formed one as U+FFFD, the same bytes the index replaces in its names.
void AppendUtf8Replacing(std::string& out, std::string_view bytes);

// `bytes` in base64 (RFC 4648, standard alphabet, padded with "=").
void AppendBase64(std::string& out, std::string_view bytes);

// `utf8` as a JSON string in double quotes: '"' and '\' escaped, control characters (below 32)
// as \b \f \n \r \t or \u00XX, and DEL, U+2028 and U+2029 as \u007f, \u2028 and \u2029, so no
// character can end a line or confuse a JavaScript reader. Everything else is kept as it is.
void AppendJsonString(std::string& out, std::string_view utf8);

// `utf8` as one CSV field (RFC 4180): in double quotes, with each '"' doubled, when it holds a
// comma, a double quote, CR or LF; otherwise as it is.
void AppendCsvField(std::string& out, std::string_view utf8);

// `value` in decimal digits, with a "-" before a negative one.
void AppendInteger(std::string& out, std::int64_t value);

// The letters of the attributes set in the attribute word `attr`, in the order R (read-only),
// H (hidden), S (system), A (archive), C (compressed), E (encrypted); nothing when none is set.
void AppendAttributeLetters(std::string& out, std::uint32_t attr);

// Makes ISO 8601 texts of UTC points in time in local time, to the second, with the offset from
// UTC in force at that moment: 2026-12-14T13:05:00+08:00 (a historical offset that is not whole
// minutes, such as local mean time, adds its seconds: +08:05:43). With milliseconds, a time whose
// milliseconds are not 0 has them after its seconds (2026-12-14T13:05:00.250+08:00; the index's
// texts show them at midnight, where 00:00:00 alone shows the date alone). Reads the time zone
// when it first meets a day, as LocalTimeConverter does. A time read from a saved index is made
// with the offset it was recorded with, so it reads back as it was written in every zone.
class IsoTimeText {
 public:
  explicit IsoTimeText(bool milliseconds = false) : milliseconds_(milliseconds) {}
  // Appends the text of `t` and returns true; appends nothing and returns false when `t` is absent
  // or its local year lies outside 1 to 9999.
  bool Append(std::string& out, const FileTime& t);
  // Appends the text of `t` as a JSON string, or null where Append makes none.
  void AppendJson(std::string& out, const FileTime& t);

 private:
  // A second's text, without milliseconds.
  struct Made {
    std::int64_t Seconds = 0;
    std::uint32_t OffsetCode = 0;  // the offset it was recorded with (FileTime)
    std::string Text;              // empty when none was made yet
    std::size_t OffsetAt = 0;      // where the offset begins in Text
  };
  LocalTimeConverter converter_;
  // The last two seconds made, newest_ the one used last: a file's times are often one or two
  // seconds (created, modified and changed one, accessed another).
  Made made_[2];
  std::size_t newest_ = 0;
  bool milliseconds_ = false;
};

}  // namespace quorvel
