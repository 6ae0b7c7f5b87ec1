// FileSizeToStr for any 64-bit value, checked against exact 128-bit arithmetic: the unit, the
// quotient rounded half up to two decimals, trailing zeros dropped, and the given separator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "index/entry_texts.h"

namespace {

std::u16string Decimal(unsigned __int128 v) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return digits;
}

std::u16string Expected(std::int64_t size, const std::u16string& separator) {
  if (size <= 1024) {
    std::u16string text = size < 0 ? u"-" : u"";
    const auto magnitude = size < 0 ? static_cast<unsigned __int128>(-static_cast<__int128>(size))
                                    : static_cast<unsigned __int128>(size);
    return text + Decimal(magnitude) + u"B字节";
  }
  struct Unit {
    int Shift;
    const char16_t* Name;
  };
  const Unit unit = size > (std::int64_t{1} << 30)   ? Unit{30, u"GB字节"}
                    : size > (std::int64_t{1} << 20) ? Unit{20, u"MB字节"}
                                                     : Unit{10, u"KB字节"};
  // Hundredths of the quotient, a remainder of one half rounded up.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(size) * 100;
  const unsigned __int128 divisor = static_cast<unsigned __int128>(1) << unit.Shift;
  const unsigned __int128 hundredths = (scaled + divisor / 2) / divisor;
  std::u16string text = Decimal(hundredths / 100);
  const int fraction = static_cast<int>(hundredths % 100);
  if (fraction != 0) {
    text += separator;
    text += static_cast<char16_t>(u'0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char16_t>(u'0' + fraction % 10);
  }
  return text + unit.Name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(std::int64_t)) return 0;
  std::int64_t value = 0;
  std::memcpy(&value, data, sizeof value);
  // Any further bytes make the separator (as Latin-1 code units, up to four), else ".".
  std::u16string separator;
  for (std::size_t i = sizeof value; i < size && separator.size() < 4; ++i) {
    separator.push_back(static_cast<char16_t>(data[i]));
  }
  if (separator.empty()) separator = u".";
  if (quorvel::FileSizeToStr(value, separator) != Expected(value, separator)) std::abort();
  return 0;
}
