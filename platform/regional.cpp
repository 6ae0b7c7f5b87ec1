/*
 * Turns the locale names in the environment into date, time and decimal formats by asking ICU.
 * RegionalSettingsFor starts from the Chinese defaults and overwrites the date and time part and
 * the separator independently, so a part that ICU cannot supply keeps its default.
 */
#include "platform/regional.h"

#include <cstdlib>
#include <memory>

#include "platform/icu_functions.h"

namespace quorvel {
namespace {

// The pattern of a date format, or nothing when ICU gives none.
std::u16string Pattern(const UDateFormat* format) {
  UChar buffer[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = Icu().DateFormatToPattern(format, false, buffer, 256, &status);
  // A pattern of exactly 256 units fills the buffer without a terminator, which ICU reports as a
  // warning, not a failure; the explicit length makes it usable.
  if (U_FAILURE(status) || length > 256) return {};
  return std::u16string(buffer, static_cast<std::size_t>(length));
}

// Strips the codeset and modifier of a POSIX locale name ("de_DE.UTF-8@euro" -> "de_DE");
// returns "" for the C and POSIX locales.
std::string IcuLocaleId(std::string_view posixName) {
  // Without either character `cut` is npos and the whole name stays; "C.UTF-8" is cut to "C" and
  // so gives "".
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
    const IcuFunctions& icu = Icu();
    const auto close = icu.DateFormatClose;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UDateFormat, decltype(close)> date(
        icu.DateFormatOpen(UDAT_NONE, UDAT_SHORT, timeId.c_str(), nullptr, 0, nullptr, 0, &status),
        close);
    UErrorCode timeStatus = U_ZERO_ERROR;
    const std::unique_ptr<UDateFormat, decltype(close)> time(
        icu.DateFormatOpen(UDAT_MEDIUM, UDAT_NONE, timeId.c_str(), nullptr, 0, nullptr, 0,
                           &timeStatus),
        close);
    // Both patterns are taken or neither, so one locale's date never stands beside the default
    // time.
    if (U_SUCCESS(status) && U_SUCCESS(timeStatus)) {
      std::u16string datePattern = Pattern(date.get());
      std::u16string timePattern = Pattern(time.get());
      if (!datePattern.empty() && !timePattern.empty()) {
        settings.ShortDatePattern = std::move(datePattern);
        settings.LongTimePattern = std::move(timePattern);
        settings.LocaleId = timeId;
      }
    }
  }
  const std::string numericId = IcuLocaleId(numericLocale);
  if (!numericId.empty()) {
    const IcuFunctions& icu = Icu();
    UErrorCode status = U_ZERO_ERROR;
    // Sizes are written in Latin digits, so the separator is the one the locale uses with them
    // (Arabic locales write "٫" only between Arabic-Indic digits).
    const std::unique_ptr<UNumberFormat, decltype(icu.NumberFormatClose)> number(
        icu.NumberFormatOpen(UNUM_DECIMAL, nullptr, 0, (numericId + "@numbers=latn").c_str(),
                             nullptr, &status),
        icu.NumberFormatClose);
    UChar separator[16];
    // A failed open leaves `status` failed, so the null formatter is not queried and the default
    // separator stays.
    const int32_t length = U_SUCCESS(status)
                               ? icu.NumberFormatSymbol(number.get(), UNUM_DECIMAL_SEPARATOR_SYMBOL,
                                                        separator, 16, &status)
                               : 0;
    if (U_SUCCESS(status) && length <= 16) {
      settings.DecimalSeparator = std::u16string(separator, static_cast<std::size_t>(length));
    }
  }
  return settings;
}

RegionalSettings CurrentRegionalSettings() {
  // With LC_ALL unset, LC_TIME=de_DE and LC_NUMERIC=C combine German patterns with the default
  // ".".
  return RegionalSettingsFor(EnvLocale("LC_TIME"), EnvLocale("LC_NUMERIC"));
}

}  // namespace quorvel
