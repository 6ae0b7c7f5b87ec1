#include "index/wildcard_mask.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "index/feedback.h"
#include "index/text.h"

namespace quorvel {
namespace {

// Letters stored in a set, and name characters looked up in one, are upper-cased.
constexpr std::uint32_t kSetWords = 8;

void AddToSet(std::uint32_t* set, std::uint32_t c) {
  const std::uint32_t u = AsciiUpper(static_cast<char16_t>(c));
  set[u >> 5] |= std::uint32_t{1} << (u & 31);
}

bool InSet(const std::uint32_t* set, char16_t c) {
  if (c > 255) return false;
  const std::uint32_t u = AsciiUpper(c);
  return (set[u >> 5] >> (u & 31)) & 1;
}

// The most literal characters and sets that may directly follow a "*" in one mask, the end of a
// mask that ends with "*" counting as one of them.
constexpr int kMaxStarElements = 30;

}  // namespace

WildcardMask::WildcardMask(std::u16string_view mask) {
  const auto fail = [mask](std::size_t position) {
    throw IndexError("'" + TextToUtf8(mask) + "' is an invalid mask at (" +
                     std::to_string(position) + ")");
  };
  const std::size_t length = mask.size();
  int starElements = 0;
  bool afterStar = false;  // only "*" and dropped "?" since the last "*"
  // Counts an element (or the end) that directly follows a run of "*" and "?"; `position` is
  // 1-based.
  const auto countAfterStar = [&](std::size_t position) {
    if (!afterStar) return;
    afterStar = false;
    if (++starElements > kMaxStarElements) fail(position);
  };

  std::size_t i = 0;
  while (i < length) {
    const char16_t c = mask[i];
    if (c == u'*') {
      if (!afterStar) elements_.push_back({ElementKind::kStar, 0, 0});
      afterStar = true;
      ++i;
      continue;
    }
    if (c == u'?') {
      if (!afterStar) elements_.push_back({ElementKind::kAnyChar, 0, 0});
      ++i;
      continue;
    }
    countAfterStar(i + 1);
    if (c != u'[') {
      elements_.push_back({ElementKind::kLiteral, AsciiUpper(c), 0});
      ++i;
      continue;
    }

    // A set: "[", an optional "!", characters and ranges x-y, "]".
    std::size_t j = i + 1;
    const bool negated = j < length && mask[j] == u'!';
    if (negated) ++j;
    const auto setIndex = static_cast<std::uint32_t>(sets_.size());
    sets_.resize(sets_.size() + kSetWords, 0);
    bool empty = true;
    while (true) {
      if (j >= length) fail(length + 1);
      const char16_t first = mask[j];
      if (first == u']') {
        if (empty) fail(j + 1);
        ++j;
        break;
      }
      if (first == u'-' && empty) fail(j + 1);
      empty = false;
      ++j;
      std::uint32_t last = first;
      if (j < length && mask[j] == u'-') {
        // The range's end is the next character, whatever it is.
        ++j;
        if (j >= length) fail(length + 1);
        last = std::max<std::uint32_t>(mask[j], first);
        ++j;
      }
      // Only characters 0 to 255 can belong to a set.
      for (std::uint32_t code = first; code <= std::min<std::uint32_t>(last, 255); ++code) {
        AddToSet(sets_.data() + setIndex, code);
      }
    }
    elements_.push_back({negated ? ElementKind::kNegatedSet : ElementKind::kSet, 0, setIndex});
    i = j;
  }
  countAfterStar(length + 1);
}

bool WildcardMask::Matches(std::u16string_view name) const {
  const auto matchesOne = [this](const Element& element, char16_t c) {
    switch (element.kind) {
      case ElementKind::kAnyChar:
        return true;
      case ElementKind::kLiteral:
        return AsciiUpper(c) == element.literal;
      case ElementKind::kSet:
        return InSet(sets_.data() + element.set, c);
      case ElementKind::kNegatedSet:
        return !InSet(sets_.data() + element.set, c);
      case ElementKind::kStar:
        break;
    }
    return false;
  };

  // Every element but "*" takes exactly one character, so on a mismatch it is enough to let the
  // last "*" seen take one more character and go on from there.
  constexpr std::size_t kNoStar = static_cast<std::size_t>(-1);
  std::size_t n = 0;
  std::size_t e = 0;
  std::size_t resumeElement = kNoStar;  // the element after the last "*"
  std::size_t resumeName = 0;           // where that "*"'s run ends so far
  while (n < name.size()) {
    if (e < elements_.size()) {
      const Element& element = elements_[e];
      if (element.kind == ElementKind::kStar) {
        resumeElement = ++e;
        resumeName = n;
        continue;
      }
      if (matchesOne(element, name[n])) {
        ++e;
        ++n;
        continue;
      }
    }
    if (resumeElement == kNoStar) return false;
    e = resumeElement;
    n = ++resumeName;
  }
  while (e < elements_.size() && elements_[e].kind == ElementKind::kStar) ++e;
  return e == elements_.size();
}

}  // namespace quorvel
