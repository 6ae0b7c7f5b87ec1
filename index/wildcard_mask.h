#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel {

// A compiled wildcard mask: "*", "?" (dropped right after "*"), sets "[...]" with ranges and
// "!" negation, literal characters (A to Z without regard to case). Works on UTF-16 code units.
class WildcardMask {
 public:
  // Compiles `mask` (already trimmed). Throws IndexError with the text
  // "'<mask>' is an invalid mask at (<position>)" when the mask is invalid; the position is
  // 1-based in UTF-16 code units, the mask's length plus 1 when the mask ends too early.
  explicit WildcardMask(std::u16string_view mask);

  // True when the whole `name` matches the whole mask. Linear space, O(name * mask) time.
  bool Matches(std::u16string_view name) const;

 private:
  enum class ElementKind : std::uint8_t { kStar, kAnyChar, kLiteral, kSet, kNegatedSet };
  struct Element {
    ElementKind kind;
    char16_t literal;   // kLiteral: the character, A to Z upper-cased
    std::uint32_t set;  // kSet, kNegatedSet: the index of the set's first word in sets_
  };
  std::vector<Element> elements_;    // no two kStar in a row
  std::vector<std::uint32_t> sets_;  // 256-bit sets, 8 words each, letters stored upper-cased
};

}  // namespace quorvel
