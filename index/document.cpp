#include "index/document.h"

#include <stdexcept>

namespace quorvel {

void MemoryDocument::Clear() {
  text_.clear();
  lines_.clear();
  extraRuns_.clear();
}

void MemoryDocument::AppendLine(std::u16string_view text) {
  lines_.push_back(Line{text_.size(), text.size(), current_, 0});
  text_.append(text);
}

void MemoryDocument::AppendLines(const TextLines& lines) {
  lines_.reserve(lines_.size() + lines.Count());
  for (std::size_t i = 0; i < lines.Count(); ++i) AppendLine(lines[i]);
}

void MemoryDocument::InsertFirstLine(std::u16string_view text) {
  lines_.insert(lines_.begin(), Line{text_.size(), text.size(), current_, 0});
  text_.append(text);
}

std::u16string_view MemoryDocument::LineView(std::size_t i) const {
  const Line& line = lines_.at(i);
  return std::u16string_view(text_).substr(line.Offset, line.Length);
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
