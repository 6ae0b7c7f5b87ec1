// Stopping a run in the window: by its command button (click, Space, accessible action) or Esc.
#include <QAccessible>
#include <QAccessibleInterface>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "index/memory_document.h"
#include "index/walk_into_document.h"
#include "no_dialogs.h"
#include "platform/regional.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

using testing::NoDialogs;

QStringList LinesOf(const IndexDocument& doc) {
  QStringList lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    lines.append(QString::fromStdU16String(doc.LineText(i)));
  }
  return lines;
}

// Header lines: "(N)..." in red.
QStringList HeadersOf(const IndexDocument& doc) {
  QStringList headers;
  for (std::size_t i = 1; i < doc.LineCount(); ++i) {
    if (doc.LineRuns(i).front().RunColor == kRed) {
      headers.append(QString::fromStdU16String(doc.LineText(i)));
    }
  }
  return headers;
}

// root: big/ with 3000 files, then d00 ... d19 with 20 files each. Breadth first, big is listed
// right after the root.
constexpr int kBigFiles = 3000;
constexpr int kDirs = 21;  // below the root
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "big");
  for (int i = 0; i < kBigFiles; ++i) {
    std::ofstream(root / "big" / ("f" + std::to_string(10000 + i) + ".dat"));
  }
  for (int d = 0; d < kDirs - 1; ++d) {
    const fs::path dir = root / ("d" + std::to_string(10 + d));
    fs::create_directories(dir);
    for (int i = 0; i < 20; ++i) std::ofstream(dir / ("g" + std::to_string(i) + ".txt")) << "xy";
  }
}

enum class StopBy { kClick, kSpace, kEnter, kAccessiblePress, kEscape };

}  // namespace

Q_DECLARE_METATYPE(StopBy)

class StopRunTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SetUpApplication();
    QVERIFY(home_.isValid());
  }

  void StopARun_data() {
    QTest::addColumn<StopBy>("by");
    QTest::newRow("click") << StopBy::kClick;
    QTest::newRow("space on the button") << StopBy::kSpace;
    QTest::newRow("enter on the button") << StopBy::kEnter;
    QTest::newRow("accessible press") << StopBy::kAccessiblePress;
    QTest::newRow("escape") << StopBy::kEscape;
  }

  // The run is stopped while it lists the large directory: every step of the run processes
  // events (repaint interval zero), and a timer that fires at each of them asks for the stop a
  // fixed number of steps after the root's header appeared.
  void StopARun() {
    QFETCH(StopBy, by);
    const QString root = tree_.path() + QStringLiteral("/tree");
    if (!QDir(root).exists()) MakeTree(root.toStdString());
    QDir::setCurrent(home_.path());
    auto owned = std::make_unique<NoDialogs>();
    NoDialogs& dialogs = *owned;
    MainWindow window(std::move(owned));
    window.SetRepaintInterval(std::chrono::milliseconds(0));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
    auto* rootEdit = window.findChild<QLineEdit*>(QStringLiteral("RootEdit"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));
    auto* progress = window.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
    QVERIFY(button != nullptr && rootEdit != nullptr && status != nullptr && progress != nullptr);
    rootEdit->setText(root);
    const QString output = tree_.path() + QStringLiteral("/stopped.txt");
    QFile::remove(output);
    window.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(output);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
    QVERIFY(accessible != nullptr);
    QCOMPARE(button->text(), QStringLiteral("开始索引"));
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("开始索引"));

    QString captionDuring;
    QString nameDuring;
    int stepsAfterRoot = 0;
    bool asked = false;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, &window, [&] {
      if (asked || window.View().Document().LineCount() == 0 || ++stepsAfterRoot < 50) return;
      asked = true;
      captionDuring = button->text();
      nameDuring = accessible->text(QAccessible::Name);
      // Other commands still take no input: a click on "保存索引" is dropped.
      QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("SaveButton")),
                        Qt::LeftButton);
      // ... and so are their keys, Ctrl+S and Ctrl+O.
      QTest::keyClick(rootEdit, Qt::Key_S, Qt::ControlModifier);
      QTest::keyClick(rootEdit, Qt::Key_O, Qt::ControlModifier);
      switch (by) {
        case StopBy::kClick:
          QTest::mouseClick(button, Qt::LeftButton);
          break;
        case StopBy::kSpace:
          button->setFocus();
          QTest::keyClick(button, Qt::Key_Space);
          break;
        case StopBy::kEnter:
          button->setFocus();
          QTest::keyClick(button, Qt::Key_Return);
          break;
        case StopBy::kAccessiblePress: {
          // The action clicks a moment later: the run waits here for it, so that the stop
          // still comes in the large directory.
          bool clicked = false;
          const QMetaObject::Connection seen =
              connect(button, &QPushButton::clicked, &window, [&] { clicked = true; });
          accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
          QTRY_VERIFY(clicked);
          disconnect(seen);
          break;
        }
        case StopBy::kEscape:
          QTest::keyClick(rootEdit, Qt::Key_Escape);
          break;
      }
    });
    timer.start();
    QTest::mouseClick(button, Qt::LeftButton);
    timer.stop();
    QVERIFY(asked);
    QCOMPARE(captionDuring, QStringLiteral("停止索引"));
    QCOMPARE(nameDuring, QStringLiteral("停止索引"));
    QCOMPARE(button->text(), QStringLiteral("开始索引"));
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("开始索引"));
    QVERIFY(!QFile::exists(output));
    QCOMPARE(status->text(), QStringLiteral("索引已停止"));
    QCOMPARE(progress->value(), 0);
    QVERIFY(dialogs.errors.isEmpty());
    QVERIFY(dialogs.notices.isEmpty());
    QVERIFY(dialogs.openRequests.isEmpty());

    // What the run read: the root, and the large directory as far as it got.
    const IndexDocument& doc = window.View().Document();
    const QStringList stopped = LinesOf(doc);
    const QStringList headers = HeadersOf(doc);
    QCOMPARE(headers.size(), 2);
    QCOMPARE(headers[0], QStringLiteral("(0)；目录中文件数:0个"));
    const QRegularExpression partial(
        QStringLiteral("^\\(1\\)/big；目录中文件数:(\\d+)个（已停止，未列完）$"));
    const QRegularExpressionMatch match = partial.match(headers[1]);
    QVERIFY2(match.hasMatch(), qPrintable(headers[1]));
    const int read = match.captured(1).toInt();
    QVERIFY2(read > 0 && read < kBigFiles, qPrintable(headers[1]));
    QCOMPARE(stopped.size(), 1 + 2 + read + 2);  // summary, headers, files, blank and heading
    QCOMPARE(stopped.last(), QStringLiteral("文件类型统计"));
    // The twenty directories after big were queued while the root was listed, and wait.
    QCOMPARE(stopped.first(),
             root + QStringLiteral("；目录下子目录数:1个；总文件数:%1个；文件类型共计:1个；"
                                   "总大小:0B字节（已停止，%2 个目录及其子目录未索引）")
                        .arg(read)
                        .arg(kDirs - 1));

    // The stopped index saves as it is shown.
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QFile saved(output);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QVERIFY(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    const QString text = QString::fromUtf16(
        reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    QCOMPARE(text, stopped.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));

    // The next run starts afresh and reaches the end: the same index as a run of the core alone.
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("索引完毕"));
    QCOMPARE(button->text(), QStringLiteral("开始索引"));
    MemoryDocument complete;
    struct Silent final : RunFeedback {
      void ShowMessage(std::string_view) override {}
      void SetStatusText(std::string_view) override {}
      void SetProgressMax(int) override {}
      void SetProgressPosition(int) override {}
    } silent;
    RunState state;
    WalkIntoDocument(window.CurrentOptions(), complete, silent, state, CurrentRegionalSettings());
    QCOMPARE(LinesOf(doc), LinesOf(complete));
    QCOMPARE(HeadersOf(doc).size(), kDirs + 1);
  }

 private:
  QTemporaryDir home_;
  QTemporaryDir tree_;
};

QTEST_MAIN(StopRunTest)
#include "stop_run_test.moc"
