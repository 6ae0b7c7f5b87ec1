#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

#include "platform/listing.h"
#include "ui/about_box.h"
#include "ui/option_controls.h"
#include "ui/view_text.h"
#include "ui/window_accessible.h"
#include "ui/window_hashes.h"
#include "ui/window_rules.h"

namespace quorvel {
namespace {

// The events by which a user acts on a widget; the window drops them while a command works.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

// A press of Enter (the main key or the keypad's) without a modifier.
bool IsEnterPress(const QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

MainWindow::MainWindow(std::unique_ptr<WindowDialogs> dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      dialogs_(std::move(dialogs)) {
  setObjectName(QStringLiteral("Form1"));
  InstallWindowAccessible();
  setWindowTitle(QStringLiteral("Quorvel"));
  QFont font(QStringLiteral("宋体"));
  // 16 pixels high at the standard 96 dpi, given in points so that it follows the screen's scale
  // and screen readers learn its size.
  font.setPointSize(12);
  setFont(font);
  BuildControls();
  SetStartingPaths();
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(this);
}

void MainWindow::SetStartingPaths() {
  lastDir_ = CurrentDirectory();
  outFileName_ = kDefaultOutputName;
  SetPathField(outputEdit_, outputSet_, WithTrailingDelimiter(lastDir_) + outFileName_);
  // The root field was empty, so this change makes the output field follow it.
  SetPathField(rootEdit_, rootSet_, lastDir_);
  saveDialogFileName_ = QStringLiteral("索引文件");
}

IndexOptions MainWindow::CurrentOptions() const {
  IndexOptions options;
  options.RootDir = FieldPath(rootSet_, rootEdit_->text().toStdString());
  options.OutputPath = FieldPath(outputSet_, outputEdit_->text().toStdString());
  options.FileMask = fileMaskEdit_->text().toStdString();
  for (const CheckBoxControl& control : kCheckBoxControls) {
    options.*control.Field = checkBoxes_.at(control.Name)->isChecked();
  }
  options.OutputFormat = static_cast<IndexFileFormat>(formatGroup_->checkedId());
  options.Numbering = static_cast<NumberingMode>(numberingGroup_->checkedId());
  ApplyOwnOptions(
      {excludeEdit_->text().toStdString(), saveDialogFilter_ == QString::fromUtf8(kUtf8TextFilter)},
      options);
  return options;
}

std::optional<HashAlgorithm> MainWindow::CurrentHash() const {
  return kHashChoices.at(static_cast<std::size_t>(std::max(hashChoice_->currentIndex(), 0)));
}

void MainWindow::RootChanged() {
  const FollowedPaths paths = FollowRoot(FieldPath(rootSet_, rootEdit_->text().toStdString()),
                                         FieldPath(outputSet_, outputEdit_->text().toStdString()));
  outFileName_ = paths.OutFileName;
  SetPathField(outputEdit_, outputSet_, paths.OutputPath);
}

void MainWindow::ChooseRoot() {
  const std::optional<QString> chosen = dialogs_->ChooseDirectory(this, FromUtf8(lastDir_));
  lastDir_ = AfterDirectoryChooser(
      lastDir_, chosen ? std::optional<std::string>(PathBytesFromDialog(*chosen)) : std::nullopt);
  SetPathField(rootEdit_, rootSet_, lastDir_);
}

void MainWindow::ChooseOutput() {
  SaveDialogRequest request;
  request.Title = QStringLiteral("哈哈哈哈");
  request.FileName = saveDialogFileName_;
  request.Directory = rootEdit_->text();
  request.DefaultSuffix = QStringLiteral("txt");
  // "*" stands for every file, as "*.*" does where names always have an extension. A name chosen
  // with the JSON Lines or CSV filter saves the records of the index in that form, one chosen with
  // the page's filter their browsable page. "UTF-8 文本" saves the TXT file as UTF-8 with LF line
  // ends (CurrentOptions); the dialog opens under the filter it was last confirmed under.
  const QString pageFilter = QStringLiteral("网页浏览 (*.html)");
  request.Filters = {QStringLiteral("文本文件 (*.txt)"),
                     QString::fromUtf8(kUtf8TextFilter),
                     QStringLiteral("网页文件 (*.html *.htm)"),
                     QStringLiteral("word文件 (*.doc)"),
                     QStringLiteral("JSON Lines 索引 (*.jsonl)"),
                     QStringLiteral("CSV 表格 (*.csv)"),
                     pageFilter,
                     QStringLiteral("所有文件 (*)")};
  request.FilterSuffixes = {
      {}, {}, {}, {}, QStringLiteral("jsonl"), QStringLiteral("csv"), QStringLiteral("html")};
  request.SelectedFilter = saveDialogFilter_;
  const std::optional<SaveDialogAnswer> chosen = dialogs_->ChooseSaveFile(this, request);
  if (!chosen) return;
  pageChosen_ = chosen->Filter == pageFilter;
  SetPathField(outputEdit_, outputSet_, PathBytesFromDialog(chosen->FileName));
  saveDialogFileName_ = chosen->FileName;
  saveDialogFilter_ = chosen->Filter;
}

void MainWindow::ShowAbout() {
  // A fresh box for every opening, owned by the window and destroyed when it closes. An error
  // while it is made (an unreadable read-me) goes to the error box; the box opens all the same.
  auto* box = new AboutBox(this, lastDir_, [this](const std::exception& error) {
    dialogs_->ShowError(this, FromUtf8(ErrorBoxText(error.what())));
  });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->exec();
}

void MainWindow::SetPathField(QLineEdit* edit, std::optional<FieldBytes>& set,
                              const std::string& bytes) {
  const QString shown = FromUtf8(bytes);
  // Noted first: setting the text raises RootChanged, which reads the fields.
  set = FieldBytes{shown.toStdString(), bytes};
  edit->setText(shown);
}

void MainWindow::SetStatusText(const QString& text) {
  statusText_->setText(text);
}

void MainWindow::ShowPendingFeedback() {
  PendingFeedback pending = std::exchange(pending_, PendingFeedback{});
  if (pending.Status) SetStatusText(*pending.Status);
  // In the order of the last two reports, as a bar set at each report would end.
  if (pending.Max && !pending.PositionLast) progressBar_->setMaximum(*pending.Max);
  if (pending.Position) progressBar_->setValue(*pending.Position);
  if (pending.Max && pending.PositionLast) progressBar_->setMaximum(*pending.Max);
}

void MainWindow::SetStartCaption(bool running) {
  const QString caption = running ? QStringLiteral("停止索引") : QStringLiteral("开始索引");
  startButton_->setText(caption);
  startButton_->setAccessibleName(caption);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (busy_ != Busy::kIdle) {
    // The command ends (a run at its next step); the window closes then.
    closeRequested_ = true;
    event->ignore();
    return;
  }
  if (unsavedEdits_.Pending()) {
    const CloseAnswer answer = dialogs_->AskBeforeClosing(this, QString::fromUtf8(kCloseQuestion));
    // The save reports its own errors; the edits count as saved only when it wrote the file.
    if (answer == CloseAnswer::kSave) Command(&MainWindow::SaveToOutput);
    if (!ClosesAfter(answer, !unsavedEdits_.Pending())) {
      event->ignore();
      return;
    }
  }
  QWidget::closeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (busy_ == Busy::kIdle && IsEnterPress(event) && pressedByEnter_.contains(watched)) {
    // Enter presses the focused button, as Space does.
    static_cast<QAbstractButton*>(watched)->click();
    return true;
  }
  if (busy_ != Busy::kIdle && IsUserInput(event->type()) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    // Taken as the focus widget's own key, so that no shortcut of the window (the find keys) acts
    // meanwhile; the key then comes as a key press, dropped or taken below as any key.
    if (event->type() == QEvent::ShortcutOverride) event->accept();
    if (busy_ == Busy::kRunning) {
      const auto* key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
                                event->type() == QEvent::ShortcutOverride
                            ? static_cast<const QKeyEvent*>(event)
                            : nullptr;
      // Esc anywhere in the window stops the run.
      if (key != nullptr && key->key() == Qt::Key_Escape) {
        if (event->type() == QEvent::KeyPress) stopRequested_ = true;
        return true;
      }
      // The command button takes the pointer and its Space and Enter keys: it stops the run.
      if (watched == startButton_ && IsEnterPress(event)) {
        stopRequested_ = true;
        return true;
      }
      if (watched == startButton_ &&
          (key != nullptr ? key->key() == Qt::Key_Space
                          : event->type() == QEvent::MouseButtonPress ||
                                event->type() == QEvent::MouseButtonRelease ||
                                event->type() == QEvent::MouseButtonDblClick)) {
        return QWidget::eventFilter(watched, event);
      }
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorvel
