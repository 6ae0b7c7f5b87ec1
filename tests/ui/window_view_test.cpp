// The window with its view: a run fills the view, the user edits it, the save writes what the
// view holds.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "no_dialogs.h"
#include "txt_file.h"
#include "ui/application.h"
#include "ui/index_editor.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"
#include "window_jobs.h"

namespace quorvel {
namespace {

using testing::NoDialogs;
using testing::ReadTxt;

// The store hands out each line as a view with a length, so the size is passed along. fromUtf16
// copies the characters, which makes the result a snapshot that later edits of the view leave
// unchanged.
QStringList ViewLines(const IndexEditor& editor) {
  QStringList lines;
  for (std::size_t i = 0; i < editor.Store().LineCount(); ++i) {
    const std::u16string_view text = editor.Store().LineView(i);
    lines << QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  }
  return lines;
}

// Sends one key press per UTF-16 unit, with no usable key code, so the widget can take the
// character only from the event's text. sendEvent returns after the widget has handled the press,
// and the next character therefore meets the updated caret.
void Type(QWidget* widget, const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
  }
}

}  // namespace

// init and cleanup give each test a window of its own, while dir_ serves all of them. The tests
// therefore write to different names: start.txt, index.txt and none.txt.
class WindowViewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void init() {
    QVERIFY(dir_.isValid());
    auto dialogs = std::make_unique<NoDialogs>();
    // Taken before the move, since the local pointer is null afterwards. The window owns the
    // dialogs from then on, so dialogs_ may be used only while window_ lives.
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // The cast gives null for a widget of another type, and the check after it stops the test
    // before anything uses editor_.
    editor_ = qobject_cast<IndexEditor*>(window_->View().Widget());
    QVERIFY(editor_ != nullptr);
    QCOMPARE(editor_->objectName(), QStringLiteral("IndexView"));
  }
  void cleanup() { window_.reset(); }

  void startsWithItsLineAndSavesIt() {
    QCOMPARE(ViewLines(*editor_), QStringList{QStringLiteral("目录文件：")});
    // The line a new window starts with has the automatic colour; the header of a finished run is
    // red, as the next test checks.
    QCOMPARE(editor_->Store().LineColor(0), kAutomaticColor);
    const QString out = dir_.filePath(QStringLiteral("start.txt"));
    Field("OutputEdit")->setText(out);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    QCOMPARE(ReadTxt(out), QStringList{QStringLiteral("目录文件：")});
  }

  void runEditAndSave() {
    // A small tree: two directories with files.
    const QString root = dir_.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    for (const char* name : {"a.txt", "b.doc", "sub/c.txt"}) {
      QFile file(root + QLatin1Char('/') + QString::fromUtf8(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString out = dir_.filePath(QStringLiteral("index.txt"));
    Field("RootEdit")->setText(root);
    Field("OutputEdit")->setText(out);
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCoreApplication::processEvents();
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    // From here on each edit is made twice, by keys in the view and by hand in this list. The list
    // starts from what the run produced, so the index text need not be spelled out.
    QStringList expected = ViewLines(*editor_);
    QVERIFY(expected.size() >= 5);
    QVERIFY(expected[2].startsWith(QStringLiteral("├─")));
    QCOMPARE(editor_->Store().LineColor(0), kRed);
    QCOMPARE(editor_->Store().LineColor(2), kBlack);

    // The user edits the view: types at the top, splits a file line, removes the last line's
    // break, and pastes two lines.
    editor_->setFocus();
    editor_->SetCaret({0, 0});
    Type(editor_, QStringLiteral("索引："));
    expected[0].prepend(QStringLiteral("索引："));
    editor_->SetCaret({2, 2});
    QTest::keyClick(editor_, Qt::Key_Return);
    expected.insert(3, expected[2].mid(2));
    expected[2] = expected[2].left(2);
    // Ctrl+End reaches the last line, Home its start, and Backspace there removes the break before
    // it. The caret is left at the joint, where the paste goes.
    QTest::keyClick(editor_, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(editor_, Qt::Key_Home);
    QTest::keyClick(editor_, Qt::Key_Backspace);
    const QString last = expected.takeLast();
    expected.last() += last;
    QGuiApplication::clipboard()->setText(QStringLiteral("甲\n乙"));
    QTest::keyClick(editor_, Qt::Key_V, Qt::ControlModifier);
    // The paste lands inside the joined line. If "P" and "L" were joined to "PL", pasting "甲\n乙"
    // at the joint gives "P甲" and "乙L".
    expected.last().chop(last.size());
    expected.last() += QStringLiteral("甲");
    expected << QStringLiteral("乙") + last;
    QCOMPARE(ViewLines(*editor_), expected);

    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    QCOMPARE(ReadTxt(out), expected);

    // The RTF form keeps the typed text in the colour it shows: red in the red header.
    window_->findChild<QRadioButton*>(QStringLiteral("FormatGroupItem2"))->setChecked(true);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("RTF索引文件保存成功"));
    const std::vector<ColorRun> header = editor_->Store().LineRuns(0);
    // One run means the typed text merged with the header instead of starting a run of its own.
    // The size is compared first because header[0] needs an element.
    QCOMPARE(header.size(), std::size_t{1});
    QCOMPARE(header[0].RunColor, kRed);
    // The output field was given index.txt; with the RTF form chosen the file is index.rtf.
    QFile rtf(dir_.filePath(QStringLiteral("index.rtf")));
    QVERIFY(rtf.open(QIODevice::ReadOnly));
    // RTF writes a character by its decimal code: 索 is U+7D22, which is 32034.
    QVERIFY(rtf.readAll().contains("\\u32034"));  // 索, typed into the view
    // Saving changes nothing in the view.
    QCOMPARE(ViewLines(*editor_), expected);

    // A new run replaces the edited text; undo cannot bring the old text into the new index.
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCoreApplication::processEvents();
    const QStringList again = ViewLines(*editor_);
    QTest::keyClick(editor_, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(ViewLines(*editor_), again);
    // Without this check the comparison above would also pass if the run had left the edited text
    // in place and undo had done nothing.
    QVERIFY(!again[0].startsWith(QStringLiteral("索引：")));
  }

  void failedRootLeavesAnEmptyViewThatSavesNothing() {
    Field("RootEdit")->setText(dir_.filePath(QStringLiteral("missing")));
    const QString out = dir_.filePath(QStringLiteral("none.txt"));
    Field("OutputEdit")->setText(out);
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_->shown, QStringList{QStringLiteral("路径非法")});
    QCOMPARE(editor_->Store().LineCount(), std::size_t{0});
    // repaint paints at once instead of queuing an update, so drawing with zero lines happens
    // here, inside the test.
    editor_->viewport()->repaint();  // an empty view paints
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("无内容，未保存"));
    QVERIFY(!QFile::exists(out));
  }

 private:
  // Finds a child by its object name. A name that no line edit has gives null, which the callers
  // use without a check, so these strings must follow the names set in the window.
  QLineEdit* Field(const char* name) {
    return window_->findChild<QLineEdit*>(QString::fromUtf8(name));
  }
  QPushButton* Button(const char* name) {
    return window_->findChild<QPushButton*>(QString::fromUtf8(name));
  }
  QString Status() { return window_->findChild<QLabel*>(QStringLiteral("StatusText"))->text(); }

  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  NoDialogs* dialogs_ = nullptr;
  IndexEditor* editor_ = nullptr;
};

}  // namespace quorvel

// The moc output is included below because a class with Q_OBJECT defined in a source file needs
// its generated code in that same file, after the class.
QTEST_MAIN(quorvel::WindowViewTest)
#include "window_view_test.moc"
