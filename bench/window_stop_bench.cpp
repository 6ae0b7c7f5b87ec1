// Times a stop in the window: window_stop_bench ROOT AFTER_MS [RUNS]. Each run clicks
// "开始索引" on ROOT; AFTER_MS later another thread posts Esc to the window, as the window system
// queues a key the user presses; prints the time from that key to the run's end (the window's
// CommandEnded), and the summary line. Meant for QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoDialogs final : public quorvel::WindowDialogs {
 public:
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override { return {}; }
  std::optional<quorvel::SaveDialogAnswer> ChooseSaveFile(
      QWidget*, const quorvel::SaveDialogRequest&) override {
    return {};
  }
  std::optional<QString> ChooseOpenFile(QWidget*, const quorvel::OpenDialogRequest&) override {
    return {};
  }
  void ShowNotice(QWidget*, const QString&) override {}
  void ShowError(QWidget*, const QString&) override {}
  quorvel::CloseAnswer AskBeforeClosing(QWidget*, const QString&) override {
    return quorvel::CloseAnswer::kDiscard;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_stop_bench ROOT AFTER_MS [RUNS]\n");
    return 2;
  }
  quorvel::SetUpApplication();
  const std::chrono::milliseconds after(std::atoll(argv[2]));
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  quorvel::MainWindow window(std::make_unique<NoDialogs>());
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  auto* rootEdit = window.findChild<QLineEdit*>(QStringLiteral("RootEdit"));
  rootEdit->setText(QString::fromLocal8Bit(argv[1]));
  auto* button = window.findChild<QPushButton*>(QStringLiteral("StartButton"));
  auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));
  for (int run = 0; run < runs; ++run) {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
    bool posted = false;
    Clock::time_point asked;
    std::thread key([&] {
      std::unique_lock lock(mutex);
      if (done.wait_for(lock, after, [&] { return ended; })) return;
      asked = Clock::now();
      posted = true;
      QCoreApplication::postEvent(rootEdit,
                                  new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    });
    const Clock::time_point started = Clock::now();
    Clock::time_point end;
    {
      QEventLoop loop;
      QObject::connect(&window, &quorvel::MainWindow::CommandEnded, &loop, [&] {
        end = Clock::now();
        loop.quit();
      });
      QTest::mouseClick(button, Qt::LeftButton);
      if (window.Working()) loop.exec();
    }
    {
      const std::lock_guard lock(mutex);
      ended = true;
    }
    done.notify_one();
    key.join();
    QCoreApplication::processEvents();  // an Esc that came after the run goes to the idle window
    const std::chrono::duration<double, std::milli> ran = end - started;
    const std::chrono::duration<double, std::milli> took = end - asked;
    const QString summary = QString::fromStdU16String(window.View().Document().LineText(0));
    std::printf("run %.1f ms, %s, Esc to end %.1f ms: %s\n", ran.count(),
                status->text().toUtf8().constData(), posted ? took.count() : -1.0,
                summary.toUtf8().constData());
  }
  return 0;
}
