/*
 * Answers Qt's accessibility queries about an IndexEditor by turning each character offset into a
 * line and column through the editor, asking the editor there, and turning positions back into
 * offsets. It keeps no text, caret or selection of its own, so every answer comes from the
 * editor's present state. Looking up a position needs a line, so callers deal with a document
 * without lines first. Reading by character, word, sentence or line goes through Segment, which
 * finds one piece, and then through the two-offset text(). Edits funnel through replaceText into
 * the editor's ReplaceRange.
 */
#include "ui/index_editor_accessible.h"

#include <QAccessible>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "ui/index_editor.h"
#include "ui/view_text.h"

namespace quorvel {
namespace {

// The Value of a document up to this many characters is its whole text; beyond, screen readers
// read it through the text interface.
constexpr std::size_t kWholeValueLimit = 65536;

// The name compared is the one Q_OBJECT records, namespace included, so renaming or moving the
// class must change this string too. A null result lets Qt go on to its other factories.
QAccessibleInterface* MakeAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("quorvel::IndexEditor")) return nullptr;
  auto* editor = qobject_cast<IndexEditor*>(object);
  return editor == nullptr ? nullptr : new IndexEditorAccessible(editor);
}

}  // namespace

void InstallIndexEditorAccessible() {
  // A function-local static runs its initializer once, so repeated calls install the factory a
  // single time.
  static const bool installed = [] {
    QAccessible::installFactory(&MakeAccessible);
    return true;
  }();
  (void)installed;
}

IndexEditorAccessible::IndexEditorAccessible(IndexEditor* editor)
    : QAccessibleWidget(editor, QAccessible::EditableText) {}

// The cast holds because the constructor, the one way to set the widget, takes an IndexEditor.
IndexEditor* IndexEditorAccessible::Editor() const {
  return static_cast<IndexEditor*>(widget());
}

QAccessible::State IndexEditorAccessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  // No edits while the find bar's filter hides lines, nor while a run or a save holds the document.
  state.readOnly = Editor()->Filtered() || Editor()->EditsRefused();
  state.editable = !state.readOnly;
  state.multiLine = true;
  state.selectableText = true;
  state.focusable = true;
  return state;
}

// A text of 65536 characters is still returned whole; one of 65537 gives an empty Value.
QString IndexEditorAccessible::text(QAccessible::Text t) const {
  if (t != QAccessible::Value) return QAccessibleWidget::text(t);
  const std::size_t count = Editor()->CharacterTotal();
  return count <= kWholeValueLimit ? text(0, ToInt(count)) : QString();
}

// The casts matter: with several base classes each interface sits at its own address inside the
// object, and a void* made from plain `this` would point at the wrong one.
void* IndexEditorAccessible::interface_cast(QAccessible::InterfaceType t) {
  if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (t == QAccessible::EditableTextInterface) {
    return static_cast<QAccessibleEditableTextInterface*>(this);
  }
  return QAccessibleWidget::interface_cast(t);
}

int IndexEditorAccessible::characterCount() const {
  return ToInt(Editor()->CharacterTotal());
}

void IndexEditorAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
  *startOffset = *endOffset = 0;
  const IndexEditor* editor = Editor();
  if (selectionIndex != 0 || !editor->HasSelection()) return;
  const TextRange range = editor->Selection();
  *startOffset = ToInt(editor->CharacterOffsetOf(range.From));
  *endOffset = ToInt(editor->CharacterOffsetOf(range.To));
}

int IndexEditorAccessible::selectionCount() const {
  return Editor()->HasSelection() ? 1 : 0;
}

void IndexEditorAccessible::addSelection(int startOffset, int endOffset) {
  setSelection(0, startOffset, endOffset);
}

// Setting the caret where it already is, without keeping the anchor, collapses the selection and
// changes no text.
void IndexEditorAccessible::removeSelection(int selectionIndex) {
  if (selectionIndex == 0) Editor()->SetCaret(Editor()->Caret());
}

// The first SetCaret drops the old selection and puts both ends at startOffset; the second keeps
// that anchor and moves just the caret, so the caret ends at endOffset even when that is the
// smaller one. Negative offsets are raised to 0 before the cast, as they would otherwise become
// huge unsigned values and land at the document's end.
void IndexEditorAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
  if (selectionIndex != 0 || Editor()->Store().LineCount() == 0) return;
  Editor()->SetCaret(
      Editor()->PositionOfCharacter(static_cast<std::size_t>(std::max(0, startOffset))));
  Editor()->SetCaret(
      Editor()->PositionOfCharacter(static_cast<std::size_t>(std::max(0, endOffset))), true);
}

int IndexEditorAccessible::cursorPosition() const {
  const IndexEditor* editor = Editor();
  if (editor->Store().LineCount() == 0) return 0;
  return ToInt(editor->CharacterOffsetOf(editor->Caret()));
}

void IndexEditorAccessible::setCursorPosition(int position) {
  if (Editor()->Store().LineCount() == 0) return;
  Editor()->SetCaret(
      Editor()->PositionOfCharacter(static_cast<std::size_t>(std::max(0, position))));
}

QString IndexEditorAccessible::text(int startOffset, int endOffset) const {
  const MemoryDocument& store = Editor()->Store();
  const int count = characterCount();
  // The end is settled first because clamp needs its lower bound not to exceed the upper. With 10
  // characters, (4, -1) reads 4 to 10, while (8, 5) pulls the start back to 5 and gives an empty
  // string.
  if (endOffset < 0 || endOffset > count) endOffset = count;
  startOffset = std::clamp(startOffset, 0, endOffset);
  if (store.LineCount() == 0 || startOffset == endOffset) return QString();
  return Editor()->TextIn(
      TextRange{Editor()->PositionOfCharacter(static_cast<std::size_t>(startOffset)),
                Editor()->PositionOfCharacter(static_cast<std::size_t>(endOffset))});
}

// Looks at a single line, so no piece spans two lines except the whole text of NoBoundary. For the
// lines "ab" and "cd" (5 characters with the line feed), offset 1 by line gives [0, 3), offset 2
// by word gives the line feed [2, 3), and offset 5 gives the empty piece [5, 5).
void IndexEditorAccessible::Segment(int offset, QAccessible::TextBoundaryType boundary, int* start,
                                    int* end) const {
  const MemoryDocument& store = Editor()->Store();
  const int count = characterCount();
  if (store.LineCount() == 0 || boundary == QAccessible::NoBoundary) {
    *start = 0;
    *end = count;
    return;
  }
  offset = std::clamp(offset, 0, count);
  const IndexEditor* editor = Editor();
  const TextPosition at = editor->PositionOfCharacter(static_cast<std::size_t>(offset));
  const std::u16string_view line = store.LineView(at.Line);
  // Offsets count characters; columns in the line count UTF-16 units.
  auto offsetOf = [&](std::size_t column) {
    // In a line of "a", one character outside the Basic Multilingual Plane and "b", column 3 is
    // "b" but lies only 2 characters after the line's start.
    return ToInt(editor->CharacterOffsetOf(TextPosition{at.Line, column}));
  };
  const int lineStart = offsetOf(0);
  const int lineEnd = offsetOf(line.size());
  // The line feed after a line (none after the last).
  const int feed = at.Line + 1 < store.LineCount() ? 1 : 0;
  if (boundary == QAccessible::LineBoundary || boundary == QAccessible::ParagraphBoundary) {
    *start = lineStart;
    *end = lineEnd + feed;
    return;
  }
  // Past this check the column is inside the line, so the finder below has a character to its
  // right.
  if (offset >= lineEnd) {
    // The line feed stands alone (or the end of the text, an empty piece).
    *start = lineEnd;
    *end = lineEnd + feed;
    return;
  }
  // Grapheme serves character boundaries and any type not named below; a letter with a combining
  // mark is thus one piece, though it covers two offsets.
  QTextBoundaryFinder::BoundaryType type = QTextBoundaryFinder::Grapheme;
  if (boundary == QAccessible::WordBoundary) type = QTextBoundaryFinder::Word;
  if (boundary == QAccessible::SentenceBoundary) type = QTextBoundaryFinder::Sentence;
  QTextBoundaryFinder finder(type, ToQString(line));
  finder.setPosition(ToInt(at.Column));
  qsizetype from = ToInt(at.Column);
  // A column already on a boundary starts its own piece. In "foo bar" by word, column 5 gives [4,
  // 7), and column 3 gives the space alone, [3, 4).
  if (!finder.isAtBoundary()) from = finder.toPreviousBoundary();
  finder.setPosition(ToInt(at.Column));
  qsizetype to = finder.toNextBoundary();
  // The finder reports -1 when it finds no boundary; the piece then reaches to the line's start or
  // end.
  if (from < 0) from = 0;
  if (to < 0) to = static_cast<qsizetype>(line.size());
  *start = offsetOf(static_cast<std::size_t>(from));
  *end = offsetOf(static_cast<std::size_t>(to));
}

QString IndexEditorAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
  Segment(offset, boundaryType, startOffset, endOffset);
  return text(*startOffset, *endOffset);
}

QString IndexEditorAccessible::textBeforeOffset(int offset,
                                                QAccessible::TextBoundaryType boundaryType,
                                                int* startOffset, int* endOffset) const {
  int start = 0;
  int end = 0;
  Segment(offset, boundaryType, &start, &end);
  // The piece at the text's start has none before it, and NoBoundary has just one piece.
  if (start <= 0 || boundaryType == QAccessible::NoBoundary) {
    *startOffset = *endOffset = 0;
    return QString();
  }
  // The character before `start` belongs to the previous piece, so finding its piece is enough. By
  // word in "foo bar", offset 5 lies in [4, 7), and looking up 3 gives the space.
  Segment(start - 1, boundaryType, startOffset, endOffset);
  return text(*startOffset, *endOffset);
}

QString IndexEditorAccessible::textAfterOffset(int offset,
                                               QAccessible::TextBoundaryType boundaryType,
                                               int* startOffset, int* endOffset) const {
  int start = 0;
  int end = 0;
  Segment(offset, boundaryType, &start, &end);
  const int count = characterCount();
  if (end >= count || boundaryType == QAccessible::NoBoundary) {
    *startOffset = *endOffset = count;
    return QString();
  }
  // `end` is exclusive, so it is already the first offset of the next piece.
  Segment(end, boundaryType, startOffset, endOffset);
  return text(*startOffset, *endOffset);
}

// The editor answers in viewport coordinates and Qt expects screen ones; moving the top left
// corner is enough, as the size stays the same.
QRect IndexEditorAccessible::characterRect(int offset) const {
  const IndexEditor* editor = Editor();
  if (editor->Store().LineCount() == 0) return QRect();
  const TextPosition at =
      editor->PositionOfCharacter(static_cast<std::size_t>(std::clamp(offset, 0, INT_MAX)));
  const QRect rect = editor->CharacterRect(at);
  return QRect(editor->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int IndexEditorAccessible::offsetAtPoint(const QPoint& point) const {
  const IndexEditor* editor = Editor();
  const QPoint local = editor->viewport()->mapFromGlobal(point);
  // A point inside the viewport but beside the text still gets the nearest offset; -1 is kept for
  // points outside it and for a document without lines.
  if (!editor->viewport()->rect().contains(local) || editor->Store().LineCount() == 0) return -1;
  return ToInt(editor->CharacterOffsetOf(editor->PositionAt(local)));
}

void IndexEditorAccessible::scrollToSubstring(int startIndex, int endIndex) {
  IndexEditor* editor = Editor();
  if (editor->Store().LineCount() == 0) return;
  // The start is scrolled to last, so it is the end that may leave the view when both do not fit.
  editor->EnsureVisible(
      Editor()->PositionOfCharacter(static_cast<std::size_t>(std::max(0, endIndex))));
  editor->EnsureVisible(
      Editor()->PositionOfCharacter(static_cast<std::size_t>(std::max(0, startIndex))));
}

QString IndexEditorAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
  const IndexEditor* editor = Editor();
  const MemoryDocument& store = editor->Store();
  const int count = characterCount();
  // -2 stands for the caret and -1 for the last character. The caret is resolved first because it
  // may stand at the text's end, which the next line moves back onto the last character. In a text
  // of 0 characters that leaves -1, which is rejected below.
  if (offset == -2) offset = cursorPosition();
  if (offset == -1 || offset == count) offset = count - 1;
  if (store.LineCount() == 0 || offset < 0 || offset > count) {
    *startOffset = *endOffset = -1;
    return QString();
  }
  const TextPosition at = editor->PositionOfCharacter(static_cast<std::size_t>(offset));
  // Offsets count characters; columns and run lengths count UTF-16 units.
  auto offsetOf = [&](std::size_t column) {
    return ToInt(editor->CharacterOffsetOf(TextPosition{at.Line, column}));
  };
  const std::size_t length = store.LineLength(at.Line);
  const int feed = at.Line + 1 < store.LineCount() ? 1 : 0;
  const std::vector<ColorRun> runs = store.LineRuns(at.Line);
  std::size_t runStart = 0;
  // back() needs at least one run, so LineRuns must give one even for an empty line.
  Color colour = runs.back().RunColor;
  std::size_t runEnd = length;
  // With runs of 3 and 5 units, column 4 passes the first run and stops in the second, giving [3,
  // 8). At the line feed, column 8, no run matches: the last colour stands and runStart has moved
  // on to 8.
  for (const ColorRun& run : runs) {
    if (at.Column < runStart + run.Length) {
      colour = run.RunColor;
      runEnd = runStart + run.Length;
      break;
    }
    runStart += run.Length;
  }
  if (runEnd == length) {
    // The line's last run takes the line feed after it (an empty line is its colour alone).
    if (at.Column >= length) runStart = length - std::min(length, runs.back().Length);
    *endOffset = offsetOf(length) + feed;
  } else {
    *endOffset = offsetOf(runEnd);
  }
  *startOffset = offsetOf(runStart);
  // An automatic colour is reported as the palette's present text colour, so the answer can change
  // while the document does not.
  const QColor shown = colour.Automatic ? editor->palette().color(QPalette::Text)
                                        : QColor(colour.Red, colour.Green, colour.Blue);
  return QStringLiteral("color:rgb(%1,%2,%3);")
      .arg(shown.red())
      .arg(shown.green())
      .arg(shown.blue());
}

void IndexEditorAccessible::deleteText(int startOffset, int endOffset) {
  replaceText(startOffset, endOffset, QString());
}

void IndexEditorAccessible::insertText(int offset, const QString& text) {
  replaceText(offset, offset, text);
}

// Offsets out of range or in reverse order make the call do nothing, where reading clamps them, so
// a stale offset does not edit some other place. While edits are refused, ReplaceRange does
// nothing either.
void IndexEditorAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
  IndexEditor* editor = Editor();
  const MemoryDocument& store = editor->Store();
  const int count = characterCount();
  if (startOffset < 0 || endOffset < startOffset || endOffset > count) return;
  // Only offsets 0 and 0 get here, as the count is 0; without a line to look up, a default range
  // is passed instead.
  if (store.LineCount() == 0) {
    editor->ReplaceRange(TextRange{}, text);
    return;
  }
  editor->ReplaceRange(
      TextRange{Editor()->PositionOfCharacter(static_cast<std::size_t>(startOffset)),
                Editor()->PositionOfCharacter(static_cast<std::size_t>(endOffset))},
      text);
}

}  // namespace quorvel
