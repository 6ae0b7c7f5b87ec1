#pragma once

#include <QPoint>
#include <QRect>
#include <QTextLayout>
#include <cstddef>

#include "editor/document_search.h"
#include "editor/row_map.h"
#include "editor/text_selection.h"
#include "index/memory_document.h"

class QAbstractScrollArea;
class QPainter;

namespace quorvel {

struct Preedit;

// The rows of an IndexEditor as they are laid out and painted: one row per shown line, one line
// height each, without wrapping, scrolled by the view's scroll bars (the vertical one counts rows,
// the horizontal one pixels). It lays out only the lines it is asked about, each in its colours,
// with the input method's preedit text at the caret, and paints the rows in view with the
// selection and every match of the find marks.
//
// The horizontal range follows the widest line laid out so far (WidestLineSeen), so no line is
// measured before it is seen.
//
// Holds references to the view (its font, palette, scroll bars and viewport), the store, the rows,
// the selection and the preedit text, all of which must outlive it. Geometry is in viewport
// coordinates.
class RowLayout {
 public:
  // Pixels left of the text.
  static constexpr int kMargin = 3;

  RowLayout(const QAbstractScrollArea& view, const MemoryDocument& store, const RowMap& rows,
            const TextSelection& selection, const Preedit& preedit);

  // Takes the line height from the view's font (at the start and after every change of font).
  void FontChanged();
  int LineHeight() const { return lineHeight_; }
  // The widest line laid out so far, in pixels; ForgetWidest starts again (a new document).
  int WidestLineSeen() const { return widest_; }
  void ForgetWidest() { widest_ = 0; }
  // Notes the width of a line laid out; returns whether it is wider than any before.
  bool NoteWidth(const QTextLine& line);

  // Marks every match of `finder` in the rows painted (an empty finder marks nothing).
  void SetFindMarks(TextFinder finder) { marks_ = std::move(finder); }

  // The first row in view, the number of whole rows the viewport holds (at least 1) and the x of
  // the text's left edge (scrolled).
  int FirstVisibleRow() const;
  int VisibleRows() const;
  int TextLeft() const;

  // Lays out store line `line` (no wrap) in its colours, with the preedit text at the caret when
  // `withPreedit` and the caret is on that line.
  void LayOut(QTextLayout& layout, std::size_t line, bool withPreedit) const;
  // The cursor index of `at` in its line laid out with the preedit text: the column, moved by the
  // preedit's own cursor when `at` is the caret and a preedit text is shown.
  int CursorIndex(TextPosition at) const;

  // The rectangle of the character at `at` (width 0 at a line's end), the caret's (width 1, the
  // preedit text counted), and the place nearest to `point` (rows above and below the view
  // count, clamped to the shown rows).
  QRect CharacterRect(TextPosition at) const;
  QRect CaretRect() const;
  TextPosition PositionAt(QPoint point) const;
  // The column of `line` nearest to `x` (pixels from the text's left edge, unscrolled).
  std::size_t ColumnAt(std::size_t line, int x) const;

  // Paints the rows that meet `clip`, the caret when `caretShown`. Returns whether a line wider
  // than any before was painted (the horizontal range must then grow).
  bool Paint(QPainter& painter, const QRect& clip, bool caretShown);

 private:
  const QAbstractScrollArea& view_;
  const MemoryDocument& store_;
  const RowMap& rows_;
  const TextSelection& selection_;
  const Preedit& preedit_;
  TextFinder marks_;
  int lineHeight_ = 1;
  int widest_ = 0;
};

}  // namespace quorvel
