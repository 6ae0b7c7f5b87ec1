#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The regional settings that index texts use. Patterns are ICU date/time patterns.
struct RegionalSettings {
  std::string LocaleId;             // ICU locale id, e.g. "zh_CN" or "en_US"
  std::u16string ShortDatePattern;  // e.g. u"yyyy/M/d"
  std::u16string LongTimePattern;   // e.g. u"H:mm:ss"
  std::u16string DecimalSeparator;  // e.g. u"."

  // The defaults that hold under the C or POSIX locale: yyyy/M/d, H:mm:ss and ".".
  static RegionalSettings ChineseDefaults();
};

// Settings for a POSIX locale name such as "de_DE.UTF-8" (`timeLocale` for the date and time
// patterns, `numericLocale` for the decimal separator), from ICU's data for that locale: its short
// date pattern and its medium time pattern. An empty name, "C", "POSIX" and their ".UTF-8" forms
// give the Chinese defaults for that part.
RegionalSettings RegionalSettingsFor(std::string_view timeLocale, std::string_view numericLocale);

// Settings for the user's locale as the environment sets it (LC_ALL, then LC_TIME or
// LC_NUMERIC, then LANG).
RegionalSettings CurrentRegionalSettings();

}  // namespace quorvel
