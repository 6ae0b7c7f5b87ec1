#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <QTextLayout>
#include <functional>
#include <memory>
#include <optional>

#include "index/document.h"
#include "index/document_search.h"

class QAccessibleEvent;
class QMenu;

namespace quorvel {

// A text editor for indexes of millions of lines. Its text lives in a MemoryDocument (the core's
// compact line store); the widget paints only the lines in its viewport, each in its colours,
// without wrapping, and edits the store in place. The horizontal scroll range follows the widest
// line painted so far, so no line is measured before it is seen.
//
// It is an editor: caret and selection by mouse and keyboard, typing (typed and pasted text takes
// the colour at the caret), Backspace/Delete, Enter, cut/copy/paste (the clipboard gets plain
// text and the colours, which a paste into a view keeps; text from elsewhere takes the colour at
// the caret), undo/redo,
// input methods (the preedit text is shown at the caret, committed text is inserted) and a
// context menu. Screen readers see it through IndexEditorAccessible (installed by the
// constructor): its text is the lines joined by line feeds.
//
// Filling the document through Document() (as an index run does) costs the store's own price per
// line: the widget only notes that something changed and catches up (scroll range, repaint,
// screen reader notice) when it next gets control, at most a few times a second during a run.
class IndexEditor : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit IndexEditor(QWidget* parent = nullptr);
  ~IndexEditor() override;

  // The document as an IndexDocument, for a run to fill: every change through it reaches the
  // store and is noted by the widget. Valid as long as the editor.
  IndexDocument& Document();
  const MemoryDocument& Store() const { return store_; }

  // Between these two calls the document is being filled by a run: the widget catches up (and
  // tells screen readers) at most every few hundred milliseconds. EndRun catches up at once.
  void BeginRun();
  void EndRun();

  // While on, every edit (InsertText, ReplaceRange, Cut, Paste, DeleteSelection, Undo, Redo,
  // keys, input method, the accessible interface, which all come here) does nothing; the caret
  // and the selection still move. Document() is not affected.
  void SetEditsRefused(bool on) { editsRefused_ = on; }
  bool EditsRefused() const { return editsRefused_; }

  // The caret, and the other end of the selection (equal to the caret when nothing is selected).
  TextPosition Caret() const { return caret_; }
  TextPosition Anchor() const { return anchor_; }
  bool HasSelection() const { return caret_ != anchor_; }
  TextRange Selection() const;
  // Moves the caret to `at` (clamped to the document); with `keepAnchor` the selection extends.
  void SetCaret(TextPosition at, bool keepAnchor = false);
  void SelectAll();
  QString SelectedText() const;
  // The text of `range` as plain text: its lines joined by line feeds.
  QString TextIn(TextRange range) const;

  // Replaces the selection (or inserts at the caret) with `text`, whose line breaks (LF, CR LF,
  // CR, U+2029) split lines, in the colour at the caret. `typing` joins consecutive typed
  // characters into one undo step.
  void InsertText(const QString& text, bool typing = false);
  // Replaces `range` by `text` (as InsertText does) and leaves the caret after the new text.
  void ReplaceRange(TextRange range, const QString& text);
  void Cut();
  void Copy() const;
  void Paste();
  void DeleteSelection();
  void Undo();
  void Redo();

  // The menu the context menu event shows: undo, redo, cut, copy, paste, delete, select all,
  // each enabled when it applies. Owned by the caller.
  std::unique_ptr<QMenu> CreateContextMenu();

  // Offsets in the whole text (lines joined by line feeds) counted in characters, as screen
  // readers count them: a character outside the Basic Multilingual Plane (a surrogate pair in
  // the store) counts once. Each is O(log n) after the first call following a change; appended
  // lines are added to what is known, other changes are counted afresh once.
  std::size_t CharacterOffsetOf(TextPosition at) const;
  // The place of a character offset (clamped to the document's end; needs a line).
  TextPosition PositionOfCharacter(std::size_t offset) const;
  std::size_t CharacterTotal() const;

  // Geometry, in viewport coordinates.
  int LineHeight() const { return lineHeight_; }
  int FirstVisibleLine() const;
  QRect CaretRect() const;
  // The rectangle of the character at `at` (width 0 at a line's end).
  QRect CharacterRect(TextPosition at) const;
  // The place nearest to `point`.
  TextPosition PositionAt(QPoint point) const;
  // Scrolls so that `at` is visible.
  void EnsureVisible(TextPosition at);
  // The widest line painted so far, in pixels.
  int WidestLineSeen() const { return widest_; }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  // Every screen reader notice the editor sends also goes to `sink`; while a sink is set, notices
  // are made even when no accessibility client listens (tests count them this way).
  void SetNoticeSink(std::function<void(QAccessibleEvent&)> sink) { noticeSink_ = std::move(sink); }

  // The preedit text of the input method (empty when none).
  const QString& PreeditText() const { return preedit_; }

  // Marks every match of `finder` in the lines painted (an empty finder marks nothing).
  void SetFindMarks(TextFinder finder);
  // Shows only the store's lines `lines` (ascending), or every line again when given nothing.
  // While lines are hidden the editor is read-only, moves and selections go over the shown lines
  // and copied text holds only them; the caret goes to the nearest shown line, and stays on its
  // line when every line is shown again.
  void SetLineFilter(std::optional<std::vector<std::uint32_t>> lines);
  bool Filtered() const { return filter_.has_value(); }
  // The number of rows shown, and the store's line shown in row `row` (row < RowCount()).
  std::size_t RowCount() const { return filter_ ? filter_->size() : store_.LineCount(); }
  std::size_t LineOfRow(std::size_t row) const { return filter_ ? (*filter_)[row] : row; }

 signals:
  // The text changed through an edit of the user (not through Document()).
  void TextEdited();
  void CaretMoved();
  // A run starts filling the document (BeginRun).
  void RunBegun();
  // The context menu's "查找…" was chosen.
  void FindRequested();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  class Feed;

  // Lays out line `i` (no wrap) with its colours, and the preedit text when the caret is there.
  void LayOut(QTextLayout& layout, std::size_t i, bool withPreedit) const;
  int TextLeft() const;
  // Called by Feed on every change of the document.
  void NoteReset();
  void NoteChange();
  void CatchUp();
  void UpdateScrollRanges();
  void ClampCaret();
  // Applies an edit of the store and tells the screen reader; the caret goes to `caret`.
  void ApplyEdit(TextRange range, const RichText& text, bool typing);
  void MoveCaret(TextPosition to, bool keepAnchor, bool keepGoalX = false);
  TextPosition NextCharacter(TextPosition at) const;
  TextPosition PreviousCharacter(TextPosition at) const;
  TextPosition NextWord(TextPosition at) const;
  TextPosition PreviousWord(TextPosition at) const;
  TextRange WordAt(TextPosition at) const;
  TextPosition VerticalMove(int lines) const;
  int VisibleLines() const;
  void RestartBlink();
  // The row that shows line `line`, or the nearest shown row after it (the last row at the end).
  std::size_t RowOfLine(std::size_t line) const;
  // The line `rows` shown rows away from `line`, clamped to the shown lines.
  std::size_t LineMovedBy(std::size_t line, long long rows) const;
  void NotifyCaret();
  bool Listening() const;
  void Tell(QAccessibleEvent& event);

  // Brings pairs_ up to date with the store.
  void CountPairs() const;

  MemoryDocument store_;
  // The store offsets of the surrogate pairs in the whole text, ascending, for the lines before
  // pairsLines_ (which start at store offset pairsEnd_); recounted from the start when not
  // pairsValid_.
  mutable std::vector<std::size_t> pairs_;
  mutable std::size_t pairsLines_ = 0;
  mutable std::size_t pairsEnd_ = 0;
  mutable bool pairsValid_ = false;
  std::unique_ptr<Feed> feed_;
  TextPosition caret_;
  TextPosition anchor_;
  std::optional<int> goalX_;  // the x a vertical move keeps to
  int lineHeight_ = 1;
  int ascent_ = 0;
  int widest_ = 0;
  QString preedit_;
  int preeditCursor_ = 0;
  QList<QTextLayout::FormatRange> preeditFormats_;
  QBasicTimer blink_;
  bool caretOn_ = true;
  bool selecting_ = false;  // left button held since a press inside the text
  bool running_ = false;
  bool editsRefused_ = false;
  bool catchUpPending_ = false;  // a CatchUp is queued
  bool noticePending_ = false;   // screen readers have not heard of the last change yet
  QElapsedTimer sinceNotice_;
  std::function<void(QAccessibleEvent&)> noticeSink_;
  TextFinder marks_;
  std::optional<std::vector<std::uint32_t>> filter_;  // the shown lines, when filtered
};

}  // namespace quorvel
