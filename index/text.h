#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quorvel {

// Turns raw name or path bytes into index text (UTF-16). Every byte that is not part of a valid
// UTF-8 sequence becomes U+FFFD, and so does every control character (codes below 32, and 127),
// so a line never breaks and never holds invalid text. Appends to `out`. The same rule as the
// listing's order (AppendNameText in platform/name_text.h), so names sort by the text shown.
void AppendBytesAsText(std::u16string& out, std::string_view bytes);
std::u16string BytesToText(std::string_view bytes);

// The text of raw name or path bytes as people read it in the index's lines and reports: as
// AppendBytesAsText, and besides every bidirectional control (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) becomes U+FFFD, so that a name cannot reorder the line it stands in
// (hide its extension, reverse the size beside it). Sorting, kinds and the machine-readable
// indexes keep these characters. Appends to `out`.
void AppendShownText(std::u16string& out, std::string_view bytes);
std::u16string ShownText(std::string_view bytes);
// Replaces every bidirectional control in `text` from unit `from` on with U+FFFD.
void MaskBidiControls(std::u16string& text, std::size_t from = 0);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string TextToUtf8(std::u16string_view text);

// Valid UTF-8 to UTF-16, for the program's own texts and option values.
std::u16string Utf8ToText(std::string_view utf8);

// Appends `value` in plain decimal, without grouping.
void AppendDecimal(std::u16string& out, long long value);

// Trims the leading and trailing characters whose code is 32 or below.
std::string_view TrimControls(std::string_view s);
std::u16string_view TrimControls(std::u16string_view s);

// ASCII-only upper case: a to z become A to Z, every other character stays as it is.
constexpr char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? c - 32 : c;
}

// Equal when both have the same length and the same characters, the letters A to Z compared
// without regard to case and every other character exactly.
bool AsciiCaseEqual(std::u16string_view a, std::u16string_view b);

// The fold of every UTF-16 unit by Unicode simple case folding, made once: a search for a match's
// first unit looks each unit up here instead of asking ICU. Surrogates fold to themselves (a pair
// is folded as a whole).
const std::array<char16_t, 0x10000>& FoldTable();

// Folds one code point by Unicode simple case folding (the fold of a unit that is not a
// character, such as a lone surrogate, is the unit itself).
char32_t FoldCodePoint(char32_t c);

}  // namespace quorvel
