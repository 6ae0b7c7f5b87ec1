/*
 * Makes the texts and times that catalogue searches compare and show, from raw name bytes and UTC
 * file times. Folding, counting and display share NextCodePoint, so an ill-formed byte is one
 * U+FFFD in each of them; where folding or display changes a code point, AppendCodePoint writes it
 * back. CalendarSeconds counts a local date as if it were UTC, Convert adds the time of day and
 * derives the offset, and AppendWallTimeText turns the stored seconds back into a date.
 */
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
  // A length left at 0 marks a byte that cannot begin a sequence: 80 to BF, C0, C1 and F5 to FF.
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
  // Only one byte is given up, so decoding resumes at the next: E4 B8 41 gives U+FFFD twice, then
  // 'A'.
  if (length == 0 || at + length > text.size() || !IsValidUtf8(text.substr(at, length))) {
    ++at;
    return 0xFFFD;
  }
  // For E4 B8 AD, c goes from 0x4 to 0x138 to 0x4E2D.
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
  AppendFoldedUtf8(out, bytes);
  return out;
}

void AppendFoldedUtf8(std::string& out, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead));
      ++at;
      continue;
    }
    AppendCodePoint(out, FoldCodePoint(NextCodePoint(bytes, at)));
  }
}

bool FoldedContains(std::string_view name, std::string_view part, std::string& room) {
  if (part.empty()) return true;
  bool asciiName = true;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      asciiName = false;
      break;
    }
  }
  bool asciiPart = true;
  for (const char c : part) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      asciiPart = false;
      break;
    }
  }
  // Folding keeps ASCII ASCII and everything else outside it but for two code points (U+017F
  // and U+212A, which fold to 's' and 'k'): an ASCII term is in the folded name where it is in
  // the name's ASCII folded byte by byte, unless the name holds one of those two.
  const bool bytewise =
      asciiName || (asciiPart && name.find("\xC5\xBF") == std::string_view::npos &&
                    name.find("\xE2\x84\xAA") == std::string_view::npos);
  if (!bytewise) {
    room.clear();
    AppendFoldedUtf8(room, name);
    return std::string_view(room).find(part) != std::string_view::npos;
  }
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // Valid only here: byte by byte the folded name is as long as the name, while full folding may
  // change the length.
  if (part.size() > name.size()) return false;
  const char first = part[0];
  for (std::size_t at = 0; at + part.size() <= name.size(); ++at) {
    if (lower(name[at]) != first) continue;
    std::size_t k = 1;
    while (k < part.size() && lower(name[at + k]) == part[k]) ++k;
    if (k == part.size()) return true;
  }
  return false;
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  // NextCodePoint moves at by one byte or more, so the loop ends.
  for (std::size_t at = 0; at < text.size(); ++count) NextCodePoint(text, at);
  return count;
}

std::string DisplayUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendDisplayUtf8(out, bytes);
  return out;
}

void AppendDisplayUtf8(std::string& out, std::string_view bytes) {
  // Runs of printable ASCII and of well-formed sequences go on in one piece.
  std::size_t run = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    if (lead >= 0x20 && lead < 0x7F) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    const char32_t c = NextCodePoint(bytes, at);
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    if (c == 0xFFFD && at - start == 1) {
      // one ill-formed byte (a well-formed U+FFFD takes three)
    } else if (!control) {
      continue;
    }
    // The bytes from run up to start are still uncopied. With a tab between 'a' and 'b', 'a' goes
    // out, then U+FFFD, and run moves past the tab.
    out.append(bytes.data() + run, start - run);
    AppendCodePoint(out, 0xFFFD);
    run = at;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

std::int64_t CalendarSeconds(int year, int month, int day) {
  // Days from civil (proleptic Gregorian), after H. Hinnant's algorithm.
  const int y = year - (month <= 2 ? 1 : 0);
  // Division cuts toward zero, so a negative y is shifted to round down: y of -1 falls in era -1.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Months count from March, which puts the leap day last in the year and needs no leap test here.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 2024-03-01 has era 5, yoe 24, doy 0 and doe 8766, so days is 19783.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400;
}

std::optional<WallTime> WallTimeConverter::Convert(const FileTime& t) {
  LocalDateTime local;
  if (!t.Present || !converter_.Convert(t, local)) return std::nullopt;
  const std::int64_t seconds = CalendarSeconds(local.Year, local.Month, local.Day) +
                               local.Hour * 3600 + local.Minute * 60 + local.Second;
  // The offset is local minus UTC, so it includes daylight saving: 12:00 local for 04:00 UTC gives
  // 28800.
  return WallTime{seconds, static_cast<std::int32_t>(seconds - t.Seconds)};
}

void AppendWallTimeText(std::string& out, const WallTime& t) {
  // Civil from days, the inverse of CalendarSeconds.
  std::int64_t days = t.LocalSeconds / 86400;
  std::int64_t rest = t.LocalSeconds % 86400;
  // For -1 the remainder is -1 on day 0, which becomes 86399 on day -1: 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the era's last day:
  // doe 146096 gives 399, not 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
  // calendar year.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const std::int32_t offset = t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds;
  // Written into a buffer digit by digit, then appended at once: a search writes one per hit.
  char text[64];
  std::size_t n = 0;
  // Keeps the lowest width digits and drops the rest, so a value must fit its width.
  const auto fixed = [&](std::int64_t value, int width) {
    for (int k = width - 1; k >= 0; --k) {
      text[n + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    n += static_cast<std::size_t>(width);
  };
  if (year >= 0 && year <= 9999) {
    fixed(year, 4);
  } else {
    // Years outside four digits: as many digits as they take, with a sign below zero.
    const bool negative = year < 0;
    // Negated as unsigned, which is defined for the lowest value too.
    std::uint64_t left =
        negative ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
    char reversed[24];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + left % 10);
      left /= 10;
    } while (left != 0);
    while (count < 4) reversed[count++] = '0';
    if (negative) text[n++] = '-';
    while (count > 0) text[n++] = reversed[--count];
  }
  text[n++] = '-';
  fixed(month, 2);
  text[n++] = '-';
  fixed(day, 2);
  text[n++] = 'T';
  fixed(rest / 3600, 2);
  text[n++] = ':';
  fixed(rest / 60 % 60, 2);
  text[n++] = ':';
  fixed(rest % 60, 2);
  text[n++] = t.OffsetSeconds < 0 ? '-' : '+';
  // fixed would cut these hours to two digits. What is buffered goes out first to keep the order,
  // and n starts again at 0.
  if (offset / 3600 >= 100) {
    const std::string hours = std::to_string(offset / 3600);
    out.append(text, n);
    out += hours;
    n = 0;
  } else {
    fixed(offset / 3600, 2);
  }
  text[n++] = ':';
  fixed(offset / 60 % 60, 2);
  // Seconds are written only when the offset has them: 29143 gives +08:05:43.
  if (offset % 60 != 0) {
    text[n++] = ':';
    fixed(offset % 60, 2);
  }
  out.append(text, n);
}

}  // namespace quorvel
