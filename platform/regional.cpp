#include "platform/regional.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <cstdlib>
#include <memory>

namespace quorvel {
namespace {

std::u16string ToU16(const icu::UnicodeString& s) {
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// Strips the codeset and modifier of a POSIX locale name ("de_DE.UTF-8@euro" -> "de_DE");
// returns "" for the C and POSIX locales.
std::string IcuLocaleId(std::string_view posixName) {
  const auto cut = posixName.find_first_of(".@");
  std::string_view base = posixName.substr(0, cut);
  if (base.empty() || base == "C" || base == "POSIX") return {};
  return std::string(base);
}

std::string EnvLocale(const char* category) {
  for (const char* name : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

RegionalSettings RegionalSettings::ChineseDefaults() {
  return RegionalSettings{"zh_CN", u"yyyy/M/d", u"H:mm:ss", u"."};
}

RegionalSettings RegionalSettingsFor(std::string_view timeLocale, std::string_view numericLocale) {
  RegionalSettings settings = RegionalSettings::ChineseDefaults();
  const std::string timeId = IcuLocaleId(timeLocale);
  if (!timeId.empty()) {
    const icu::Locale locale(timeId.c_str());
    std::unique_ptr<icu::DateFormat> date(
        icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    std::unique_ptr<icu::DateFormat> time(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    auto* simpleDate = dynamic_cast<icu::SimpleDateFormat*>(date.get());
    auto* simpleTime = dynamic_cast<icu::SimpleDateFormat*>(time.get());
    if (simpleDate != nullptr && simpleTime != nullptr) {
      icu::UnicodeString pattern;
      settings.ShortDatePattern = ToU16(simpleDate->toPattern(pattern));
      pattern.remove();
      settings.LongTimePattern = ToU16(simpleTime->toPattern(pattern));
      settings.LocaleId = timeId;
    }
  }
  const std::string numericId = IcuLocaleId(numericLocale);
  if (!numericId.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    // Sizes are written in Latin digits, so the separator is the one the locale uses with them
    // (Arabic locales write "٫" only between Arabic-Indic digits).
    const icu::DecimalFormatSymbols symbols(icu::Locale((numericId + "@numbers=latn").c_str()),
                                            status);
    if (U_SUCCESS(status)) {
      settings.DecimalSeparator =
          ToU16(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
    }
  }
  return settings;
}

RegionalSettings CurrentRegionalSettings() {
  return RegionalSettingsFor(EnvLocale("LC_TIME"), EnvLocale("LC_NUMERIC"));
}

}  // namespace quorvel
