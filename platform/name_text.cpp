#include "platform/name_text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/icu_functions.h"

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
    const UChar32 upper = Icu().ToUpper(unit);
    if (upper <= 0xFFFF) out[i] = static_cast<char16_t>(upper);
  }
}

namespace {

// The units of a name's sort key one at a time, as AppendListingKey would append them.
class ListingKeyUnits {
 public:
  ListingKeyUnits(std::string_view bytes, std::size_t from)
      : s_(reinterpret_cast<const std::uint8_t*>(bytes.data())),
        length_(static_cast<std::int32_t>(bytes.size())),
        i_(static_cast<std::int32_t>(from)) {}

  // The next unit, or -1 after the last.
  std::int32_t Next() {
    if (replaced_ > 0) {
      --replaced_;
      return 0xFFFD;
    }
    if (trail_ != 0) return std::exchange(trail_, 0);
    if (i_ >= length_) return -1;
    const std::uint8_t b = s_[i_];
    if (b >= 0x20 && b < 0x7F) {
      ++i_;
      return b >= 'a' && b <= 'z' ? b - 32 : b;
    }
    const std::int32_t start = i_;
    UChar32 c;
    U8_NEXT(s_, i_, length_, c);
    if (c < 0) {
      // Each byte of the ill-formed sequence is one U+FFFD.
      replaced_ = i_ - start - 1;
      return 0xFFFD;
    }
    if (c < 0x20 || c == 0x7F) return 0xFFFD;
    if (c > 0xFFFF) {
      // Both halves of a pair stay as they are.
      trail_ = static_cast<std::int32_t>(U16_TRAIL(c));
      return static_cast<std::int32_t>(U16_LEAD(c));
    }
    const UChar32 upper = Icu().ToUpper(c);
    return upper <= 0xFFFF ? upper : c;
  }

 private:
  const std::uint8_t* s_;
  std::int32_t length_;
  std::int32_t i_;
  std::int32_t replaced_ = 0;  // U+FFFD still to give for an ill-formed sequence
  std::int32_t trail_ = 0;     // the second half of a pair still to give
};

}  // namespace

int CompareListingKeys(std::string_view a, std::string_view b) {
  // Equal bytes give equal units as far as they are followed by a sequence of their own: the
  // keys are compared from just after the last ASCII byte before the first difference (a
  // multi-byte or ill-formed sequence never holds an ASCII byte).
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t from = 0;
  while (from < common && a[from] == b[from]) ++from;
  while (from > 0 && static_cast<std::uint8_t>(a[from - 1]) >= 0x80) --from;
  ListingKeyUnits x(a, from);
  ListingKeyUnits y(b, from);
  for (;;) {
    const std::int32_t u = x.Next();
    const std::int32_t v = y.Next();
    if (u != v) return u < v ? -1 : 1;
    if (u < 0) return 0;
  }
}

}  // namespace quorvel
