#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "ui/catalogue_panel.h"
#include "ui/index_editor.h"
#include "ui/main_window.h"
#include "ui/option_controls.h"
#include "ui/view_text.h"
#include "ui/window_accessible.h"
#include "ui/window_hashes.h"

// How the main window's controls are made, laid out and wired to its commands.
namespace quorvel {
namespace {

// The window's controls in the order Tab visits them, the view last; the attribute check boxes
// in the order of their switches.
std::vector<const char*> TabOrder() {
  std::vector<const char*> order = {"StartButton",         "SaveButton",        "OpenIndex",
                                    "CompareButton",       "CatalogueButton",   "AboutButton",
                                    "CatalogueSearchEdit", "RootEdit",          "ChooseRootButton",
                                    "OutputEdit",          "ChooseOutputButton"};
  for (const SwitchOption& option : kSwitchOptions) {
    if (option.Role == SwitchRole::Attribute) order.push_back(option.Box);
  }
  order.insert(
      order.end(),
      {"IncludeSubdirsBox", "AnyAttrBox",          "KindDocumentBox",     "KindPictureBox",
       "KindVideoBox",      "KindAudioBox",        "KindArchiveBox",      "FileMaskEdit",
       "KindOtherBox",      "AllKindsBox",         "FormatGroupItem0",    "FormatGroupItem1",
       "FormatGroupItem2",  "NumberingGroupItem0", "NumberingGroupItem1", "NumberingGroupItem2",
       "ShowSizeBox",       "ShowCreatedBox",      "ShowModifiedBox",     "ShowAccessedBox",
       "ShowAttributesBox", "ShowKindStatsBox",    "ExcludeEdit",         "OneFileSystemBox",
       "HashChoiceBox",     "ShowHashBox",         "DuplicatesButton",    "DirStatsOnlyBox"});
  return order;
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

// The height of the controls in the group "输出选项" at the window's designed size (the group's
// inside): "只显示目录统计信息" sits at its foot.
constexpr int kOutputOptionsHeight = 185;

QBoxLayout* Tight(QBoxLayout* layout, int margin = 0, int spacing = 0) {
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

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
  catalogueButton_ = makeButton("CatalogueButton", "索引库");
  aboutButton_ = makeButton("AboutButton", "关于");
  // The catalogue's search field takes the rest of the row.
  toolBarButtons->addWidget(BuildCatalogueControls(viewArea, toolBar), 1);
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
  for (const SwitchOption& option : kSwitchOptions) {
    if (option.Role == SwitchRole::Attribute) attrRow->addWidget(box(option.Box));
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
  // The group takes the height the window gains, its controls keep their places: the row of
  // them is as high as at the designed size, the room below it stays empty.
  auto* outputGroupLayout = Tight(new QVBoxLayout(outputOptionsGroup));
  auto* outputRow = Tight(new QHBoxLayout, 0, 3);
  outputRow->addStrut(kOutputOptionsHeight);
  outputGroupLayout->addLayout(outputRow);
  outputGroupLayout->addStretch(1);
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
  // What the walk leaves out, in the room between the two: the exclude patterns under their
  // caption, and the switch that keeps the walk on the root's file system; under them the
  // content hashes: the algorithm a run hashes with beside the switch that shows the hashes, and
  // the command that finds duplicate files. At the designed size they fill the column.
  statsColumn->addSpacing(4);
  auto* excludeCaption = new QLabel(QString::fromUtf8(kExcludeCaption), outputOptionsGroup);
  excludeCaption->setObjectName(QStringLiteral("ExcludeCaption"));
  statsColumn->addWidget(excludeCaption);
  excludeEdit_ = new QLineEdit(outputOptionsGroup);
  excludeEdit_->setObjectName(QStringLiteral("ExcludeEdit"));
  excludeEdit_->setAccessibleName(QString::fromUtf8(kExcludeName));
  excludeEdit_->setToolTip(QString::fromUtf8(kExcludeHint));
  excludeEdit_->setFixedHeight(22);
  // As wide as the column's check boxes make it, never wider.
  excludeEdit_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  excludeCaption->setBuddy(excludeEdit_);
  statsColumn->addWidget(excludeEdit_);
  statsColumn->addWidget(box("OneFileSystemBox"));
  auto* hashRow = Tight(new QHBoxLayout, 0, 1);
  hashChoice_ = new QComboBox(outputOptionsGroup);
  hashChoice_->setObjectName(QStringLiteral("HashChoiceBox"));
  // Screen readers on Linux name a combo box by its current item: what it chooses is its
  // description.
  hashChoice_->setAccessibleName(QString::fromUtf8(kHashChoiceName));
  hashChoice_->setAccessibleDescription(QStringLiteral("%1：%2").arg(
      QString::fromUtf8(kHashChoiceName), QString::fromUtf8(kHashChoiceHint)));
  hashChoice_->setToolTip(QString::fromUtf8(kHashChoiceHint));
  for (const std::optional<HashAlgorithm>& choice : kHashChoices) {
    hashChoice_->addItem(FromUtf8(HashChoiceCaption(choice)));
  }
  hashChoice_->setFixedHeight(22);
  // Its list, wider than the box, shows the names whole.
  hashChoice_->view()->setMinimumWidth(hashChoice_->view()->sizeHintForColumn(0) + 24);
  // Narrow enough to leave "显示哈希" its room beside it: little padding, a slim arrow.
  hashChoice_->setStyleSheet(
      QStringLiteral("QComboBox { padding: 0px 0px 0px 2px; } "
                     "QComboBox::drop-down { width: 11px; }"));
  hashRow->addWidget(hashChoice_);
  box("ShowHashBox")->setFixedHeight(22);
  hashRow->addWidget(box("ShowHashBox"), 1);
  statsColumn->addLayout(hashRow);
  duplicatesButton_ = new QPushButton(QStringLiteral("查找重复文件"), outputOptionsGroup);
  duplicatesButton_->setObjectName(QStringLiteral("DuplicatesButton"));
  duplicatesButton_->setAccessibleName(duplicatesButton_->text());
  duplicatesButton_->setToolTip(
      QStringLiteral("按上次索引的总目录和选择重新查找内容相同的文件，按浪费的空间从大到小列出（硬"
                     "链接算同一文件）"));
  duplicatesButton_->setFixedHeight(24);
  statsColumn->addWidget(duplicatesButton_, 0, Qt::AlignLeft);
  statsColumn->addStretch(1);
  statsColumn->addWidget(box("DirStatsOnlyBox"));
  outputRow->addLayout(statsColumn);
  options->addWidget(outputOptionsGroup, 1);

  // Tab follows the layout: top to bottom, left to right within a row, each control once.
  QWidget* previous = nullptr;
  for (const char* name : TabOrder()) {
    auto* next = findChild<QWidget*>(QString::fromUtf8(name));
    if (next == nullptr) continue;
    if (previous != nullptr) setTabOrder(previous, next);
    previous = next;
  }
  setTabOrder(previous, view_->Widget());
  setTabOrder(view_->Widget(), catalogue_->Results());
  view_->SetEditObserver([this] { unsavedEdits_.Edited(); });

  // Resizable and maximisable; never smaller than the designed size, at which it opens.
  setMinimumSize(853, 502);
  resize(853, 502);
  move(309, 281);

  // Enter presses any focused push button of the window (the find bar's too), as desktop users
  // expect; Qt gives a push button outside a dialog only Space.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    pressedByEnter_.insert(button);
    button->installEventFilter(this);
  }
  // The keys of the two file commands, taken like any shortcut of the window: not during a run
  // or a save (the input filter drops them then), and the commands refuse to start meanwhile.
  const auto addShortcut = [this](QKeySequence::StandardKey key, void (MainWindow::*handler)()) {
    auto* shortcut = new QShortcut(QKeySequence(key), this);
    connect(shortcut, &QShortcut::activated, this, [this, handler] { Command(handler); });
  };
  addShortcut(QKeySequence::Open, &MainWindow::OpenIndex);
  addShortcut(QKeySequence::Save, &MainWindow::SaveToOutput);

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
  connect(catalogueButton_, &QPushButton::clicked, this,
          [this] { Command(&MainWindow::ShowCatalogue); });
  connect(duplicatesButton_, &QPushButton::clicked, this,
          [this] { Command(&MainWindow::FindDuplicateFiles); });
}

}  // namespace quorvel
