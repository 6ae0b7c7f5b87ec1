#include "platform/name_order.h"

#include <string>

#include "platform/name_text.h"

namespace quorvel {
namespace {

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

int CompareListedNames(std::u16string_view keyA, std::string_view nameA, std::u16string_view keyB,
                       std::string_view nameB) {
  if (const int byKey = keyA.compare(keyB); byKey != 0) return Sign(byKey);
  return Sign(nameA.compare(nameB));
}

int CompareListedNames(std::string_view nameA, std::string_view nameB) {
  if (nameA == nameB) return 0;
  if (const int byKey = CompareListingKeys(nameA, nameB); byKey != 0) return Sign(byKey);
  return Sign(nameA.compare(nameB));
}

}  // namespace quorvel
