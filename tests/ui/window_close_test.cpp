// Closing the window over edits of the view that no save has written asks first; without such
// edits it closes at once. The edits are typed, as a user makes them.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "no_dialogs.h"
#include "txt_file.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"
#include "ui/window_rules.h"
#include "window_jobs.h"

using namespace quorvel;

namespace {

using testing::NoDialogs;
using testing::ReadTxt;

}  // namespace

class WindowCloseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void init() {
    QVERIFY(dir_.isValid());
    auto dialogs = std::make_unique<NoDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    Field("RootEdit")->setText(dir_.path());
    Field("OutputEdit")->setText(dir_.filePath(QStringLiteral("index.txt")));
    Show();
  }
  void cleanup() { window_.reset(); }

  // What each answer does: cancel keeps the window and the edits, discard closes, save writes the
  // edited index and closes; a save that fails shows its error and keeps the window open.
  void AnswersToTheQuestion() {
    TypeInView(QStringLiteral("x"));
    const QString edited = ViewText();

    dialogs_->closeAnswer = CloseAnswer::kCancel;
    QVERIFY(!window_->close());
    QVERIFY(window_->isVisible());
    QCOMPARE(dialogs_->closeQuestions, QStringList{QString::fromUtf8(kCloseQuestion)});
    QCOMPARE(ViewText(), edited);

    // A save that fails: the output directory is missing.
    Field("OutputEdit")->setText(dir_.filePath(QStringLiteral("missing/index.txt")));
    dialogs_->closeAnswer = CloseAnswer::kSave;
    QVERIFY(!window_->close());
    QVERIFY(testing::CommandsEnded());
    QVERIFY(window_->isVisible());
    QCOMPARE(dialogs_->errors.size(), 1);
    QCOMPARE(dialogs_->closeQuestions.size(), 2);

    // Saved: the file holds the edit, and the window closes. The save works on the worker, so
    // close() returns before it has ended, and the window closes once it has.
    Field("OutputEdit")->setText(dir_.filePath(QStringLiteral("index.txt")));
    window_->close();
    QVERIFY(testing::CommandsEnded());
    QVERIFY(!window_->isVisible());
    QCOMPARE(dialogs_->closeQuestions.size(), 3);
    QCOMPARE(ReadTxt(dir_.filePath(QStringLiteral("index.txt"))).join(QLatin1Char('\n')), edited);

    // Discarded: closes, nothing written.
    Show();
    TypeInView(QStringLiteral("y"));
    QVERIFY(QFile::remove(dir_.filePath(QStringLiteral("index.txt"))));
    dialogs_->closeAnswer = CloseAnswer::kDiscard;
    QVERIFY(window_->close());
    QCOMPARE(dialogs_->closeQuestions.size(), 4);
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList());
  }

  // Whether closing asks: only while an edit of the user is not saved. "保存索引" and a run (which
  // replaces the view's text) leave nothing to lose; an edit after them does.
  void AsksOnlyOverUnsavedEdits() {
    dialogs_->closeAnswer = CloseAnswer::kCancel;
    QVERIFY(window_->close());  // nothing edited
    Show();
    Click("StartButton");
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QVERIFY(window_->close());  // a run is no edit
    QVERIFY(dialogs_->closeQuestions.isEmpty());

    Show();
    TypeInView(QStringLiteral("a"));
    Click("SaveButton");
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    QVERIFY(window_->close());
    QVERIFY(dialogs_->closeQuestions.isEmpty());

    Show();
    TypeInView(QStringLiteral("b"));
    QVERIFY(!window_->close());
    QCOMPARE(dialogs_->closeQuestions.size(), 1);

    Click("StartButton");
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QVERIFY(window_->close());
    QCOMPARE(dialogs_->closeQuestions.size(), 1);
  }

 private:
  void Show() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
  }
  QLineEdit* Field(const char* name) {
    return window_->findChild<QLineEdit*>(QString::fromUtf8(name));
  }
  QWidget* View() { return window_->View().Widget(); }
  void Click(const char* name) {
    QTest::mouseClick(window_->findChild<QPushButton*>(QString::fromUtf8(name)), Qt::LeftButton);
  }
  QString Status() const {
    return window_->findChild<QLabel*>(QStringLiteral("StatusText"))->text();
  }
  void TypeInView(const QString& text) {
    View()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(View(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(View(), text);
    QVERIFY(ViewText().endsWith(text));
  }
  QString ViewText() {
    const IndexDocument& doc = window_->View().Document();
    QStringList lines;
    for (std::size_t i = 0; i < doc.LineCount(); ++i) {
      lines << QString::fromStdU16String(doc.LineText(i));
    }
    return lines.join(QLatin1Char('\n'));
  }

  QTemporaryDir dir_;
  std::unique_ptr<MainWindow> window_;
  NoDialogs* dialogs_ = nullptr;
};

QTEST_MAIN(WindowCloseTest)
#include "window_close_test.moc"
