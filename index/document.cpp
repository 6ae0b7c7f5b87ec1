#include "index/document.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

void MemoryDocument::Clear() {
  blocks_.clear();
  next_ = nullptr;
  blockFree_ = 0;
  lines_.clear();
  extraRuns_.clear();
}

MemoryDocument::Line MemoryDocument::Store(std::u16string_view text) {
  if (text.size() > blockFree_) {
    // A line longer than a block gets a block of its own size.
    const std::size_t size = std::max(kBlockChars, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
    next_ = blocks_.back().get();
    blockFree_ = size;
  }
  char16_t* at = next_;
  std::copy(text.begin(), text.end(), at);
  next_ += text.size();
  blockFree_ -= text.size();
  return Line{at, text.size(), current_, 0};
}

void MemoryDocument::AppendLine(std::u16string_view text) {
  lines_.push_back(Store(text));
}

void MemoryDocument::AppendLines(const TextLines& lines) {
  lines_.reserve(lines_.size() + lines.Count());
  for (std::size_t i = 0; i < lines.Count(); ++i) AppendLine(lines[i]);
}

void MemoryDocument::InsertFirstLine(std::u16string_view text) {
  lines_.insert(lines_.begin(), Store(text));
}

std::u16string_view MemoryDocument::LineView(std::size_t i) const {
  const Line& line = lines_.at(i);
  return std::u16string_view(line.Text, line.Length);
}

std::u16string MemoryDocument::LineText(std::size_t i) const {
  return std::u16string(LineView(i));
}

std::vector<ColorRun> MemoryDocument::LineRuns(std::size_t i) const {
  const Line& line = lines_.at(i);
  if (line.ExtraRuns != 0) return extraRuns_[line.ExtraRuns - 1];
  return {ColorRun{line.Length, line.LineColor}};
}

void MemoryDocument::SetLineRuns(std::size_t i, std::vector<ColorRun> runs) {
  Line& line = lines_.at(i);
  std::size_t total = 0;
  for (const ColorRun& run : runs) total += run.Length;
  if (runs.empty() || total != line.Length) {
    throw std::invalid_argument("colour runs do not cover the line");
  }
  line.LineColor = runs.front().RunColor;
  extraRuns_.push_back(std::move(runs));
  line.ExtraRuns = extraRuns_.size();
}

}  // namespace quorvel
