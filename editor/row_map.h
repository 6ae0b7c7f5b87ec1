#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "index/memory_document.h"

namespace quorvel {

// Which of a document's lines a view shows, row by row: every line (row i shows line i), or, while
// the find bar's filter is on, only the listed lines (row i shows the i-th of them). The list is
// the find session's (FindSession::TakeFilterLines): ascending store line numbers. The document
// keeps every line; hiding one changes only what the view shows, moves over and copies.
//
// Holds a reference to the document, which must outlive it. The list is not checked against the
// document: the find session makes it from the document as it stands, and a new run or an edit
// (refused while filtered) ends the filter first.
class RowMap {
 public:
  explicit RowMap(const MemoryDocument& doc) : doc_(doc) {}

  // Shows only `lines` (ascending), or every line again when given nothing.
  void Show(std::optional<std::vector<std::uint32_t>> lines) { filter_ = std::move(lines); }
  bool Filtered() const { return filter_.has_value(); }

  // The number of rows shown, and the line shown in row `row` (row < RowCount()).
  std::size_t RowCount() const { return filter_ ? filter_->size() : doc_.LineCount(); }
  std::size_t LineOfRow(std::size_t row) const { return filter_ ? (*filter_)[row] : row; }
  // The row that shows `line`, or the nearest row after it (the last row past the end; row 0
  // when no row is shown).
  std::size_t RowOfLine(std::size_t line) const;
  // Whether `line` is shown (every line is while not filtered; none is under an empty filter).
  bool Shown(std::size_t line) const;
  // The line `rows` rows away from `line` (negative: up), clamped to the shown lines; 0 when no
  // row is shown.
  std::size_t LineMovedBy(std::size_t line, long long rows) const;

  // The text of `range` as the view shows it, as plain text: its lines joined by line feeds, the
  // lines between its first and its last left out when hidden. Columns past a line's end stand
  // for its end; empty for a document without lines. `range` must lie within the document's
  // lines.
  std::u16string ShownText(TextRange range) const;
  // The same with its colours, as MemoryDocument::Extract gives them (each piece's closing unit
  // stands for its line break). Not filtered: exactly Extract(range), which throws as it does.
  RichText ShownRichText(TextRange range) const;

 private:
  const MemoryDocument& doc_;
  std::optional<std::vector<std::uint32_t>> filter_;  // the shown lines, when filtered
};

}  // namespace quorvel
