/*
 * Converts between raw bytes, UTF-8 and UTF-16, and supplies the trimming, decimal and
 * case-folding helpers that work on such text. Name bytes take one path through AppendNameText;
 * the shown variants then mask bidirectional controls in what was just appended. The append
 * functions leave text already in the buffer alone, so a line can be built up piece by piece. The
 * only shared state is the fold table, built on first use.
 */
#include "index/text.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

#include "platform/icu_functions.h"
#include "platform/name_text.h"

namespace quorvel {

void AppendBytesAsText(std::u16string& out, std::string_view bytes) {
  AppendNameText(out, bytes);
}

std::u16string BytesToText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  AppendBytesAsText(out, bytes);
  return out;
}

namespace {

constexpr bool IsBidiControl(char16_t c) {
  return c == u'\u061C' || c == u'\u200E' || c == u'\u200F' || (c >= u'\u202A' && c <= u'\u202E') ||
         (c >= u'\u2066' && c <= u'\u2069');
}

}  // namespace

// Each of these controls is a single UTF-16 unit, as is U+FFFD, so the text keeps its length and
// positions into it stay valid.
void MaskBidiControls(std::u16string& text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    // Every control lies at U+061C or above: most units are settled by the first comparison.
    if (text[i] >= u'\u061C' && IsBidiControl(text[i])) text[i] = u'\uFFFD';
  }
}

void AppendShownText(std::u16string& out, std::string_view bytes) {
  // Taken before the append, so that only the new name is masked and not what the caller already
  // had in the buffer.
  const std::size_t from = out.size();
  AppendNameText(out, bytes);
  MaskBidiControls(out, from);
}

std::u16string ShownText(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  AppendShownText(out, bytes);
  return out;
}

std::string TextToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT(text.data(), i, length, c);
    // U16_NEXT hands back an unpaired surrogate as it is, and U8_APPEND_UNSAFE checks nothing, so
    // it must be replaced before encoding.
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    char buf[4];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, c);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::u16string Utf8ToText(std::string_view utf8) {
  std::u16string out;
  // UTF-8 never needs more units than it has bytes: four bytes give at most a surrogate pair.
  out.reserve(utf8.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  const auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value.
    if (c < 0) c = 0xFFFD;
    if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // For example, U+1F600 becomes D83D DE00.
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

void AppendDecimal(std::u16string& out, long long value) {
  char16_t buf[24];
  char16_t* const end = buf + 24;
  char16_t* p = end;
  const bool negative = value < 0;
  // Work in unsigned so that the smallest value does not overflow.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  // Digits are written backwards from the end of the buffer: 305 stores 5, 0, then 3. Testing
  // after the first digit makes zero come out as "0".
  do {
    *--p = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = u'-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// The cast keeps bytes of 128 and above, parts of UTF-8 sequences, from counting as negative and
// being trimmed where char is signed.
std::string_view TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::u16string_view TrimControls(std::u16string_view s) {
  while (!s.empty() && s.front() <= 32) s.remove_prefix(1);
  while (!s.empty() && s.back() <= 32) s.remove_suffix(1);
  return s;
}

bool AsciiCaseEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

const std::array<char16_t, 0x10000>& FoldTable() {
  // A function-local static is initialized once even when several threads arrive together. The 128
  // KiB array is built on the heap, not the stack.
  static const auto table = [] {
    auto t = std::make_unique<std::array<char16_t, 0x10000>>();
    for (char32_t c = 0; c < 0x10000; ++c) {
      const UChar32 f = (c >= 0xD800 && c <= 0xDFFF)
                            ? static_cast<UChar32>(c)
                            : Icu().FoldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT);
      // Simple case folding keeps a character of the basic plane there.
      (*t)[c] = f < 0x10000 ? static_cast<char16_t>(f) : static_cast<char16_t>(c);
    }
    return t;
  }();
  return *table;
}

char32_t FoldCodePoint(char32_t c) {
  if (c < 0x10000) return FoldTable()[c];
  if (c > 0x10FFFF) return c;
  return static_cast<char32_t>(Icu().FoldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace quorvel
