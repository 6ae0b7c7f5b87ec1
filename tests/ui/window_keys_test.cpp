// The window's keys (Enter on a focused button, Ctrl+O and Ctrl+S) and the place of the last
// output option at any size of the window.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>

#include "no_dialogs.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "window_jobs.h"

namespace quorvel {

using testing::NoDialogs;

class WindowKeysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void init() {
    QVERIFY(dir_.emplace().isValid());
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("tree"))));
    std::ofstream(dir_->filePath(QStringLiteral("tree/a.txt")).toStdString()) << "a";
    auto dialogs = std::make_unique<NoDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    Child<QLineEdit>("RootEdit")->setText(dir_->filePath(QStringLiteral("tree")));
    Child<QLineEdit>("OutputEdit")->setText(dir_->filePath(QStringLiteral("out.txt")));
  }
  void cleanup() {
    window_.reset();
    dir_.reset();
  }

  // Enter, the main key or the keypad's, presses the focused button: each command runs as its
  // click would. Enter with Ctrl presses nothing.
  void EnterPressesTheFocusedButton_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("status");    // the status afterwards, when it says what happened
    QTest::addColumn<int>("openRequests");  // the open dialogs asked for
    QTest::addColumn<int>("saveRequests");  // the save dialogs asked for
    const int none = Qt::NoModifier;
    const int keypad = Qt::KeypadModifier;
    QTest::newRow("开始索引") << "StartButton" << int(Qt::Key_Return) << none
                              << QStringLiteral("索引完毕") << 0 << 0;
    QTest::newRow("开始索引, keypad")
        << "StartButton" << int(Qt::Key_Enter) << keypad << QStringLiteral("索引完毕") << 0 << 0;
    QTest::newRow("保存索引") << "SaveButton" << int(Qt::Key_Return) << none
                              << QStringLiteral("txt索引文件保存成功") << 0 << 0;
    QTest::newRow("打开索引") << "OpenIndex" << int(Qt::Key_Return) << none << QString() << 1 << 0;
    QTest::newRow("改变 (output)")
        << "ChooseOutputButton" << int(Qt::Key_Return) << none << QString() << 0 << 1;
    QTest::newRow("Ctrl+Enter") << "StartButton" << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                << QStringLiteral("工作状态·") << 0 << 0;
  }
  void EnterPressesTheFocusedButton() {
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, status);
    QFETCH(int, openRequests);
    QFETCH(int, saveRequests);
    auto* pressed = Child<QPushButton>(button.toUtf8().constData());
    pressed->setFocus();
    QTest::keyClick(pressed, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(testing::CommandsEnded());
    if (!status.isEmpty()) QCOMPARE(Status(), status);
    QCOMPARE(dialogs_->openRequests.size(), openRequests);
    QCOMPARE(dialogs_->saveRequests.size(), saveRequests);
    QCOMPARE(dialogs_->errors, QStringList());
  }

  // Ctrl+O is "打开索引" and Ctrl+S "保存索引", wherever the focus is in the window.
  void CtrlOOpensAndCtrlSSaves() {
    auto* root = Child<QLineEdit>("RootEdit");
    root->setFocus();
    QTest::keyClick(root, Qt::Key_O, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->openRequests.size(), 1);
    QCOMPARE(dialogs_->openRequests[0].Title, QStringLiteral("打开索引"));

    Child<QPushButton>("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QWidget* view = window_->View().Widget();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    QVERIFY(QFile::exists(dir_->filePath(QStringLiteral("out.txt"))));
  }

  // "只显示目录统计信息" keeps its place in the group "输出选项" at any size of the window (it
  // used to drift to the group's bottom as the window grew).
  void TheLastOptionKeepsItsPlace_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("designed") << QSize(853, 502);
    QTest::newRow("taller") << QSize(853, 700);
    QTest::newRow("1280 x 800") << QSize(1280, 800);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
  }
  void TheLastOptionKeepsItsPlace() {
    QFETCH(QSize, size);
    auto* group = Child<QWidget>("OutputOptionsGroup");
    const auto place = [&](const char* name) {
      QWidget* box = Child<QWidget>(name);
      return QRect(box->mapTo(group, QPoint(0, 0)), box->size());
    };
    const QRect designedStats = place("DirStatsOnlyBox");
    const QRect designedKinds = place("ShowKindStatsBox");
    window_->resize(size);
    QTRY_COMPARE(window_->size(), size);
    QCOMPARE(place("DirStatsOnlyBox"), designedStats);
    QCOMPARE(place("ShowKindStatsBox"), designedKinds);
    // At the foot of the column of the statistics option, as designed.
    QCOMPARE(designedStats, QRect(418, 175, 162, 29));
    QCOMPARE(designedKinds.left(), designedStats.left());
  }

 private:
  template <typename T>
  T* Child(const char* name) const {
    auto* child = window_->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) qFatal("no %s", name);
    return child;
  }
  QString Status() const { return Child<QLabel>("StatusText")->text(); }

  std::optional<QTemporaryDir> dir_;
  NoDialogs* dialogs_ = nullptr;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::WindowKeysTest)
#include "window_keys_test.moc"
