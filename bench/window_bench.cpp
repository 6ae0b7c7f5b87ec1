// Times the window on a tree: window_bench ROOT OUTPUT_PATH [SAMPLES] [window|open]
//
//   run      from the click on "开始索引" to "索引完毕" with the view painted, with the CPU time
//            of the main thread and of all the process's threads (the listing's helper thread);
//            with "open", ROOT is a JSON Lines index instead, and "open" times "打开索引" on it
//            to "索引已打开" with the view painted (the runs without a window are left out);
//   core     the same run into a MemoryDocument without a window (the command line's run);
//   jump     SAMPLES scrolls to a random line, each with its repaint;
//   key      SAMPLES characters typed at random places, each with its repaint;
//   save     "保存索引" from the window (to OUTPUT_PATH's names), and SaveIndex on the core's
//            document (to OUTPUT_PATH with ".core" added before the extension), per format; then
//            the window's saves of the kept records as JSON Lines and CSV.
// SAMPLES 0 leaves out the jumps and keystrokes; a negative SAMPLES ends after the run or the
// opening.
// With "window" the core's runs are left out, so that the peak memory is the window's alone.
// Meant for QT_QPA_PLATFORM=offscreen (or a virtual X server with accessibility on). Prints one
// line per figure; distributions as min / median / 90% / 99% / max in milliseconds, of wall time
// and of the thread's CPU time (which leaves out time the thread waited for a busy processor).
// Builds against either view of the window (it needs only a QAbstractScrollArea).
#include <time.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/null_feedback.h"
#include "index/feedback.h"
#include "index/memory_document.h"
#include "index/run_state.h"
#include "index/walk_into_document.h"
#include "output/save_index.h"
#include "platform/regional.h"
#include "ui/application.h"
#if __has_include("ui/index_editor.h")
#include "ui/index_editor.h"
#endif
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

namespace {

using namespace quorvel;

class NoDialogs final : public WindowDialogs {
 public:
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override { return {}; }
  std::optional<SaveDialogAnswer> ChooseSaveFile(QWidget*, const SaveDialogRequest&) override {
    return {};
  }
  std::optional<QString> ChooseOpenFile(QWidget*, const OpenDialogRequest&) override {
    return openAnswer;
  }
  std::optional<QString> openAnswer;
  void ShowNotice(QWidget*, const QString& text) override {
    std::fprintf(stderr, "notice: %s\n", qPrintable(text));
  }
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
  }
  CloseAnswer AskBeforeClosing(QWidget*, const QString&) override { return CloseAnswer::kDiscard; }
};

double Ms(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double CpuMs(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Puts the caret of the view at a line and column.
void PlaceCaret(QAbstractScrollArea* view, std::size_t line, std::size_t column) {
#if __has_include("ui/index_editor.h")
  if (auto* editor = qobject_cast<IndexEditor*>(view)) {
    editor->SetCaret({line, column});
    return;
  }
#endif
  if (auto* edit = qobject_cast<QPlainTextEdit*>(view)) {
    QTextCursor cursor(edit->document()->findBlockByNumber(static_cast<int>(line)));
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, static_cast<int>(column));
    edit->setTextCursor(cursor);
  }
}

void PrintDistribution(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&ms](double q) {
    return ms[std::min(ms.size() - 1,
                       static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  };
  std::printf("%s: %zu samples, ms min %.2f / median %.2f / 90%% %.2f / 99%% %.2f / max %.2f\n",
              name, ms.size(), ms.front(), at(0.5), at(0.9), at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_bench ROOT OUTPUT_PATH [SAMPLES] [window|open]\n");
    return 2;
  }
  QApplication app(argc, argv);
  SetUpApplication();
  const QString root = QString::fromLocal8Bit(argv[1]);
  const QString out = QString::fromLocal8Bit(argv[2]);
  const QString coreOut = out + QStringLiteral(".core.x");  // the extension is replaced
  const int samples = argc > 3 ? std::atoi(argv[3]) : 1000;
  const bool open = argc > 4 && std::string_view(argv[4]) == "open";
  const bool windowOnly = open || (argc > 4 && std::string_view(argv[4]) == "window");

  auto owned = std::make_unique<NoDialogs>();
  NoDialogs& dialogs = *owned;
  MainWindow window(std::move(owned));
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  std::printf("accessibility active: %s\n", QAccessible::isActive() ? "yes" : "no");
  if (!open) window.findChild<QLineEdit*>(QStringLiteral("RootEdit"))->setText(root);
  window.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(out);
  auto* view = qobject_cast<QAbstractScrollArea*>(window.View().Widget());
  IndexDocument& shown = window.View().Document();
  auto* status = window.findChild<QLabel*>(QStringLiteral("StatusText"));
  QCoreApplication::processEvents();

  QElapsedTimer timer;
  if (!windowOnly) {
    // A first run warms the directory cache, so that both timed runs see the same state.
    MemoryDocument doc;
    RunState state;
    bench::NullFeedback feedback;
    timer.start();
    WalkIntoDocument(window.CurrentOptions(), doc, feedback, state, CurrentRegionalSettings());
    std::printf("warm-up core run: %.3f s\n", Ms(timer) / 1000);
  }

  // The run (or the opening of the index), from the click until the index is complete and
  // painted.
  double cpuStart = CpuMs();
  const double processCpuStart = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
  timer.start();
  if (open) {
    dialogs.openAnswer = root;
    window.findChild<QPushButton*>(QStringLiteral("OpenIndex"))->click();
  } else {
    window.findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
  }
  QCoreApplication::processEvents();
  window.repaint();
  const double runMs = Ms(timer);
  // The index's root is in the root field now, and the output field followed it.
  window.findChild<QLineEdit*>(QStringLiteral("OutputEdit"))->setText(out);
  std::printf("%s: %.3f s (cpu %.3f s, all threads %.3f s), %zu lines, status \"%s\"\n",
              open ? "open" : "run", runMs / 1000, (CpuMs() - cpuStart) / 1000,
              (CpuMs(CLOCK_PROCESS_CPUTIME_ID) - processCpuStart) / 1000, shown.LineCount(),
              qPrintable(status->text()));
  if (samples < 0) return 0;

  const struct {
    IndexFileFormat Format;
    const char* Name;
  } formats[] = {{IndexFileFormat::Txt, "txt"},
                 {IndexFileFormat::Html, "html"},
                 {IndexFileFormat::Rtf, "rtf"}};
  // The command line's run: the same options into a MemoryDocument, and its saves.
  if (!windowOnly) {
    MemoryDocument doc;
    RunState state;
    bench::NullFeedback feedback;
    cpuStart = CpuMs();
    const double coreProcessCpuStart = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    timer.start();
    WalkIntoDocument(window.CurrentOptions(), doc, feedback, state, CurrentRegionalSettings());
    std::printf("core run: %.3f s (cpu %.3f s, all threads %.3f s), %zu lines\n", Ms(timer) / 1000,
                (CpuMs() - cpuStart) / 1000,
                (CpuMs(CLOCK_PROCESS_CPUTIME_ID) - coreProcessCpuStart) / 1000, doc.LineCount());
    for (const auto& f : formats) {
      timer.start();
      SaveIndex(doc, f.Format, coreOut.toStdString(), feedback);
      std::printf("core save %s: %.3f s\n", f.Name, Ms(timer) / 1000);
    }
  }
  for (const auto& f : formats) {
    window.findChild<QRadioButton*>(QStringLiteral("FormatGroupItem%1").arg(int(f.Format)))
        ->setChecked(true);
    timer.start();
    window.findChild<QPushButton*>(QStringLiteral("SaveButton"))->click();
    std::printf("window save %s: %.3f s, status \"%s\"\n", f.Name, Ms(timer) / 1000,
                qPrintable(status->text()));
  }
  // The kept records of the run or of the index opened.
  auto* outputEdit = window.findChild<QLineEdit*>(QStringLiteral("OutputEdit"));
  for (const char* extension : {"jsonl", "csv"}) {
    outputEdit->setText(out + QStringLiteral(".records.") + QString::fromLatin1(extension));
    timer.start();
    window.findChild<QPushButton*>(QStringLiteral("SaveButton"))->click();
    std::printf("window save %s: %.3f s, status \"%s\"\n", extension, Ms(timer) / 1000,
                qPrintable(status->text()));
  }
  outputEdit->setText(out);
  if (samples <= 0) return 0;

  const std::size_t lines = shown.LineCount();
  std::mt19937_64 random(12);
  std::vector<double> wall;
  std::vector<double> cpu;
  for (int i = 0; i < samples; ++i) {
    const int line = static_cast<int>(random() % lines);
    const double sampleStart = CpuMs();
    timer.start();
    view->verticalScrollBar()->setValue(line);
    view->viewport()->repaint();
    wall.push_back(Ms(timer));
    cpu.push_back(CpuMs() - sampleStart);
  }
  PrintDistribution("jump and repaint, wall", wall);
  PrintDistribution("jump and repaint, cpu", cpu);

  view->setFocus();
  wall.clear();
  cpu.clear();
  for (int i = 0; i < samples; ++i) {
    const std::size_t line = random() % lines;
    PlaceCaret(view, line, random() % (shown.LineText(line).size() + 1));
    view->viewport()->repaint();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    const double sampleStart = CpuMs();
    timer.start();
    QApplication::sendEvent(view, &key);
    view->viewport()->repaint();
    wall.push_back(Ms(timer));
    cpu.push_back(CpuMs() - sampleStart);
  }
  PrintDistribution("keystroke and repaint, wall", wall);
  PrintDistribution("keystroke and repaint, cpu", cpu);
  return 0;
}
