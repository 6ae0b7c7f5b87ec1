#include "catalogue/catalogue_text.h"

#include <cstdio>

#include "index/text.h"
#include "output/record_text.h"

namespace quorvel {
namespace {

// The next code point of `text` at `at` (moved past it); U+FFFD for one ill-formed byte.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  std::size_t length = 0;
  char32_t c = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07U;
  }
  if (length == 0 || at + length > text.size() || !IsValidUtf8(text.substr(at, length))) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) c = (c << 6U) | (byte(at + i) & 0x3FU);
  at += length;
  return c;
}

void AppendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6U)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12U)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18U)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3FU)));
  }
}

}  // namespace

std::string FoldedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const char32_t c = NextCodePoint(bytes, at);
    AppendCodePoint(out, c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : FoldCodePoint(c));
  }
  return out;
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) NextCodePoint(text, at);
  return count;
}

std::string DisplayUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const char32_t c = NextCodePoint(bytes, at);
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    AppendCodePoint(out, control ? 0xFFFD : c);
  }
  return out;
}

std::int64_t CalendarSeconds(int year, int month, int day) {
  // Days from civil (proleptic Gregorian), after H. Hinnant's algorithm.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400;
}

std::optional<WallTime> WallTimeConverter::Convert(const FileTime& t) {
  LocalDateTime local;
  if (!t.Present || !converter_.Convert(t, local)) return std::nullopt;
  const std::int64_t seconds = CalendarSeconds(local.Year, local.Month, local.Day) +
                               local.Hour * 3600 + local.Minute * 60 + local.Second;
  return WallTime{seconds, static_cast<std::int32_t>(seconds - t.Seconds)};
}

void AppendWallTimeText(std::string& out, const WallTime& t) {
  // Civil from days, the inverse of CalendarSeconds.
  std::int64_t days = t.LocalSeconds / 86400;
  std::int64_t rest = t.LocalSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::int32_t offset = t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds;
  // Written digit by digit: a search writes one of these per hit.
  const auto digits = [&out](std::int64_t value, int width) {
    char text[24];
    int n = 0;
    const bool negative = value < 0;
    std::uint64_t left =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
      text[n++] = static_cast<char>('0' + left % 10);
      left /= 10;
    } while (left != 0);
    while (n < width) text[n++] = '0';
    if (negative) out += '-';
    while (n > 0) out += text[--n];
  };
  digits(year, 4);
  out += '-';
  digits(month, 2);
  out += '-';
  digits(day, 2);
  out += 'T';
  digits(rest / 3600, 2);
  out += ':';
  digits(rest / 60 % 60, 2);
  out += ':';
  digits(rest % 60, 2);
  out += t.OffsetSeconds < 0 ? '-' : '+';
  digits(offset / 3600, 2);
  out += ':';
  digits(offset / 60 % 60, 2);
  if (offset % 60 != 0) {
    out += ':';
    digits(offset % 60, 2);
  }
}

}  // namespace quorvel
