/*
 * Turns input method events into edits and caret moves, and answers the input method's questions
 * from the caret's line alone. Apply works in a fixed order: the selection is removed, committed
 * text goes in through the edit commands, the preedit is rebuilt, and last the view scrolls and
 * repaints. The preedit never enters the store, so Answer describes committed text only. Columns
 * on both sides count UTF-16 units, which is why they pass between QString and the store without
 * conversion.
 */
#include "ui/editor_input_method.h"

#include <QInputMethodEvent>
#include <QScrollBar>
#include <algorithm>

#include "ui/index_editor.h"
#include "ui/view_text.h"

namespace quorvel {

void EditorInputMethod::Apply(const QInputMethodEvent& event) {
  selection_.Clamp();
  // Remembered before the preedit is overwritten, so that the event that ends a composition still
  // scrolls to the caret.
  const bool hadPreedit = !preedit_.Empty();
  // Composing replaces the selection as soon as it starts, not at the commit. An event with
  // neither text, such as one that only moves the caret, leaves the selection alone.
  if (selection_.HasSelection() &&
      (!event.commitString().isEmpty() || !event.preeditString().isEmpty())) {
    edits_.DeleteSelection();
  }
  // A replacement length without a commit string is a plain deletion around the caret.
  if (!event.commitString().isEmpty() || event.replacementLength() > 0) {
    const TextPosition caret = selection_.Caret();
    TextRange range{caret, caret};
    if (event.replacementLength() > 0 || event.replacementStart() != 0) {
      // The input method replaces text around the caret within the line.
      const long long length =
          store_.LineCount() == 0 ? 0 : static_cast<long long>(store_.LineLength(caret.Line));
      // Signed arithmetic, as the start may lie before the caret. In a line of 10 with the caret
      // at 5, start -3 and length 2 give columns 2 to 4; start -8 is cut to 0 and gives 0 to 2.
      const long long from = std::clamp<long long>(
          static_cast<long long>(caret.Column) + event.replacementStart(), 0, length);
      const long long to = std::clamp<long long>(from + event.replacementLength(), from, length);
      range = TextRange{{caret.Line, static_cast<std::size_t>(from)},
                        {caret.Line, static_cast<std::size_t>(to)}};
    }
    // Selecting the range first makes the insertion replace it. The insertion counts as typing
    // only when nothing is replaced.
    selection_.Select(range.From, range.To);
    edits_.InsertText(ToU16View(event.commitString()), range.From == range.To);
  }
  // An event carries the whole preedit, so the old one is replaced, not extended; an empty string
  // ends the composition. The cursor stands at the end unless an attribute below places it.
  preedit_.Text = event.preeditString();
  preedit_.Cursor = static_cast<int>(preedit_.Text.size());
  preedit_.Formats.clear();
  for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      preedit_.Cursor = attribute.start;
    } else if (attribute.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
      if (format.isValid()) {
        QTextLayout::FormatRange range;
        range.start = attribute.start;
        range.length = attribute.length;
        range.format = format;
        preedit_.Formats.append(range);
      }
    } else if (attribute.type == QInputMethodEvent::Selection && preedit_.Empty()) {
      // The input method moves the caret (and selection) within the line.
      if (store_.LineCount() != 0) {
        // Both ends are cut to the line: start 8 with length 5 in a line of 10 selects columns 8
        // to 10.
        const TextPosition caret = selection_.Caret();
        const std::size_t length = store_.LineLength(caret.Line);
        selection_.Select(
            {caret.Line, std::min(ToSize(attribute.start), length)},
            {caret.Line, std::min(ToSize(attribute.start + attribute.length), length)});
      }
    }
  }
  if (hadPreedit || !preedit_.Empty()) editor_.EnsureVisible(selection_.Caret());
  editor_.viewport()->update();
}

std::optional<QVariant> EditorInputMethod::Answer(Qt::InputMethodQuery query) const {
  const bool empty = store_.LineCount() == 0;
  const TextPosition caret = selection_.Caret();
  const TextPosition anchor = selection_.Anchor();
  const QString line = empty ? QString() : ToQString(store_.LineView(caret.Line));
  const int column = ToInt(caret.Column);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      // The caret's rectangle is relative to the viewport, while the input method expects widget
      // coordinates.
      return editor_.CaretRect().translated(editor_.viewport()->pos());
    case Qt::ImAnchorRectangle:
      return editor_.CaretRect().translated(editor_.viewport()->pos());
    case Qt::ImFont:
      return editor_.font();
    case Qt::ImCursorPosition:
      return column;
    case Qt::ImAnchorPosition:
      // An anchor on another line has no column here, so it is given as the caret's own, which
      // reads as no selection.
      return anchor.Line == caret.Line ? ToInt(anchor.Column) : column;
    case Qt::ImSurroundingText:
      return line;
    case Qt::ImCurrentSelection:
      return anchor.Line == caret.Line ? editor_.SelectedText() : QString();
    case Qt::ImTextBeforeCursor:
      return line.left(column);
    case Qt::ImTextAfterCursor:
      return line.mid(column);
    case Qt::ImMaximumTextLength:
      // An invalid value is still an answer (no limit); only nullopt passes the query on to the
      // base class.
      return QVariant();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImReadOnly:
      return !edits_.Accepting();
    default:
      return std::nullopt;
  }
}

}  // namespace quorvel
