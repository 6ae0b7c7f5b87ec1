// Times the find bar on a view of a synthetic index of FILES files (default 1,000,000), offscreen:
// how long each keystroke in the find field holds the window, how long the window waits in the
// longest slice of search afterwards, and how long after the last keystroke the match is selected
// and the count shown; then the filter and stepping with Enter.
//
//   QT_QPA_PLATFORM=offscreen find_bar_bench [FILES]

#include <time.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/synthetic_index.h"
#include "ui/find_bar.h"
#include "ui/index_editor.h"

namespace {

// The thread's CPU time in ms: leaves out the time the thread waited for a busy processor.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The longest turn of the event loop, in wall and CPU time.
double longestCpuTurn = 0;

double Ms(const QElapsedTimer& t) {
  return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Runs the event loop until `done`, returning the longest single turn of the loop in ms.
template <typename Done>
double PumpUntil(Done done) {
  double longest = 0;
  for (int guard = 0; !done() && guard < 1'000'000; ++guard) {
    QElapsedTimer turn;
    turn.start();
    const double cpu = CpuMs();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    longest = std::max(longest, Ms(turn));
    longestCpuTurn = std::max(longestCpuTurn, CpuMs() - cpu);
  }
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;

  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* editor = new quorvel::IndexEditor(&host);
  auto* bar = new quorvel::FindBar(*editor, &host, &host);
  layout->addWidget(editor, 1);
  layout->addWidget(bar);
  host.resize(900, 500);
  editor->BeginRun();
  quorvel::MakeSyntheticIndex(editor->Document(), files);
  editor->EndRun();
  host.show();
  if (!QTest::qWaitForWindowExposed(&host)) return 1;
  std::printf("view: %zu lines\n", editor->Store().LineCount());

  editor->setFocus();
  editor->SetCaret({0, 0});
  QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
  auto* field = bar->findChild<QLineEdit*>(QStringLiteral("FindField"));

  // Type the word; each keystroke replaces the search under way.
  double longestKey = 0;
  double longestKeyCpu = 0;
  double longestTurn = 0;
  for (const QChar ch : QStringLiteral("contract2019")) {
    QElapsedTimer key;
    key.start();
    const double cpu = CpuMs();
    QTest::keyClick(field, ch.toLatin1());
    longestKey = std::max(longestKey, Ms(key));
    longestKeyCpu = std::max(longestKeyCpu, CpuMs() - cpu);
    longestTurn = std::max(longestTurn, PumpUntil([] { return true; }));
  }
  QElapsedTimer sinceLast;
  sinceLast.start();
  double found = -1;
  const double turn = PumpUntil([&] {
    if (found < 0 && editor->HasSelection() && editor->Selection().From.Line == 90'000) {
      found = Ms(sinceLast);
    }
    return !bar->Busy();
  });
  longestTurn = std::max(longestTurn, turn);
  std::printf(
      "typing 'contract2019': longest keystroke %.2f ms (CPU %.2f ms), longest loop turn "
      "%.2f ms\n",
      longestKey, longestKeyCpu, longestTurn);
  std::printf(
      "  match at line 90,000 selected %.2f ms after the last key, count %s after %.2f ms\n", found,
      qPrintable(bar->CountText()), Ms(sinceLast));

  // A word with a million matches: count, then the filter, then steps.
  field->selectAll();
  QElapsedTimer common;
  common.start();
  QTest::keyClick(field, 'e');
  const double commonKey = Ms(common);
  const double commonTurn = PumpUntil([&] { return !bar->Busy(); });
  std::printf("'e': keystroke %.2f ms, longest loop turn %.2f ms, %s after %.2f ms\n", commonKey,
              commonTurn, qPrintable(bar->CountText()), Ms(common));

  QElapsedTimer filter;
  filter.start();
  bar->findChild<QCheckBox*>(QStringLiteral("FilterLines"))->click();
  const double filterTurn = PumpUntil([&] { return !bar->Busy() && editor->Filtered(); });
  std::printf("filter 'e': %zu rows after %.2f ms, longest loop turn %.2f ms\n", editor->RowCount(),
              Ms(filter), filterTurn);
  bar->findChild<QCheckBox*>(QStringLiteral("FilterLines"))->click();

  double longestStep = 0;
  for (int i = 0; i < 50; ++i) {
    QElapsedTimer step;
    step.start();
    QTest::keyClick(field, Qt::Key_Return);
    PumpUntil([&] { return !bar->Busy(); });
    longestStep = std::max(longestStep, Ms(step));
  }
  std::printf("Enter on 'e', 50 steps: longest %.2f ms, now %s\n", longestStep,
              qPrintable(bar->CountText()));

  // A repaint of a screen full of marks.
  QElapsedTimer paint;
  paint.start();
  for (int i = 0; i < 20; ++i) editor->viewport()->repaint();
  std::printf("repaint with marks: %.2f ms each\n", Ms(paint) / 20);
  std::printf("longest loop turn in CPU time: %.2f ms\n", longestCpuTurn);
  return 0;
}
