/*
 * Turns single values into the pieces of text that index lines are built from, each appended to a
 * string the caller owns and clears. A path goes through IsValidUtf8 first; an ill-formed one
 * passes through AppendUtf8Replacing before it is quoted, while its raw bytes go out beside it
 * through AppendBase64. The JSON and CSV quoting functions don't check the encoding themselves, so
 * they rely on that order. Only IsoTimeText keeps state between calls, a two-entry cache that
 * Append changes, so threads must not share one object without a lock.
 */
#include "output/record_text.h"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cstdlib>

namespace quorvel {
namespace {

// Days from 1970-01-01 to the proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. For 2026-12-14, era is 5, yoe 26, doy 288 and doe 9784, giving 730485 + 9784 -
  // 719468 = 20801 days.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Writes exactly `width` digits, zero-padded, filled from the right: 7 with width 3 gives "007".
// `value` must not be negative, `width` must be at most 8, and higher digits that don't fit are
// dropped.
void AppendDigits(std::string& out, int value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 c;
    // Moves i past the sequence it read, ill-formed or not, so the loop always advances; c is
    // negative for an ill-formed one.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

void AppendUtf8Replacing(std::string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      out.push_back(static_cast<char>(s[i++]));
      continue;
    }
    // Kept because U8_NEXT moves i, and both branches need the whole range it consumed. E2 82
    // followed by "A" gives two U+FFFD, then "A".
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // ICU took the maximal ill-formed prefix; each of its bytes becomes one U+FFFD.
      for (std::int32_t k = start; k < i; ++k) out.append("\xEF\xBF\xBD");
    } else {
      out.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
}

void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  // Goes through unsigned char so that a byte from 0x80 up isn't sign-extended into the bits of
  // its neighbours.
  const auto byte = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (byte(i) << 16U) | (byte(i + 1) << 8U) | byte(i + 2);
    out.push_back(kAlphabet[(v >> 18U) & 63U]);
    out.push_back(kAlphabet[(v >> 12U) & 63U]);
    out.push_back(kAlphabet[(v >> 6U) & 63U]);
    out.push_back(kAlphabet[v & 63U]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // One or two bytes are left, and the missing ones count as zero bits. The single byte 0x41 makes
  // v 0x410000, whose top two groups are both 16: "QQ==".
  const std::uint32_t v = (byte(i) << 16U) | (rest == 2 ? byte(i + 1) << 8U : 0U);
  out.push_back(kAlphabet[(v >> 18U) & 63U]);
  out.push_back(kAlphabet[(v >> 12U) & 63U]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6U) & 63U] : '=');
  out.push_back('=');
}

// The bytes AppendJsonString must look at: those it escapes, and the lead byte of U+2028/9.
constexpr std::array<bool, 256> kJsonSpecial = [] {
  std::array<bool, 256> special{};
  for (std::size_t c = 0; c < 0x20; ++c) special[c] = true;
  special['"'] = special['\\'] = special[0x7F] = special[0xE2] = true;
  return special;
}();

void AppendJsonString(std::string& out, std::string_view utf8) {
  out.push_back('"');
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Names seldom hold anything to escape: copy each plain stretch in one go.
    std::size_t end = i;
    while (end < utf8.size() && !kJsonSpecial[static_cast<unsigned char>(utf8[end])]) ++end;
    if (end > i) {
      out.append(utf8.substr(i, end - i));
      // The text ended with the plain stretch, so there is no special byte at i to read.
      if (end == utf8.size()) break;
      i = end;
    }
    const auto c = static_cast<unsigned char>(utf8[i]);
    // `continue` here goes on with the outer loop, past the tests below the switch.
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4U]);
      out.push_back(kHex[c & 15U]);
    } else if (c == 0xE2 && i + 2 < utf8.size() && utf8[i + 1] == '\x80' &&
               (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
      out.append(utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      // Together with the loop's own ++i this passes all three bytes of the character.
      i += 2;
    } else {
      // Another character that starts with E2, such as the euro sign E2 82 AC: its lead byte goes
      // out alone and the next plain stretch brings the rest.
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

void AppendCsvField(std::string& out, std::string_view utf8) {
  if (utf8.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(utf8);
    return;
  }
  out.push_back('"');
  for (const char c : utf8) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendInteger(std::string& out, std::int64_t value) {
  // The longest value, the lowest int64, takes 20 characters, so to_chars can't run out of room
  // and its error code needs no check.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

void AppendAttributeLetters(std::string& out, std::uint32_t attr) {
  static constexpr struct {
    std::uint32_t Bit;
    char Letter;
  } kLetters[] = {{Attribute::ReadOnly, 'R'},   {Attribute::Hidden, 'H'},
                  {Attribute::System, 'S'},     {Attribute::Archive, 'A'},
                  {Attribute::Compressed, 'C'}, {Attribute::Encrypted, 'E'}};
  for (const auto& l : kLetters) {
    if ((attr & l.Bit) != 0) out.push_back(l.Letter);
  }
}

void IsoTimeText::AppendJson(std::string& out, const FileTime& t) {
  out.push_back('"');
  if (Append(out, t)) {
    out.push_back('"');
  } else {
    // Append leaves `out` untouched when it fails, so the last character is still the opening
    // quote, which becomes the start of "null".
    out.back() = 'n';
    out.append("ull");
  }
}

bool IsoTimeText::Append(std::string& out, const FileTime& t) {
  // Rounds down: 999999 ns counts as 0 milliseconds and gets no fraction.
  const int milliseconds = milliseconds_ ? static_cast<int>(t.Nanoseconds / 1000000) : 0;
  if (t.Present) {
    for (const std::size_t slot : {newest_, 1 - newest_}) {
      // The recorded offset is part of the key because the same second can read differently under
      // another one. The empty-text test keeps an unused slot, whose second and code are 0, from
      // matching 1970-01-01T00:00:00 UTC.
      const Made& made = made_[slot];
      if (t.Seconds != made.Seconds || t.RecordedOffsetCode != made.OffsetCode ||
          made.Text.empty()) {
        continue;
      }
      if (milliseconds == 0) {
        out.append(made.Text);
      } else {
        out.append(made.Text, 0, made.OffsetAt);
        out.push_back('.');
        AppendDigits(out, milliseconds, 3);
        out.append(made.Text, made.OffsetAt);
      }
      // Marks the slot as used last, so that the next miss overwrites the other one.
      newest_ = slot;
      return true;
    }
  }
  LocalDateTime local;
  // Leaves before `out` or the cache is changed.
  if (!converter_.Convert(t, local)) return false;
  // Made in place and appended whole: the longest is 2026-12-14T13:05:00.250+08:05:43.
  char text[40];
  std::size_t size = 0;
  const auto put = [&](int value, std::size_t width) {
    for (std::size_t i = width; i > 0; --i) {
      text[size + i - 1] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    size += width;
  };
  put(local.Year, 4);
  text[size++] = '-';
  put(local.Month, 2);
  text[size++] = '-';
  put(local.Day, 2);
  text[size++] = 'T';
  put(local.Hour, 2);
  text[size++] = ':';
  put(local.Minute, 2);
  text[size++] = ':';
  put(local.Second, 2);
  const std::size_t offsetAt = size;
  // The offset is what the converter applied: the local calendar second less the UTC one.
  const std::int64_t localSeconds = DaysFromCivil(local.Year, static_cast<unsigned>(local.Month),
                                                  static_cast<unsigned>(local.Day)) *
                                        86400 +
                                    local.Hour * 3600 + local.Minute * 60 + local.Second;
  const std::int64_t offset = localSeconds - t.Seconds;
  // The sign is written separately, since a negative remainder would give wrong digits in put. An
  // offset of -12600 becomes "-", 3 hours and 210 % 60 = 30 minutes: -03:30.
  const std::int64_t magnitude = offset < 0 ? -offset : offset;
  text[size++] = offset < 0 ? '-' : '+';
  put(static_cast<int>(magnitude / 3600), 2);
  text[size++] = ':';
  put(static_cast<int>(magnitude / 60 % 60), 2);
  // An offset of 29143 seconds leaves 43 here and ends as +08:05:43.
  if (magnitude % 60 != 0) {
    text[size++] = ':';
    put(static_cast<int>(magnitude % 60), 2);
  }
  // In place of the one used before last.
  newest_ = 1 - newest_;
  Made& made = made_[newest_];
  made.Seconds = t.Seconds;
  made.OffsetCode = t.RecordedOffsetCode;
  // Stored without the fraction, so times that differ only in milliseconds share the entry;
  // OffsetAt tells where to insert theirs.
  made.Text.assign(text, size);
  made.OffsetAt = offsetAt;
  if (milliseconds == 0) {
    out.append(text, size);
    return true;
  }
  out.append(text, offsetAt);
  out.push_back('.');
  AppendDigits(out, milliseconds, 3);
  out.append(text + offsetAt, size - offsetAt);
  return true;
}

}  // namespace quorvel
