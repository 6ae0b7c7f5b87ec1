#include "ui/index_editor.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/clipboard_colours.h"
#include "ui/index_editor_accessible.h"

namespace quorvel {
namespace {

constexpr int kMargin = 3;  // pixels left of the text
// During a run the widget tells screen readers of the growing text at most this often.
constexpr qint64 kRunNoticeMs = 500;

int ToInt(std::size_t value) {
  return value > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

std::size_t ToSize(int value) {
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// Plain text as the store takes it: every kind of line break becomes one u'\n'.
std::u16string ToStoreText(const QString& text) {
  std::u16string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text.at(i).unicode();
    if (unit == u'\r') {
      if (i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
      out.push_back(u'\n');
    } else if (unit == 0x2029 || unit == 0x2028) {
      out.push_back(u'\n');
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

QColor ToQColor(Color color, const QPalette& palette) {
  if (color.Automatic) return palette.color(QPalette::Text);
  return QColor(color.Red, color.Green, color.Blue);
}

bool IsPrintable(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar ch : text) {
    if (ch.category() == QChar::Other_Control && ch != u'\t') return false;
  }
  return true;
}

}  // namespace

// The document as a run fills it: every change goes to the store, and the editor notes it.
class IndexEditor::Feed final : public IndexDocument {
 public:
  explicit Feed(IndexEditor& editor) : editor_(editor), store_(editor.store_) {}

  void Clear() override {
    store_.Clear();
    editor_.pairsValid_ = false;
    editor_.NoteReset();
  }
  void SetPlainText(bool on) override { store_.SetPlainText(on); }
  bool PlainText() const override { return store_.PlainText(); }
  void SetCurrentColor(Color color) override { store_.SetCurrentColor(color); }
  void AppendLine(std::u16string_view text) override {
    store_.AppendLine(text);
    if (!editor_.catchUpPending_) editor_.NoteChange();
  }
  void AppendLines(const TextLines& lines) override {
    store_.AppendLines(lines);
    if (!editor_.catchUpPending_) editor_.NoteChange();
  }
  void InsertFirstLine(std::u16string_view text) override {
    store_.InsertFirstLine(text);
    editor_.pairsValid_ = false;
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
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  changeEvent(nullptr);  // font metrics
  sinceNotice_.start();
}

IndexEditor::~IndexEditor() = default;

IndexDocument& IndexEditor::Document() {
  return *feed_;
}

void IndexEditor::BeginRun() {
  SetLineFilter(std::nullopt);
  SetFindMarks(TextFinder());
  emit RunBegun();
  running_ = true;
  sinceNotice_.start();
}

void IndexEditor::EndRun() {
  running_ = false;
  if (catchUpPending_ || noticePending_) CatchUp();
}

void IndexEditor::NoteReset() {
  caret_ = anchor_ = TextPosition{};
  goalX_.reset();
  widest_ = 0;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  NoteChange();
}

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
  if (running_ && sinceNotice_.elapsed() < kRunNoticeMs) return;
  ClampCaret();
  UpdateScrollRanges();
  viewport()->update();
  noticePending_ = false;
  sinceNotice_.start();
  if (Listening()) {
    // The text changed wholesale: screen readers read it again through the text interface.
    QAccessibleEvent changed(this, QAccessible::VisibleDataChanged);
    Tell(changed);
    NotifyCaret();
  }
}

void IndexEditor::ClampCaret() {
  const auto clamp = [this](TextPosition& at) {
    if (store_.LineCount() == 0) {
      at = TextPosition{};
      return;
    }
    at.Line = std::min(at.Line, store_.LineCount() - 1);
    if (filter_ && !filter_->empty()) {
      const std::size_t shown = LineOfRow(RowOfLine(at.Line));
      if (shown != at.Line) at = TextPosition{shown, 0};
    }
    at.Column = std::min(at.Column, store_.LineLength(at.Line));
  };
  clamp(caret_);
  clamp(anchor_);
}

int IndexEditor::VisibleLines() const {
  return std::max(1, viewport()->height() / lineHeight_);
}

int IndexEditor::FirstVisibleLine() const {
  return verticalScrollBar()->value();
}

int IndexEditor::TextLeft() const {
  return kMargin - horizontalScrollBar()->value();
}

std::size_t IndexEditor::RowOfLine(std::size_t line) const {
  if (!filter_) return line;
  if (filter_->empty()) return 0;
  const auto at = std::lower_bound(filter_->begin(), filter_->end(), line);
  return std::min(static_cast<std::size_t>(at - filter_->begin()), filter_->size() - 1);
}

std::size_t IndexEditor::LineMovedBy(std::size_t line, long long rows) const {
  const long long count = static_cast<long long>(RowCount());
  if (count == 0) return 0;
  const long long row =
      std::clamp<long long>(static_cast<long long>(RowOfLine(line)) + rows, 0, count - 1);
  return LineOfRow(static_cast<std::size_t>(row));
}

void IndexEditor::SetFindMarks(TextFinder finder) {
  marks_ = std::move(finder);
  viewport()->update();
}

void IndexEditor::SetLineFilter(std::optional<std::vector<std::uint32_t>> lines) {
  if (!lines && !filter_) return;
  filter_ = std::move(lines);
  ClampCaret();
  UpdateScrollRanges();
  EnsureVisible(caret_);
  viewport()->update();
  emit CaretMoved();
}

void IndexEditor::UpdateScrollRanges() {
  const int lines = ToInt(RowCount());
  const int page = VisibleLines();
  verticalScrollBar()->setPageStep(page);
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setRange(0, std::max(0, lines - page));
  const int width = viewport()->width();
  horizontalScrollBar()->setPageStep(width);
  horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
  horizontalScrollBar()->setRange(0, std::max(0, widest_ + 2 * kMargin - width));
}

void IndexEditor::LayOut(QTextLayout& layout, std::size_t i, bool withPreedit) const {
  const std::u16string_view text = store_.LineView(i);
  const QPalette& colours = palette();
  const bool preedit = withPreedit && !preedit_.isEmpty();
  const std::size_t cut = preedit ? std::min(caret_.Column, text.size()) : text.size();
  const int shift = preedit ? static_cast<int>(preedit_.size()) : 0;

  QString shown = ToQString(text);
  if (preedit) shown.insert(static_cast<qsizetype>(cut), preedit_);
  layout.setText(shown);
  layout.setFont(font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);

  // A line in one colour is drawn in the painter's pen (see LinePen); formats cost layout time.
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
    for (QTextLayout::FormatRange range : preeditFormats_) {
      range.start += ToInt(cut);
      formats.append(range);
      styled = true;
    }
    if (!styled) {
      QTextLayout::FormatRange range;
      range.start = ToInt(cut);
      range.length = shift;
      range.format.setFontUnderline(true);
      range.format.setForeground(ToQColor(store_.ColorAt(caret_), colours));
      formats.append(range);
    }
  }
  layout.setFormats(formats);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) line.setPosition(QPointF(0, 0));
  layout.endLayout();
}

void IndexEditor::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QRect clip = event->rect();
  const std::size_t count = RowCount();
  const std::size_t first = ToSize(FirstVisibleLine());
  const int left = TextLeft();
  const bool caretShown = (hasFocus() && caretOn_) || !preedit_.isEmpty();
  const TextRange selection = Selection();
  const QColor highlight = palette().color(QPalette::Highlight);
  QTextCharFormat marked;
  marked.setBackground(QColor(255, 230, 80));
  marked.setForeground(QColor(0, 0, 0));
  QTextCharFormat selected;
  selected.setBackground(highlight);
  selected.setForeground(palette().color(QPalette::HighlightedText));
  const int spaceWidth = fontMetrics().horizontalAdvance(QLatin1Char(' '));
  bool wider = false;

  if (count == 0 && caretShown) painter.fillRect(QRect(left, 0, 1, lineHeight_), palette().text());
  for (std::size_t row = first; row < count; ++row) {
    const int y = ToInt(row - first) * lineHeight_;
    if (y > clip.bottom()) break;
    if (y + lineHeight_ <= clip.top()) continue;
    const std::size_t i = LineOfRow(row);
    const bool caretLine = i == caret_.Line;
    QTextLayout layout;
    LayOut(layout, i, caretLine);
    const QTextLine line = layout.lineAt(0);
    const int width = static_cast<int>(std::ceil(line.naturalTextWidth()));
    if (width > widest_) {
      widest_ = width;
      wider = true;
    }
    QList<QTextLayout::FormatRange> selections;
    if (!marks_.Empty()) {
      // Every match in the line; a selection over one is drawn on top.
      const std::u16string_view text = store_.LineView(i);
      // On the caret's line the input method's preedit text pushes what follows the caret.
      const bool preedit = caretLine && !preedit_.isEmpty();
      for (auto m = marks_.FirstIn(text); m; m = marks_.NextAfter(text, *m)) {
        QTextLayout::FormatRange range;
        range.start =
            ToInt(m->Begin) +
            (preedit && m->Begin >= caret_.Column ? static_cast<int>(preedit_.size()) : 0);
        range.length = ToInt(m->End - m->Begin);
        range.format = marked;
        selections.append(range);
      }
    }
    if (HasSelection() && i >= selection.From.Line && i <= selection.To.Line) {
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
    painter.setPen(ToQColor(store_.LineColor(i), palette()));
    layout.draw(&painter, QPointF(left, y), selections);
    if (caretLine && caretShown) {
      const int cursor = ToInt(caret_.Column) + (preedit_.isEmpty() ? 0 : preeditCursor_);
      layout.drawCursor(&painter, QPointF(left, y), cursor, 1);
    }
  }
  if (wider) {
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
    const QFontMetrics metrics(font());
    lineHeight_ = std::max(1, metrics.lineSpacing());
    ascent_ = metrics.ascent();
    widest_ = 0;
    UpdateScrollRanges();
    viewport()->update();
  }
}

TextRange IndexEditor::Selection() const {
  return caret_ < anchor_ ? TextRange{caret_, anchor_} : TextRange{anchor_, caret_};
}

QString IndexEditor::TextIn(TextRange range) const {
  QString out;
  if (store_.LineCount() == 0) return out;
  for (std::size_t i = range.From.Line; i <= range.To.Line; ++i) {
    if (filter_ && i != range.From.Line && i != range.To.Line && LineOfRow(RowOfLine(i)) != i) {
      continue;  // a hidden line: copy what is shown
    }
    const std::u16string_view text = store_.LineView(i);
    const std::size_t from = i == range.From.Line ? std::min(range.From.Column, text.size()) : 0;
    const std::size_t to =
        i == range.To.Line ? std::min(range.To.Column, text.size()) : text.size();
    if (to > from) out += ToQString(text.substr(from, to - from));
    if (i != range.To.Line) out += QLatin1Char('\n');
  }
  return out;
}

QString IndexEditor::SelectedText() const {
  return TextIn(Selection());
}

void IndexEditor::SetCaret(TextPosition at, bool keepAnchor) {
  MoveCaret(at, keepAnchor);
}

void IndexEditor::MoveCaret(TextPosition to, bool keepAnchor, bool keepGoalX) {
  const TextPosition oldCaret = caret_;
  const bool hadSelection = HasSelection();
  caret_ = to;
  if (!keepAnchor) anchor_ = to;
  ClampCaret();
  if (!keepGoalX) goalX_.reset();
  EnsureVisible(caret_);
  RestartBlink();
  if (caret_ != oldCaret || hadSelection != HasSelection() || keepAnchor) {
    viewport()->update();
    NotifyCaret();
    emit CaretMoved();
  }
}

void IndexEditor::NotifyCaret() {
  if (!Listening() || store_.LineCount() == 0) return;
  if (HasSelection()) {
    const TextRange selection = Selection();
    QAccessibleTextSelectionEvent event(this, ToInt(CharacterOffsetOf(selection.From)),
                                        ToInt(CharacterOffsetOf(selection.To)));
    event.setCursorPosition(ToInt(CharacterOffsetOf(caret_)));
    Tell(event);
  } else {
    QAccessibleTextCursorEvent event(this, ToInt(CharacterOffsetOf(caret_)));
    Tell(event);
  }
}

void IndexEditor::CountPairs() const {
  if (!pairsValid_) {
    pairs_.clear();
    pairsLines_ = 0;
    pairsEnd_ = 0;
    pairsValid_ = true;
  }
  const std::size_t lines = store_.LineCount();
  for (; pairsLines_ < lines; ++pairsLines_) {
    const std::u16string_view line = store_.LineView(pairsLines_);
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
      if (QChar::isHighSurrogate(line[i]) && QChar::isLowSurrogate(line[i + 1])) {
        pairs_.push_back(pairsEnd_ + i);
        ++i;
      }
    }
    pairsEnd_ += line.size() + 1;
  }
}

std::size_t IndexEditor::CharacterOffsetOf(TextPosition at) const {
  CountPairs();
  const std::size_t unit = store_.OffsetOf(at);
  // Every pair that starts before the place counts one unit less; a place between the two
  // halves of a pair is the pair's character.
  const auto before = std::lower_bound(pairs_.begin(), pairs_.end(), unit) - pairs_.begin();
  return unit - static_cast<std::size_t>(before);
}

TextPosition IndexEditor::PositionOfCharacter(std::size_t offset) const {
  CountPairs();
  // The pair j is character pairs_[j] - j; the pairs before `offset` add a unit each.
  std::size_t low = 0;
  std::size_t high = pairs_.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (pairs_[mid] - mid < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return store_.PositionOf(offset + low);
}

std::size_t IndexEditor::CharacterTotal() const {
  CountPairs();
  return store_.CharacterCount() - pairs_.size();
}

bool IndexEditor::Listening() const {
  return noticeSink_ || QAccessible::isActive();
}

void IndexEditor::Tell(QAccessibleEvent& event) {
  if (noticeSink_) noticeSink_(event);
  QAccessible::updateAccessibility(&event);
}

void IndexEditor::SelectAll() {
  if (store_.LineCount() == 0 || RowCount() == 0) return;
  anchor_ = TextPosition{LineOfRow(0), 0};
  const std::size_t last = LineOfRow(RowCount() - 1);
  MoveCaret(TextPosition{last, store_.LineLength(last)}, true);
}

void IndexEditor::ApplyEdit(TextRange range, const RichText& text, bool typing) {
  // Every edit of the user comes here, or to Undo and Redo; none while lines are hidden or while
  // a run or a save holds the document.
  if (filter_ || editsRefused_) return;
  const bool tell = Listening();
  int offset = 0;
  QString removed;
  if (tell && store_.LineCount() != 0) {
    offset = ToInt(CharacterOffsetOf(range.From));
    removed = TextIn(range);
  }
  const TextPosition end = store_.Edit(range.From, range.To, text, typing);
  pairsValid_ = false;
  caret_ = anchor_ = end;
  goalX_.reset();
  if (tell) {
    const QString inserted = ToQString(text.Text);
    if (removed.isEmpty()) {
      QAccessibleTextInsertEvent event(this, offset, inserted);
      Tell(event);
    } else if (inserted.isEmpty()) {
      QAccessibleTextRemoveEvent event(this, offset, removed);
      Tell(event);
    } else {
      QAccessibleTextUpdateEvent event(this, offset, removed, inserted);
      Tell(event);
    }
  }
  UpdateScrollRanges();
  EnsureVisible(caret_);
  RestartBlink();
  viewport()->update();
  emit TextEdited();
  emit CaretMoved();
}

void IndexEditor::InsertText(const QString& text, bool typing) {
  ClampCaret();
  const TextRange range = Selection();
  const Color colour = store_.LineCount() == 0 ? kAutomaticColor : store_.ColorAt(range.From);
  ApplyEdit(range, RichText::Plain(ToStoreText(text), colour), typing && !HasSelection());
}

void IndexEditor::ReplaceRange(TextRange range, const QString& text) {
  if (editsRefused_) return;
  anchor_ = range.From;
  caret_ = range.To;
  InsertText(text);
}

void IndexEditor::DeleteSelection() {
  if (!HasSelection()) return;
  ApplyEdit(Selection(), RichText{}, false);
}

void IndexEditor::Copy() const {
  if (!HasSelection()) return;
  // Plain text for every program, and the colours for a paste into a view.
  const TextRange selection = Selection();
  RichText rich;
  if (!filter_) {
    rich = store_.Extract(selection.From, selection.To);
  } else {
    // Only the shown lines are copied; each piece's closing unit stands for its line break.
    for (std::size_t i = selection.From.Line; i <= selection.To.Line; ++i) {
      if (i != selection.From.Line && i != selection.To.Line && LineOfRow(RowOfLine(i)) != i) {
        continue;
      }
      const std::size_t length = store_.LineView(i).size();
      const std::size_t from =
          i == selection.From.Line ? std::min(selection.From.Column, length) : 0;
      const std::size_t to =
          i == selection.To.Line ? std::min(selection.To.Column, length) : length;
      RichText piece = store_.Extract(TextPosition{i, from}, TextPosition{i, std::max(from, to)});
      if (!rich.Text.empty() || !rich.Runs.empty()) rich.Text.push_back(u'\n');
      rich.Text += piece.Text;
      rich.Runs.insert(rich.Runs.end(), piece.Runs.begin(), piece.Runs.end());
    }
  }
  auto clip = std::make_unique<QMimeData>();
  clip->setText(ToQString(rich.Text));
  clip->setData(QString::fromLatin1(kColourRunsMime),
                QByteArray::fromStdString(EncodeColourRuns(rich.Runs)));
  QGuiApplication::clipboard()->setMimeData(clip.release());  // the clipboard owns it
}

void IndexEditor::Cut() {
  if (!HasSelection() || editsRefused_) return;
  Copy();
  DeleteSelection();
}

void IndexEditor::Paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  // Text copied in a view keeps its colours; other text takes the colour at the caret.
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  const QString format = QString::fromLatin1(kColourRunsMime);
  if (clip != nullptr && clip->hasFormat(format)) {
    std::u16string storeText = ToStoreText(text);
    std::optional<std::vector<ColorRun>> runs =
        DecodeColourRuns(clip->data(format).toStdString(), storeText.size());
    if (runs) {
      ClampCaret();
      ApplyEdit(Selection(), RichText{std::move(storeText), std::move(*runs)}, false);
      return;
    }
  }
  InsertText(text);
}

void IndexEditor::Undo() {
  if (filter_ || editsRefused_) return;
  const std::optional<TextRange> range = store_.Undo();
  if (!range) return;
  pairsValid_ = false;
  caret_ = anchor_ = range->To;
  CatchUp();
  MoveCaret(range->To, false);
  emit TextEdited();
}

void IndexEditor::Redo() {
  if (filter_ || editsRefused_) return;
  const std::optional<TextRange> range = store_.Redo();
  if (!range) return;
  pairsValid_ = false;
  caret_ = anchor_ = range->To;
  CatchUp();
  MoveCaret(range->To, false);
  emit TextEdited();
}

std::unique_ptr<QMenu> IndexEditor::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>();
  menu->setObjectName(QStringLiteral("IndexEditorMenu"));
  const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled,
                       void (IndexEditor::*act)()) {
    QAction* action = menu->addAction(text);
    action->setShortcut(QKeySequence(key));
    action->setEnabled(enabled);
    connect(action, &QAction::triggered, this, act);
    return action;
  };
  const bool canPaste = !QGuiApplication::clipboard()->text().isEmpty();
  add(QStringLiteral("撤销(&U)"), QKeySequence::Undo, store_.CanUndo(), &IndexEditor::Undo);
  add(QStringLiteral("重做(&R)"), QKeySequence::Redo, store_.CanRedo(), &IndexEditor::Redo);
  menu->addSeparator();
  add(QStringLiteral("剪切(&T)"), QKeySequence::Cut, HasSelection(), &IndexEditor::Cut);
  QAction* copy = menu->addAction(QStringLiteral("复制(&C)"));
  copy->setShortcut(QKeySequence(QKeySequence::Copy));
  copy->setEnabled(HasSelection());
  connect(copy, &QAction::triggered, this, [this] { Copy(); });
  add(QStringLiteral("粘贴(&P)"), QKeySequence::Paste, canPaste, &IndexEditor::Paste);
  add(QStringLiteral("删除(&D)"), QKeySequence::Delete, HasSelection(),
      &IndexEditor::DeleteSelection);
  menu->addSeparator();
  add(QStringLiteral("全选(&A)"), QKeySequence::SelectAll, store_.LineCount() != 0,
      &IndexEditor::SelectAll);
  menu->addSeparator();
  QAction* find = menu->addAction(QStringLiteral("查找…"));
  find->setShortcut(QKeySequence(QKeySequence::Find));
  connect(find, &QAction::triggered, this, &IndexEditor::FindRequested);
  return menu;
}

void IndexEditor::contextMenuEvent(QContextMenuEvent* event) {
  const std::unique_ptr<QMenu> menu = CreateContextMenu();
  menu->exec(event->globalPos());
}

QRect IndexEditor::CharacterRect(TextPosition at) const {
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
  const int y = (ToInt(RowOfLine(at.Line)) - FirstVisibleLine()) * lineHeight_;
  return QRect(TextLeft() + x1, y, x2 - x1, lineHeight_);
}

QRect IndexEditor::CaretRect() const {
  if (store_.LineCount() == 0) return QRect(TextLeft(), 0, 1, lineHeight_);
  QTextLayout layout;
  LayOut(layout, caret_.Line, true);
  const int cursor = ToInt(caret_.Column) + (preedit_.isEmpty() ? 0 : preeditCursor_);
  const int x = static_cast<int>(layout.lineAt(0).cursorToX(cursor));
  const int y = (ToInt(RowOfLine(caret_.Line)) - FirstVisibleLine()) * lineHeight_;
  return QRect(TextLeft() + x, y, 1, lineHeight_);
}

TextPosition IndexEditor::PositionAt(QPoint point) const {
  const std::size_t count = RowCount();
  if (count == 0) return TextPosition{};
  const int row = point.y() < 0 ? -1 - (-point.y() - 1) / lineHeight_ : point.y() / lineHeight_;
  const long long line = std::clamp<long long>(static_cast<long long>(FirstVisibleLine()) + row, 0,
                                               static_cast<long long>(count) - 1);
  const std::size_t i = LineOfRow(static_cast<std::size_t>(line));
  QTextLayout layout;
  LayOut(layout, i, false);
  const int column = layout.lineAt(0).xToCursor(point.x() - TextLeft());
  return TextPosition{i, std::min(ToSize(column), store_.LineLength(i))};
}

void IndexEditor::EnsureVisible(TextPosition at) {
  if (store_.LineCount() == 0 || RowCount() == 0) return;
  const int line = ToInt(RowOfLine(at.Line));
  const int first = FirstVisibleLine();
  const int page = VisibleLines();
  if (line < first) {
    verticalScrollBar()->setValue(line);
  } else if (line >= first + page) {
    verticalScrollBar()->setValue(line - page + 1);
  }
  // Horizontally: the caret's x within the line, with the line counted as seen.
  QTextLayout layout;
  LayOut(layout, at.Line, at.Line == caret_.Line);
  const QTextLine text = layout.lineAt(0);
  const int width = static_cast<int>(std::ceil(text.naturalTextWidth()));
  if (width > widest_) {
    widest_ = width;
    UpdateScrollRanges();
  }
  const int cursor = ToInt(at.Column) + (at == caret_ && !preedit_.isEmpty() ? preeditCursor_ : 0);
  const int x = static_cast<int>(text.cursorToX(cursor)) + kMargin;
  const int scroll = horizontalScrollBar()->value();
  const int visible = viewport()->width();
  if (x < scroll + kMargin) {
    horizontalScrollBar()->setValue(std::max(0, x - visible / 3));
  } else if (x > scroll + visible - kMargin) {
    horizontalScrollBar()->setValue(x - visible + visible / 3);
  }
}

TextPosition IndexEditor::NextCharacter(TextPosition at) const {
  const std::u16string_view text = store_.LineView(at.Line);
  if (at.Column >= text.size()) {
    const std::size_t next = LineMovedBy(at.Line, 1);
    if (next > at.Line) return TextPosition{next, 0};
    return at;
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, ToQString(text));
  finder.setPosition(ToInt(at.Column));
  const qsizetype next = finder.toNextBoundary();
  return TextPosition{at.Line, next < 0 ? text.size() : static_cast<std::size_t>(next)};
}

TextPosition IndexEditor::PreviousCharacter(TextPosition at) const {
  if (at.Column == 0) {
    const std::size_t previous = LineMovedBy(at.Line, -1);
    if (previous < at.Line) return TextPosition{previous, store_.LineLength(previous)};
    return at;
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, ToQString(store_.LineView(at.Line)));
  finder.setPosition(ToInt(at.Column));
  const qsizetype previous = finder.toPreviousBoundary();
  return TextPosition{at.Line, previous < 0 ? 0 : static_cast<std::size_t>(previous)};
}

TextPosition IndexEditor::NextWord(TextPosition at) const {
  const std::u16string_view text = store_.LineView(at.Line);
  if (at.Column >= text.size()) return NextCharacter(at);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, ToQString(text));
  finder.setPosition(ToInt(at.Column));
  // The start of the next word, or the line's end.
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) {
      return TextPosition{at.Line, static_cast<std::size_t>(next)};
    }
  }
  return TextPosition{at.Line, text.size()};
}

TextPosition IndexEditor::PreviousWord(TextPosition at) const {
  if (at.Column == 0) return PreviousCharacter(at);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, ToQString(store_.LineView(at.Line)));
  finder.setPosition(ToInt(at.Column));
  for (qsizetype previous = finder.toPreviousBoundary(); previous >= 0;
       previous = finder.toPreviousBoundary()) {
    if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) {
      return TextPosition{at.Line, static_cast<std::size_t>(previous)};
    }
  }
  return TextPosition{at.Line, 0};
}

TextRange IndexEditor::WordAt(TextPosition at) const {
  const std::u16string_view text = store_.LineView(at.Line);
  if (text.empty()) return TextRange{at, at};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, ToQString(text));
  const int column = ToInt(std::min(at.Column, text.size()));
  finder.setPosition(column);
  std::size_t from = ToSize(column);
  std::size_t to = ToSize(column);
  if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) || !finder.isAtBoundary()) {
    const qsizetype previous = finder.toPreviousBoundary();
    from = previous < 0 ? 0 : static_cast<std::size_t>(previous);
    finder.setPosition(column);
  }
  const qsizetype next = finder.toNextBoundary();
  to = next < 0 ? text.size() : static_cast<std::size_t>(next);
  return TextRange{{at.Line, from}, {at.Line, to}};
}

TextPosition IndexEditor::VerticalMove(int lines) const {
  const std::size_t line = LineMovedBy(caret_.Line, lines);
  const int x = goalX_ ? *goalX_ : CaretRect().x() - TextLeft();
  QTextLayout layout;
  LayOut(layout, line, false);
  const int column = layout.lineAt(0).xToCursor(x);
  return TextPosition{line, std::min(ToSize(column), store_.LineLength(line))};
}

bool IndexEditor::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // Editing keys belong to the editor, not to the window's shortcuts.
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers();
    if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
        key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Undo) ||
        key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll) ||
        key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace ||
        key->key() == Qt::Key_Home || key->key() == Qt::Key_End ||
        (mods == Qt::ControlModifier && key->key() == Qt::Key_Y) ||
        ((mods & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier &&
         IsPrintable(key->text()))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void IndexEditor::keyPressEvent(QKeyEvent* event) {
  ClampCaret();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & Qt::ControlModifier;
  const int key = event->key();
  const bool empty = store_.LineCount() == 0;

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
  if (empty) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return InsertText(QStringLiteral("\n"));
    if (!ctrl && IsPrintable(event->text())) return InsertText(event->text(), true);
    event->ignore();
    return;
  }

  switch (key) {
    case Qt::Key_Left:
      if (HasSelection() && !shift) return MoveCaret(Selection().From, false);
      return MoveCaret(ctrl ? PreviousWord(caret_) : PreviousCharacter(caret_), shift);
    case Qt::Key_Right:
      if (HasSelection() && !shift) return MoveCaret(Selection().To, false);
      return MoveCaret(ctrl ? NextWord(caret_) : NextCharacter(caret_), shift);
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const int step = key == Qt::Key_Up ? -1 : 1;
      if (ctrl) {
        verticalScrollBar()->setValue(FirstVisibleLine() + step);
        return;
      }
      if (!goalX_) goalX_ = CaretRect().x() - TextLeft();
      if (LineMovedBy(caret_.Line, step) == caret_.Line) {
        // On the first (last) line the caret goes to the line's start (end).
        return MoveCaret(TextPosition{caret_.Line, step < 0 ? 0 : store_.LineLength(caret_.Line)},
                         shift);
      }
      return MoveCaret(VerticalMove(step), shift, true);
    }
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      const int page = VisibleLines();
      const int step = key == Qt::Key_PageUp ? -page : page;
      if (!goalX_) goalX_ = CaretRect().x() - TextLeft();
      verticalScrollBar()->setValue(FirstVisibleLine() + step);
      return MoveCaret(VerticalMove(step), shift, true);
    }
    case Qt::Key_Home:
      return MoveCaret(ctrl ? TextPosition{LineOfRow(0), 0} : TextPosition{caret_.Line, 0}, shift);
    case Qt::Key_End: {
      const std::size_t line = ctrl ? LineOfRow(RowCount() - 1) : caret_.Line;
      return MoveCaret(TextPosition{line, store_.LineLength(line)}, shift);
    }
    case Qt::Key_Backspace: {
      if (HasSelection()) return DeleteSelection();
      if (caret_ == TextPosition{}) return;
      TextPosition from;
      if (ctrl) {
        from = PreviousWord(caret_);
      } else if (caret_.Column == 0) {
        from = PreviousCharacter(caret_);  // joins the line to the one above
      } else {
        // One code point back, as editors do, so that a mistyped combining mark goes alone.
        const std::u16string_view text = store_.LineView(caret_.Line);
        const bool pair = caret_.Column >= 2 && QChar::isLowSurrogate(text[caret_.Column - 1]) &&
                          QChar::isHighSurrogate(text[caret_.Column - 2]);
        from = TextPosition{caret_.Line, caret_.Column - (pair ? 2 : 1)};
      }
      return ApplyEdit(TextRange{from, caret_}, RichText{}, false);
    }
    case Qt::Key_Delete:
      if (shift && !ctrl) return Cut();
      if (HasSelection()) return DeleteSelection();
      return ApplyEdit(TextRange{caret_, ctrl ? NextWord(caret_) : NextCharacter(caret_)},
                       RichText{}, false);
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
  if (!(mods & (Qt::ControlModifier | Qt::MetaModifier)) && IsPrintable(event->text())) {
    return InsertText(event->text(), true);
  }
  event->ignore();
}

void IndexEditor::mousePressEvent(QMouseEvent* event) {
  if (!preedit_.isEmpty()) QGuiApplication::inputMethod()->commit();
  if (event->button() == Qt::LeftButton) {
    selecting_ = true;
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
  } else if (event->button() == Qt::RightButton && !HasSelection()) {
    MoveCaret(PositionAt(event->position().toPoint()), false);
  }
}

void IndexEditor::mouseMoveEvent(QMouseEvent* event) {
  if (selecting_ && (event->buttons() & Qt::LeftButton)) {
    MoveCaret(PositionAt(event->position().toPoint()), true);
  }
}

void IndexEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) selecting_ = false;
}

void IndexEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || store_.LineCount() == 0) return;
  const TextRange word = WordAt(PositionAt(event->position().toPoint()));
  anchor_ = word.From;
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
  caretOn_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (hasFocus() && flash > 0) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
}

void IndexEditor::timerEvent(QTimerEvent* event) {
  if (event->timerId() != blink_.timerId()) return QAbstractScrollArea::timerEvent(event);
  caretOn_ = !caretOn_;
  viewport()->update(CaretRect().adjusted(-2, 0, 2, 0));
}

void IndexEditor::inputMethodEvent(QInputMethodEvent* event) {
  ClampCaret();
  const bool hadPreedit = !preedit_.isEmpty();
  if (HasSelection() && (!event->commitString().isEmpty() || !event->preeditString().isEmpty())) {
    DeleteSelection();
  }
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    TextRange range{caret_, caret_};
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
      // The input method replaces text around the caret within the line.
      const long long length =
          store_.LineCount() == 0 ? 0 : static_cast<long long>(store_.LineLength(caret_.Line));
      const long long from = std::clamp<long long>(
          static_cast<long long>(caret_.Column) + event->replacementStart(), 0, length);
      const long long to = std::clamp<long long>(from + event->replacementLength(), from, length);
      range = TextRange{{caret_.Line, static_cast<std::size_t>(from)},
                        {caret_.Line, static_cast<std::size_t>(to)}};
    }
    anchor_ = range.From;
    caret_ = range.To;
    InsertText(event->commitString(), range.From == range.To);
  }
  preedit_ = event->preeditString();
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
    if (attribute.type == QInputMethodEvent::Cursor) {
      preeditCursor_ = attribute.start;
    } else if (attribute.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
      if (format.isValid()) {
        QTextLayout::FormatRange range;
        range.start = attribute.start;
        range.length = attribute.length;
        range.format = format;
        preeditFormats_.append(range);
      }
    } else if (attribute.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
      // The input method moves the caret (and selection) within the line.
      if (store_.LineCount() != 0) {
        const std::size_t length = store_.LineLength(caret_.Line);
        anchor_ = {caret_.Line, std::min(ToSize(attribute.start), length)};
        caret_ = {caret_.Line, std::min(ToSize(attribute.start + attribute.length), length)};
      }
    }
  }
  if (hadPreedit || !preedit_.isEmpty()) EnsureVisible(caret_);
  viewport()->update();
  event->accept();
}

QVariant IndexEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
  const bool empty = store_.LineCount() == 0;
  const QString line = empty ? QString() : ToQString(store_.LineView(caret_.Line));
  const int column = ToInt(caret_.Column);
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImAnchorRectangle:
      return CaretRect().translated(viewport()->pos());
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return column;
    case Qt::ImAnchorPosition:
      return anchor_.Line == caret_.Line ? ToInt(anchor_.Column) : column;
    case Qt::ImSurroundingText:
      return line;
    case Qt::ImCurrentSelection:
      return anchor_.Line == caret_.Line ? SelectedText() : QString();
    case Qt::ImTextBeforeCursor:
      return line.left(column);
    case Qt::ImTextAfterCursor:
      return line.mid(column);
    case Qt::ImMaximumTextLength:
      return QVariant();
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImReadOnly:
      return filter_.has_value() || editsRefused_;
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

}  // namespace quorvel
