/*
 * Pulls the caret and anchor back to places the view shows: it limits the line, then leaves a
 * hidden line, and last limits the column, which depends on the line finally chosen.
 */
#include "editor/text_selection.h"

#include <algorithm>

namespace quorvel {

void TextSelection::Clamp(TextPosition& at) const {
  if (doc_.LineCount() == 0) {
    at = TextPosition{};
    return;
  }
  at.Line = std::min(at.Line, doc_.LineCount() - 1);
  // An empty filter has no row for LineOfRow to look up.
  if (rows_.Filtered() && rows_.RowCount() != 0) {
    const std::size_t shown = rows_.LineOfRow(rows_.RowOfLine(at.Line));
    if (shown != at.Line) at = TextPosition{shown, 0};
  }
  at.Column = std::min(at.Column, doc_.LineLength(at.Line));
}

void TextSelection::Clamp() {
  Clamp(caret_);
  Clamp(anchor_);
}

std::optional<TextRange> TextSelection::AllShown() const {
  if (doc_.LineCount() == 0 || rows_.RowCount() == 0) return std::nullopt;
  const std::size_t last = rows_.LineOfRow(rows_.RowCount() - 1);
  return TextRange{{rows_.LineOfRow(0), 0}, {last, doc_.LineLength(last)}};
}

}  // namespace quorvel
