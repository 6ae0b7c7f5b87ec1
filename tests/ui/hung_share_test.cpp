// A share that no longer answers (a hung network mount) does not freeze the window: "停止索引"
// ends the run at once, and so does closing the window, which then closes. The share is the
// latency file system (bench/latency_fs.c) with a delay of 30 s per call.
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "index/document.h"
#include "no_dialogs.h"
#include "support/latency_mount.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "window_jobs.h"

#ifndef QUORVEL_LATENCY_FS
#define QUORVEL_LATENCY_FS ""
#endif

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

constexpr long kHungCallMicroseconds = 30'000'000;

}  // namespace

class HungShareTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SetUpApplication();
    QVERIFY(tree_.isValid());
    // root: a.txt, then the share, on which every call takes 30 s.
    const fs::path base = fs::canonical(tree_.path().toStdString());
    fs::create_directories(base / "source");
    std::ofstream(base / "source" / "on-the-share.txt") << "x";
    fs::create_directories(base / "root" / "share");
    std::ofstream(base / "root" / "a.txt") << "abc";
    root_ = QString::fromStdString((base / "root").string());
    share_ = std::make_unique<testing::LatencyMount>(QUORVEL_LATENCY_FS, (base / "source").string(),
                                                     (base / "root" / "share").string(),
                                                     kHungCallMicroseconds);
    if (!share_->Mounted()) QSKIP(share_->Error().c_str());
  }

  void cleanupTestCase() { share_.reset(); }

  // The run waits for the share; the button stops it within 100 ms.
  void StopReturnsAtOnce() {
    auto owned = std::make_unique<testing::NoDialogs>();
    testing::NoDialogs& dialogs = *owned;
    MainWindow window(std::move(owned));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));
    QVERIFY(button != nullptr && status != nullptr);
    window.findChild<QLineEdit*>(QStringLiteral("RootEdit"))->setText(root_);

    QElapsedTimer sinceStop;
    QTimer::singleShot(300, &window, [&] {
      QCOMPARE(button->text(), QStringLiteral("停止索引"));
      sinceStop.start();
      QTest::mouseClick(button, Qt::LeftButton);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(testing::CommandsEnded());  // the run has ended
    QVERIFY(sinceStop.isValid());
    const qint64 took = sinceStop.elapsed();
    QVERIFY2(took < 100 + kRepaintMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(status->text(), QStringLiteral("索引已停止"));
    QCOMPARE(button->text(), QStringLiteral("开始索引"));
    QVERIFY(dialogs.shown.isEmpty());
    const IndexDocument& doc = window.View().Document();
    QVERIFY(doc.LineCount() >= 3);
    QCOMPARE(QString::fromStdU16String(doc.LineText(1)),
             QStringLiteral("(0)；目录中文件数:1个（已停止，未列完）"));
  }

  // Closing the window while the run waits for the share ends the run and closes the window
  // within 100 ms.
  void CloseReturnsAtOnce() {
    auto owned = std::make_unique<testing::NoDialogs>();
    MainWindow window(std::move(owned));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
    QVERIFY(button != nullptr);
    window.findChild<QLineEdit*>(QStringLiteral("RootEdit"))->setText(root_);

    QElapsedTimer sinceClose;
    QTimer::singleShot(300, &window, [&] {
      sinceClose.start();
      window.close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(testing::CommandsEnded());
    QVERIFY(sinceClose.isValid());
    const qint64 took = sinceClose.elapsed();
    QVERIFY2(took < 100 + kRepaintMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QVERIFY(!window.isVisible());
  }

 private:
  // The window's repaint interval, allowed on top of the bound: the stop itself is passed on at
  // once, but the run's end reaches the window through its event loop.
  static constexpr qint64 kRepaintMs = 50;
  QTemporaryDir tree_;
  QString root_;
  std::unique_ptr<testing::LatencyMount> share_;
};

QTEST_MAIN(HungShareTest)
#include "hung_share_test.moc"
