#include "index/date_time_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/text.h"
#include "platform/regional.h"

namespace quorvel {
namespace {

// Times that reach every field's edges: midnight, the hours around noon, one-digit and
// two-digit values, milliseconds, the zero point, years of fewer and more than four digits.
const LocalDateTime kTimes[] = {
    {1899, 12, 30, 0, 0, 0, 0}, {2024, 7, 1, 12, 4, 5, 123},   {2024, 12, 31, 23, 59, 59, 999},
    {2000, 1, 9, 0, 0, 0, 1},   {2009, 10, 10, 11, 30, 7, 50}, {1970, 1, 1, 13, 0, 0, 0},
    {5, 3, 4, 1, 2, 3, 4},      {12345, 6, 7, 8, 9, 10, 11},
};

// Direct formatting must give exactly what ICU gives for the locales' own patterns and for
// patterns with quotes, fractions and every numeric hour field.
TEST(DateTimeText, MatchesIcuForLocalePatterns) {
  const char* locales[] = {"zh_CN", "zh_TW", "en_US", "en_GB", "de_DE", "fr_FR", "ja_JP",
                           "ko_KR", "ru_RU", "ar_EG", "hi_IN", "fa_IR", "th_TH", "es_ES"};
  std::vector<std::u16string> extra = {u"yyyy-MM-dd'T'HH:mm:ss.SSS", u"h 'o''clock' a",
                                       u"yy/M/d K:mm k:m S SS", u"EEEE d MMMM y G", u"''y''"};
  for (const char* locale : locales) {
    const RegionalSettings s = RegionalSettingsFor(std::string(locale) + ".UTF-8", locale);
    std::vector<std::u16string> patterns = extra;
    patterns.push_back(s.ShortDatePattern);
    patterns.push_back(s.LongTimePattern);
    for (const std::u16string& pattern : patterns) {
      for (const LocalDateTime& t : kTimes) {
        EXPECT_EQ(TextToUtf8(DateTimeText::Format(pattern, s.LocaleId, t)),
                  TextToUtf8(DateTimeText::FormatWithIcu(pattern, s.LocaleId, t)))
            << locale << " " << TextToUtf8(pattern) << " " << t.Year << "-" << t.Month << "-"
            << t.Day << " " << t.Hour << ":" << t.Minute << ":" << t.Second << "." << t.Millisecond;
      }
    }
  }
}

TEST(DateTimeText, CommonPatternsAreFormattedDirectly) {
  for (const char* locale : {"zh_CN", "en_US", "de_DE", "ja_JP", "ru_RU"}) {
    const RegionalSettings s = RegionalSettingsFor(locale, locale);
    EXPECT_TRUE(DateTimeText::FormatsDirectly(s.ShortDatePattern, s.LocaleId)) << locale;
    EXPECT_TRUE(DateTimeText::FormatsDirectly(s.LongTimePattern, s.LocaleId)) << locale;
  }
  EXPECT_TRUE(DateTimeText::FormatsDirectly(u"yyyy/M/d", "zh_CN"));
  EXPECT_FALSE(DateTimeText::FormatsDirectly(u"EEEE d MMMM y", "en_US"));  // names, not numbers
  EXPECT_FALSE(DateTimeText::FormatsDirectly(u"y/M/d", "th_TH"));          // Buddhist calendar
  EXPECT_FALSE(DateTimeText::FormatsDirectly(u"y/M/d", "ar_EG"));          // Arabic-Indic digits
}

// Dates before the Gregorian reform are proleptic Gregorian in every calendar, the ones derived
// from the Gregorian one too (whose Julian dates ICU keeps): a year, a month and a day are shown as
// the local time has them, and only the era's year numbers differ.
TEST(DateTimeText, DatesBeforeTheReformAreProlepticInEveryCalendar) {
  const struct {
    const char* Locale;
    LocalDateTime Time;
    std::string Text;
  } cases[] = {
      {"th_TH", {1500, 3, 1, 12, 0, 0, 0}, "2043/3/1"},
      {"th_TH", {5, 4, 19, 0, 0, 0, 0}, "548/4/19"},
      {"th_TH", {1582, 10, 4, 0, 0, 0, 0}, "2125/10/4"},
      {"th_TH", {1582, 10, 15, 0, 0, 0, 0}, "2125/10/15"},
      {"th_TH", {1600, 2, 29, 0, 0, 0, 0}, "2143/2/29"},
      {"zh_TW@calendar=roc", {1494, 9, 1, 0, 0, 0, 0}, "418/9/1"},  // 民國前 418
      {"en_US", {1494, 9, 1, 0, 0, 0, 0}, "1494/9/1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToUtf8(DateTimeText::FormatWithIcu(u"y/M/d", c.Locale, c.Time)), c.Text)
        << c.Locale << " " << c.Time.Year;
  }
}

TEST(DateTimeText, DateAloneAtMidnight) {
  const DateTimeText texts(RegionalSettings::ChineseDefaults());
  const struct {
    LocalDateTime Time;
    std::string Text;
  } cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, "1899/12/30"},
      {{2024, 7, 1, 0, 0, 0, 1}, "2024/7/1 0:00:00"},
      {{2024, 7, 1, 9, 5, 3, 0}, "2024/7/1 9:05:03"},
      {{2024, 12, 31, 23, 59, 59, 999}, "2024/12/31 23:59:59"},
  };
  for (const auto& c : cases) {
    std::u16string out;
    texts.Append(out, c.Time);
    EXPECT_EQ(TextToUtf8(out), c.Text);
  }
}

}  // namespace
}  // namespace quorvel
