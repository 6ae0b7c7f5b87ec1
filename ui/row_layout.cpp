/*
 * Maps between text positions and pixels in the scrolled view and draws the rows that meet a clip
 * rectangle. Drawing, the rectangle queries and hit testing each build a fresh layout of a line
 * through LayOut, so no layout outlives a call. The row map translates between document lines and
 * displayed rows. The vertical scroll bar counts rows while the horizontal one counts pixels. Row
 * positions rest on one shared line height, so FontChanged has to run whenever the view's font
 * changes.
 */
#include "ui/row_layout.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QTextLine>
#include <algorithm>
#include <cmath>

#include "ui/editor_input_method.h"
#include "ui/view_text.h"

namespace quorvel {
namespace {

// An automatic colour is looked up at each use, so it follows the palette.
QColor ToQColor(Color color, const QPalette& palette) {
  if (color.Automatic) return palette.color(QPalette::Text);
  return QColor(color.Red, color.Green, color.Blue);
}

}  // namespace

RowLayout::RowLayout(const QAbstractScrollArea& view, const MemoryDocument& store,
                     const RowMap& rows, const TextSelection& selection, const Preedit& preedit)
    : view_(view), store_(store), rows_(rows), selection_(selection), preedit_(preedit) {}

// The height is kept at 1 or more because VisibleRows and PositionAt divide by it. Widths measured
// in the old font no longer hold, so the maximum starts again from zero.
void RowLayout::FontChanged() {
  const QFontMetrics metrics(view_.font());
  lineHeight_ = std::max(1, metrics.lineSpacing());
  widest_ = 0;
}

// Returns true only when the maximum grows. Fractions round up, so a width of 100.2 counts as 101
// and the last pixel is not lost.
bool RowLayout::NoteWidth(const QTextLine& line) {
  const int width = static_cast<int>(std::ceil(line.naturalTextWidth()));
  if (width <= widest_) return false;
  widest_ = width;
  return true;
}

int RowLayout::FirstVisibleRow() const {
  return view_.verticalScrollBar()->value();
}

// Counts whole rows: a height of 105 with rows of 20 gives 5. A viewport lower than one row still
// counts as 1.
int RowLayout::VisibleRows() const {
  return std::max(1, view_.viewport()->height() / lineHeight_);
}

int RowLayout::TextLeft() const {
  return kMargin - view_.horizontalScrollBar()->value();
}

// Valid only for a layout made with the preedit text. With the caret at column 4 and the preedit
// cursor at 2, the index is 6.
int RowLayout::CursorIndex(TextPosition at) const {
  return ToInt(at.Column) + (at == selection_.Caret() && !preedit_.Empty() ? preedit_.Cursor : 0);
}

// Pass withPreedit only for the caret's line: the insertion point comes from the caret's column,
// and the line is not checked here.
void RowLayout::LayOut(QTextLayout& layout, std::size_t i, bool withPreedit) const {
  const std::u16string_view text = store_.LineView(i);
  const QPalette& colours = view_.palette();
  const bool preedit = withPreedit && !preedit_.Empty();
  // Without preedit text the cut lies at the end of the line, so the split below leaves every run
  // whole and unshifted.
  const std::size_t cut = preedit ? std::min(selection_.Caret().Column, text.size()) : text.size();
  const int shift = preedit ? static_cast<int>(preedit_.Text.size()) : 0;

  QString shown = ToQString(text);
  if (preedit) shown.insert(static_cast<qsizetype>(cut), preedit_.Text);
  layout.setText(shown);
  layout.setFont(view_.font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);

  // A line in one colour is drawn in the painter's pen (see Paint); formats cost layout time.
  QList<QTextLayout::FormatRange> formats;
  if (!store_.OneColor(i) || preedit) {
    const std::vector<ColorRun> runs = store_.LineRuns(i);
    std::size_t at = 0;
    const auto add = [&](std::size_t from, std::size_t to, const QColor& colour, int offset) {
      if (from >= to) return;
      QTextLayout::FormatRange range;
      range.start = ToInt(from) + offset;
      range.length = ToInt(to - from);
      range.format.setForeground(colour);
      formats.append(range);
    };
    // A run across the cut is split around the preedit text. With runs of 3 and 5, the cut at 5
    // and 2 preedit characters, the second run covers 3 to 5 and 7 to 10, leaving 5 to 7 for the
    // preedit formats.
    for (const ColorRun& run : runs) {
      const QColor colour = ToQColor(run.RunColor, colours);
      const std::size_t end = at + run.Length;
      add(at, std::min(end, cut), colour, 0);
      add(std::max(at, cut), end, colour, shift);
      at = end;
    }
  }
  if (preedit) {
    bool styled = false;
    // The input method's ranges count from the start of its own text, so they move by the cut. If
    // it gives none, the whole preedit text is underlined in the colour at the caret.
    for (QTextLayout::FormatRange range : preedit_.Formats) {
      range.start += ToInt(cut);
      formats.append(range);
      styled = true;
    }
    if (!styled) {
      QTextLayout::FormatRange range;
      range.start = ToInt(cut);
      range.length = shift;
      range.format.setFontUnderline(true);
      range.format.setForeground(ToQColor(store_.ColorAt(selection_.Caret()), colours));
      formats.append(range);
    }
  }
  layout.setFormats(formats);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setPosition(QPointF(0, 0));
  layout.endLayout();
}

// Returns whether a painted line was wider than any noted since the last font change. Only painted
// lines are measured.
bool RowLayout::Paint(QPainter& painter, const QRect& clip, bool caretShown) {
  const std::size_t count = rows_.RowCount();
  const std::size_t first = ToSize(FirstVisibleRow());
  const int left = TextLeft();
  const TextPosition caret = selection_.Caret();
  const TextRange selection = selection_.Range();
  const QPalette& palette = view_.palette();
  const QColor highlight = palette.color(QPalette::Highlight);
  QTextCharFormat marked;
  marked.setBackground(QColor(255, 230, 80));
  marked.setForeground(QColor(0, 0, 0));
  QTextCharFormat selected;
  selected.setBackground(highlight);
  selected.setForeground(palette.color(QPalette::HighlightedText));
  const int spaceWidth = view_.fontMetrics().horizontalAdvance(QLatin1Char(' '));
  bool wider = false;

  // With no rows the loop draws nothing, so the caret of an empty view is drawn here.
  if (count == 0 && caretShown) painter.fillRect(QRect(left, 0, 1, lineHeight_), palette.text());
  for (std::size_t row = first; row < count; ++row) {
    const int y = ToInt(row - first) * lineHeight_;
    if (y > clip.bottom()) break;
    // With rows of 20 and a clip from 30 to 50, row 0 is skipped, the rows at 20 and 40 are drawn,
    // and the row at 60 ends the loop.
    if (y + lineHeight_ <= clip.top()) continue;
    const std::size_t i = rows_.LineOfRow(row);
    const bool caretLine = i == caret.Line;
    QTextLayout layout;
    LayOut(layout, i, caretLine);
    const QTextLine line = layout.lineAt(0);
    const int width = static_cast<int>(std::ceil(line.naturalTextWidth()));
    if (NoteWidth(line)) wider = true;
    QList<QTextLayout::FormatRange> selections;
    if (!marks_.Empty()) {
      // Every match in the line; a selection over one is drawn on top.
      const std::u16string_view text = store_.LineView(i);
      // On the caret's line the input method's preedit text pushes what follows the caret.
      const bool preedit = caretLine && !preedit_.Empty();
      for (auto m = marks_.FirstIn(text); m; m = marks_.NextAfter(text, *m)) {
        QTextLayout::FormatRange range;
        range.start =
            ToInt(m->Begin) +
            (preedit && m->Begin >= caret.Column ? static_cast<int>(preedit_.Text.size()) : 0);
        range.length = ToInt(m->End - m->Begin);
        range.format = marked;
        selections.append(range);
      }
    }
    if (selection_.HasSelection() && i >= selection.From.Line && i <= selection.To.Line) {
      const std::size_t from = i == selection.From.Line ? selection.From.Column : 0;
      const std::size_t to = i == selection.To.Line ? selection.To.Column : store_.LineLength(i);
      if (to > from) {
        QTextLayout::FormatRange range;
        range.start = ToInt(from);
        range.length = ToInt(to - from);
        range.format = selected;
        selections.append(range);
      }
      if (i < selection.To.Line) {
        // The line break is selected too.
        painter.fillRect(QRect(left + width, y, spaceWidth, lineHeight_), highlight);
      }
    }
    // The pen colours text that has no format of its own; foregrounds set in LayOut or in the
    // selections override it.
    painter.setPen(ToQColor(store_.LineColor(i), palette));
    layout.draw(&painter, QPointF(left, y), selections);
    if (caretLine && caretShown) {
      layout.drawCursor(&painter, QPointF(left, y), CursorIndex(caret), 1);
    }
  }
  return wider;
}

// A position past the end is clamped to the last line or column, and the end of a line gives a
// rectangle of zero width. Preedit text is left out, and the result may lie outside the viewport.
QRect RowLayout::CharacterRect(TextPosition at) const {
  if (store_.LineCount() == 0) return QRect(TextLeft(), 0, 0, lineHeight_);
  at.Line = std::min(at.Line, store_.LineCount() - 1);
  at.Column = std::min(at.Column, store_.LineLength(at.Line));
  QTextLayout layout;
  LayOut(layout, at.Line, false);
  const QTextLine line = layout.lineAt(0);
  const int x1 = static_cast<int>(line.cursorToX(ToInt(at.Column)));
  const int x2 = at.Column < store_.LineLength(at.Line)
                     ? static_cast<int>(line.cursorToX(ToInt(at.Column + 1)))
                     : x1;
  const int y = (ToInt(rows_.RowOfLine(at.Line)) - FirstVisibleRow()) * lineHeight_;
  return QRect(TextLeft() + x1, y, x2 - x1, lineHeight_);
}

// Laid out with the preedit text, so the rectangle follows the input method's cursor while text is
// being composed.
QRect RowLayout::CaretRect() const {
  if (store_.LineCount() == 0) return QRect(TextLeft(), 0, 1, lineHeight_);
  const TextPosition caret = selection_.Caret();
  QTextLayout layout;
  LayOut(layout, caret.Line, true);
  const int x = static_cast<int>(layout.lineAt(0).cursorToX(CursorIndex(caret)));
  const int y = (ToInt(rows_.RowOfLine(caret.Line)) - FirstVisibleRow()) * lineHeight_;
  return QRect(TextLeft() + x, y, 1, lineHeight_);
}

TextPosition RowLayout::PositionAt(QPoint point) const {
  const std::size_t count = rows_.RowCount();
  if (count == 0) return TextPosition{};
  // Division truncates towards zero, which would put points just above the viewport in row 0. With
  // rows of 20, y from -1 to -20 gives -1, and -21 gives -2.
  const int row = point.y() < 0 ? -1 - (-point.y() - 1) / lineHeight_ : point.y() / lineHeight_;
  // Points above the first row or below the last one take the nearest existing row.
  const long long line = std::clamp<long long>(static_cast<long long>(FirstVisibleRow()) + row, 0,
                                               static_cast<long long>(count) - 1);
  const std::size_t i = rows_.LineOfRow(static_cast<std::size_t>(line));
  return TextPosition{i, ColumnAt(i, point.x() - TextLeft())};
}

// Here x counts from the left edge of the text, not of the viewport. The layout omits preedit
// text, so the result is a column of the stored line.
std::size_t RowLayout::ColumnAt(std::size_t line, int x) const {
  QTextLayout layout;
  LayOut(layout, line, false);
  const int column = layout.lineAt(0).xToCursor(x);
  return std::min(ToSize(column), store_.LineLength(line));
}

}  // namespace quorvel
