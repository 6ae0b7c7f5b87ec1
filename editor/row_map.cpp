/*
 * Translates between document lines and view rows, and copies a range as the view shows it.
 * Without a filter, rows and lines coincide; with one, binary searches over the list find the row,
 * so a list out of order would give wrong answers. Vertical moves go from line to row, add the
 * offset there, and come back to a line.
 */
#include "editor/row_map.h"

#include <algorithm>

namespace quorvel {

std::size_t RowMap::RowOfLine(std::size_t line) const {
  if (!filter_) return line;
  if (filter_->empty()) return 0;
  const auto at = std::lower_bound(filter_->begin(), filter_->end(), line);
  return std::min(static_cast<std::size_t>(at - filter_->begin()), filter_->size() - 1);
}

bool RowMap::Shown(std::size_t line) const {
  return !filter_ || std::binary_search(filter_->begin(), filter_->end(), line);
}

std::size_t RowMap::LineMovedBy(std::size_t line, long long rows) const {
  const long long count = static_cast<long long>(RowCount());
  if (count == 0) return 0;
  const long long row =
      std::clamp<long long>(static_cast<long long>(RowOfLine(line)) + rows, 0, count - 1);
  return LineOfRow(static_cast<std::size_t>(row));
}

std::u16string RowMap::ShownText(TextRange range) const {
  std::u16string out;
  if (doc_.LineCount() == 0) return out;
  for (std::size_t i = range.From.Line; i <= range.To.Line; ++i) {
    if (i != range.From.Line && i != range.To.Line && !Shown(i)) continue;
    const std::u16string_view text = doc_.LineView(i);
    const std::size_t from = i == range.From.Line ? std::min(range.From.Column, text.size()) : 0;
    const std::size_t to =
        i == range.To.Line ? std::min(range.To.Column, text.size()) : text.size();
    // Reversed columns on a single line would make to - from wrap round.
    if (to > from) out += text.substr(from, to - from);
    if (i != range.To.Line) out += u'\n';
  }
  return out;
}

RichText RowMap::ShownRichText(TextRange range) const {
  if (!filter_) return doc_.Extract(range.From, range.To);
  RichText rich;
  for (std::size_t i = range.From.Line; i <= range.To.Line; ++i) {
    if (i != range.From.Line && i != range.To.Line && !Shown(i)) continue;
    const std::size_t length = doc_.LineView(i).size();
    const std::size_t from = i == range.From.Line ? std::min(range.From.Column, length) : 0;
    const std::size_t to = i == range.To.Line ? std::min(range.To.Column, length) : length;
    RichText piece = doc_.Extract(TextPosition{i, from}, TextPosition{i, std::max(from, to)});
    // An empty first line leaves Text empty but brings a run for its closing unit, so Runs is
    // checked too.
    if (!rich.Text.empty() || !rich.Runs.empty()) rich.Text.push_back(u'\n');
    rich.Text += piece.Text;
    rich.Runs.insert(rich.Runs.end(), piece.Runs.begin(), piece.Runs.end());
  }
  return rich;
}

}  // namespace quorvel
