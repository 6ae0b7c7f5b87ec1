#pragma once

#include <optional>

#include "editor/row_map.h"
#include "index/memory_document.h"

namespace quorvel {

// The caret and the selection of a view over a MemoryDocument: the caret (where typing goes) and
// the anchor (the other end of the selection, equal to the caret when nothing is selected). The
// places are set as given; Clamp brings them back into the document and onto the lines the view
// shows, which the view does before it uses them after the document or its rows changed.
//
// Holds references to the document and to the view's rows, which must outlive it.
class TextSelection {
 public:
  TextSelection(const MemoryDocument& doc, const RowMap& rows) : doc_(doc), rows_(rows) {}

  TextPosition Caret() const { return caret_; }
  TextPosition Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  // The selected stretch, from its first place to its last (empty at the caret).
  TextRange Range() const {
    return caret_ < anchor_ ? TextRange{caret_, anchor_} : TextRange{anchor_, caret_};
  }

  // Selects from `anchor` to `caret`.
  void Select(TextPosition anchor, TextPosition caret) {
    anchor_ = anchor;
    caret_ = caret;
  }
  // Moves the caret to `to`; the anchor follows unless `keepAnchor` (the selection extends).
  void MoveCaret(TextPosition to, bool keepAnchor) {
    caret_ = to;
    if (!keepAnchor) anchor_ = to;
  }
  // Puts the caret and the anchor at `at`: nothing selected.
  void Collapse(TextPosition at) { caret_ = anchor_ = at; }

  // Keeps both places inside the document: on its last line at most, within their line. While
  // the view hides lines, a place on a hidden line goes to the start of the next shown line (the
  // last shown line past the end); under a filter that shows nothing it stays on its line. A
  // document without lines has only the place (0, 0).
  void Clamp();

  // The whole shown text: from the start of the first shown line to the end of the last; nothing
  // when no line is shown.
  std::optional<TextRange> AllShown() const;

 private:
  void Clamp(TextPosition& at) const;

  const MemoryDocument& doc_;
  const RowMap& rows_;
  TextPosition caret_;
  TextPosition anchor_;
};

}  // namespace quorvel
