// Times the window's catalogue search as the user types: catalogue_window_bench TERM... [--rounds
// N] The window searches the catalogue at $XDG_DATA_HOME/quorvel/catalogue.sqlite. For each TERM,
// each round clears the search field (Esc), types the term a key at a time, and measures from the
// last key to the first hits in the view (the status "正在搜索：N 处" or "搜索完毕：N 处"), and to
// the search's end ("搜索完毕"). Prints the median, least and most of both, in milliseconds, and
// the hits. Meant for QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

namespace {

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
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
  }
  quorvel::CloseAnswer AskBeforeClosing(QWidget*, const QString&) override {
    return quorvel::CloseAnswer::kDiscard;
  }
};

// The median, least and most of `figures` (not empty), as "median (least–most)".
std::string Spread(std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.1f (%.1f–%.1f)", figures[figures.size() / 2], figures.front(),
                figures.back());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<QString> terms;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      terms.push_back(QString::fromLocal8Bit(argv[i]));
    }
  }
  if (terms.empty()) {
    std::fprintf(stderr, "usage: catalogue_window_bench TERM... [--rounds N]\n");
    return 2;
  }
  quorvel::SetUpApplication();
  quorvel::MainWindow window(std::make_unique<NoDialogs>());
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  auto* field = window.findChild<QLineEdit*>(QStringLiteral("CatalogueSearchEdit"));
  auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));
  if (field == nullptr || status == nullptr) {
    std::fprintf(stderr, "the window has no catalogue search field or status text\n");
    return 1;
  }
  const auto shows = [&](const QString& prefix) { return status->text().startsWith(prefix); };
  for (const QString& term : terms) {
    std::vector<double> first;
    std::vector<double> done;
    QString hits;
    for (int round = 0; round < rounds; ++round) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_Escape);
      status->clear();
      QTest::keyClicks(field, term.left(term.size() - 1));
      QElapsedTimer clock;
      clock.start();
      QTest::keyClicks(field, term.right(1));
      // The status shows the last key's search only: the window drops an earlier search's hits.
      while (!shows(QStringLiteral("正在搜索")) && !shows(QStringLiteral("搜索完毕"))) {
        if (clock.elapsed() > 60000) {
          std::fprintf(stderr, "no hits after a minute: %s\n", status->text().toUtf8().constData());
          return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      }
      first.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      while (!shows(QStringLiteral("搜索完毕"))) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      }
      done.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
      hits = status->text();
    }
    std::printf("%-16s first hits %s ms   search done %s ms   %s\n", term.toUtf8().constData(),
                Spread(first).c_str(), Spread(done).c_str(), hits.toUtf8().constData());
  }
  return 0;
}
