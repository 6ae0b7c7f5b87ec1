#pragma once

#include <string_view>

namespace quorvel {

// The order in which a listing gives the names of one directory, the one rule every ordered
// reader of an index relies on: names by their sort keys (AppendListingKey in name_text.h,
// compared as unsigned 16-bit units), names whose keys are equal by their raw bytes (compared as
// unsigned bytes). Negative when the first name comes first, 0 for the same name, positive after.
int CompareListedNames(std::u16string_view keyA, std::string_view nameA, std::u16string_view keyB,
                       std::string_view nameB);

// The same order for names whose keys are not at hand: compares the keys as it goes, without
// making them (CompareListingKeys). The listing sorts with this one.
int CompareListedNames(std::string_view nameA, std::string_view nameB);

}  // namespace quorvel
