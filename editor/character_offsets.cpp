#include "editor/character_offsets.h"

#include <algorithm>

namespace quorvel {
namespace {

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void CharacterOffsets::Count() const {
  if (!valid_) {
    pairs_.clear();
    lines_ = 0;
    end_ = 0;
    valid_ = true;
  }
  const std::size_t lines = doc_.LineCount();
  for (; lines_ < lines; ++lines_) {
    const std::u16string_view line = doc_.LineView(lines_);
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      if (IsHighSurrogate(line[i]) && IsLowSurrogate(line[i + 1])) {
        pairs_.push_back(end_ + i);
        ++i;
      }
    }
    end_ += line.size() + 1;
  }
}

std::size_t CharacterOffsets::OffsetOf(TextPosition at) const {
  Count();
  const std::size_t unit = doc_.OffsetOf(at);
  // Every pair that starts before the place counts one unit less; a place between the two
  // halves of a pair is the pair's character.
  const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), unit) - pairs_.begin();
  return unit - static_cast<std::size_t>(before);
}

TextPosition CharacterOffsets::PositionOf(std::size_t offset) const {
  Count();
  // The pair j is character pairs_[j] - j; the pairs before `offset` add a unit each.
  std::size_t low = 0;
  std::size_t high = pairs_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (pairs_[mid] - mid < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return doc_.PositionOf(offset + low);
}

std::size_t CharacterOffsets::Total() const {
  Count();
  return doc_.CharacterCount() - pairs_.size();
}

}  // namespace quorvel
