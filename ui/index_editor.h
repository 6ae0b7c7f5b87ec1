#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "editor/character_offsets.h"
#include "editor/document_search.h"
#include "editor/edit_commands.h"
#include "editor/row_map.h"
#include "editor/text_selection.h"
#include "index/memory_document.h"
#include "ui/caret_steps.h"
#include "ui/editor_input_method.h"
#include "ui/row_layout.h"
#include "ui/screen_reader_notices.h"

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
// the caret), undo/redo, input methods (the preedit text is shown at the caret, committed text is
// inserted) and a context menu. Screen readers see it through IndexEditorAccessible (installed by
// the constructor): its text is the lines joined by line feeds.
//
// The widget wires rooms of one concern each to Qt's events: the core's RowMap (the lines shown
// under the find bar's filter), TextSelection (caret and selection), EditCommands (every edit of
// the user, with undo) and CharacterOffsets (offsets as screen readers count them); and in ui/
// RowLayout (laying out and painting the rows), CaretSteps (moves by character and word),
// EditorInputMethod, the clipboard and the context menu (editor_clipboard.h,
// editor_context_menu.h) and ScreenReaderNotices. Keys, the mouse, scrolling, the caret's blink
// and catching up with a run stay here.
//
// Filling the document through Document() (as an index run does) costs the store's own price per
// line: the widget only notes that something changed and catches up (scroll range, repaint,
// screen reader notice) when it next gets control, at most a few times a second during a run.
class IndexEditor : public QAbstractScrollArea, private EditListener {
  Q_OBJECT

 public:
  explicit IndexEditor(QWidget* parent = nullptr);
  ~IndexEditor() override;

  // The document as an IndexDocument, for a run to fill: every change through it reaches the
  // store and is noted by the widget. Valid as long as the editor.
  IndexDocument& Document();
  const MemoryDocument& Store() const { return store_; }
  // The edits of the user, with their undo history.
  const EditCommands& Edits() const { return edits_; }

  // Between these two calls the document is being filled by a run: the widget catches up (and
  // tells screen readers) at most every few hundred milliseconds. EndRun catches up at once.
  void BeginRun();
  void EndRun();

  // While on, every edit (InsertText, ReplaceRange, Cut, Paste, DeleteSelection, Undo, Redo,
  // keys, input method, the accessible interface, which all come here) does nothing; the caret
  // and the selection still move. Document() is not affected.
  void SetEditsRefused(bool on) { edits_.SetRefused(on); }
  bool EditsRefused() const { return edits_.Refused(); }

  // The caret, and the other end of the selection (equal to the caret when nothing is selected).
  TextPosition Caret() const { return selection_.Caret(); }
  TextPosition Anchor() const { return selection_.Anchor(); }
  bool HasSelection() const { return selection_.HasSelection(); }
  TextRange Selection() const { return selection_.Range(); }
  // Moves the caret to `at` (clamped to the document); with `keepAnchor` the selection extends.
  void SetCaret(TextPosition at, bool keepAnchor = false);
  void SelectAll();
  QString SelectedText() const;
  // The text of `range` as plain text: its lines joined by line feeds (hidden lines left out).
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

  // The menu the context menu event shows (CreateEditorMenu). Owned by the caller.
  std::unique_ptr<QMenu> CreateContextMenu();

  // Offsets in the whole text (lines joined by line feeds) counted in characters, as screen
  // readers count them (CharacterOffsets): a character outside the Basic Multilingual Plane counts
  // once. Each is O(log n) after the first call following a change.
  std::size_t CharacterOffsetOf(TextPosition at) const { return offsets_.OffsetOf(at); }
  // The place of a character offset (clamped to the document's end; needs a line).
  TextPosition PositionOfCharacter(std::size_t offset) const { return offsets_.PositionOf(offset); }
  std::size_t CharacterTotal() const { return offsets_.Total(); }

  // Geometry, in viewport coordinates (RowLayout).
  int LineHeight() const { return layout_.LineHeight(); }
  int FirstVisibleLine() const { return layout_.FirstVisibleRow(); }
  QRect CaretRect() const { return layout_.CaretRect(); }
  // The rectangle of the character at `at` (width 0 at a line's end).
  QRect CharacterRect(TextPosition at) const { return layout_.CharacterRect(at); }
  // The place nearest to `point`.
  TextPosition PositionAt(QPoint point) const { return layout_.PositionAt(point); }
  // Scrolls so that `at` is visible.
  void EnsureVisible(TextPosition at);
  // The widest line painted so far, in pixels.
  int WidestLineSeen() const { return layout_.WidestLineSeen(); }

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  // Every screen reader notice the editor sends also goes to `sink`; while a sink is set, notices
  // are made even when no accessibility client listens (tests count them this way).
  void SetNoticeSink(std::function<void(QAccessibleEvent&)> sink) {
    notices_.SetSink(std::move(sink));
  }

  // The preedit text of the input method (empty when none).
  const QString& PreeditText() const { return inputMethod_.Shown().Text; }

  // Marks every match of `finder` in the lines painted (an empty finder marks nothing).
  void SetFindMarks(TextFinder finder);
  // Shows only the store's lines `lines` (ascending), or every line again when given nothing.
  // While lines are hidden the editor is read-only, moves and selections go over the shown lines
  // and copied text holds only them; the caret goes to the nearest shown line, and stays on its
  // line when every line is shown again.
  void SetLineFilter(std::optional<std::vector<std::uint32_t>> lines);
  bool Filtered() const { return rows_.Filtered(); }
  // The number of rows shown, and the store's line shown in row `row` (row < RowCount()).
  std::size_t RowCount() const { return rows_.RowCount(); }
  std::size_t LineOfRow(std::size_t row) const { return rows_.LineOfRow(row); }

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

  // Called by Feed on every change of the document.
  void NoteReset();
  void NoteChange();
  void CatchUp();
  void UpdateScrollRanges();
  // EditListener: every edit of EditCommands.
  void EditComing(TextRange range, const RichText& text) override;
  void EditMade(const RichText& text) override;
  // After Undo or Redo put the caret after `range`.
  void Reverted(TextRange range);
  void MoveCaret(TextPosition to, bool keepAnchor, bool keepGoalX = false);
  // The place `rows` shown rows up (negative) or down from the caret, nearest to the goal x.
  TextPosition VerticalMove(int rows) const;
  void RestartBlink();

  MemoryDocument store_;
  RowMap rows_{store_};
  TextSelection selection_{store_, rows_};
  CharacterOffsets offsets_{store_};
  EditCommands edits_{store_, selection_, rows_};
  EditorInputMethod inputMethod_{*this, store_, selection_, edits_};
  RowLayout layout_{*this, store_, rows_, selection_, inputMethod_.Shown()};
  CaretSteps steps_{store_, rows_};
  ScreenReaderNotices notices_{*this, store_, rows_, selection_, offsets_};
  std::unique_ptr<Feed> feed_;
  std::optional<int> goalX_;  // the x a vertical move keeps to
  QBasicTimer blink_;
  bool caretOn_ = true;
  bool selecting_ = false;  // left button held since a press inside the text
  bool running_ = false;
  bool catchUpPending_ = false;  // a CatchUp is queued
  bool noticePending_ = false;   // screen readers have not heard of the last change yet
  QElapsedTimer sinceNotice_;
};

}  // namespace quorvel
