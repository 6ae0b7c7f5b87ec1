// The main window, driven through its controls with the dialogs answered by the test.
#include "ui/main_window.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "index/memory_document.h"
#include "index/walk_into_document.h"
#include "output/record_writers.h"
#include "output/save_records.h"
#include "platform/regional.h"
#include "ui/about_box.h"
#include "ui/application.h"
#include "ui/window_dialogs.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

// Answers the window's dialogs as a test sets them, and records what the window asked.
class FakeDialogs final : public WindowDialogs {
 public:
  // The start directory is recorded before the answer is given, so a cancelled chooser still
  // leaves an entry in directoryStarts. The answer stays set after use: a second click gets the
  // same directory until the test changes or resets directoryAnswer.
  std::optional<QString> ChooseDirectory(QWidget*, const QString& start) override {
    directoryStarts.append(start);
    return directoryAnswer;
  }
  std::optional<SaveDialogAnswer> ChooseSaveFile(QWidget*,
                                                 const SaveDialogRequest& request) override {
    // A copy of the request is kept even when the dialog is then cancelled, which is how
    // SaveDialog inspects the title, filters and suffixes of a chooser that chose nothing.
    saveRequests.push_back(request);
    if (!saveAnswer) return std::nullopt;
    // Confirmed under `saveFilter`, or unset, under the filter the chooser opens with.
    const QString opening = request.Filters.contains(request.SelectedFilter)
                                ? request.SelectedFilter
                                : request.Filters.value(0);
    return SaveDialogAnswer{*saveAnswer, saveFilter.value_or(opening)};
  }
  std::optional<QString> ChooseOpenFile(QWidget*, const OpenDialogRequest& request) override {
    // Title and filters are folded into one string so that a test can compare a whole request at
    // once. A title "比较索引" with one filter is recorded as "比较索引 | JSON Lines 索引 (*.jsonl)";
    // several filters would be parted by semicolons.
    openRequests.append(request.Title + QStringLiteral(" | ") + request.Filters.join(u';'));
    return openAnswer;
  }
  void ShowNotice(QWidget*, const QString& text) override { notices.append(text); }
  void ShowError(QWidget*, const QString& text) override { errors.append(text); }
  // The question is answered with kCancel and not recorded, so a test cannot tell from this fake
  // that it was asked.
  CloseAnswer AskBeforeClosing(QWidget*, const QString&) override { return CloseAnswer::kCancel; }

  // For each of the optional answers below, unset means that the user cancelled the dialog, and
  // for saveFilter that the user left the filter alone. All start unset, so a test that forgets to
  // set one runs the cancel path.
  std::optional<QString> openAnswer;
  QStringList openRequests;
  std::optional<QString> directoryAnswer;
  std::optional<QString> saveAnswer;
  std::optional<QString> saveFilter;
  QStringList directoryStarts;
  std::vector<SaveDialogRequest> saveRequests;
  QStringList notices;
  QStringList errors;
};

// One line of the view as the tests compare it. The defaulted equality takes text and colour
// together, so a line with the right words in the wrong colour fails a QCOMPARE.
struct Line {
  QString text;
  Color color;
  friend bool operator==(const Line&, const Line&) = default;
};

// QCOMPARE finds this overload through the argument's namespace and prints its result when two
// lines differ, for example "(2)/y [255,0,0]" or "目录文件： [auto]". QTest::toString allocates the
// array, and Qt Test deletes it. Text and colour go into one arg call with two arguments, so a
// percent sign with a digit in the text is not taken for a placeholder.
char* toString(const Line& line) {
  return QTest::toString(QStringLiteral("%1 [%2]").arg(line.text, line.color.Automatic
                                                                      ? QStringLiteral("auto")
                                                                      : QStringLiteral("%1,%2,%3")
                                                                            .arg(line.color.Red)
                                                                            .arg(line.color.Green)
                                                                            .arg(line.color.Blue)));
}

// The document's lines, each with the colour of its single run (a line of several colours shows
// the colours of its first run and fails the comparison through its text).
QList<Line> LinesOf(const IndexDocument& doc) {
  QList<Line> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string text = doc.LineText(i);
    const std::vector<ColorRun> runs = doc.LineRuns(i);
    QString shown = QString::fromStdU16String(text);
    // The marker makes the text itself wrong, so a line of two colours cannot equal an expected
    // line even when its first colour matches. Taking the front run below needs at least one run
    // per line; the blank line that RunFillsTheView expects in kBlack shows that an empty line has
    // one too.
    if (runs.size() != 1) shown += QStringLiteral(" <%1 colours>").arg(runs.size());
    lines.append(Line{shown, runs.front().RunColor});
  }
  return lines;
}

template <class T>
T* Child(QWidget& window, const char* name) {
  // The search goes down through all descendants and needs both the object name and the type to
  // match, so a control of another type counts as missing. The exception names the control and
  // ends the test there, where a null pointer would crash at the first use. QVERIFY could not
  // stand here, because it returns without a value.
  T* child = window.findChild<T*>(QString::fromUtf8(name));
  if (child == nullptr) throw std::runtime_error(std::string("no control ") + name);
  return child;
}

QString StatusText(MainWindow& window) {
  return Child<QLabel>(window, "StatusText")->text();
}

QString AccessibleName(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  // A widget without an accessible interface gives an empty name, so the caller's comparison fails
  // with a readable message.
  return iface == nullptr ? QString() : iface->text(QAccessible::Name);
}

void WriteFile(const fs::path& path, std::size_t bytes) {
  // The stream is a temporary and is closed at the end of this statement, so the full size is on
  // disk before the next line runs. The parent directory must exist already: a failed open goes
  // unreported here and shows up later as a file missing from the index.
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// The tree of the index example: a.txt (100 bytes), x/b.TXT (200), x/c.doc (50), empty y.
void MakeExampleTree(const fs::path& root) {
  // The intermediate directories are created too, so the root itself need not exist beforehand.
  // The sizes add up to 350 bytes, and a.txt with b.TXT differ in the case of their extensions to
  // show that both count as one type of 300 bytes.
  fs::create_directories(root / "x");
  fs::create_directories(root / "y");
  WriteFile(root / "a.txt", 100);
  WriteFile(root / "x" / "b.TXT", 200);
  WriteFile(root / "x" / "c.doc", 50);
}

// Removes a tree when the test ends, however it ends: QTemporaryDir cannot remove names that are
// not UTF-8, as it reads them back as text.
struct RemovedAtEnd {
  fs::path Path;
  ~RemovedAtEnd() {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program. The tests declare this object after their QTemporaryDir, so it is
    // destroyed first and the odd name is gone before the temporary directory removes itself.
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
};

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty. Callers then look for text in the result, so a
  // missing output file fails at that check.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

// Qt Test calls the private slots in the order of their declaration and feeds a slot named like
// Layout with the rows of Layout_data. Each test builds its own window, so options and view
// contents do not carry over from one to the next; shared between them are home_, the process's
// current directory and dialogs_, which points at the fake of the latest window.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // A window started in `workingDir`, its dialogs answered by `dialogs_`.
  std::unique_ptr<MainWindow> MakeWindow(const QString& workingDir) {
    // The window takes its starting root and output path from the current directory while it is
    // constructed, so the directory has to be set first. It goes back to home_ afterwards, which
    // keeps the process out of directories that a test may delete.
    QDir::setCurrent(workingDir);
    auto fake = std::make_unique<FakeDialogs>();
    // The raw pointer is taken before ownership moves to the window. It is valid as long as that
    // window lives, and the next window replaces it.
    dialogs_ = fake.get();
    auto window = std::make_unique<MainWindow>(std::move(fake));
    QDir::setCurrent(home_.path());
    return window;
  }

  // Being a member, it outlives the windows made in the slots and is removed together with the
  // test object at the end of the run.
  QTemporaryDir home_;
  FakeDialogs* dialogs_ = nullptr;

 private slots:
  // Qt Test calls a slot of this name once before the others. The application settings therefore
  // apply to every window of these tests, and an unusable home_ stops the run before a test relies
  // on it.
  void initTestCase() {
    SetUpApplication();
    QVERIFY(home_.isValid());
  }

  void StartUpState() {
    auto window = MakeWindow(home_.path());
    MainWindow& w = *window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Quorvel"));
    QCOMPARE(w.size(), QSize(853, 502));
    QCOMPARE(w.pos(), QPoint(309, 281));
    // QFontInfo reports the font that was actually matched, not the one requested, so this check
    // also fails on a machine where the family is not installed.
    QCOMPARE(QFontInfo(w.font()).family(), QStringLiteral("Noto Serif CJK SC"));
    QCOMPARE(QFontInfo(w.font()).pixelSize(), 16);

    // With home_ as current directory the root field shows its path, and the output field shows
    // that path, a slash and the default file name. OutFileName holds the bare name alone.
    QCOMPARE(Child<QLineEdit>(w, "RootEdit")->text(), home_.path());
    QCOMPARE(Child<QLineEdit>(w, "OutputEdit")->text(),
             home_.path() + QStringLiteral("/索引文件.txt"));
    QCOMPARE(Child<QLineEdit>(w, "FileMaskEdit")->text(), QStringLiteral("*"));
    QCOMPARE(QString::fromStdString(w.LastDir()), home_.path());
    QCOMPARE(QString::fromStdString(w.OutFileName()), QStringLiteral("索引文件.txt"));
    // Before a run the view holds a single heading line in the automatic colour, which is a
    // different value from kBlack, the colour that run lines have.
    const QList<Line> startLine = {Line{QStringLiteral("目录文件："), kAutomaticColor}};
    QCOMPARE(LinesOf(w.View().Document()), startLine);
    QCOMPARE(StatusText(w), QStringLiteral("工作状态·"));
    auto* progress = Child<QProgressBar>(w, "ProgressBar");
    QCOMPARE(progress->minimum(), 0);
    QCOMPARE(progress->maximum(), 100);
    QCOMPARE(progress->value(), 0);

    QCOMPARE(Child<QPushButton>(w, "StartButton")->text(), QStringLiteral("开始索引"));
    QCOMPARE(Child<QPushButton>(w, "StartButton")->palette().color(QPalette::ButtonText),
             QColor(0, 128, 0));
    QCOMPARE(Child<QPushButton>(w, "SaveButton")->text(), QStringLiteral("保存索引"));
    QCOMPARE(Child<QPushButton>(w, "AboutButton")->text(), QStringLiteral("关于"));
    QCOMPARE(Child<QPushButton>(w, "ChooseRootButton")->text(), QStringLiteral("改变"));
    QCOMPARE(Child<QPushButton>(w, "ChooseOutputButton")->text(), QStringLiteral("改变"));
    QCOMPARE(Child<QGroupBox>(w, "RootGroup")->title(), QStringLiteral("欲建立索引的总目录"));
    QCOMPARE(Child<QGroupBox>(w, "OutputGroup")->title(), QStringLiteral("输出文件名及路径"));
    QCOMPARE(Child<QGroupBox>(w, "AttributeGroup")->title(), QStringLiteral("被索引的文件属性"));
    QCOMPARE(Child<QGroupBox>(w, "KindGroup")->title(), QStringLiteral("被索引的文件类型"));
    QCOMPARE(Child<QGroupBox>(w, "OutputOptionsGroup")->title(), QStringLiteral("输出选项"));
    QCOMPARE(Child<QLineEdit>(w, "FileMaskEdit")->toolTip(),
             QStringLiteral("可以使用通配符*、？；*表示任意文件"));

    const IndexOptions options = w.CurrentOptions();
    QCOMPARE(options.OutputFormat, IndexFileFormat::Txt);
    QCOMPARE(options.Numbering, NumberingMode::Continuous);
    QCOMPARE(options.FileMask, std::string("*"));
  }

  // Every block's rectangle in the window, at the designed size and after the window has grown:
  // the view's area takes all the growth, the other blocks keep their sizes.
  void Layout_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QString>("block");
    QTest::addColumn<QRect>("rect");
    // Growing from 853 x 502 to 1280 x 800 adds 427 to the width and 298 to the height. ViewArea
    // gets both: 269 + 427 = 696 and 465 + 298 = 763. The panels beside and around it follow in
    // height, and in the options column the lowest group absorbs it: 206 + 298 = 504. The progress
    // and status bars keep their heights of 17 and 20 and move down.
    const struct {
      const char* block;
      QRect designed;
      QRect grown;  // at 1280 x 800
    } rows[] = {
        {"UpperPanel", {0, 0, 853, 465}, {0, 0, 1280, 763}},
        {"OptionsPanel", {0, 0, 584, 465}, {0, 0, 584, 763}},
        {"ViewArea", {584, 0, 269, 465}, {584, 0, 696, 763}},
        {"ToolBar", {3, 3, 578, 27}, {3, 3, 578, 27}},
        {"StartButton", {3, 3, 75, 27}, {3, 3, 75, 27}},
        {"OpenIndex", {153, 3, 75, 27}, {153, 3, 75, 27}},
        {"CompareButton", {228, 3, 75, 27}, {228, 3, 75, 27}},
        {"CatalogueButton", {303, 3, 75, 27}, {303, 3, 75, 27}},
        {"AboutButton", {378, 3, 75, 27}, {378, 3, 75, 27}},
        // The catalogue's search field takes the rest of the tool bar.
        {"CatalogueSearch", {453, 3, 128, 27}, {453, 3, 128, 27}},
        {"RootGroup", {0, 33, 584, 50}, {0, 33, 584, 50}},
        {"ChooseRootButton", {528, 53, 52, 26}, {528, 53, 52, 26}},
        {"OutputGroup", {0, 83, 584, 50}, {0, 83, 584, 50}},
        {"AttributeGroup", {0, 133, 584, 63}, {0, 133, 584, 63}},
        {"KindGroup", {0, 196, 584, 63}, {0, 196, 584, 63}},
        {"OutputOptionsGroup", {0, 259, 584, 206}, {0, 259, 584, 504}},
        {"ProgressBar", {0, 465, 853, 17}, {0, 763, 1280, 17}},
        {"StatusBar", {0, 482, 853, 20}, {0, 780, 1280, 20}},
    };
    for (const auto& row : rows) {
      // Each block gives two rows, named for instance "ToolBar designed" and "ToolBar grown".
      // Layout builds a new window for each row, so a resize in one row cannot influence another.
      QTest::addRow("%s designed", row.block)
          << QSize(853, 502) << QString::fromUtf8(row.block) << row.designed;
      QTest::addRow("%s grown", row.block)
          << QSize(1280, 800) << QString::fromUtf8(row.block) << row.grown;
    }
  }
  void Layout() {
    QFETCH(QSize, client);
    QFETCH(QString, block);
    QFETCH(QRect, rect);
    auto window = MakeWindow(home_.path());
    window->show();
    // Geometry is settled once the window is on screen; positions read before that may come from a
    // layout that has not run yet.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(853, 502));
    QCOMPARE(window->minimumSize(), QSize(853, 502));
    // The designed size is a lower bound and not a fixed size. The maximum has to be far above it,
    // or the resize below would be clipped.
    QVERIFY(window->maximumSize().width() > 4000 && window->maximumSize().height() > 4000);
    window->resize(client);
    // A resize may reach a shown window only after the window system has answered, so the size is
    // polled until it matches.
    QTRY_COMPARE(window->size(), client);
    auto* widget = Child<QWidget>(*window, block.toUtf8().constData());
    // The blocks sit in different parents, so their own positions cannot be compared directly.
    // Mapping each origin to the window puts all the expected rectangles into one coordinate
    // system.
    QCOMPARE(QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()), rect);
    // The view fills its area as long as nothing sits below it.
    QCOMPARE(window->View().Widget()->size(), Child<QWidget>(*window, "ViewArea")->size());
  }

  // The find bar opens under the view inside the view's area, even at the designed size where
  // that area is narrow: the window keeps its size, OptionsPanel its place and width, and every
  // control of the bar lies inside the area.
  void FindBarFitsTheViewArea() {
    auto window = MakeWindow(home_.path());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QWidget* bar = window->View().FindBar();
    // The shortcut is sent to the view's widget, so that widget has the focus first, as when a
    // user presses Ctrl+F while reading.
    window->View().Widget()->setFocus();
    QTest::keyClick(window->View().Widget(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(window->size(), QSize(853, 502));
    auto* optionsPanel = Child<QWidget>(*window, "OptionsPanel");
    auto* area = Child<QWidget>(*window, "ViewArea");
    // Gives a widget's rectangle in window coordinates, the same measure that Layout uses, so the
    // two rectangles below are the designed ones from there.
    const auto rect = [&](QWidget* w) {
      return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    };
    QCOMPARE(rect(optionsPanel), QRect(0, 0, 584, 465));
    QCOMPARE(rect(area), QRect(584, 0, 269, 465));
    // The search returns nested children as well. Hidden controls have no meaningful place, and
    // FindNote is exempt from the containment check. A failure prints the name of the control that
    // sticks out.
    for (QWidget* control : bar->findChildren<QWidget*>()) {
      if (!control->isVisible() || control->objectName() == QStringLiteral("FindNote")) continue;
      QVERIFY2(rect(area).contains(rect(control)), qPrintable(control->objectName()));
    }
    // The area is 465 high, so the open find bar has to leave the view more than 300 of it.
    QVERIFY(window->View().Widget()->height() > 300);
  }

  // Tab visits the controls in the order of the layout, each once, and comes back round.
  void TabOrder() {
    // Radio groups appear here by their first item alone: Tab stops at the checked button of an
    // exclusive group, and item 0 is the checked one in a new window. A control added to the
    // window has to be added here at its place in the layout.
    const char* order[] = {"StartButton",
                           "SaveButton",
                           "OpenIndex",
                           "CompareButton",
                           "CatalogueButton",
                           "AboutButton",
                           "CatalogueSearchEdit",
                           "RootEdit",
                           "ChooseRootButton",
                           "OutputEdit",
                           "ChooseOutputButton",
                           "AttrNormalBox",
                           "AttrArchiveBox",
                           "AttrReadOnlyBox",
                           "AttrHiddenBox",
                           "AttrSystemBox",
                           "AttrCompressedBox",
                           "AttrEncryptedBox",
                           "IncludeSubdirsBox",
                           "AnyAttrBox",
                           "KindDocumentBox",
                           "KindPictureBox",
                           "KindVideoBox",
                           "KindAudioBox",
                           "KindArchiveBox",
                           "FileMaskEdit",
                           "KindOtherBox",
                           "AllKindsBox",
                           "FormatGroupItem0",
                           "NumberingGroupItem0",
                           "ShowSizeBox",
                           "ShowCreatedBox",
                           "ShowModifiedBox",
                           "ShowAccessedBox",
                           "ShowAttributesBox",
                           "ShowKindStatsBox",
                           "ExcludeEdit",
                           "OneFileSystemBox",
                           "HashChoiceBox",
                           "ShowHashBox",
                           "DuplicatesButton",
                           "DirStatsOnlyBox",
                           "IndexView"};
    auto window = MakeWindow(home_.path());
    window->show();
    window->activateWindow();
    // The application has no focus widget until one of its windows is active, so being merely
    // exposed is not enough for this test.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    Child<QWidget>(*window, "StartButton")->setFocus(Qt::TabFocusReason);
    QStringList visited;
    // The loop takes one step more than there are names: 43 names give 44 visits, and the last one
    // must be StartButton again. This is why the expected list ends with its own first entry. It
    // also proves that Tab leaves the view and is not taken there as typed text.
    for (std::size_t i = 0; i <= std::size(order); ++i) {
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus != nullptr);
      // The view is recognised by its pointer and entered under a fixed name, so its own object
      // name plays no part in the comparison.
      visited.append(focus == window->View().Widget() ? QStringLiteral("IndexView")
                                                      : focus->objectName());
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    QStringList expected;
    for (const char* name : order) expected.append(QString::fromUtf8(name));
    expected.append(expected.front());
    QCOMPARE(visited, expected);
  }

  // Started in a directory whose name is not UTF-8: the fields show U+FFFD, and the run, the
  // save and the read-me lookup use the name's bytes.
  void NonUtf8WorkingDirectory() {
    QTemporaryDir tree;
    // The literal is split after the escape because "d" is a hexadecimal digit: written in one
    // piece, the escape would run on into "dir" and name a different, too large character. The
    // byte FF cannot occur in UTF-8, so the name has no exact text form.
    const std::string bad = tree.path().toStdString() +
                            "/bad\xFF"
                            "dir";
    const RemovedAtEnd removed{bad};
    MakeExampleTree(bad);
    // The file starts with a UTF-8 byte order mark, which must not appear in the text the about
    // box shows further down. It also adds a fourth file to the example tree.
    std::ofstream(bad + "/Readme.txt", std::ios::binary) << "\xEF\xBB\xBFread me";
    const QString shown = tree.path() + QStringLiteral("/bad\uFFFDdir");
    const fs::path before = fs::current_path();
    // MakeWindow cannot be used here: it takes a QString, and a QString holding U+FFFD no longer
    // names this directory. The path is set and restored with the raw bytes instead, and restored
    // before the first check, since a failing check returns from the test at once.
    fs::current_path(bad);
    auto fake = std::make_unique<FakeDialogs>();
    dialogs_ = fake.get();
    MainWindow window(std::move(fake));
    fs::current_path(before);
    QCOMPARE(Child<QLineEdit>(window, "RootEdit")->text(), shown);
    QCOMPARE(Child<QLineEdit>(window, "OutputEdit")->text(),
             shown + QStringLiteral("/索引文件.txt"));
    // The options carry the original bytes while the field shows the replacement character.
    // Building the path from the field's text would name a directory that does not exist.
    QCOMPARE(window.CurrentOptions().RootDir, bad);
    QCOMPARE(window.CurrentOptions().OutputPath, bad + "/索引文件.txt");

    // The click returns when the run is over, so the result can be checked directly, with no
    // waiting.
    QTest::mouseClick(Child<QPushButton>(window, "StartButton"), Qt::LeftButton);
    QCOMPARE(dialogs_->notices, QStringList());
    QCOMPARE(StatusText(window), QStringLiteral("索引完毕"));
    const IndexDocument& doc = window.View().Document();
    QVERIFY(QString::fromStdU16String(doc.LineText(0)).startsWith(shown));
    // The entry is the fourth line from the end. Its number is 4 because Readme.txt is counted as
    // well; the same tree without that file gives 3 in NonUtf8ChosenDirectory.
    QCOMPARE(QString::fromStdU16String(doc.LineText(doc.LineCount() - 4)),
             QStringLiteral("├─(4) c.doc"));
    QTest::mouseClick(Child<QPushButton>(window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(StatusText(window), QStringLiteral("txt索引文件保存成功"));
    QVERIFY(fs::is_regular_file(fs::path(bad + "/索引文件.txt")));
    QVERIFY(dialogs_->errors.isEmpty());
    QCOMPARE(window.LastDir(), bad);
    // QFAIL inside the lambda returns from the lambda alone, but it still marks the test as
    // failed, so a reading error in the about box is not lost.
    AboutBox about(nullptr, window.LastDir(), [](const std::exception& e) { QFAIL(e.what()); });
    QCOMPARE(about.ReadmeText->toPlainText(), QStringLiteral("read me"));

    // Typing in the root field makes it stand for the typed text; the output field follows it.
    Child<QLineEdit>(window, "RootEdit")->setText(tree.path());
    // Once the field has been changed by hand, the bytes kept from the start no longer apply. The
    // output path keeps its file name and changes its directory.
    QCOMPARE(window.CurrentOptions().RootDir, tree.path().toStdString());
    QCOMPARE(window.CurrentOptions().OutputPath, tree.path().toStdString() + "/索引文件.txt");
  }

  // A directory whose name is not UTF-8 chosen through the chooser, and a save target chosen
  // inside it: the dialogs return the names decoded with U+FFFD, the fields show that text, and
  // the run and the save use the names' bytes.
  void NonUtf8ChosenDirectory() {
    QTemporaryDir tree;
    const std::string bad = tree.path().toStdString() + "/bad\xFF";
    const RemovedAtEnd removed{bad};
    MakeExampleTree(bad);
    const QString shown = tree.path() + QStringLiteral("/bad\uFFFD");
    auto window = MakeWindow(home_.path());
    // What the dialogs answer: Qt decodes the name's bytes, one U+FFFD for the bad byte.
    dialogs_->directoryAnswer = QFile::decodeName(QByteArray::fromStdString(bad));
    // Confirms the assumption of the test: the dialog's answer has already lost the bad byte, so
    // the window has to find the real directory from text that contains U+FFFD.
    QCOMPARE(*dialogs_->directoryAnswer, shown);
    QTest::mouseClick(Child<QPushButton>(*window, "ChooseRootButton"), Qt::LeftButton);
    QCOMPARE(Child<QLineEdit>(*window, "RootEdit")->text(), shown);
    QCOMPARE(window->LastDir(), bad);
    QCOMPARE(window->CurrentOptions().RootDir, bad);

    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    QCOMPARE(dialogs_->notices, QStringList());
    QCOMPARE(StatusText(*window), QStringLiteral("索引完毕"));
    const IndexDocument& doc = window->View().Document();
    QVERIFY(QString::fromStdU16String(doc.LineText(0)).startsWith(shown));
    QCOMPARE(QString::fromStdU16String(doc.LineText(doc.LineCount() - 4)),
             QStringLiteral("├─(3) c.doc"));

    // The file name is ordinary Chinese text in valid UTF-8, so the only undecodable part of the
    // target is its directory.
    const std::string target = bad + "/列表.txt";
    dialogs_->saveAnswer = QFile::decodeName(QByteArray::fromStdString(target));
    QTest::mouseClick(Child<QPushButton>(*window, "ChooseOutputButton"), Qt::LeftButton);
    QCOMPARE(Child<QLineEdit>(*window, "OutputEdit")->text(), shown + QStringLiteral("/列表.txt"));
    QCOMPARE(window->CurrentOptions().OutputPath, target);
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("txt索引文件保存成功"));
    QVERIFY(dialogs_->errors.isEmpty());
    QVERIFY(fs::is_regular_file(fs::path(target)));
    // A save that used the shown text would have needed a second directory whose name really
    // contains U+FFFD. Its absence proves that the bytes were used.
    QVERIFY(!fs::exists(fs::path(shown.toStdString())));
  }

  // The root already ends in a slash, so joining it with the file name must not produce a second
  // one.
  void StartedInFileSystemRoot() {
    auto window = MakeWindow(QStringLiteral("/"));
    QCOMPARE(Child<QLineEdit>(*window, "RootEdit")->text(), QStringLiteral("/"));
    QCOMPARE(Child<QLineEdit>(*window, "OutputEdit")->text(), QStringLiteral("/索引文件.txt"));
  }

  // Each check box: its caption, default, hint, accessible name, and the one option it sets.
  void CheckBoxes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("field");  // index into Fields()
    // The columns are object name, caption, default state as "1" or "0", and hint. An empty hint
    // means that the box has no tool tip.
    const char* rows[][4] = {
        {"AttrNormalBox", "正常", "1", ""},
        {"AttrArchiveBox", "归档", "1", ""},
        {"AttrReadOnlyBox", "只读", "1", ""},
        {"AttrHiddenBox", "隐藏", "0", ""},
        {"AttrSystemBox", "系统", "0", ""},
        {"AttrCompressedBox", "压缩", "0", ""},
        {"AttrEncryptedBox", "加密", "0", ""},
        {"AnyAttrBox", "任意属性", "1", "只包括这7个属性之一"},
        {"IncludeSubdirsBox", "子目录", "1", ""},
        {"KindDocumentBox", "文档", "0", ""},
        {"KindPictureBox", "图片", "0", ""},
        {"KindVideoBox", "视频", "0", ""},
        {"KindAudioBox", "音频", "0", ""},
        {"KindArchiveBox", "备份压缩", "0", "压缩包文件"},
        {"KindOtherBox", "其它文件", "0", ""},
        {"AllKindsBox", "所有类型文件", "1", ""},
        {"ShowSizeBox", "显示大小", "0", ""},
        {"ShowCreatedBox", "显示创建时间", "0", ""},
        {"ShowModifiedBox", "显示修改时间", "0", ""},
        {"ShowAccessedBox", "显示最后访问时间", "0", ""},
        {"ShowAttributesBox", "显示属性", "0", ""},
        {"ShowKindStatsBox", "显示文件类型统计", "0", "对每个扩展名类型统计文件数量和总大小"},
        {"DirStatsOnlyBox", "只显示目录统计信息", "0",
         "不输出文件名，只显示目录统计。当目录中文件数较多时，可能会卡顿，无法正常输出显示，选择此"
         "项，可以正常显示。"},
    };
    // The row's position is its index into kFields in CheckBoxes, so both lists must keep the same
    // order. AttrHiddenBox, for example, is the fourth row, gets 3, and kFields[3] is AttrHidden.
    // A new box has to be inserted at the same position in both.
    int field = 0;
    for (const auto& row : rows) {
      QTest::newRow(row[0]) << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1])
                            << (row[2][0] == '1') << QString::fromUtf8(row[3]) << field++;
    }
  }
  void CheckBoxes() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(bool, checked);
    QFETCH(QString, hint);
    QFETCH(int, field);
    // The fields in the order of the rows above.
    static constexpr bool IndexOptions::*kFields[] = {
        &IndexOptions::AttrNormal,    &IndexOptions::AttrArchive,  &IndexOptions::AttrReadOnly,
        &IndexOptions::AttrHidden,    &IndexOptions::AttrSystem,   &IndexOptions::AttrCompressed,
        &IndexOptions::AttrEncrypted, &IndexOptions::AnyAttr,      &IndexOptions::IncludeSubdirs,
        &IndexOptions::KindDocument,  &IndexOptions::KindPicture,  &IndexOptions::KindVideo,
        &IndexOptions::KindAudio,     &IndexOptions::KindArchive,  &IndexOptions::KindOther,
        &IndexOptions::AllKinds,      &IndexOptions::ShowSize,     &IndexOptions::ShowCreated,
        &IndexOptions::ShowModified,  &IndexOptions::ShowAccessed, &IndexOptions::ShowAttributes,
        &IndexOptions::ShowKindStats, &IndexOptions::DirStatsOnly};
    auto window = MakeWindow(home_.path());
    auto* box = Child<QCheckBox>(*window, name.toUtf8().constData());
    // A long caption may be shown on two lines.
    QCOMPARE(box->text().remove(QLatin1Char('\n')), caption);
    QCOMPARE(AccessibleName(box), caption);
    QCOMPARE(box->isChecked(), checked);
    QCOMPARE(box->toolTip(), hint);

    // The options are taken as a snapshot before the click, so the loop below can tell the one
    // intended change from side effects on the other boxes.
    const IndexOptions before = window->CurrentOptions();
    QCOMPARE(before.*kFields[field], checked);
    QTest::mouseClick(box, Qt::LeftButton);
    const IndexOptions after = window->CurrentOptions();
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      // The field of the clicked box must have flipped and the others must equal the snapshot.
      // This catches a box wired to two options, or two boxes that switch each other.
      const bool expected = static_cast<int>(i) == field ? !checked : before.*kFields[i];
      QCOMPARE(after.*kFields[i], expected);
    }
  }

  void RadioGroups() {
    auto window = MakeWindow(home_.path());
    const QStringList formats = {QStringLiteral("保存为Txt文件"), QStringLiteral("保存为Html文件"),
                                 QStringLiteral("保存为RTF文件")};
    const QStringList numbering = {QStringLiteral("所有连续编号"), QStringLiteral("不加编号"),
                                   QStringLiteral("各目录分别编号")};
    QCOMPARE(Child<QGroupBox>(*window, "FormatGroup")->title(), QStringLiteral("输出文件类型"));
    QCOMPARE(Child<QGroupBox>(*window, "NumberingGroup")->title(), QStringLiteral("索引项加序号"));
    for (int i = 0; i < 3; ++i) {
      auto* format = Child<QRadioButton>(
          *window, QStringLiteral("FormatGroupItem%1").arg(i).toUtf8().constData());
      auto* number = Child<QRadioButton>(
          *window, QStringLiteral("NumberingGroupItem%1").arg(i).toUtf8().constData());
      QCOMPARE(AccessibleName(format), formats[i]);
      QCOMPARE(AccessibleName(number), numbering[i]);
      QCOMPARE(format->text().remove(QLatin1Char('\n')), formats[i]);
      // On the first pass this checks the default. On later passes it shows that the item is still
      // off before its own click, the previous pass having selected its neighbour.
      QCOMPARE(number->isChecked(), i == 0);
      // The click lands 8 pixels from the left edge, on the round indicator. A radio button
      // ignores clicks on the blank space beside its caption, which is where the centre of a wide
      // one can lie.
      QTest::mouseClick(format, Qt::LeftButton, {}, QPoint(8, format->height() / 2));
      QTest::mouseClick(number, Qt::LeftButton, {}, QPoint(8, number->height() / 2));
      // The option is compared as a number, so the enumerators have to be in the order of the
      // buttons. Reordering either without the other breaks this check.
      QCOMPARE(static_cast<int>(window->CurrentOptions().OutputFormat), i);
      QCOMPARE(static_cast<int>(window->CurrentOptions().Numbering), i);
    }
  }

  // The output field follows every change of the root field, typed or set.
  void TypingTheRoot() {
    auto window = MakeWindow(home_.path());
    auto* rootEdit = Child<QLineEdit>(*window, "RootEdit");
    auto* outputEdit = Child<QLineEdit>(*window, "OutputEdit");
    // Sets an output path by hand in another directory. When the root changes, the directory is
    // replaced and the name list.txt survives.
    outputEdit->setText(QStringLiteral("/other/list.txt"));
    // An empty root still gives a slash before the name, so the output becomes "/list.txt" and not
    // a bare relative name.
    rootEdit->clear();
    QCOMPARE(outputEdit->text(), QStringLiteral("/list.txt"));
    // Keys arrive one at a time, so the output is rebuilt for "/", "/d", "/da" and so on, each
    // time from the name in the output field. The name has to survive all of these steps.
    QTest::keyClicks(rootEdit, QStringLiteral("/data"));
    QCOMPARE(outputEdit->text(), QStringLiteral("/data/list.txt"));
    QCOMPARE(QString::fromStdString(window->OutFileName()), QStringLiteral("list.txt"));
    // The root is now "/data/", and its trailing slash is not doubled in the output path.
    QTest::keyClicks(rootEdit, QStringLiteral("/"));
    QCOMPARE(outputEdit->text(), QStringLiteral("/data/list.txt"));
    // Typing leaves LastDir alone.
    QCOMPARE(QString::fromStdString(window->LastDir()), home_.path());
    // An output path that ends in a slash has an empty file name. That empty name is carried over
    // to the new root, and the result is "/e/".
    outputEdit->setText(QStringLiteral("/out/"));
    rootEdit->setText(QStringLiteral("/e"));
    QCOMPARE(outputEdit->text(), QStringLiteral("/e/"));
  }

  void DirectoryChooser() {
    auto window = MakeWindow(home_.path());
    auto* rootEdit = Child<QLineEdit>(*window, "RootEdit");
    auto* outputEdit = Child<QLineEdit>(*window, "OutputEdit");
    auto* chooseRootButton = Child<QPushButton>(*window, "ChooseRootButton");

    // Cancel: LastDir goes back into the root field, discarding what was typed.
    rootEdit->setText(QStringLiteral("/typed"));
    dialogs_->directoryAnswer.reset();
    QTest::mouseClick(chooseRootButton, Qt::LeftButton);
    // The chooser opened at LastDir and not at the text typed into the field.
    QCOMPARE(dialogs_->directoryStarts, QStringList{home_.path()});
    QCOMPARE(rootEdit->text(), home_.path());
    QCOMPARE(outputEdit->text(), home_.path() + QStringLiteral("/索引文件.txt"));
    QCOMPARE(QString::fromStdString(window->LastDir()), home_.path());

    // Confirm: LastDir and the root field become the chosen directory; the next chooser opens
    // there.
    dialogs_->directoryAnswer = QStringLiteral("/srv/data");
    QTest::mouseClick(chooseRootButton, Qt::LeftButton);
    QCOMPARE(rootEdit->text(), QStringLiteral("/srv/data"));
    QCOMPARE(outputEdit->text(), QStringLiteral("/srv/data/索引文件.txt"));
    QCOMPARE(QString::fromStdString(window->LastDir()), QStringLiteral("/srv/data"));
    // This cancel comes after a confirmed choice, so the value restored to the root field is the
    // new LastDir, not the directory the window started in.
    dialogs_->directoryAnswer.reset();
    QTest::mouseClick(chooseRootButton, Qt::LeftButton);
    QCOMPARE(dialogs_->directoryStarts.last(), QStringLiteral("/srv/data"));
    QCOMPARE(rootEdit->text(), QStringLiteral("/srv/data"));
  }

  void SaveDialog() {
    auto window = MakeWindow(home_.path());
    auto* rootEdit = Child<QLineEdit>(*window, "RootEdit");
    auto* outputEdit = Child<QLineEdit>(*window, "OutputEdit");
    auto* chooseOutputButton = Child<QPushButton>(*window, "ChooseOutputButton");
    rootEdit->setText(QStringLiteral("/root"));
    // At this point the field holds "/root/索引文件.txt", as the output has already followed the root.
    // A cancelled chooser must leave exactly that.
    const QString before = outputEdit->text();

    dialogs_->saveAnswer.reset();
    QTest::mouseClick(chooseOutputButton, Qt::LeftButton);
    QCOMPARE(outputEdit->text(), before);
    QCOMPARE(dialogs_->saveRequests.size(), std::size_t{1});
    // This refers into a vector that grows with the next click on the button, so it must not be
    // used after that click.
    const SaveDialogRequest& first = dialogs_->saveRequests[0];
    QCOMPARE(first.Title, QStringLiteral("哈哈哈哈"));
    // The name is offered without directory and without extension; the request passes those
    // separately, as Directory and DefaultSuffix.
    QCOMPARE(first.FileName, QStringLiteral("索引文件"));
    QCOMPARE(first.Directory, QStringLiteral("/root"));
    QCOMPARE(first.DefaultSuffix, QStringLiteral("txt"));
    // The order matters beyond its looks: the keys of FilterSuffixes are positions in this list,
    // so moving a filter means moving its suffix entry too.
    QCOMPARE(first.Filters,
             (QStringList{
                 QStringLiteral("文本文件 (*.txt)"), QStringLiteral("UTF-8 文本 (*.txt)"),
                 QStringLiteral("网页文件 (*.html *.htm)"), QStringLiteral("word文件 (*.doc)"),
                 QStringLiteral("JSON Lines 索引 (*.jsonl)"), QStringLiteral("CSV 表格 (*.csv)"),
                 QStringLiteral("网页浏览 (*.html)"), QStringLiteral("所有文件 (*)")}));
    // A name typed without extension under those three filters gets theirs.
    QCOMPARE(first.FilterSuffixes.value(4), QStringLiteral("jsonl"));
    QCOMPARE(first.FilterSuffixes.value(5), QStringLiteral("csv"));
    QCOMPARE(first.FilterSuffixes.value(6), QStringLiteral("html"));
    // The two text filters have no suffix of their own, as value gives an empty string for a
    // missing entry. What remains for them in the request is the DefaultSuffix, txt.
    QCOMPARE(first.FilterSuffixes.value(0), QString());
    QCOMPARE(first.FilterSuffixes.value(1), QString());
    // It opens under the first filter until one is confirmed.
    QCOMPARE(first.SelectedFilter, QString());

    dialogs_->saveAnswer = QStringLiteral("/out/x.txt");
    QTest::mouseClick(chooseOutputButton, Qt::LeftButton);
    QCOMPARE(outputEdit->text(), QStringLiteral("/out/x.txt"));
    // The chosen name is the dialog's name next time; the bare name is taken up only when the
    // root changes.
    QTest::mouseClick(chooseOutputButton, Qt::LeftButton);
    QCOMPARE(dialogs_->saveRequests.back().FileName, QStringLiteral("/out/x.txt"));
    // Choosing a path has changed the field but not yet OutFileName. The change of root below
    // takes the name x.txt out of the field and stores it.
    QCOMPARE(QString::fromStdString(window->OutFileName()), QStringLiteral("索引文件.txt"));
    rootEdit->setText(QStringLiteral("/data"));
    QCOMPARE(outputEdit->text(), QStringLiteral("/data/x.txt"));
    QCOMPARE(QString::fromStdString(window->OutFileName()), QStringLiteral("x.txt"));
  }

  // The tree is indexed from a subdirectory of the temporary directory, so the window's own files
  // and the tree stay apart. Kind statistics are switched on because they add the blue lines at
  // the end.
  void RunFillsTheView() {
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/docs");
    MakeExampleTree(root.toStdString());
    auto window = MakeWindow(home_.path());
    Child<QLineEdit>(*window, "RootEdit")->setText(root);
    QTest::mouseClick(Child<QCheckBox>(*window, "ShowKindStatsBox"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);

    // Files are numbered 1 to 3 across all directories, which is the continuous default, while
    // directories count separately from 0 for the root. The total is 100 + 200 + 50 = 350 bytes.
    // There are two types because .txt and .TXT fall together, 100 + 200 = 300 bytes, and the type
    // is shown under the lower-case spelling.
    const QList<Line> expected = {
        {root + QStringLiteral(
                    "；目录下子目录数:2个；总文件数:3个；文件类型共计:2个；总大小:350B字节"),
         kRed},
        {QStringLiteral("(0)；目录中文件数:1个"), kRed},
        {QStringLiteral("├─(1) a.txt"), kBlack},
        {QStringLiteral("(1)/x；目录中文件数:2个"), kRed},
        {QStringLiteral("├─(2) b.TXT"), kBlack},
        {QStringLiteral("├─(3) c.doc"), kBlack},
        {QStringLiteral("(2)/y；目录中文件数:0个"), kRed},
        {QString(), kBlack},
        {QStringLiteral("文件类型统计"), kBlue},
        {QStringLiteral("(1).txt；数量:2个；总大小:300B字节"), kBlue},
        {QStringLiteral("(2).doc；数量:1个；总大小:50B字节"), kBlue},
    };
    QCOMPARE(LinesOf(window->View().Document()), expected);
    QCOMPARE(StatusText(*window), QStringLiteral("索引完毕"));
    // The maximum is the largest number of directories queued at one time, here the root, x and y.
    // The value is back at 0 because the queue is empty at the end.
    QCOMPARE(Child<QProgressBar>(*window, "ProgressBar")->maximum(), 3);
    QCOMPARE(Child<QProgressBar>(*window, "ProgressBar")->value(), 0);
    QVERIFY(dialogs_->notices.isEmpty());
    QVERIFY(dialogs_->errors.isEmpty());

    // A second run starts afresh.
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    // The same lines, neither appended to the first result nor numbered on from it, show that the
    // run clears both the view and its counters.
    QCOMPARE(LinesOf(window->View().Document()), expected);
  }

  // A run reports its progress and status per directory; the bars show the reports when the
  // window repaints, and the last ones when the run ends. With no repaint during the run the
  // progress bar changes only at the end (it would have repainted and told screen readers once
  // per directory); repainting at every step, it follows every report.
  void ProgressShownWhenTheWindowRepaints_data() {
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("followsEachReport");
    QTest::newRow("repaint at every step") << 0 << true;
    // The interval is one hour, so no repaint falls due while this small tree is being walked.
    QTest::newRow("no repaint during the run") << 3'600'000 << false;
  }
  void ProgressShownWhenTheWindowRepaints() {
    QFETCH(int, intervalMs);
    QFETCH(bool, followsEachReport);
    QTemporaryDir tree;
    const fs::path root = fs::path(tree.path().toStdString()) / "docs";
    // This makes 13 directories: the root, six below it and one inner directory in each of those.
    // The inner ones do not raise the queue's maximum of 7 expected further down.
    for (int i = 0; i < 6; ++i) {
      fs::create_directories(root / ("d" + std::to_string(i)) / "inner");
      WriteFile(root / ("d" + std::to_string(i)) / "f.txt", 10);
    }
    auto window = MakeWindow(home_.path());
    window->SetRepaintInterval(std::chrono::milliseconds(intervalMs));
    Child<QLineEdit>(*window, "RootEdit")->setText(QString::fromStdString(root.string()));
    auto* progress = Child<QProgressBar>(*window, "ProgressBar");
    auto* status = Child<QLabel>(*window, "StatusText");
    QList<int> values;
    // The signal is sent when the value really changes, so repeated reports of the same number
    // leave no entry and a bar that stays at 0 leaves the list empty.
    connect(progress, &QProgressBar::valueChanged, window.get(),
            [&values](int value) { values.append(value); });
    // The status text as the window shows it whenever it takes events during the run.
    QStringList texts;
    QTimer timer;
    // A timer with interval 0 fires whenever events are processed. It therefore samples the label
    // at the moments when the window could be repainted, and an empty list means that the run
    // processed no events at all. Equal texts in a row are entered once.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, window.get(), [&] {
      if (texts.isEmpty() || texts.last() != status->text()) texts.append(status->text());
    });
    timer.start();
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    timer.stop();

    QCOMPARE(status->text(), QStringLiteral("索引完毕"));
    QCOMPARE(progress->maximum(), 7);  // the most directories queued at once: the root and d0 to d5
    QCOMPARE(progress->value(), 0);
    if (followsEachReport) {
      // The final text is in the list although the timer is stopped right after the click, so the
      // run processes events once more after it has set that text.
      QCOMPARE(texts, (QStringList{QStringLiteral("正在索引"), QStringLiteral("索引完毕")}));
      // The count of queued directories rises and falls, down to none.
      QVERIFY(!values.isEmpty());
      QVERIFY(*std::max_element(values.begin(), values.end()) > 1);
      QCOMPARE(values.last(), 0);
    } else {
      QCOMPARE(texts, QStringList{});
      QCOMPARE(values, QList<int>{});  // it was 0 before the run and is 0 after it
    }
  }

  void RefusedRoot() {
    auto window = MakeWindow(home_.path());
    Child<QLineEdit>(*window, "RootEdit")->setText(home_.path() + QStringLiteral("/missing"));
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    // A refused path is told through the notice box. The error box stays unused, as it is for
    // exceptions.
    QCOMPARE(dialogs_->notices, QStringList{QStringLiteral("路径非法")});
    QVERIFY(dialogs_->errors.isEmpty());
    // The heading line of a new window is gone, so the view was cleared before the path was
    // refused. The status text was not touched, which shows that the run itself did not start.
    QCOMPARE(window->View().Document().LineCount(), std::size_t{0});
    QCOMPARE(StatusText(*window), QStringLiteral("工作状态·"));

    // Saving the empty view writes nothing.
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("无内容，未保存"));
    QVERIFY(!QFile::exists(home_.path() + QStringLiteral("/missing/索引文件.txt")));
  }

  // Errors reach the error box with the full-stop rule; the window stays usable with the view and
  // the fields as they were.
  void ErrorsReachTheErrorBox() {
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/docs");
    MakeExampleTree(root.toStdString());
    auto window = MakeWindow(home_.path());
    auto* rootEdit = Child<QLineEdit>(*window, "RootEdit");
    auto* outputEdit = Child<QLineEdit>(*window, "OutputEdit");
    rootEdit->setText(root);
    // These two clicks turn AllKinds off and KindOther on. With that choice the run gets as far as
    // the mask "[" and fails on it.
    QTest::mouseClick(Child<QCheckBox>(*window, "AllKindsBox"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>(*window, "KindOtherBox"), Qt::LeftButton);
    Child<QLineEdit>(*window, "FileMaskEdit")->setText(QStringLiteral("["));
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    // The message ends in ")", whose code is below that of ".": no full stop.
    QCOMPARE(dialogs_->errors, QStringList{QStringLiteral("'[' is an invalid mask at (2)")});
    // The error cut the run short, so the text that a finished run would replace is still there.
    QCOMPARE(StatusText(*window), QStringLiteral("正在索引"));
    QCOMPARE(rootEdit->text(), root);
    QCOMPARE(Child<QLineEdit>(*window, "FileMaskEdit")->text(), QStringLiteral("["));
    // The run ended at the root's first file: nothing was added to the view.
    QCOMPARE(window->View().Document().LineCount(), std::size_t{0});

    // A save into a missing directory: the message ends in a letter and gains a full stop.
    outputEdit->setText(tree.path() + QStringLiteral("/none/out.txt"));
    // The list is emptied so that the count below covers just the failed save. The first save adds
    // nothing to it: the view is empty, so it ends with its status text before the missing
    // directory matters.
    dialogs_->errors.clear();
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("无内容，未保存"));
    Child<QLineEdit>(*window, "FileMaskEdit")->setText(QStringLiteral("*"));
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("索引完毕"));
    // Kept for comparison after the failed save, which must not change or clear what the view
    // shows.
    const QList<Line> lines = LinesOf(window->View().Document());
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(dialogs_->errors.size(), 1);
    // Only the start and the end of the message are compared, because the path between them
    // differs from one run to the next.
    QVERIFY2(dialogs_->errors[0].startsWith(QStringLiteral("Cannot create file \"")),
             qPrintable(dialogs_->errors[0]));
    QVERIFY2(dialogs_->errors[0].endsWith(QStringLiteral("No such file or directory.")),
             qPrintable(dialogs_->errors[0]));
    // The failed save leaves the text of the last finished run in place and claims no success.
    QCOMPARE(StatusText(*window), QStringLiteral("索引完毕"));
    QCOMPARE(LinesOf(window->View().Document()), lines);
    QCOMPARE(outputEdit->text(), tree.path() + QStringLiteral("/none/out.txt"));
  }

  // The user's edit of the view is saved, in the colour it shows.
  void SaveKeepsTheUsersEdit() {
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/docs");
    MakeExampleTree(root.toStdString());
    auto window = MakeWindow(home_.path());
    Child<QLineEdit>(*window, "RootEdit")->setText(root);
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    IndexDocument& doc = window->View().Document();
    const QString header = QStringLiteral("(1)/x；目录中文件数:2个");
    QCOMPARE(QString::fromStdU16String(doc.LineText(3)), header);

    // Type into the red header of x through the view's accessible editable text.
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(window->View().Widget());
    // The insertion goes through the accessibility interface, so it takes the path of an edit made
    // by assistive software and not a direct change to the document.
    QVERIFY(view != nullptr && view->editableTextInterface() != nullptr);
    int offset = 0;
    // Converts a line number to a position in the whole text: the lengths of the three lines
    // before it, plus one line feed each. Three more characters skip "(1)", so the insertion falls
    // between the number and "/x", inside the red text.
    for (std::size_t i = 0; i < 3; ++i) offset += static_cast<int>(doc.LineText(i).size()) + 1;
    view->editableTextInterface()->insertText(offset + 3, QStringLiteral("改ED"));
    const QString edited = QStringLiteral("(1)改ED/x；目录中文件数:2个");
    QCOMPARE(QString::fromStdU16String(doc.LineText(3)), edited);

    const QString base = tree.path() + QStringLiteral("/out");
    // The field names a .doc file, but the chosen format is Txt. The save replaces the extension
    // and writes out.txt, and later out.rtf, beside it.
    Child<QLineEdit>(*window, "OutputEdit")->setText(base + QStringLiteral(".doc"));
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("txt索引文件保存成功"));
    const QByteArray txt = ReadAll(base + QStringLiteral(".txt"));
    // The text file holds UTF-16, two bytes for each unit, which is why the byte count is halved.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(txt.constData()), txt.size() / 2);
    QVERIFY2(text.contains(QStringLiteral("├─(1) a.txt\r\n") + edited + QStringLiteral("\r\n")),
             qPrintable(text));

    QTest::mouseClick(Child<QRadioButton>(*window, "FormatGroupItem2"), Qt::LeftButton, {},
                      QPoint(8, 10));
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("RTF索引文件保存成功"));
    // unrtf shows the typed ASCII letters inside the red of their line.
    QProcess unrtf;
    // The unrtf program has to be installed. If it cannot be started, waitForFinished returns
    // false and the test fails at the next line.
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--html"), base + QStringLiteral(".rtf")});
    QVERIFY(unrtf.waitForFinished());
    const QString html = QString::fromUtf8(unrtf.readAllStandardOutput());
    const qsizetype at = html.indexOf(QStringLiteral("ED/x"));
    QVERIFY2(at > 0, qPrintable(html));
    // Searching backwards from the typed letters finds the colour tag nearest before them. The 21
    // characters compared below are exactly the opening tag up to its closing quotation mark.
    const qsizetype font = html.lastIndexOf(QStringLiteral("<font color="), at);
    QVERIFY(font > 0);
    QCOMPARE(html.mid(font, 21), QStringLiteral("<font color=\"#ff0000\""));
    // Without this check the tag found might belong to an earlier piece of text that had already
    // ended.
    QVERIFY(!html.mid(font, at - font).contains(QStringLiteral("</font>")));
  }

  // "比较索引": the last run compared with an older saved index; the change report fills the view,
  // "保存索引" saves it, a bad older index leaves the view as it was.
  void CompareWithAnOlderIndex() {
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/docs");
    MakeExampleTree(root.toStdString());
    // The saved index lies beside docs and not inside it, so it does not turn up in later runs as
    // a new file.
    const std::string old = (tree.path() + QStringLiteral("/old.jsonl")).toStdString();
    {
      // Makes the older index without a window: the walk needs a document and a feedback object,
      // and both are thrown away. What counts is the record writer, which puts its records into
      // the sink of the file being saved. The block ends before the tree is changed, so the file
      // describes the original three files.
      IndexOptions options;
      options.RootDir = root.toStdString();
      MemoryDocument scratch;
      RunState state;
      struct : RunFeedback {
        void ShowMessage(std::string_view) override {}
        void SetStatusText(std::string_view) override {}
        void SetProgressMax(int) override {}
        void SetProgressPosition(int) override {}
      } quiet;
      SaveRecords(old, [&](ByteSink& sink, const FileIdentity& own) {
        const auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, {"1.0.0.0", {}, own});
        WalkIntoDocument(options, scratch, quiet, state, RegionalSettings::ChineseDefaults(),
                         writer.get());
        return true;
      });
    }
    auto window = MakeWindow(home_.path());
    dialogs_->openAnswer = QString::fromStdString(old);
    // Nothing to compare before a run.
    QTest::mouseClick(Child<QPushButton>(*window, "CompareButton"), Qt::LeftButton);
    QCOMPARE(dialogs_->notices,
             QStringList{QStringLiteral("请先开始索引或打开一个索引，再与较早保存的索引比较")});
    // The command gives its notice before it opens the chooser, so the user is not asked for a
    // file that could not be used.
    QVERIFY(dialogs_->openRequests.isEmpty());

    // One file of 10 bytes is added and one of 50 bytes removed, so the report has to show one
    // new, one deleted and a change of 10 - 50 = -40 bytes.
    WriteFile(root.toStdString() + "/new.txt", 10);
    fs::remove(root.toStdString() + "/x/c.doc");
    Child<QLineEdit>(*window, "RootEdit")->setText(root);
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    QTest::mouseClick(Child<QPushButton>(*window, "CompareButton"), Qt::LeftButton);
    QCOMPARE(dialogs_->openRequests,
             QStringList{QStringLiteral("比较索引 | JSON Lines 索引 (*.jsonl)")});
    QVERIFY2(dialogs_->errors.isEmpty(), qPrintable(dialogs_->errors.join(u'\n')));
    QCOMPARE(StatusText(*window), QStringLiteral("比较完毕"));
    const QList<Line> lines = LinesOf(window->View().Document());
    // One summary line, then for each of the two changed directories its header and one entry. The
    // directory y did not change and does not appear. The unchanged a.txt and b.TXT are not listed
    // either.
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].text.contains(QStringLiteral("；新增:1个；删除:1个；大小变化:-40B字节")),
             qPrintable(lines[0].text));
    const QList<Line> changes = {
        {QStringLiteral("(1)/；新增:1个；【大小变化:+10B字节】"), kRed},
        {QStringLiteral("├─新增 new.txt；大小:10B字节"), kBlack},
        {QStringLiteral("(2)/x；删除:1个；【大小变化:-50B字节】"), kRed},
        {QStringLiteral("├─删除 c.doc；大小:50B字节"), kBlack},
    };
    // The summary is left out of this exact comparison; its counts have been checked by the search
    // above.
    QCOMPARE(lines.mid(1), changes);

    // The report is what "保存索引" saves.
    const QString base = tree.path() + QStringLiteral("/report");
    Child<QLineEdit>(*window, "OutputEdit")->setText(base + QStringLiteral(".txt"));
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    const QByteArray txt = ReadAll(base + QStringLiteral(".txt"));
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(txt.constData()), txt.size() / 2);
    QVERIFY2(text.contains(QStringLiteral("├─删除 c.doc；大小:50B字节\r\n")), qPrintable(text));

    // A file that is no index: the error box with the reader's text, the report stays.
    WriteFile(tree.path().toStdString() + "/bad.jsonl", 20);
    dialogs_->openAnswer = tree.path() + QStringLiteral("/bad.jsonl");
    QTest::mouseClick(Child<QPushButton>(*window, "CompareButton"), Qt::LeftButton);
    QCOMPARE(dialogs_->errors.size(), 1);
    QVERIFY2(dialogs_->errors[0].startsWith(QStringLiteral("索引文件无效")),
             qPrintable(dialogs_->errors[0]));
    // The report is still in the view, so the comparison did not clear it before the older file
    // had been read successfully.
    QCOMPARE(LinesOf(window->View().Document()).mid(1), changes);

    // An opened index is the index in the window too: compared with itself, nothing changed.
    dialogs_->openAnswer = QString::fromStdString(old);
    QTest::mouseClick(Child<QPushButton>(*window, "OpenIndex"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("索引已打开"));
    // The same answer serves both choosers, so the index just opened is compared with its own
    // file. Had the last run still been the current index, new.txt would be reported here.
    QTest::mouseClick(Child<QPushButton>(*window, "CompareButton"), Qt::LeftButton);
    QCOMPARE(StatusText(*window), QStringLiteral("比较完毕"));
    const QList<Line> same = LinesOf(window->View().Document());
    QCOMPARE(same.size(), 2);
    QVERIFY2(same[0].text.contains(QStringLiteral("；没有变化；")), qPrintable(same[0].text));
    QCOMPARE(same[1], (Line{QStringLiteral("没有变化"), kBlack}));
  }

  void Accessibility() {
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/docs");
    MakeExampleTree(root.toStdString());
    auto window = MakeWindow(home_.path());
    // Buttons and the status label are named by their own text. Edit fields have no text of that
    // kind and take the caption of the group around them, so without this a screen reader would
    // announce them without a name.
    for (const auto& [name, caption] : std::initializer_list<std::pair<const char*, const char*>>{
             {"StartButton", "开始索引"},
             {"SaveButton", "保存索引"},
             {"OpenIndex", "打开索引"},
             {"CompareButton", "比较索引"},
             {"CatalogueButton", "索引库"},
             {"AboutButton", "关于"},
             {"ChooseRootButton", "改变"},
             {"ChooseOutputButton", "改变"},
             {"RootEdit", "欲建立索引的总目录"},
             {"OutputEdit", "输出文件名及路径"},
             {"FileMaskEdit", "被索引的文件类型"},
             {"StatusText", "工作状态·"}}) {
      QCOMPARE(AccessibleName(Child<QWidget>(*window, name)), QString::fromUtf8(caption));
    }
    Child<QLineEdit>(*window, "RootEdit")->setText(root);
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    // The label's accessible name follows its text, so the result of a run can be read out and the
    // starting text is not repeated.
    QCOMPARE(AccessibleName(Child<QWidget>(*window, "StatusText")), QStringLiteral("索引完毕"));

    // The view's text is its lines joined by line feeds; each line's colour is its characters'
    // foreground colour attribute.
    const IndexDocument& doc = window->View().Document();
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(window->View().Widget());
    QVERIFY(view != nullptr && view->textInterface() != nullptr);
    QAccessibleTextInterface* text = view->textInterface();
    QStringList lines;
    for (std::size_t i = 0; i < doc.LineCount(); ++i) {
      lines.append(QString::fromStdU16String(doc.LineText(i)));
    }
    QCOMPARE(text->text(0, text->characterCount()), lines.join(QLatin1Char('\n')));
    // The start of the string or a semicolon is required before "color", because the attribute
    // string may also hold "background-color", which would otherwise match.
    const QRegularExpression colour(QStringLiteral("(?:^|;)color:rgb\\((\\d+),(\\d+),(\\d+)\\)"));
    int offset = 0;
    for (const Line& line : LinesOf(doc)) {
      // An empty line has no character whose attributes could be asked for. It still moves the
      // offset on by one, for its line feed.
      if (!line.text.isEmpty()) {
        int start = 0;
        int end = 0;
        const QRegularExpressionMatch match =
            colour.match(text->attributes(offset + 1, &start, &end));
        QVERIFY2(match.hasMatch(), qPrintable(line.text));
        QCOMPARE(
            QColor(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt()),
            QColor(line.color.Red, line.color.Green, line.color.Blue));
      }
      offset += static_cast<int>(line.text.size()) + 1;
    }
  }

  // What a screen reader finds: the window is a frame named "Quorvel", the view is named, and no
  // object it can reach is unnamed (containers aside) or has no size.
  void AccessibleTree() {
    auto window = MakeWindow(home_.path());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
    QVERIFY(frame != nullptr);
    QCOMPARE(frame->role(), QAccessible::Window);
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("Quorvel"));
    QCOMPARE(AccessibleName(window->View().Widget()), QStringLiteral("索引"));
    QCOMPARE(QAccessible::queryAccessibleInterface(Child<QWidget>(*window, "ToolBar"))->role(),
             QAccessible::ToolBar);

    QStringList faults;
    // The type is spelled out because the lambda calls itself for the children and has to capture
    // its own name by reference.
    std::function<void(QAccessibleInterface*, const QString&)> walk =
        [&](QAccessibleInterface* object, const QString& path) {
          // Each step of the path holds an object name and its role in hexadecimal, for instance
          // "/ToolBar[16]", so that a fault in the message can be traced to its place in the tree.
          const QString here =
              path + QLatin1Char('/') +
              (object->object() != nullptr ? object->object()->objectName() : QString()) +
              QLatin1Char('[') + QString::number(object->role(), 16) + QLatin1Char(']');
          // Returning here skips the children too, so a closed find bar, for example, is left out
          // with all that it contains.
          if (object->state().invisible) return;
          // The walk goes on after a fault. One object can be listed for both its size and its
          // name, and the message at the end shows all faults together.
          if (object->rect().isEmpty()) faults.append(here + QStringLiteral(" has no size"));
          // Containers without meaning of their own need no name.
          const bool container = object->role() == QAccessible::Client ||
                                 object->role() == QAccessible::Grouping ||
                                 object->role() == QAccessible::ScrollBar;
          if (!container && object->text(QAccessible::Name).isEmpty()) {
            faults.append(here + QStringLiteral(" has no name"));
          }
          for (int i = 0; i < object->childCount(); ++i) walk(object->child(i), here);
        };
    walk(frame, QString());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
  }

  // While a run goes on the window keeps processing events but takes no input; closing it ends
  // the run and then closes the window.
  void DuringARun() {
    QTemporaryDir tree;
    const QString root = tree.path() + QStringLiteral("/docs");
    MakeExampleTree(root.toStdString());
    auto window = MakeWindow(home_.path());
    // With interval 0 the run processes events at every step. The single-shot timers below depend
    // on this: they are set before the click and fire while the run is going on.
    window->SetRepaintInterval(std::chrono::milliseconds(0));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Child<QLineEdit>(*window, "RootEdit")->setText(root);
    // Clicks and keys during the run are dropped.
    auto* showSize = Child<QCheckBox>(*window, "ShowSizeBox");
    auto* fileMaskEdit = Child<QLineEdit>(*window, "FileMaskEdit");
    // Guards against an empty success: if the timer had not fired during the run, the checks on
    // the untouched controls would hold without having tested anything.
    bool clicked = false;
    QTimer::singleShot(0, window.get(), [&] {
      QTest::mouseClick(showSize, Qt::LeftButton);
      QTest::keyClicks(fileMaskEdit, QStringLiteral("x"));
      // As an accessible action does: no command starts during the run.
      Child<QPushButton>(*window, "ChooseRootButton")->click();
      clicked = true;
    });
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    QVERIFY(clicked);
    QCOMPARE(StatusText(*window), QStringLiteral("索引完毕"));
    QVERIFY(!showSize->isChecked());
    QCOMPARE(fileMaskEdit->text(), QStringLiteral("*"));
    // The button's click function was called directly, past the filtering of mouse and key events.
    // That no chooser opened shows that the command itself refuses to start during a run.
    QVERIFY(dialogs_->directoryStarts.isEmpty());
    // Afterwards the window takes input again.
    QTest::mouseClick(showSize, Qt::LeftButton);
    QVERIFY(showSize->isChecked());

    // Closing during a save: the file is completed, then the window closes.
    const QString output = tree.path() + QStringLiteral("/saved.txt");
    Child<QLineEdit>(*window, "OutputEdit")->setText(output);
    // The close arrives while the save is writing. The window must be hidden when the click
    // returns, with the success text set and the file complete.
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    QTest::mouseClick(Child<QPushButton>(*window, "SaveButton"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(StatusText(*window), QStringLiteral("txt索引文件保存成功"));
    // The file ends with a carriage return and a line feed in UTF-16 with the low byte first. The
    // length 4 is given because the zero bytes would otherwise end the literal early.
    QVERIFY(ReadAll(output).endsWith(QByteArray("\r\0\n\0", 4)));
    // The entry list takes files and not the docs directory, so a temporary file left behind by
    // the save would show up here.
    QCOMPARE(QDir(tree.path()).entryList(QDir::Files), QStringList{QStringLiteral("saved.txt")});

    // Closing during the run.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    QTest::mouseClick(Child<QPushButton>(*window, "StartButton"), Qt::LeftButton);
    QVERIFY(!window->isVisible());
    // The run was broken off, so the text of a finished run was not set. Ending it this way is no
    // error, which the empty error list confirms.
    QCOMPARE(StatusText(*window), QStringLiteral("正在索引"));
    QVERIFY(window->View().Document().LineCount() < 11);
    QVERIFY(dialogs_->errors.isEmpty());
  }
};

// Creates the application object, then the test object, and runs its slots, so initTestCase
// already finds an application to set up. The include after it is needed because a class with
// Q_OBJECT is defined in a source file, and its generated code has to be compiled where that class
// is visible.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
