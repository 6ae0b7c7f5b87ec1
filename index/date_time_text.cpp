#include "index/date_time_text.h"

#include <unicode/calendar.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/numsys.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "index/text.h"

namespace quorvel {
namespace {

std::unique_ptr<icu::SimpleDateFormat> MakeIcuFormatter(const std::u16string& pattern,
                                                        const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  auto fmt = std::make_unique<icu::SimpleDateFormat>(
      icu::UnicodeString(pattern.data(), static_cast<std::int32_t>(pattern.size())), locale,
      status);
  if (U_FAILURE(status)) {
    status = U_ZERO_ERROR;
    fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(u"yyyy/M/d H:mm:ss"),
                                                  icu::Locale("zh_CN"), status);
  }
  // Local times arrive already converted: format them as they are, in a zone without offset,
  // with the Gregorian calendar throughout.
  fmt->adoptTimeZone(icu::TimeZone::createTimeZone(u"Etc/UTC"));
  if (auto* gregorian =
          dynamic_cast<icu::GregorianCalendar*>(const_cast<icu::Calendar*>(fmt->getCalendar()))) {
    UErrorCode ignored = U_ZERO_ERROR;
    gregorian->setGregorianChange(-8.64e15, ignored);
  }
  return fmt;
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

std::u16string ToU16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

}  // namespace

class DateTimeText::Pattern {
 public:
  Pattern(const std::u16string& pattern, const icu::Locale& locale) {
    if (!Compile(pattern, locale)) {
      tokens_.clear();
      icu_ = MakeIcuFormatter(pattern, locale);
    }
  }

  void Append(std::u16string& out, const LocalDateTime& t) const {
    if (icu_) {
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

  bool Direct() const { return !icu_; }

  void AppendIcu(std::u16string& out, const LocalDateTime& t) const {
    icu::UnicodeString text;
    icu_->format(AsUtcMilliseconds(t), text);
    out.append(text.getBuffer(), static_cast<std::size_t>(text.length()));
  }

 private:
  struct Token {
    char16_t Field = 0;  // 0: literal text
    int Count = 0;
    std::u16string Literal;
  };

  // Splits the pattern into fields and literals. Returns false when it holds a field that is not
  // formatted here, or when the locale does not write Latin digits.
  bool Compile(const std::u16string& pattern, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberingSystem> numbers(
        icu::NumberingSystem::createInstance(locale, status));
    if (U_FAILURE(status) || numbers == nullptr || std::string_view(numbers->getName()) != "latn") {
      return false;
    }
    // Only the Gregorian calendar's fields are the local time's own numbers.
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(locale, status));
    if (U_FAILURE(status) || calendar == nullptr ||
        std::string_view(calendar->getType()) != "gregorian") {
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
    status = U_ZERO_ERROR;
    const icu::DateFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) return false;
    std::int32_t count = 0;
    const icu::UnicodeString* amPm = symbols.getAmPmStrings(count);
    if (count < 2) return false;
    am_ = ToU16(amPm[0]);
    pm_ = ToU16(amPm[1]);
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
  std::unique_ptr<icu::SimpleDateFormat> icu_;  // set for patterns not formatted here
};

DateTimeText::DateTimeText(const RegionalSettings& settings) {
  const icu::Locale locale(settings.LocaleId.c_str());
  date_ = std::make_unique<Pattern>(settings.ShortDatePattern, locale);
  time_ = std::make_unique<Pattern>(settings.LongTimePattern, locale);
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
  const auto fmt = MakeIcuFormatter(pattern, icu::Locale(localeId.c_str()));
  icu::UnicodeString text;
  fmt->format(AsUtcMilliseconds(t), text);
  return ToU16(text);
}

std::u16string DateTimeText::Format(const std::u16string& pattern, const std::string& localeId,
                                    const LocalDateTime& t) {
  std::u16string out;
  Pattern(pattern, icu::Locale(localeId.c_str())).Append(out, t);
  return out;
}

bool DateTimeText::FormatsDirectly(const std::u16string& pattern, const std::string& localeId) {
  return Pattern(pattern, icu::Locale(localeId.c_str())).Direct();
}

}  // namespace quorvel
