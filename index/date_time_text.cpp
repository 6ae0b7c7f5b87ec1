#include "index/date_time_text.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "index/text.h"
#include "platform/icu_functions.h"

namespace quorvel {
namespace {

struct DateFormatClose {
  void operator()(UDateFormat* format) const { Icu().DateFormatClose(format); }
};
using DateFormat = std::unique_ptr<UDateFormat, DateFormatClose>;

// An ICU date format and whether its calendar keeps the Julian dates before 1582-10-15: ICU moves
// the Gregorian change of a calendar that is Gregorian itself, not of those derived from it (the
// Buddhist, Japanese and Minguo ones).
struct IcuFormatter {
  DateFormat Format;
  bool JulianBeforeReform = false;
};

IcuFormatter MakeIcuFormatter(const std::u16string& pattern, const std::string& locale) {
  const IcuFunctions& icu = Icu();
  // Local times arrive already converted: format them as they are, in a zone without offset,
  // with the Gregorian calendar throughout.
  static constexpr char16_t kUtc[] = u"Etc/UTC";
  UErrorCode status = U_ZERO_ERROR;
  DateFormat fmt(icu.DateFormatOpen(UDAT_PATTERN, UDAT_PATTERN, locale.c_str(), kUtc, -1,
                                    pattern.data(), static_cast<std::int32_t>(pattern.size()),
                                    &status));
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    fmt.reset(icu.DateFormatOpen(UDAT_PATTERN, UDAT_PATTERN, "zh_CN", kUtc, -1, u"yyyy/M/d H:mm:ss",
                                 -1, &status));
  }
  if (U_FAILURE(status) || !fmt) throw std::runtime_error("no ICU date format");
  UErrorCode changed = U_ZERO_ERROR;
  UCalendar* calendar = icu.CalendarClone(icu.DateFormatCalendar(fmt.get()), &changed);
  if (U_SUCCESS(changed)) {
    icu.SetGregorianChange(calendar, -8.64e15, &changed);
    if (U_SUCCESS(changed)) icu.DateFormatSetCalendar(fmt.get(), calendar);
  }
  if (calendar != nullptr) icu.CalendarClose(calendar);
  return IcuFormatter{std::move(fmt), changed == U_UNSUPPORTED_ERROR};
}

// The text of `date` as `fmt` formats it.
std::u16string FormatDate(const UDateFormat* fmt, UDate date) {
  std::u16string text(64, u'\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = Icu().DateFormatFormat(
        fmt, date, text.data(), static_cast<std::int32_t>(text.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || length > static_cast<std::int32_t>(text.size())) {
      text.resize(static_cast<std::size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error("ICU date format failed");
    text.resize(static_cast<std::size_t>(length));
    return text;
  }
}

// Days from 1970-01-01 to the proleptic Gregorian date y-m-d, for any int year.
long long DaysFromCivil(long long y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Milliseconds since 1970 of a local calendar point, taken as if it were UTC.
UDate AsUtcMilliseconds(const LocalDateTime& t) {
  const double msOfDay = ((t.Hour * 60.0 + t.Minute) * 60.0 + t.Second) * 1000.0 + t.Millisecond;
  return static_cast<UDate>(DaysFromCivil(t.Year, t.Month, t.Day)) * 86400000.0 + msOfDay;
}

// Days from 1970-01-01 to the Julian calendar's date y-m-d, for the years 1 to 9999.
long long DaysFromJulianCivil(long long y, int m, int d) {
  const long long a = (14 - m) / 12;
  const long long years = y + 4800 - a;
  const long long months = m + 12 * a - 3;
  return d + (153 * months + 2) / 5 + 365 * years + years / 4 - 32083 - 2440588;
}

// The instant ICU formats for the local point `t`. A calendar that keeps its Julian dates is given,
// before the reform, the instant whose Julian date is t's date, so that it shows the date as the
// proleptic Gregorian calendar does.
UDate IcuInstant(const IcuFormatter& f, const LocalDateTime& t) {
  const UDate ms = AsUtcMilliseconds(t);
  if (!f.JulianBeforeReform || t.Year > 1582 || (t.Year == 1582 && t.Month * 100 + t.Day >= 1015)) {
    return ms;
  }
  const long long shift =
      DaysFromJulianCivil(t.Year, t.Month, t.Day) - DaysFromCivil(t.Year, t.Month, t.Day);
  return ms + static_cast<UDate>(shift) * 86400000.0;
}

// True for a point that the date-time text can show: years 1 to 9999 and fields in range.
bool Showable(const LocalDateTime& t) {
  return t.Year >= 1 && t.Year <= 9999 && t.Month >= 1 && t.Month <= 12 && t.Day >= 1 &&
         t.Day <= 31 && t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 &&
         t.Second >= 0 && t.Second <= 59 && t.Millisecond >= 0 && t.Millisecond <= 999;
}

// Writes `value` in decimal with leading zeros up to `width` digits at `p` and moves `p` on: at
// most kMaxFieldUnits units.
constexpr std::size_t kMaxFieldUnits = 24;
void PutPadded(char16_t*& p, long long value, int width) {
  if (value >= 0 && value < 100 && width <= 2) {
    if (value >= 10 || width == 2) *p++ = static_cast<char16_t>(u'0' + value / 10);
    *p++ = static_cast<char16_t>(u'0' + value % 10);
    return;
  }
  char16_t digits[kMaxFieldUnits];
  int n = 0;
  const bool negative = value < 0;  // not met in a local time, but written as the number it is
  auto v = negative ? 0ULL - static_cast<unsigned long long>(value)
                    : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) digits[n++] = u'-';
  for (int i = n; i < width; ++i) *p++ = u'0';
  while (n > 0) *p++ = digits[--n];
}

}  // namespace

class DateTimeText::Pattern {
 public:
  Pattern(const std::u16string& pattern, const std::string& locale) {
    if (!Compile(pattern, locale)) {
      tokens_.clear();
      icu_ = MakeIcuFormatter(pattern, locale);
    }
  }

  void Append(std::u16string& out, const LocalDateTime& t) const {
    if (icu_.Format) {
      AppendIcu(out, t);
      return;
    }
    // Room for the longest text the tokens can make, written in place and then cut to size.
    const std::size_t at = out.size();
    out.resize(at + maxUnits_);
    char16_t* const begin = out.data() + at;
    char16_t* p = begin;
    for (const Token& token : tokens_) {
      switch (token.Field) {
        case 0:
          p = std::copy(token.Literal.begin(), token.Literal.end(), p);
          break;
        case u'y':
          if (token.Count == 2) {
            PutPadded(p, t.Year % 100, 2);
          } else {
            PutPadded(p, t.Year, token.Count);
          }
          break;
        case u'M':
        case u'L':
          PutPadded(p, t.Month, token.Count);
          break;
        case u'd':
          PutPadded(p, t.Day, token.Count);
          break;
        case u'H':
          PutPadded(p, t.Hour, token.Count);
          break;
        case u'k':
          PutPadded(p, t.Hour == 0 ? 24 : t.Hour, token.Count);
          break;
        case u'h':
          PutPadded(p, t.Hour % 12 == 0 ? 12 : t.Hour % 12, token.Count);
          break;
        case u'K':
          PutPadded(p, t.Hour % 12, token.Count);
          break;
        case u'm':
          PutPadded(p, t.Minute, token.Count);
          break;
        case u's':
          PutPadded(p, t.Second, token.Count);
          break;
        case u'S': {
          // Fractions of a second, truncated to the pattern's digits.
          char16_t ms[kMaxFieldUnits];
          char16_t* end = ms;
          PutPadded(end, t.Millisecond, 3);
          const auto n = std::min<std::ptrdiff_t>(end - ms, token.Count);
          p = std::copy(ms, ms + n, p);
          break;
        }
        case u'a': {
          const std::u16string& marker = t.Hour < 12 ? am_ : pm_;
          p = std::copy(marker.begin(), marker.end(), p);
          break;
        }
        default:
          break;
      }
    }
    out.resize(at + static_cast<std::size_t>(p - begin));
  }

  bool Direct() const { return !icu_.Format; }

  void AppendIcu(std::u16string& out, const LocalDateTime& t) const {
    out += FormatDate(icu_.Format.get(), IcuInstant(icu_, t));
  }

 private:
  struct Token {
    char16_t Field = 0;  // 0: literal text
    int Count = 0;
    std::u16string Literal;
  };

  // Splits the pattern into fields and literals. Returns false when it holds a field that is not
  // formatted here, or when the locale does not write Latin digits.
  bool Compile(const std::u16string& pattern, const std::string& locale) {
    const IcuFunctions& icu = Icu();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UNumberingSystem, decltype(icu.NumberingSystemClose)> numbers(
        icu.NumberingSystemOpen(locale.c_str(), &status), icu.NumberingSystemClose);
    if (U_FAILURE(status) || numbers == nullptr ||
        std::string_view(icu.NumberingSystemName(numbers.get())) != "latn") {
      return false;
    }
    // Only the Gregorian calendar's fields are the local time's own numbers.
    status = U_ZERO_ERROR;
    const std::unique_ptr<UCalendar, decltype(icu.CalendarClose)> calendar(
        icu.CalendarOpen(nullptr, 0, locale.c_str(), UCAL_DEFAULT, &status), icu.CalendarClose);
    if (U_FAILURE(status) || calendar == nullptr ||
        std::string_view(icu.CalendarType(calendar.get(), &status)) != "gregorian" ||
        U_FAILURE(status)) {
      return false;
    }
    std::u16string literal;
    const auto flush = [&] {
      if (!literal.empty()) tokens_.push_back(Token{0, 0, std::move(literal)});
      literal.clear();
    };
    for (std::size_t i = 0; i < pattern.size();) {
      const char16_t c = pattern[i];
      if (c == u'\'') {
        if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {  // '' is one quote
          literal.push_back(u'\'');
          i += 2;
          continue;
        }
        // Quoted text up to the closing quote; '' inside it is one quote.
        for (++i; i < pattern.size(); ++i) {
          if (pattern[i] == u'\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
              literal.push_back(u'\'');
              ++i;
            } else {
              break;
            }
          } else {
            literal.push_back(pattern[i]);
          }
        }
        ++i;
        continue;
      }
      if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
        std::size_t end = i;
        while (end < pattern.size() && pattern[end] == c) ++end;
        const int count = static_cast<int>(end - i);
        i = end;
        const bool numeric = ((c == u'M' || c == u'L' || c == u'd' || c == u'H' || c == u'k' ||
                               c == u'h' || c == u'K' || c == u'm' || c == u's') &&
                              count <= 2) ||
                             (c == u'y' && count <= 4) || (c == u'S' && count <= 3) ||
                             (c == u'a' && count <= 3);
        if (!numeric) return false;
        flush();
        tokens_.push_back(Token{c, count, {}});
        continue;
      }
      literal.push_back(c);
      ++i;
    }
    flush();
    // The locale's own words for AM and PM, those of its default date format.
    status = U_ZERO_ERROR;
    const DateFormat symbols(icu.DateFormatOpen(UDAT_DEFAULT, UDAT_DEFAULT, locale.c_str(), nullptr,
                                                0, nullptr, 0, &status));
    if (U_FAILURE(status) || !symbols) return false;
    for (const auto& [index, text] : {std::pair{0, &am_}, {1, &pm_}}) {
      char16_t word[64];
      const std::int32_t length =
          icu.DateFormatSymbols(symbols.get(), UDAT_AM_PMS, index, word, 64, &status);
      if (U_FAILURE(status) || length > 64) return false;
      text->assign(word, static_cast<std::size_t>(length));
    }
    for (const Token& token : tokens_) {
      maxUnits_ +=
          token.Field == 0 ? token.Literal.size()
          : token.Field == u'a'
              ? std::max(am_.size(), pm_.size())
              : std::max<std::size_t>(kMaxFieldUnits, static_cast<std::size_t>(token.Count));
    }
    return true;
  }

  std::vector<Token> tokens_;
  std::size_t maxUnits_ = 0;  // the longest text the tokens make
  std::u16string am_;
  std::u16string pm_;
  IcuFormatter icu_;  // its format set for patterns not formatted here
};

DateTimeText::DateTimeText(const RegionalSettings& settings) {
  date_ = std::make_unique<Pattern>(settings.ShortDatePattern, settings.LocaleId);
  time_ = std::make_unique<Pattern>(settings.LongTimePattern, settings.LocaleId);
}

DateTimeText::~DateTimeText() = default;

void DateTimeText::Append(std::u16string& out, const LocalDateTime& shown) const {
  // A point outside the years 1 to 9999 (or not a calendar point at all) shows the zero point,
  // like a time that cannot be converted.
  const LocalDateTime& t = Showable(shown) ? shown : kZeroDateTime;
  date_->Append(out, t);
  if (t.Hour == 0 && t.Minute == 0 && t.Second == 0 && t.Millisecond == 0) return;
  out.push_back(u' ');
  time_->Append(out, t);
}

void DateTimeText::AppendFileTime(std::u16string& out, const FileTime& t) const {
  LocalDateTime local;
  if (!converter_.Convert(t, local)) local = kZeroDateTime;
  Append(out, local);
}

std::u16string DateTimeText::FormatWithIcu(const std::u16string& pattern,
                                           const std::string& localeId, const LocalDateTime& t) {
  const IcuFormatter fmt = MakeIcuFormatter(pattern, localeId);
  return FormatDate(fmt.Format.get(), IcuInstant(fmt, t));
}

std::u16string DateTimeText::Format(const std::u16string& pattern, const std::string& localeId,
                                    const LocalDateTime& t) {
  std::u16string out;
  Pattern(pattern, localeId).Append(out, t);
  return out;
}

bool DateTimeText::FormatsDirectly(const std::u16string& pattern, const std::string& localeId) {
  return Pattern(pattern, localeId).Direct();
}

}  // namespace quorvel
