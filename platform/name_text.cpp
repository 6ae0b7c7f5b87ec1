#include "platform/name_text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quorvel {

void AppendNameText(std::u16string& out, std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    if (s[i] >= 0x20 && s[i] < 0x7F) {
      // The common case: a run of printable ASCII, widened in one go.
      std::int32_t end = i + 1;
      while (end < length && s[end] >= 0x20 && s[end] < 0x7F) ++end;
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(end - i));
      for (char16_t* to = out.data() + at; i < end; ++i) *to++ = static_cast<char16_t>(s[i]);
      continue;
    }
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Invalid: ICU consumed the maximal ill-formed prefix; each of its bytes is replaced.
      out.append(static_cast<std::size_t>(i - start), u'\uFFFD');
    } else if (c < 0x20 || c == 0x7F) {
      out.push_back(u'\uFFFD');
    } else if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
}

void AppendListingKey(std::u16string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  AppendNameText(out, bytes);
  for (std::size_t i = start; i < out.size(); ++i) {
    const char16_t unit = out[i];
    if (unit < 0x80) {
      if (unit >= u'a' && unit <= u'z') out[i] = static_cast<char16_t>(unit - 32);
      continue;
    }
    if (U16_IS_SURROGATE(unit)) continue;
    const UChar32 upper = u_toupper(unit);
    if (upper <= 0xFFFF) out[i] = static_cast<char16_t>(upper);
  }
}

}  // namespace quorvel
