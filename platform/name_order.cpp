/*
 * Ranks two names by their ready-made keys, touching the raw bytes only on a tie.
 */
#include "platform/name_order.h"

namespace quorvel {

int CompareListingOrder(std::u16string_view aKey, std::string_view aName, std::u16string_view bKey,
                        std::string_view bName) {
  if (const int byKey = aKey.compare(bKey); byKey != 0) return byKey;
  // "a" and "A" share the key "A"; bytes 97 and 65 put "A" first.
  return aName.compare(bName);
}

}  // namespace quorvel
