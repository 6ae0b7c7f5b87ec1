/*
 * Joins the document store to a scrolling view and routes keys, mouse, clipboard and run output to
 * it. The user's edits go through edits_, which reports back to this object through EditComing and
 * EditMade; a run writes to the store through Feed instead, and the view follows later in a queued
 * CatchUp. Caret moves by key or mouse go through MoveCaret, which scrolls, restarts the blinking
 * and sends the notices. Positions name lines of the store, while scroll values count rows, and
 * the two differ when a filter hides lines.
 */
#include "ui/index_editor.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLine>
#include <algorithm>

#include "ui/editor_clipboard.h"
#include "ui/editor_context_menu.h"
#include "ui/editor_keys.h"
#include "ui/index_editor_accessible.h"
#include "ui/view_text.h"

namespace quorvel {
namespace {

// During a run the widget tells screen readers of the growing text at most this often.
constexpr qint64 kRunNoticeMs = 500;

}  // namespace

// The document as a run fills it: every change goes to the store, and the editor notes it.
class IndexEditor::Feed final : public IndexDocument {
 public:
  explicit Feed(IndexEditor& editor) : editor_(editor), store_(editor.store_) {}

  void Clear() override {
    store_.Clear();
    // offsets_ is told to forget whenever lines are dropped, shifted or edited. Appending leaves
    // the earlier lines where they are, so the append methods skip it.
    editor_.offsets_.Forget();
    editor_.NoteReset();
  }
  void SetPlainText(bool on) override { store_.SetPlainText(on); }
  bool PlainText() const override { return store_.PlainText(); }
  void SetCurrentColor(Color color) override { store_.SetCurrentColor(color); }
  void AppendLine(std::u16string_view text) override {
    store_.AppendLine(text);
    // One pending catch-up covers every line appended before it runs, so a thousand appends in a
    // row post a single queued call.
    if (!editor_.catchUpPending_) editor_.NoteChange();
  }
  void AppendLines(const TextLines& lines) override {
    store_.AppendLines(lines);
    if (!editor_.catchUpPending_) editor_.NoteChange();
  }
  void InsertFirstLine(std::u16string_view text) override {
    store_.InsertFirstLine(text);
    editor_.offsets_.Forget();
    if (!editor_.catchUpPending_) editor_.NoteChange();
  }
  std::size_t LineCount() const override { return store_.LineCount(); }
  std::u16string LineText(std::size_t i) const override { return store_.LineText(i); }
  std::vector<ColorRun> LineRuns(std::size_t i) const override { return store_.LineRuns(i); }

 private:
  IndexEditor& editor_;
  MemoryDocument& store_;
};

IndexEditor::IndexEditor(QWidget* parent)
    : QAbstractScrollArea(parent), feed_(std::make_unique<Feed>(*this)) {
  InstallIndexEditorAccessible();
  edits_.SetListener(this);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  // A null event stands for "measure the font": changeEvent then skips the base class but sets the
  // row metrics and scroll ranges.
  changeEvent(nullptr);  // font metrics
  sinceNotice_.start();
}

IndexEditor::~IndexEditor() = default;

IndexDocument& IndexEditor::Document() {
  return *feed_;
}

// The editor drops its own filter and marks here, because the find bar only clears its own state
// when it hears RunBegun.
void IndexEditor::BeginRun() {
  SetLineFilter(std::nullopt);
  SetFindMarks(TextFinder());
  emit RunBegun();
  running_ = true;
  sinceNotice_.start();
}

void IndexEditor::EndRun() {
  // Must be cleared before CatchUp, which could otherwise return early and leave the last lines
  // unannounced.
  running_ = false;
  if (catchUpPending_ || noticePending_) CatchUp();
}

// The caret, the goal x and the scroll values refer to lines that are gone, so they are reset at
// once; only the repaint and the notices wait for the queued catch-up.
void IndexEditor::NoteReset() {
  selection_.Collapse(TextPosition{});
  goalX_.reset();
  layout_.ForgetWidest();
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  NoteChange();
}

// catchUpPending_ means that a call is queued; noticePending_ means that the view still has
// changes to show. They differ during a run, when a call may arrive and put its work off.
void IndexEditor::NoteChange() {
  if (catchUpPending_) return;
  catchUpPending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (catchUpPending_) CatchUp();  // unless someone caught up meanwhile
      },
      Qt::QueuedConnection);
}

void IndexEditor::CatchUp() {
  // During a run the view and screen readers hear of the growing text only now and then (the
  // window repaints more often for its progress bar); EndRun catches up with the rest.
  noticePending_ = true;
  catchUpPending_ = false;  // the next change asks again
  // If the last notice was at 0 ms, a change at 200 ms returns here with noticePending_ set, and
  // one at 600 ms goes through and covers both.
  if (running_ && sinceNotice_.elapsed() < kRunNoticeMs) return;
  selection_.Clamp();
  UpdateScrollRanges();
  viewport()->update();
  noticePending_ = false;
  sinceNotice_.start();
  // The text changed wholesale: screen readers read it again through the text interface.
  notices_.TextChanged();
}

void IndexEditor::SetFindMarks(TextFinder finder) {
  layout_.SetFindMarks(std::move(finder));
  viewport()->update();
}

void IndexEditor::SetLineFilter(std::optional<std::vector<std::uint32_t>> lines) {
  // Clearing a filter that is not set does nothing, so callers may do it freely without scrolling
  // the view or signalling a caret move.
  if (!lines && !rows_.Filtered()) return;
  rows_.Show(std::move(lines));
  selection_.Clamp();
  // The ranges come before EnsureVisible, as a scroll bar cuts any value outside its current
  // range.
  UpdateScrollRanges();
  EnsureVisible(selection_.Caret());
  viewport()->update();
  emit CaretMoved();
}

void IndexEditor::UpdateScrollRanges() {
  const int lines = ToInt(RowCount());
  const int page = layout_.VisibleRows();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setSingleStep(1);
  // One unit is one row, and the maximum is the first row of the last full page: 100 rows with 30
  // visible give 0 to 70.
  verticalScrollBar()->setRange(0, std::max(0, lines - page));
  const int width = viewport()->width();
  horizontalScrollBar()->setPageStep(width);
  horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  // Only lines laid out so far count, so the range grows as wider ones come into view.
  horizontalScrollBar()->setRange(
      0, std::max(0, layout_.WidestLineSeen() + 2 * RowLayout::kMargin - width));
}

void IndexEditor::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  // A composition keeps the caret visible whatever the focus or the blink phase.
  const bool caretShown = (hasFocus() && caretOn_) || !inputMethod_.Shown().Empty();
  if (layout_.Paint(painter, event->rect(), caretShown)) {
    // The widest line seen so far sets the horizontal range; changing it repaints if needed.
    QMetaObject::invokeMethod(this, &IndexEditor::UpdateScrollRanges, Qt::QueuedConnection);
  }
}

void IndexEditor::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollRanges();
}

void IndexEditor::scrollContentsBy(int, int) {
  viewport()->update();
}

void IndexEditor::changeEvent(QEvent* event) {
  if (event != nullptr) QAbstractScrollArea::changeEvent(event);
  if (event == nullptr || event->type() == QEvent::FontChange) {
    layout_.FontChanged();
    UpdateScrollRanges();
    viewport()->update();
  }
}

QString IndexEditor::TextIn(TextRange range) const {
  return ToQString(rows_.ShownText(range));
}

QString IndexEditor::SelectedText() const {
  return TextIn(Selection());
}

void IndexEditor::SetCaret(TextPosition at, bool keepAnchor) {
  MoveCaret(at, keepAnchor);
}

// Every way of moving resets goalX_ unless keepGoalX is set, as the row and page moves do. With
// keepAnchor the selection grows or shrinks; without it, it collapses at the new caret.
void IndexEditor::MoveCaret(TextPosition to, bool keepAnchor, bool keepGoalX) {
  const TextPosition oldCaret = selection_.Caret();
  const bool hadSelection = HasSelection();
  selection_.MoveCaret(to, keepAnchor);
  selection_.Clamp();
  if (!keepGoalX) goalX_.reset();
  EnsureVisible(selection_.Caret());
  RestartBlink();
  // keepAnchor alone is enough to notify, since callers may have moved the anchor just before.
  // With the caret already at the end of the text, SelectAll changes only the anchor, and neither
  // comparison here would notice.
  if (selection_.Caret() != oldCaret || hadSelection != HasSelection() || keepAnchor) {
    viewport()->update();
    notices_.CaretMoved();
    emit CaretMoved();
  }
}

void IndexEditor::SelectAll() {
  const std::optional<TextRange> all = selection_.AllShown();
  if (!all) return;
  // Places the anchor and leaves the caret, so that MoveCaret makes the visible move and sends the
  // notices.
  selection_.Select(all->From, selection_.Caret());
  MoveCaret(all->To, true);
}

void IndexEditor::EditComing(TextRange range, const RichText&) {
  notices_.EditComing(range);
}

void IndexEditor::EditMade(const RichText& text) {
  offsets_.Forget();
  goalX_.reset();
  notices_.EditMade(text.Text);
  // An edit can add rows, such as Enter on the last line, so the range must grow before
  // EnsureVisible scrolls to them.
  UpdateScrollRanges();
  EnsureVisible(selection_.Caret());
  RestartBlink();
  viewport()->update();
  emit TextEdited();
  emit CaretMoved();
}

void IndexEditor::Reverted(TextRange range) {
  offsets_.Forget();
  // Called directly so that the ranges fit the restored text before the caret moves. It also
  // clears catchUpPending_, which turns a call still in the queue into a no-op.
  CatchUp();
  MoveCaret(range.To, false);
  emit TextEdited();
}

void IndexEditor::InsertText(const QString& text, bool typing) {
  edits_.InsertText(ToU16View(text), typing);
}

void IndexEditor::ReplaceRange(TextRange range, const QString& text) {
  edits_.ReplaceRange(range, ToU16View(text));
}

void IndexEditor::DeleteSelection() {
  edits_.DeleteSelection();
}

void IndexEditor::Copy() const {
  if (!HasSelection()) return;
  // Plain text for every program, and the colours for a paste into a view; only the shown lines.
  PutOnClipboard(rows_.ShownRichText(Selection()));
}

void IndexEditor::Cut() {
  // Tested before Copy, so that a refused cut leaves the clipboard as it was.
  if (!HasSelection() || EditsRefused()) return;
  Copy();
  DeleteSelection();
}

void IndexEditor::Paste() {
  std::optional<RichText> clip = ReadClipboard();
  if (!clip) return;
  // Text without colour runs takes the plain insertion; text with runs brings its colours along.
  if (clip->Runs.empty()) {
    edits_.InsertText(clip->Text);
  } else {
    edits_.InsertColouredText(std::move(*clip));
  }
}

void IndexEditor::Undo() {
  if (const std::optional<TextRange> range = edits_.Undo()) Reverted(*range);
}

void IndexEditor::Redo() {
  if (const std::optional<TextRange> range = edits_.Redo()) Reverted(*range);
}

std::unique_ptr<QMenu> IndexEditor::CreateContextMenu() {
  return CreateEditorMenu(*this);
}

void IndexEditor::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  menu->exec(event->globalPos());
}

void IndexEditor::EnsureVisible(TextPosition at) {
  if (store_.LineCount() == 0 || RowCount() == 0) return;
  const int line = ToInt(rows_.RowOfLine(at.Line));
  const int first = FirstVisibleLine();
  const int page = layout_.VisibleRows();
  // Scrolls by the least that shows the row: with rows 10 to 29 visible, row 30 sets the value to
  // 11.
  if (line < first) {
    verticalScrollBar()->setValue(line);
  } else if (line >= first + page) {
    verticalScrollBar()->setValue(line - page + 1);
  }
  // Horizontally: the caret's x within the line, with the line counted as seen.
  QTextLayout layout;
  layout_.LayOut(layout, at.Line, at.Line == selection_.Caret().Line);
  const QTextLine text = layout.lineAt(0);
  // A line wider than any seen before must extend the range first, or the scroll to its end would
  // be cut short.
  if (layout_.NoteWidth(text)) UpdateScrollRanges();
  const int x = static_cast<int>(text.cursorToX(layout_.CursorIndex(at))) + RowLayout::kMargin;
  const int scroll = horizontalScrollBar()->value();
  const int visible = viewport()->width();
  // Sideways the view jumps by more than needed, so that typing does not scroll at every
  // character. With 300 pixels visible, a caret at x 650 off the right edge sets 450 and appears
  // 200 pixels in; off the left edge it lands a third of the way in.
  if (x < scroll + RowLayout::kMargin) {
    horizontalScrollBar()->setValue(std::max(0, x - visible / 3));
  } else if (x > scroll + visible - RowLayout::kMargin) {
    horizontalScrollBar()->setValue(x - visible + visible / 3);
  }
}

TextPosition IndexEditor::VerticalMove(int rows) const {
  const std::size_t line = rows_.LineMovedBy(Caret().Line, rows);
  // The x is measured from the text's left edge, the same base that ColumnAt takes.
  const int x = goalX_ ? *goalX_ : CaretRect().x() - layout_.TextLeft();
  return TextPosition{line, layout_.ColumnAt(line, x)};
}

bool IndexEditor::event(QEvent* event) {
  // Qt sends ShortcutOverride before it tries shortcuts; once accepted, the key arrives as an
  // ordinary press in keyPressEvent.
  if (event->type() == QEvent::ShortcutOverride &&
      IsEditorShortcut(*static_cast<QKeyEvent*>(event))) {
    // Editing keys belong to the editor, not to the window's shortcuts.
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

void IndexEditor::keyPressEvent(QKeyEvent* event) {
  selection_.Clamp();
  // Keypad keys act like their counterparts on the main keyboard.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  const int key = event->key();
  const bool empty = store_.LineCount() == 0;
  const TextPosition caret = selection_.Caret();

  // The standard commands come before the checks for an empty or fully filtered document, so that
  // undo and paste still work there.
  if (event->matches(QKeySequence::Undo)) return Undo();
  if (event->matches(QKeySequence::Redo) || (ctrl && !shift && key == Qt::Key_Y)) return Redo();
  if (event->matches(QKeySequence::Copy)) return Copy();
  if (event->matches(QKeySequence::Cut)) return Cut();
  if (event->matches(QKeySequence::Paste)) return Paste();
  if (event->matches(QKeySequence::SelectAll)) return SelectAll();

  if (RowCount() == 0 && !empty) {
    event->ignore();  // every line is hidden: nothing to move over
    return;
  }
  // Without a line there is nothing to move over or delete, so only Enter and typed text are
  // taken.
  if (empty) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return InsertText(QStringLiteral("\n"));
    if (!ctrl && IsPrintable(event->text())) return InsertText(event->text(), true);
    event->ignore();
    return;
  }

  switch (key) {
    case Qt::Key_Left:
      // With a selection, a plain arrow only drops it and puts the caret at that side, without a
      // further step.
      if (HasSelection() && !shift) return MoveCaret(Selection().From, false);
      return MoveCaret(ctrl ? steps_.PreviousWord(caret) : steps_.PreviousCharacter(caret), shift);
    case Qt::Key_Right:
      if (HasSelection() && !shift) return MoveCaret(Selection().To, false);
      return MoveCaret(ctrl ? steps_.NextWord(caret) : steps_.NextCharacter(caret), shift);
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int step = key == Qt::Key_Up ? -1 : 1;
      if (ctrl) {
        // Ctrl scrolls by one row and leaves the caret where it is, even out of view.
        verticalScrollBar()->setValue(FirstVisibleLine() + step);
        return;
      }
      // The x where a series of vertical moves began is kept: from x 200 through a line only 50
      // wide, the next step aims at 200 again. It is set before VerticalMove reads it.
      if (!goalX_) goalX_ = CaretRect().x() - layout_.TextLeft();
      if (rows_.LineMovedBy(caret.Line, step) == caret.Line) {
        // On the first (last) line the caret goes to the line's start (end).
        return MoveCaret(TextPosition{caret.Line, step < 0 ? 0 : store_.LineLength(caret.Line)},
                         shift);
      }
      return MoveCaret(VerticalMove(step), shift, true);
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      const int page = layout_.VisibleRows();
      const int step = key == Qt::Key_PageUp ? -page : page;
      if (!goalX_) goalX_ = CaretRect().x() - layout_.TextLeft();
      // View and caret move by the same number of rows, so the caret keeps its height on the
      // screen until an end is reached.
      verticalScrollBar()->setValue(FirstVisibleLine() + step);
      return MoveCaret(VerticalMove(step), shift, true);
    }
    case Qt::Key_Home:
      return MoveCaret(ctrl ? TextPosition{LineOfRow(0), 0} : TextPosition{caret.Line, 0}, shift);
    case Qt::Key_End: {
      const std::size_t line = ctrl ? LineOfRow(RowCount() - 1) : caret.Line;
      return MoveCaret(TextPosition{line, store_.LineLength(line)}, shift);
    }
    case Qt::Key_Backspace: {
      if (HasSelection()) return DeleteSelection();
      if (caret == TextPosition{}) return;
      TextPosition from;
      if (ctrl) {
        from = steps_.PreviousWord(caret);
      } else if (caret.Column == 0) {
        from = steps_.PreviousCharacter(caret);  // joins the line to the one above
      } else {
        // One code point, not the whole character that Left and Delete step over: a letter
        // followed by a combining accent loses only the accent.
        from = CodePointBefore(store_, caret);
      }
      edits_.Replace(TextRange{from, caret}, RichText{}, false);
      return;
    }
    case Qt::Key_Delete:
      if (shift && !ctrl) return Cut();
      if (HasSelection()) return DeleteSelection();
      edits_.Replace(TextRange{caret, ctrl ? steps_.NextWord(caret) : steps_.NextCharacter(caret)},
                     RichText{}, false);
      return;
    case Qt::Key_Insert:
      if (ctrl && !shift) return Copy();
      if (shift && !ctrl) return Paste();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return InsertText(QStringLiteral("\n"));
    default:
      break;
  }
  // Alt does not prevent typing here, although IsEditorShortcut leaves such keys to the window's
  // shortcuts first.
  if (!(mods & (Qt::ControlModifier | Qt::MetaModifier)) && IsPrintable(event->text())) {
    return InsertText(event->text(), true);
  }
  event->ignore();
}

void IndexEditor::mousePressEvent(QMouseEvent* event) {
  // The composition is committed before the caret moves, so its text lands where it was composed
  // and not at the click.
  if (!inputMethod_.Shown().Empty()) QGuiApplication::inputMethod()->commit();
  if (event->button() == Qt::LeftButton) {
    selecting_ = true;
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
  } else if (event->button() == Qt::RightButton && !HasSelection()) {
    MoveCaret(PositionAt(event->position().toPoint()), false);
  }
}

void IndexEditor::mouseMoveEvent(QMouseEvent* event) {
  // Only a drag that began with a left press in the view selects.
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    MoveCaret(PositionAt(event->position().toPoint()), true);
  }
}

void IndexEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) selecting_ = false;
}

void IndexEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || store_.LineCount() == 0) return;
  const TextRange word = steps_.WordAt(PositionAt(event->position().toPoint()));
  // As in SelectAll, the anchor is placed first and MoveCaret then extends to the word's end.
  selection_.Select(word.From, selection_.Caret());
  MoveCaret(word.To, true);
}

void IndexEditor::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  RestartBlink();
  viewport()->update();
}

void IndexEditor::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  viewport()->update();
}

void IndexEditor::RestartBlink() {
  // The caret is shown at once after a move or an edit and does not vanish while the user types.
  caretOn_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0) {
    // The flash time is a full on and off cycle, so 1000 ms toggles every 500 ms. Zero or less
    // means no blinking, and the caret stays on.
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void IndexEditor::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(event);
  caretOn_ = !caretOn_;
  // Only the caret's surroundings are repainted, with two spare pixels on either side.
  viewport()->update(CaretRect().adjusted(-2, 0, 2, 0));
}

void IndexEditor::inputMethodEvent(QInputMethodEvent* event) {
  inputMethod_.Apply(*event);
  event->accept();
}

QVariant IndexEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (std::optional<QVariant> answer = inputMethod_.Answer(query)) return *answer;
  return QAbstractScrollArea::inputMethodQuery(query);
}

}  // namespace quorvel
