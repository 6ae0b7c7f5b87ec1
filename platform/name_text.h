#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Turns raw name or path bytes into the text the index shows (UTF-16). Every byte that is not
// part of a valid UTF-8 sequence becomes U+FFFD, and so does every control character (codes
// below 32, and 127), so a line never breaks and never holds invalid text. Appends to `out`.
// The listing sorts by this text, so it lives beside the listing; index/text.h passes it on.
void AppendNameText(std::u16string& out, std::string_view bytes);

// Appends the sort key of a name: its text (as AppendNameText makes it) with every UTF-16 code
// unit upper-cased by the simple case mapping (a unit whose upper case lies beyond U+FFFF, and
// every surrogate, stays as it is). Keys compare as unsigned 16-bit units; names whose keys are
// equal are ordered by their raw bytes.
void AppendListingKey(std::u16string& out, std::string_view bytes);

// Compares the sort keys of two names (as AppendListingKey makes them, unit by unit as unsigned
// 16-bit numbers) without making them: negative when `a`'s key sorts first, 0 when the keys are
// equal, positive otherwise. A listing sorts with it, so that its names need no second copy.
int CompareListingKeys(std::string_view a, std::string_view b);

}  // namespace quorvel
