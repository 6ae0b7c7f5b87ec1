#include "ui/find_bar.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "ui/index_editor.h"

namespace quorvel {
namespace {

// Each slice of search keeps the window's event loop waiting about this long; a repaint may
// follow in the same turn.
constexpr std::chrono::milliseconds kSlice(5);
// A selection longer than this does not go into the find field.
constexpr std::size_t kLongestSeed = 200;

QString ToQString(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}

}  // namespace

FindBar::FindBar(IndexEditor& editor, QWidget* shortcutScope, QWidget* parent)
    : QWidget(parent), editor_(editor), session_(editor.Store()) {
  setObjectName(QStringLiteral("FindBar"));
  // Short rows rather than one long one: at the window's designed size the view's area is only
  // about 270 pixels wide, and the bar must never widen it over the panel beside it (its width
  // is whatever the area has; a control that does not fit is cut, not pushed out).
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(2, 2, 2, 2);
  rows->setSpacing(2);
  auto* findRow = new QHBoxLayout;
  auto* stepRow = new QHBoxLayout;
  auto* optionRow = new QHBoxLayout;
  auto* countRow = new QHBoxLayout;
  for (QHBoxLayout* row : {findRow, stepRow, optionRow, countRow}) {
    row->setSpacing(4);
    rows->addLayout(row);
  }

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("FindField"));
  field_->setAccessibleName(QStringLiteral("查找"));
  field_->setPlaceholderText(QStringLiteral("查找"));
  // The field's clear button, named for screen readers (Qt's own clear button has no name), shown
  // while the field holds text.
  QAction* clear = field_->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                     QLineEdit::TrailingPosition);
  clear->setObjectName(QStringLiteral("ClearFind"));
  clear->setText(QStringLiteral("清除"));
  clear->setToolTip(QStringLiteral("清除"));
  clear->setVisible(false);
  connect(clear, &QAction::triggered, field_, &QLineEdit::clear);
  connect(field_, &QLineEdit::textChanged, clear,
          [clear](const QString& text) { clear->setVisible(!text.isEmpty()); });
  previous_ = new QPushButton(QStringLiteral("上一个"), this);
  next_ = new QPushButton(QStringLiteral("下一个"), this);
  matchCase_ = new QCheckBox(QStringLiteral("区分大小写"), this);
  filter_ = new QCheckBox(QStringLiteral("只显示匹配行"), this);
  matchCase_->setObjectName(QStringLiteral("MatchCase"));
  filter_->setObjectName(QStringLiteral("FilterLines"));
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("FindCount"));
  // No Tab stop: the count is also the find field's accessible description, so a screen reader
  // tells it with the field.
  count_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  count_->setFocusPolicy(Qt::NoFocus);
  note_ = new QLabel(this);
  note_->setObjectName(QStringLiteral("FindNote"));
  auto* lineCaption = new QLabel(QStringLiteral("行号"), this);
  line_ = new QLineEdit(this);
  line_->setObjectName(QStringLiteral("LineField"));
  line_->setAccessibleName(QStringLiteral("行号"));
  line_->setMaximumWidth(90);
  lineCaption->setBuddy(line_);
  close_ = new QToolButton(this);
  close_->setText(QStringLiteral("×"));
  close_->setAccessibleName(QStringLiteral("关闭"));
  close_->setToolTip(QStringLiteral("关闭 (Esc)"));

  // The note may be cut where the bar is narrow; the count and the line field keep their room.
  note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  findRow->addWidget(field_, 1);
  findRow->addWidget(close_);
  stepRow->addWidget(previous_);
  stepRow->addWidget(next_);
  stepRow->addStretch();
  optionRow->addWidget(matchCase_);
  optionRow->addWidget(filter_);
  optionRow->addStretch();
  countRow->addWidget(count_);
  countRow->addWidget(note_, 1);
  countRow->addWidget(lineCaption);
  countRow->addWidget(line_);

  field_->installEventFilter(this);
  editor_.installEventFilter(this);
  // Every change of the text searches: typing, the clear button, a paste, and text a client of the
  // accessibility interface (a voice-control program) puts in.
  connect(field_, &QLineEdit::textChanged, this, &FindBar::QueryChanged);
  connect(matchCase_, &QCheckBox::toggled, this, &FindBar::QueryChanged);
  connect(filter_, &QCheckBox::toggled, this, &FindBar::FilterToggled);
  connect(previous_, &QPushButton::clicked, this, &FindBar::FindPrevious);
  connect(next_, &QPushButton::clicked, this, &FindBar::FindNext);
  connect(line_, &QLineEdit::returnPressed, this, &FindBar::GoToLine);
  connect(close_, &QToolButton::clicked, this, &FindBar::Close);

  const auto shortcut = [&](const QKeySequence& keys, QWidget* scope, Qt::ShortcutContext context,
                            void (FindBar::*act)()) {
    auto* s = new QShortcut(keys, scope);
    s->setContext(context);
    connect(s, &QShortcut::activated, this, act);
  };
  shortcut(QKeySequence::Find, shortcutScope, Qt::WindowShortcut, &FindBar::OpenFind);
  shortcut(QKeySequence(Qt::CTRL | Qt::Key_G), shortcutScope, Qt::WindowShortcut,
           &FindBar::OpenGoToLine);
  shortcut(QKeySequence(Qt::Key_F3), shortcutScope, Qt::WindowShortcut, &FindBar::FindNext);
  shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), shortcutScope, Qt::WindowShortcut,
           &FindBar::FindPrevious);
  shortcut(QKeySequence(Qt::Key_Escape), this, Qt::WidgetWithChildrenShortcut, &FindBar::Close);

  connect(&editor_, &IndexEditor::FindRequested, this, &FindBar::OpenFind);
  connect(&editor_, &IndexEditor::RunBegun, this, &FindBar::Forget);
  connect(&editor_, &IndexEditor::TextEdited, this, [this] {
    session_.DocumentChanged();
    Start();
    ShowCount();
  });
  connect(&editor_, &IndexEditor::CaretMoved, this, &FindBar::ShowCount);

  pump_.setInterval(0);
  connect(&pump_, &QTimer::timeout, this, &FindBar::Pump);
  hide();
}

FindBar::~FindBar() = default;

QString FindBar::CountText() const {
  return count_->text();
}
QString FindBar::NoteText() const {
  return note_->text();
}

void FindBar::OpenFind() {
  show();
  const TextRange selection = editor_.Selection();
  // Only a selection the user made in the view seeds the field, not a match the bar selected
  // while the field had the focus.
  if (editor_.hasFocus() && editor_.HasSelection() && selection.From.Line == selection.To.Line &&
      selection.To.Column - selection.From.Column <= kLongestSeed) {
    // A different text searches as it is set.
    field_->setText(editor_.SelectedText());
  } else if (!field_->text().isEmpty() && session_.Finder().Empty()) {
    QueryChanged();
  }
  field_->selectAll();
  field_->setFocus(Qt::ShortcutFocusReason);
}

void FindBar::OpenGoToLine() {
  show();
  line_->selectAll();
  line_->setFocus(Qt::ShortcutFocusReason);
}

void FindBar::Close() {
  pump_.stop();
  session_.Reset();
  waiting_.reset();
  editor_.SetFindMarks(TextFinder());
  // The caret keeps its line when every line is shown again.
  editor_.SetLineFilter(std::nullopt);
  filterShown_ = false;
  note_->clear();
  count_->clear();
  hide();
  editor_.setFocus(Qt::OtherFocusReason);
}

void FindBar::Forget() {
  pump_.stop();
  session_.Reset();
  waiting_.reset();
  filterShown_ = false;
  filter_->blockSignals(true);
  filter_->setChecked(false);
  filter_->blockSignals(false);
  note_->clear();
  count_->clear();
}

void FindBar::QueryChanged() {
  // The search starts at the selection's start, so that a match grows as the user types.
  const std::u16string text = ToU16(field_->text());
  session_.SetFilter(filter_->isChecked());
  session_.SetQuery(text, matchCase_->isChecked(), editor_.Selection().From);
  waiting_.reset();
  filterShown_ = false;
  editor_.SetFindMarks(session_.Finder());
  if (text.empty()) {
    editor_.SetLineFilter(std::nullopt);
    note_->clear();
  }
  ShowCount();
  Start();
}

void FindBar::FilterToggled(bool on) {
  session_.SetFilter(on);
  filterShown_ = false;
  if (!on) {
    editor_.SetLineFilter(std::nullopt);
  }
  ShowCount();
  Start();
}

void FindBar::FindNext() {
  if (isHidden() || field_->text().isEmpty()) return OpenFind();
  if (session_.Finder().Empty()) return QueryChanged();  // a run forgot the search
  session_.Seek(true, editor_.Selection().To);
  Start();
}

void FindBar::FindPrevious() {
  if (isHidden() || field_->text().isEmpty()) return OpenFind();
  if (session_.Finder().Empty()) return QueryChanged();
  session_.Seek(false, editor_.Selection().From);
  Start();
}

void FindBar::GoToLine() {
  const auto target = LineTarget(ToU16(line_->text()), editor_.Store().LineCount());
  if (!target) {
    note_->setText(QStringLiteral("行号无效"));
    return;
  }
  note_->clear();
  editor_.SetCaret(*target);
  editor_.setFocus(Qt::OtherFocusReason);
}

void FindBar::Start() {
  if (session_.Busy() && !pump_.isActive()) pump_.start();
  Pump();  // the first slice at once: a near match shows without waiting for the event loop
}

void FindBar::Pump() {
  session_.Step(kSlice);
  if (auto outcome = session_.TakeOutcome()) waiting_ = outcome;
  ApplyFilter();
  // With the filter on, the match is selected once the lines it lies on are shown.
  if (waiting_ && (!filter_->isChecked() || filterShown_)) {
    const FindSession::Outcome outcome = *waiting_;
    waiting_.reset();
    ShowOutcome(outcome);
  }
  if (!session_.Busy()) pump_.stop();
  ShowCount();
}

void FindBar::ApplyFilter() {
  if (!filter_->isChecked() || filterShown_) return;
  std::optional<std::vector<std::uint32_t>> lines = session_.TakeFilterLines();
  if (!lines) return;
  editor_.SetLineFilter(std::move(lines));
  filterShown_ = true;
}

void FindBar::ShowOutcome(const FindSession::Outcome& outcome) {
  note_->setText(ToQString(FindSession::NoteText(outcome)));
  if (!outcome.Match) return;
  editor_.SetCaret(outcome.Match->From);
  editor_.SetCaret(outcome.Match->To, true);
}

void FindBar::ShowCount() {
  const QString text = ToQString(session_.CountText(editor_.Selection()));
  if (text == count_->text()) return;
  count_->setText(text);
  field_->setAccessibleDescription(text);
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  // Esc in the view closes the open bar too (after a step or Go to line the focus is there).
  if (watched == &editor_ && event->type() == QEvent::KeyPress && isVisible()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
      Close();
      return true;
    }
  }
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (key->modifiers() & Qt::ShiftModifier) {
        FindPrevious();
      } else {
        FindNext();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel
