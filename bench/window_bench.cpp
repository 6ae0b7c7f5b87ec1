// Times the window's index run and save over a tree: window_bench ROOT OUTPUT_PATH.
// Runs offscreen as a user would: the root typed into the root field, "开始索引" clicked (the run
// returns when "索引完毕" is shown), then "保存索引" clicked. Prints each time and the line count.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_bench ROOT OUTPUT_PATH\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  QApplication app(argc, argv);
  quorvel::SetUpApplication();
  quorvel::TForm1 window(quorvel::CreateStandardDialogs());
  window.show();
  QApplication::processEvents();
  window.findChild<QLineEdit*>(QStringLiteral("Edit1"))->setText(QString::fromLocal8Bit(argv[1]));
  window.findChild<QLineEdit*>(QStringLiteral("Edit2"))->setText(QString::fromLocal8Bit(argv[2]));
  const auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));

  QElapsedTimer timer;
  timer.start();
  window.findChild<QPushButton*>(QStringLiteral("BitBtn1"))->click();
  const qint64 runMs = timer.elapsed();
  std::printf("run: %.2f s, %zu lines, status %s\n", static_cast<double>(runMs) / 1000.0,
              window.View().Document().LineCount(), status->text().toUtf8().constData());
  // Let the view lay out and paint what the run left.
  timer.start();
  QApplication::processEvents();
  std::printf("first paint after the run: %.2f s\n", static_cast<double>(timer.elapsed()) / 1000.0);
  timer.start();
  window.findChild<QPushButton*>(QStringLiteral("BitBtn2"))->click();
  std::printf("save: %.2f s, status %s\n", static_cast<double>(timer.elapsed()) / 1000.0,
              status->text().toUtf8().constData());
  return 0;
}
