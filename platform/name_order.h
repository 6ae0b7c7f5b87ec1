#pragma once

#include <string_view>

namespace quorvel {

// The order in which a directory listing gives its names, the order of every index: names compare
// by their listing keys (AppendListingKey in platform/name_text.h) as unsigned 16-bit units, and
// names whose keys are equal by their raw bytes. Takes each name with its key, made once by the
// caller. Returns a negative number when name `a` comes first, 0 for the same name, a positive one
// when `b` comes first.
int CompareListingOrder(std::u16string_view aKey, std::string_view aName, std::u16string_view bKey,
                        std::string_view bName);

}  // namespace quorvel
