#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "index/change_report.h"
#include "index/index_compare.h"
#include "index/index_lines.h"
#include "index/start_index.h"
#include "output/index_reader.h"
#include "output/save_facts.h"
#include "output/save_index.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/version_note.h"
#include "ui/about_box.h"
#include "ui/option_controls.h"
#include "ui/window_accessible.h"
#include "ui/window_rules.h"

namespace quorvel {
namespace {

// Thrown by a step of a run when the window is being closed; it ends the run like an error but
// is not reported.
struct RunCancelled {};

// Lines handed to the view in one piece at most, so that the window repaints between pieces of a
// directory with very many files.
constexpr std::size_t kLinesPerStep = 4096;

// Opening an index moves the progress bar through the reading of the file, then through the
// showing of what was read: each takes this many steps of the bar.
constexpr int kOpenProgressSteps = 1000;

FileTime Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  return FileTime{
      seconds.count(),
      static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()),
      true};
}

// The version and the start a walk's records leave to their writer: the program's own, and now.
RecordRunInfo RunInfoNow() {
  return RecordRunInfo{OwnFileVersionText(), Now(), {}};
}

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromStd(const std::string& text) {
  return FromUtf8(text);
}

// The view is being filled (by a run, or by an index read) for the life of the object.
class ViewFilling {
 public:
  explicit ViewFilling(IndexView& view) : view_(view) { view_.BeginRun(); }
  ~ViewFilling() { view_.EndRun(); }
  ViewFilling(const ViewFilling&) = delete;
  ViewFilling& operator=(const ViewFilling&) = delete;

 private:
  IndexView& view_;
};

// The bytes of a path a file dialog returned (see ChosenPathBytes).
std::string ChosenBytes(const QString& chosen) {
  const PathLookup lookup{
      &NameExists, &DirectoryNames, [](std::string_view bytes) {
        return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())))
            .toStdString();
      }};
  return ChosenPathBytes(QFile::encodeName(chosen).toStdString(), lookup);
}

// The window's controls in the order Tab visits them, the view last.
constexpr const char* kTabOrder[] = {
    "StartButton",         "SaveButton",          "OpenIndex",
    "CompareButton",       "AboutButton",         "RootEdit",
    "ChooseRootButton",    "OutputEdit",          "ChooseOutputButton",
    "AttrNormalBox",       "AttrArchiveBox",      "AttrReadOnlyBox",
    "AttrHiddenBox",       "AttrSystemBox",       "AttrCompressedBox",
    "AttrEncryptedBox",    "IncludeSubdirsBox",   "AnyAttrBox",
    "KindDocumentBox",     "KindPictureBox",      "KindVideoBox",
    "KindAudioBox",        "KindArchiveBox",      "FileMaskEdit",
    "KindOtherBox",        "AllKindsBox",         "FormatGroupItem0",
    "FormatGroupItem1",    "FormatGroupItem2",    "NumberingGroupItem0",
    "NumberingGroupItem1", "NumberingGroupItem2", "ShowSizeBox",
    "ShowCreatedBox",      "ShowModifiedBox",     "ShowAccessedBox",
    "ShowAttributesBox",   "ShowKindStatsBox",    "DirStatsOnlyBox"};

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

// A group box whose caption sits on its top frame line, so that the fixed heights of the
// groups leave room for their controls.
QGroupBox* MakeGroup(const char* name, const char* title, QWidget* parent,
                     const QString& background = {}) {
  auto* group = new QGroupBox(QString::fromUtf8(title), parent);
  group->setObjectName(QString::fromUtf8(name));
  group->setAccessibleName(group->title());
  // A style sheet does not pass the window's font on to the group's controls: it names it.
  group->setStyleSheet(
      QStringLiteral("* { font-family: \"宋体\"; font-size: 12pt; }"
                     "QGroupBox { border: 1px solid rgb(160, 160, 160); margin-top: 8px; "
                     "padding: 10px 3px 1px 3px; %1 }"
                     "QGroupBox::title { subcontrol-origin: margin; left: 6px; top: %2px; "
                     "padding: 0 2px; }")
          .arg(background)
          .arg(background.isEmpty() ? -4 : 0));
  return group;
}

// `button`'s caption broken into lines where needed so that the button is at most `width` wide;
// its accessible name stays the caption.
void FitCaption(QAbstractButton* button, int width) {
  button->ensurePolished();
  const QString caption = button->text();
  // What the button needs beside its text: indicator, spacing, margins.
  const int extra =
      button->sizeHint().width() - QFontMetrics(button->font()).horizontalAdvance(caption);
  const int textWidth = width - extra;
  QTextLayout layout(caption, button->font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(textWidth);
    lines.append(caption.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  button->setText(lines.join(QLatin1Char('\n')));
  button->setAccessibleName(caption);
}

QBoxLayout* Tight(QBoxLayout* layout, int margin = 0, int spacing = 0) {
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

// The window's side of a run's feedback. Each report is also a step of the run.
class MainWindow::Feedback final : public RunFeedback {
 public:
  explicit Feedback(MainWindow& window) : window_(window) {}
  void ShowMessage(std::string_view text) override {
    window_.ShowPendingFeedback();
    window_.dialogs_->ShowNotice(&window_, FromUtf8(text));
  }
  // The status text and the progress bar are set when the window next repaints (and when the
  // command ends): a run reports per directory, and each report would repaint the bar and tell
  // screen readers at once.
  void SetStatusText(std::string_view text) override {
    window_.pending_.Status = FromUtf8(text);
    window_.Step();
  }
  void SetProgressMax(int value) override {
    window_.pending_.Max = value;
    window_.pending_.PositionLast = false;
    window_.Step();
  }
  void SetProgressPosition(int value) override {
    window_.pending_.Position = value;
    window_.pending_.PositionLast = true;
    window_.Step();
  }
  // Asked between the entries of a listing: a step, so that the window repaints and sees the
  // stop also in a directory of very many entries.
  bool StopRequested() override {
    window_.Step();
    return window_.stopRequested_;
  }

 private:
  MainWindow& window_;
};

// The window's side of reading an index: each report is a step of the command, the stop is the
// run's, and the bytes read move the first half of the progress bar.
class MainWindow::ReadProgress final : public ReadFeedback {
 public:
  explicit ReadProgress(MainWindow& window) : window_(window) {}
  bool StopRequested() override {
    window_.Step();
    return window_.stopRequested_;
  }
  void Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) override {
    if (totalBytes > 0) {
      window_.pending_.Position =
          static_cast<int>(std::min(bytesRead, totalBytes) * kOpenProgressSteps / totalBytes);
      window_.pending_.PositionLast = true;
    }
    window_.Step();
  }

 private:
  MainWindow& window_;
};

// The view's document as a run fills it or a save reads it: every operation goes to the view's
// document unchanged, with a step of the command between pieces of work. The lines of a large
// directory go in pieces.
class MainWindow::StepDocument final : public IndexDocument {
 public:
  StepDocument(IndexDocument& doc, MainWindow& window) : doc_(doc), window_(window) {}
  void Clear() override { doc_.Clear(); }
  void SetPlainText(bool on) override { doc_.SetPlainText(on); }
  bool PlainText() const override { return doc_.PlainText(); }
  void SetCurrentColor(Color color) override { doc_.SetCurrentColor(color); }
  void AppendLine(std::u16string_view text) override {
    doc_.AppendLine(text);
    window_.Step();
  }
  void AppendLines(const TextLines& lines) override {
    if (lines.Count() <= kLinesPerStep) {
      doc_.AppendLines(lines);
      window_.Step();
      return;
    }
    TextLines piece;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
      piece.Append(lines[i]);
      if (piece.Count() == kLinesPerStep || i + 1 == lines.Count()) {
        doc_.AppendLines(piece);
        piece.Clear();
        window_.Step();
      }
    }
  }
  void InsertFirstLine(std::u16string_view text) override { doc_.InsertFirstLine(text); }
  std::size_t LineCount() const override { return doc_.LineCount(); }
  std::u16string LineText(std::size_t i) const override {
    if (i % kLinesPerStep == kLinesPerStep - 1) window_.Step();
    return doc_.LineText(i);
  }
  std::vector<ColorRun> LineRuns(std::size_t i) const override { return doc_.LineRuns(i); }

 private:
  IndexDocument& doc_;
  MainWindow& window_;
};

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

void MainWindow::BuildControls() {
  // Client area 853 x 502 at the designed size: the upper panel (465 high), the progress bar (17)
  // and the status bar (20). The upper panel holds the options (584 wide) and the view's area,
  // which takes all the room the window gains; every other block keeps its size.
  auto* root = Tight(new QVBoxLayout(this));
  auto* upperPanel = new QWidget(this);
  upperPanel->setObjectName(QStringLiteral("UpperPanel"));
  upperPanel->setMinimumHeight(465);
  root->addWidget(upperPanel, 1);
  auto* upperPanelLayout = Tight(new QHBoxLayout(upperPanel));
  auto* optionsPanel = new QWidget(upperPanel);
  optionsPanel->setObjectName(QStringLiteral("OptionsPanel"));
  optionsPanel->setFixedWidth(584);
  upperPanelLayout->addWidget(optionsPanel);
  // The view's area: the view on top, room for more below it (a find bar).
  auto* viewArea = new QWidget(upperPanel);
  viewArea->setObjectName(QStringLiteral("ViewArea"));
  viewAreaLayout_ = Tight(new QVBoxLayout(viewArea));
  view_ = CreateIndexView(viewArea);
  view_->Widget()->setAccessibleName(QStringLiteral("索引"));
  viewAreaLayout_->addWidget(view_->Widget(), 1);
  // The find bar, when shown, takes its height from the view.
  viewAreaLayout_->addWidget(view_->FindBar());
  upperPanelLayout->addWidget(viewArea, 1);

  progressBar_ = new QProgressBar(this);
  progressBar_->setObjectName(QStringLiteral("ProgressBar"));
  progressBar_->setAccessibleName(QStringLiteral("进度"));
  progressBar_->setRange(0, 100);
  progressBar_->setValue(0);
  progressBar_->setTextVisible(false);
  progressBar_->setFixedHeight(17);
  root->addWidget(progressBar_);

  // One text area spanning the bar, which stays 20 pixels high; the area has no frame of its
  // own, so that the text fits.
  auto* statusBar = new QStatusBar(this);
  statusBar->setObjectName(QStringLiteral("StatusBar"));
  statusBar->setAccessibleName(QStringLiteral("状态栏"));
  statusBar->setSizeGripEnabled(false);
  statusBar->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));
  statusBar->setFixedHeight(20);
  statusText_ = new QLabel(QStringLiteral("工作状态·"), statusBar);
  statusText_->setObjectName(QStringLiteral("StatusText"));
  statusText_->setContentsMargins(2, 0, 2, 0);
  statusBar->addWidget(statusText_, 1);
  root->addWidget(statusBar);

  // The options panel, top to bottom.
  auto* options = Tight(new QVBoxLayout(optionsPanel));
  // The tool bar is a row of three buttons on silver. A plain widget, not a QToolBar: the
  // latter keeps a hidden overflow button that screen readers would find unnamed and empty.
  auto* toolBar = new QWidget(optionsPanel);
  toolBar->setObjectName(QStringLiteral("ToolBar"));
  toolBar->setAccessibleName(QStringLiteral("工具栏"));
  toolBar->setFixedHeight(27);
  toolBar->setAutoFillBackground(true);
  QPalette silver = toolBar->palette();
  silver.setColor(QPalette::Window, QColor(192, 192, 192));
  toolBar->setPalette(silver);
  toolBar->setStyleSheet(QStringLiteral("* { font-family: \"宋体\"; font-size: 12pt; }"));
  auto* toolBarButtons = Tight(new QHBoxLayout(toolBar));
  auto makeButton = [&](const char* name, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption), toolBar);
    button->setObjectName(QString::fromUtf8(name));
    button->setFixedSize(75, 27);
    button->setAccessibleName(QString::fromUtf8(caption));
    toolBarButtons->addWidget(button);
    return button;
  };
  startButton_ = makeButton("StartButton", "开始索引");
  QPalette green = startButton_->palette();
  green.setColor(QPalette::ButtonText, QColor(0, 128, 0));
  startButton_->setPalette(green);
  saveButton_ = makeButton("SaveButton", "保存索引");
  openButton_ = makeButton("OpenIndex", "打开索引");
  compareButton_ = makeButton("CompareButton", "比较索引");
  aboutButton_ = makeButton("AboutButton", "关于");
  toolBarButtons->addStretch(1);
  auto* toolBarRow = Tight(new QHBoxLayout, 3);
  toolBarRow->addWidget(toolBar);
  options->addLayout(toolBarRow);

  // A path field filling its group, its "改变" button at the right end.
  auto makePathGroup = [&](const char* groupName, const char* title, const char* editName,
                           const char* buttonName, QLineEdit*& edit, QPushButton*& button) {
    QGroupBox* group = MakeGroup(groupName, title, optionsPanel);
    group->setFixedHeight(50);
    auto* row = Tight(new QHBoxLayout(group), 0, 2);
    edit = new QLineEdit(group);
    edit->setObjectName(QString::fromUtf8(editName));
    edit->setAccessibleName(QString::fromUtf8(title));
    edit->setFixedHeight(26);
    button = new QPushButton(QStringLiteral("改变"), group);
    button->setObjectName(QString::fromUtf8(buttonName));
    button->setAccessibleName(QStringLiteral("改变"));
    button->setFixedSize(52, 26);
    row->addWidget(edit, 1);
    row->addWidget(button);
    options->addWidget(group);
  };
  makePathGroup("RootGroup", "欲建立索引的总目录", "RootEdit", "ChooseRootButton", rootEdit_,
                chooseRootButton_);
  makePathGroup("OutputGroup", "输出文件名及路径", "OutputEdit", "ChooseOutputButton", outputEdit_,
                chooseOutputButton_);

  const IndexOptions defaults;
  for (const CheckBoxControl& control : kCheckBoxControls) {
    auto* box = new QCheckBox(QString::fromUtf8(control.Caption), optionsPanel);
    box->setObjectName(QString::fromUtf8(control.Name));
    box->setAccessibleName(QString::fromUtf8(control.Caption));
    box->setChecked(defaults.*control.Field);
    if (control.Hint != nullptr) box->setToolTip(QString::fromUtf8(control.Hint));
    checkBoxes_.emplace(control.Name, box);
  }
  auto box = [&](const char* name) { return checkBoxes_.at(name); };

  QGroupBox* attributeGroup = MakeGroup("AttributeGroup", "被索引的文件属性", optionsPanel);
  attributeGroup->setFixedHeight(63);
  auto* attrRow = Tight(new QHBoxLayout(attributeGroup), 0, 2);
  for (const char* name : {"AttrNormalBox", "AttrArchiveBox", "AttrReadOnlyBox", "AttrHiddenBox",
                           "AttrSystemBox", "AttrCompressedBox", "AttrEncryptedBox"}) {
    attrRow->addWidget(box(name));
  }
  attrRow->addStretch(1);
  auto* attrRight = Tight(new QVBoxLayout);
  for (const char* name : {"IncludeSubdirsBox", "AnyAttrBox"}) {
    box(name)->setFixedHeight(20);
    attrRight->addWidget(box(name));
  }
  attrRow->addLayout(attrRight);
  options->addWidget(attributeGroup);

  QGroupBox* kindGroup = MakeGroup("KindGroup", "被索引的文件类型", optionsPanel);
  kindGroup->setFixedHeight(63);
  auto* kindRow = Tight(new QHBoxLayout(kindGroup), 0, 2);
  for (const char* name :
       {"KindDocumentBox", "KindPictureBox", "KindVideoBox", "KindAudioBox", "KindArchiveBox"}) {
    kindRow->addWidget(box(name));
  }
  auto* maskColumn = Tight(new QVBoxLayout);
  fileMaskEdit_ = new QLineEdit(QString::fromStdString(defaults.FileMask), kindGroup);
  fileMaskEdit_->setObjectName(QStringLiteral("FileMaskEdit"));
  fileMaskEdit_->setAccessibleName(QStringLiteral("被索引的文件类型"));
  fileMaskEdit_->setToolTip(QString::fromUtf8(kMaskHint));
  fileMaskEdit_->setFixedSize(97, 22);
  maskColumn->addWidget(fileMaskEdit_);
  box("KindOtherBox")->setFixedHeight(20);
  maskColumn->addWidget(box("KindOtherBox"));
  kindRow->addLayout(maskColumn);
  kindRow->addStretch(1);
  kindRow->addWidget(box("AllKindsBox"));
  options->addWidget(kindGroup);

  QGroupBox* outputOptionsGroup = MakeGroup("OutputOptionsGroup", "输出选项", optionsPanel);
  auto* outputRow = Tight(new QHBoxLayout(outputOptionsGroup), 0, 3);
  auto makeRadioGroup = [&](const char* name, const char* title, int width,
                            const std::array<const char*, 3>& items, QButtonGroup*& buttons) {
    QGroupBox* group = MakeGroup(name, title, outputOptionsGroup,
                                 QStringLiteral("background: rgb(160, 160, 164);"));
    group->setFixedSize(width, 173);
    buttons = new QButtonGroup(group);
    auto* column = Tight(new QVBoxLayout(group), 0, 0);
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
      auto* radio = new QRadioButton(QString::fromUtf8(items[static_cast<std::size_t>(i)]), group);
      radio->setObjectName(QStringLiteral("%1Item%2").arg(QString::fromUtf8(name)).arg(i));
      FitCaption(radio, width - 4);
      buttons->addButton(radio, i);
      column->addWidget(radio);
    }
    buttons->button(0)->setChecked(true);
    outputRow->addWidget(group, 0, Qt::AlignTop);
  };
  makeRadioGroup("FormatGroup", "输出文件类型", 141, kOutputFormatItems, formatGroup_);
  makeRadioGroup("NumberingGroup", "索引项加序号", 143, kNumberingItems, numberingGroup_);
  auto* showColumn = Tight(new QVBoxLayout);
  // The middle column is as wide as its shorter captions; a longer one takes two lines.
  for (const char* name : {"ShowSizeBox", "ShowCreatedBox", "ShowModifiedBox", "ShowAccessedBox",
                           "ShowAttributesBox"}) {
    FitCaption(box(name), 124);
    showColumn->addWidget(box(name));
  }
  showColumn->addStretch(1);
  outputRow->addLayout(showColumn);
  auto* statsColumn = Tight(new QVBoxLayout);
  statsColumn->addWidget(box("ShowKindStatsBox"));
  statsColumn->addStretch(1);
  statsColumn->addWidget(box("DirStatsOnlyBox"));
  outputRow->addLayout(statsColumn);
  options->addWidget(outputOptionsGroup, 1);

  // Tab follows the layout: top to bottom, left to right within a row, each control once.
  QWidget* previous = nullptr;
  for (const char* name : kTabOrder) {
    auto* next = findChild<QWidget*>(QString::fromUtf8(name));
    if (next == nullptr) continue;
    if (previous != nullptr) setTabOrder(previous, next);
    previous = next;
  }
  setTabOrder(previous, view_->Widget());
  view_->SetEditObserver([this] { unsavedEdits_.Edited(); });

  // Resizable and maximisable; never smaller than the designed size, at which it opens.
  setMinimumSize(853, 502);
  resize(853, 502);
  move(309, 281);

  connect(rootEdit_, &QLineEdit::textChanged, this, [this] { Command(&MainWindow::RootChanged); });
  connect(chooseRootButton_, &QPushButton::clicked, this,
          [this] { Command(&MainWindow::ChooseRoot); });
  connect(chooseOutputButton_, &QPushButton::clicked, this,
          [this] { Command(&MainWindow::ChooseOutput); });
  connect(startButton_, &QPushButton::clicked, this,
          [this] { Command(&MainWindow::StartOrStopRun); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { Command(&MainWindow::SaveToOutput); });
  connect(openButton_, &QPushButton::clicked, this, [this] { Command(&MainWindow::OpenIndex); });
  connect(aboutButton_, &QPushButton::clicked, this, [this] { Command(&MainWindow::ShowAbout); });
  connect(compareButton_, &QPushButton::clicked, this,
          [this] { Command(&MainWindow::CompareWithOlder); });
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
  return options;
}

void MainWindow::RootChanged() {
  const FollowedPaths paths = FollowRoot(FieldPath(rootSet_, rootEdit_->text().toStdString()),
                                         FieldPath(outputSet_, outputEdit_->text().toStdString()));
  outFileName_ = paths.OutFileName;
  SetPathField(outputEdit_, outputSet_, paths.OutputPath);
}

void MainWindow::ChooseRoot() {
  const std::optional<QString> chosen = dialogs_->ChooseDirectory(this, FromStd(lastDir_));
  lastDir_ = AfterDirectoryChooser(
      lastDir_, chosen ? std::optional<std::string>(ChosenBytes(*chosen)) : std::nullopt);
  SetPathField(rootEdit_, rootSet_, lastDir_);
}

void MainWindow::ChooseOutput() {
  SaveDialogRequest request;
  request.Title = QStringLiteral("哈哈哈哈");
  request.FileName = saveDialogFileName_;
  request.Directory = rootEdit_->text();
  request.DefaultSuffix = QStringLiteral("txt");
  // "*" stands for every file, as "*.*" does where names always have an extension. A name chosen
  // with the JSON Lines or CSV filter saves the facts of the index in that form.
  request.Filters = {
      QStringLiteral("文本文件 (*.txt)"), QStringLiteral("网页文件 (*.html *.htm)"),
      QStringLiteral("word文件 (*.doc)"), QStringLiteral("JSON Lines 索引 (*.jsonl)"),
      QStringLiteral("CSV 表格 (*.csv)"), QStringLiteral("所有文件 (*)")};
  request.FilterSuffixes = {{}, {}, {}, QStringLiteral("jsonl"), QStringLiteral("csv")};
  const std::optional<QString> chosen = dialogs_->ChooseSaveFile(this, request);
  if (!chosen) return;
  SetPathField(outputEdit_, outputSet_, ChosenBytes(*chosen));
  saveDialogFileName_ = *chosen;
}

// The window takes no input while a command works, however the command ends; it keeps
// repainting at each step.
class MainWindow::BusyScope {
 public:
  BusyScope(MainWindow& window, Busy busy) : window_(window) {
    window_.busy_ = busy;
    // No path into the document but the command's own while it works, accessibility included.
    window_.view_->SetEditsRefused(true);
    window_.sinceRepaint_.start();
    qApp->installEventFilter(&window_);
    // A run can be stopped: the pointer shows that the window works but takes that click.
    QApplication::setOverrideCursor(busy == Busy::kRunning ? Qt::BusyCursor : Qt::WaitCursor);
    if (busy == Busy::kRunning) window_.SetStartCaption(true);
  }
  ~BusyScope() {
    window_.ShowPendingFeedback();
    if (window_.busy_ == Busy::kRunning) window_.SetStartCaption(false);
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(&window_);
    window_.view_->SetEditsRefused(false);
    window_.busy_ = Busy::kIdle;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  MainWindow& window_;
};

void MainWindow::StartOrStopRun() {
  const IndexOptions options = CurrentOptions();
  stopRequested_ = false;
  // The run clears the view first, whatever becomes of it.
  unsavedEdits_.RunStarted();
  const BusyScope busy(*this, Busy::kRunning);
  const ViewFilling filling(*view_);
  Feedback feedback(*this);
  StepDocument doc(view_->Document(), *this);
  // The run's facts replace the last ones as it goes, as its lines replace the view's.
  facts_.Clear();
  factsInfo_ = RunInfoNow();
  StartIndex(options, doc, feedback, runState_, CurrentRegionalSettings(), &facts_);
}

void MainWindow::CompareWithOlder() {
  if (!facts_.Complete()) {
    dialogs_->ShowNotice(this,
                         QStringLiteral("请先开始索引或打开一个索引，再与较早保存的索引比较"));
    return;
  }
  OpenDialogRequest request;
  request.Title = QStringLiteral("比较索引");
  // Where indexes are saved.
  request.Directory = QFileInfo(outputEdit_->text()).absolutePath();
  request.Filters = {QStringLiteral("JSON Lines 索引 (*.jsonl)")};
  const std::optional<QString> chosen = dialogs_->ChooseOpenFile(this, request);
  if (!chosen) return;
  const std::string older = ChosenBytes(*chosen);
  stopRequested_ = false;
  const BusyScope busy(*this, Busy::kRunning);
  const QString statusBefore = statusText_->text();
  pending_.Status = QStringLiteral("正在比较");
  pending_.Max = kOpenProgressSteps;
  pending_.Position = 0;
  pending_.PositionLast = true;
  // Raised from the replay's progress when the user stops the comparison.
  struct Stopped {};
  try {
    // The facts in the view are replayed here, the older index is read on a thread of its own;
    // the report fills the view only once the comparison is complete.
    const ViewFilling filling(*view_);
    StepDocument doc(view_->Document(), *this);
    ChangeReport report(doc, CurrentRegionalSettings());
    ThreadedIndexSource old([&older](IndexObserver& records) { ReadIndexFile(older, records); });
    IndexComparison comparison(old, report);
    comparison.SetRunInfo(factsInfo_.Version, factsInfo_.Started);
    const std::uint64_t total = std::max<std::uint64_t>(facts_.RecordCount(), 1);
    facts_.Replay(comparison, [this, total](std::uint64_t given) {
      pending_.Position = static_cast<int>(given * kOpenProgressSteps / total);
      pending_.PositionLast = true;
      Step();
      if (stopRequested_) throw Stopped{};
    });
  } catch (const Stopped&) {
    pending_ = PendingFeedback{};
    pending_.Status = QStringLiteral("已停止，未比较");
    pending_.Position = 0;
    return;
  } catch (...) {
    pending_ = PendingFeedback{};
    pending_.Status = statusBefore;
    pending_.Position = 0;
    throw;
  }
  pending_.Status = QStringLiteral("比较完毕");
  pending_.Position = 0;
  pending_.PositionLast = true;
}

void MainWindow::SaveToOutput() {
  const IndexOptions options = CurrentOptions();
  const BusyScope busy(*this, Busy::kSaving);
  Feedback feedback(*this);
  if (const std::optional<RecordFormat> format = RecordFormatOfPath(options.OutputPath)) {
    SaveKeptFacts(facts_, *format, options.OutputPath, factsInfo_, feedback, [this] { Step(); });
    return;
  }
  StepDocument doc(view_->Document(), *this);
  SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback);
  // A save that returns has written the file, unless the view had no lines to write.
  unsavedEdits_.SaveEnded(doc.LineCount() > 0);
}

void MainWindow::OpenIndex() {
  OpenDialogRequest request;
  request.Title = QStringLiteral("打开索引");
  // Where indexes are saved.
  request.Directory = QFileInfo(outputEdit_->text()).absolutePath();
  request.Filters = {QStringLiteral("JSON Lines 索引 (*.jsonl)")};
  const std::optional<QString> chosen = dialogs_->ChooseOpenFile(this, request);
  if (!chosen) return;
  const std::string path = ChosenBytes(*chosen);
  const IndexOptions options = CurrentOptions();
  stopRequested_ = false;
  const BusyScope busy(*this, Busy::kRunning);
  const QString statusBefore = statusText_->text();
  pending_.Status = QStringLiteral("正在打开索引");
  pending_.Max = 2 * kOpenProgressSteps;
  pending_.Position = 0;
  pending_.PositionLast = true;
  // When the command ends without showing the index, the status bar says what it said before
  // (or that the reading was stopped) and the progress bar is back at 0.
  const auto endWithout = [this](const QString& status) {
    pending_ = PendingFeedback{};
    pending_.Status = status;
    pending_.Position = 0;
  };
  try {
    // The whole file is read and checked before the view changes: a bad file, a stop or an
    // error leaves the view and the kept facts as they were.
    RecordSpool read;
    ReadProgress progress(*this);
    if (ReadIndexFile(path, read, &progress) == ReadOutcome::Stopped) {
      endWithout(QStringLiteral("已停止，索引未打开"));
      return;
    }
    {
      const ViewFilling filling(*view_);
      StepDocument doc(view_->Document(), *this);
      IndexLineRenderer lines(doc, options, CurrentRegionalSettings());
      const std::uint64_t total = std::max<std::uint64_t>(read.RecordCount(), 1);
      read.Replay(lines, [this, total](std::uint64_t given) {
        pending_.Position =
            kOpenProgressSteps + static_cast<int>(given * kOpenProgressSteps / total);
        pending_.PositionLast = true;
        Step();
      });
    }
    facts_ = std::move(read);
  } catch (...) {
    endWithout(statusBefore);
    throw;
  }
  factsInfo_ = RunInfoNow();
  // "开始索引" walks the index's root again.
  SetPathField(rootEdit_, rootSet_, facts_.Root());
  pending_.Status = QStringLiteral("索引已打开");
  pending_.Position = 0;
  pending_.PositionLast = true;
}

void MainWindow::ShowAbout() {
  // A fresh box for every opening, owned by the window and destroyed when it closes. An error
  // while it is made (an unreadable read-me) goes to the error box; the box opens all the same.
  auto* box = new AboutBox(this, lastDir_, [this](const std::exception& error) {
    dialogs_->ShowError(this, FromStd(ErrorBoxText(error.what())));
  });
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->exec();
}

void MainWindow::Command(void (MainWindow::*handler)()) {
  // During a run its command button stops it (by a click, a key or an accessible action).
  if (busy_ == Busy::kRunning && handler == &MainWindow::StartOrStopRun) {
    stopRequested_ = true;
    return;
  }
  // No command starts while a run or a save works, also not through an accessible action, which
  // reaches a button without passing the input filter.
  if (busy_ != Busy::kIdle && handler != &MainWindow::RootChanged) return;
  try {
    (this->*handler)();
  } catch (const RunCancelled&) {
    // The window is being closed; the run is over and nothing is reported.
  } catch (const std::exception& error) {
    dialogs_->ShowError(this, FromStd(ErrorBoxText(error.what())));
  }
  if (closeRequested_) {
    closeRequested_ = false;
    close();
  }
}

void MainWindow::Step() {
  if (busy_ == Busy::kIdle) return;
  // A run ends when the window is being closed; a save is completed first, so that it never
  // leaves a partial file.
  if (closeRequested_ && busy_ == Busy::kRunning) throw RunCancelled{};
  if (sinceRepaint_.elapsed() < repaintInterval_.count()) return;
  ShowPendingFeedback();
  // Paints, answers the window system and takes a close request; input to this window is
  // dropped by eventFilter meanwhile.
  QCoreApplication::processEvents();
  sinceRepaint_.start();
  if (closeRequested_ && busy_ == Busy::kRunning) throw RunCancelled{};
}

void MainWindow::SetPathField(QLineEdit* edit, std::optional<FieldBytes>& set,
                              const std::string& bytes) {
  const QString shown = FromStd(bytes);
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
      // The command button takes the pointer and its Space key: it stops the run.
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
