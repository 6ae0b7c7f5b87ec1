#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

#include "index/index_lines.h"
#include "index/start_index.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/save_changes.h"
#include "output/save_facts.h"
#include "output/save_index.h"
#include "platform/local_time.h"
#include "platform/regional.h"
#include "platform/version_note.h"
#include "reports/change_report.h"
#include "reports/index_compare.h"
#include "ui/main_window.h"
#include "ui/view_text.h"

// The window's commands that work through steps (a run, a comparison, a save, opening an index),
// and the steps themselves: how the window stays painted and stoppable while they work.
namespace quorvel {
namespace {

// Thrown by a step of a run when the window is being closed; it ends the run like an error but
// is not reported.
struct RunCancelled {};

// Lines handed to the view in one piece at most, so that the window repaints between pieces of a
// directory with very many files.
constexpr std::size_t kLinesPerStep = 4096;

// Opening an index moves the progress bar through the reading of the file, then through the
// showing of what was read: each takes this many steps of the bar.
constexpr int kOpenProgressSteps = 1000;

// The version and the start a walk's records leave to their writer: the program's own, and now.
RecordRunInfo RunInfoNow() {
  return RecordRunInfo{OwnFileVersionText(), CurrentTime(), {}};
}

// The view is being filled (by a run, or by an index read) for the life of the object.
class ViewFilling {
 public:
  explicit ViewFilling(IndexView& view) : view_(view) { view_.BeginRun(); }
  ~ViewFilling() { view_.EndRun(); }
  ViewFilling(const ViewFilling&) = delete;
  ViewFilling& operator=(const ViewFilling&) = delete;

 private:
  IndexView& view_;
};

}  // namespace

// The window's side of a run's feedback. Each report is also a step of the run.
class MainWindow::Feedback final : public RunFeedback {
 public:
  explicit Feedback(MainWindow& window) : window_(window) {}
  void ShowMessage(std::string_view text) override {
    window_.ShowPendingFeedback();
    window_.dialogs_->ShowNotice(&window_, FromUtf8(text));
  }
  // The status text and the progress bar are set when the window next repaints (and when the
  // command ends): a run reports per directory, and each report would repaint the bar and tell
  // screen readers at once.
  void SetStatusText(std::string_view text) override {
    window_.pending_.Status = FromUtf8(text);
    window_.Step();
  }
  void SetProgressMax(int value) override {
    window_.pending_.Max = value;
    window_.pending_.PositionLast = false;
    window_.Step();
  }
  void SetProgressPosition(int value) override {
    window_.pending_.Position = value;
    window_.pending_.PositionLast = true;
    window_.Step();
  }
  // Asked between the entries of a listing: a step, so that the window repaints and sees the
  // stop also in a directory of very many entries.
  bool StopRequested() override {
    window_.Step();
    return window_.stopRequested_;
  }

 private:
  MainWindow& window_;
};

// The window's side of reading an index: each report is a step of the command, the stop is the
// run's, and the bytes read move the first half of the progress bar.
class MainWindow::ReadProgress final : public ReadFeedback {
 public:
  explicit ReadProgress(MainWindow& window) : window_(window) {}
  bool StopRequested() override {
    window_.Step();
    return window_.stopRequested_;
  }
  void Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) override {
    if (totalBytes > 0) {
      window_.pending_.Position =
          static_cast<int>(std::min(bytesRead, totalBytes) * kOpenProgressSteps / totalBytes);
      window_.pending_.PositionLast = true;
    }
    window_.Step();
  }

 private:
  MainWindow& window_;
};

// The view's document as a run fills it or a save reads it: every operation goes to the view's
// document unchanged, with a step of the command between pieces of work. The lines of a large
// directory go in pieces.
class MainWindow::StepDocument final : public IndexDocument {
 public:
  StepDocument(IndexDocument& doc, MainWindow& window) : doc_(doc), window_(window) {}
  void Clear() override { doc_.Clear(); }
  void SetPlainText(bool on) override { doc_.SetPlainText(on); }
  bool PlainText() const override { return doc_.PlainText(); }
  void SetCurrentColor(Color color) override { doc_.SetCurrentColor(color); }
  void AppendLine(std::u16string_view text) override {
    doc_.AppendLine(text);
    window_.Step();
  }
  void AppendLines(const TextLines& lines) override {
    if (lines.Count() <= kLinesPerStep) {
      doc_.AppendLines(lines);
      window_.Step();
      return;
    }
    TextLines piece;
    for (std::size_t i = 0; i < lines.Count(); ++i) {
      piece.Append(lines[i]);
      if (piece.Count() == kLinesPerStep || i + 1 == lines.Count()) {
        doc_.AppendLines(piece);
        piece.Clear();
        window_.Step();
      }
    }
  }
  void InsertFirstLine(std::u16string_view text) override { doc_.InsertFirstLine(text); }
  std::size_t LineCount() const override { return doc_.LineCount(); }
  std::u16string LineText(std::size_t i) const override {
    if (i % kLinesPerStep == kLinesPerStep - 1) window_.Step();
    return doc_.LineText(i);
  }
  std::vector<ColorRun> LineRuns(std::size_t i) const override { return doc_.LineRuns(i); }

 private:
  IndexDocument& doc_;
  MainWindow& window_;
};

// The window takes no input while a command works, however the command ends; it keeps
// repainting at each step.
class MainWindow::BusyScope {
 public:
  BusyScope(MainWindow& window, Busy busy) : window_(window) {
    window_.busy_ = busy;
    // No path into the document but the command's own while it works, accessibility included.
    window_.view_->SetEditsRefused(true);
    window_.sinceRepaint_.start();
    qApp->installEventFilter(&window_);
    // A run can be stopped: the pointer shows that the window works but takes that click.
    QApplication::setOverrideCursor(busy == Busy::kRunning ? Qt::BusyCursor : Qt::WaitCursor);
    if (busy == Busy::kRunning) window_.SetStartCaption(true);
  }
  ~BusyScope() {
    window_.ShowPendingFeedback();
    if (window_.busy_ == Busy::kRunning) window_.SetStartCaption(false);
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(&window_);
    window_.view_->SetEditsRefused(false);
    window_.busy_ = Busy::kIdle;
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  MainWindow& window_;
};

std::optional<std::string> MainWindow::ChooseSavedIndex(const QString& title) {
  OpenDialogRequest request;
  request.Title = title;
  // Where indexes are saved.
  request.Directory = QFileInfo(outputEdit_->text()).absolutePath();
  request.Filters = {QStringLiteral("JSON Lines 索引 (*.jsonl)")};
  const std::optional<QString> chosen = dialogs_->ChooseOpenFile(this, request);
  if (!chosen) return std::nullopt;
  return PathBytesFromDialog(*chosen);
}

void MainWindow::StartOrStopRun() {
  const IndexOptions options = CurrentOptions();
  stopRequested_ = false;
  // The run clears the view first, whatever becomes of it.
  unsavedEdits_.RunStarted();
  const BusyScope busy(*this, Busy::kRunning);
  const ViewFilling filling(*view_);
  Feedback feedback(*this);
  StepDocument doc(view_->Document(), *this);
  // The run's facts replace the last ones as it goes, as its lines replace the view's.
  ForgetComparison();
  facts_.Clear();
  factsInfo_ = RunInfoNow();
  StartIndex(options, doc, feedback, runState_, CurrentRegionalSettings(), &facts_);
}

void MainWindow::CompareWithOlder() {
  if (!facts_.Complete()) {
    dialogs_->ShowNotice(this,
                         QStringLiteral("请先开始索引或打开一个索引，再与较早保存的索引比较"));
    return;
  }
  const std::optional<std::string> chosen = ChooseSavedIndex(QStringLiteral("比较索引"));
  if (!chosen) return;
  const std::string& older = *chosen;
  stopRequested_ = false;
  const BusyScope busy(*this, Busy::kRunning);
  const QString statusBefore = statusText_->text();
  pending_.Status = QStringLiteral("正在比较");
  pending_.Max = kOpenProgressSteps;
  pending_.Position = 0;
  pending_.PositionLast = true;
  // Raised from the replay's progress when the user stops the comparison.
  struct Stopped {};
  RecordSpool olderKept;
  try {
    // The facts in the view are replayed here, the older index is read on a thread of its own;
    // the report fills the view only once the comparison is complete.
    const ViewFilling filling(*view_);
    StepDocument doc(view_->Document(), *this);
    ChangeReport report(doc, CurrentRegionalSettings());
    // The older index is kept as it is read, so that a save gives the changes shown even when
    // its file changes or goes afterwards.
    ThreadedIndexSource old([&older, &olderKept](IndexObserver& records) {
      ObserverFan both;
      both.Add(records);
      both.Add(olderKept);
      ReadIndexFile(older, both);
    });
    IndexComparison comparison(old, report);
    comparison.SetRunInfo(factsInfo_.Version, factsInfo_.Started);
    const std::uint64_t total = std::max<std::uint64_t>(facts_.RecordCount(), 1);
    facts_.Replay(comparison, [this, total](std::uint64_t given) {
      pending_.Position = static_cast<int>(given * kOpenProgressSteps / total);
      pending_.PositionLast = true;
      Step();
      if (stopRequested_) throw Stopped{};
    });
  } catch (const Stopped&) {
    pending_ = PendingFeedback{};
    pending_.Status = QStringLiteral("已停止，未比较");
    pending_.Position = 0;
    return;
  } catch (...) {
    pending_ = PendingFeedback{};
    pending_.Status = statusBefore;
    pending_.Position = 0;
    throw;
  }
  comparedOlder_ = std::move(olderKept);
  showsComparison_ = true;
  pending_.Status = QStringLiteral("比较完毕");
  pending_.Position = 0;
  pending_.PositionLast = true;
}

void MainWindow::SaveToOutput() {
  const IndexOptions options = CurrentOptions();
  const BusyScope busy(*this, Busy::kSaving);
  Feedback feedback(*this);
  if (const std::optional<RecordFormat> format = RecordFormatOfPath(options.OutputPath)) {
    if (showsComparison_) {
      // The change records of the comparison shown, made again from the same two indexes.
      SaveChanges(*format, options.OutputPath, feedback, [this](ChangeObserver& out) {
        ThreadedIndexSource old([this](IndexObserver& records) { comparedOlder_.Replay(records); });
        IndexComparison comparison(old, out);
        comparison.SetRunInfo(factsInfo_.Version, factsInfo_.Started);
        facts_.Replay(comparison, [this](std::uint64_t) { Step(); });
        return true;
      });
      return;
    }
    SaveKeptFacts(facts_, *format, options.OutputPath, factsInfo_, feedback, [this] { Step(); });
    return;
  }
  StepDocument doc(view_->Document(), *this);
  SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback);
  // A save that returns has written the file, unless the view had no lines to write.
  unsavedEdits_.SaveEnded(doc.LineCount() > 0);
}

void MainWindow::OpenIndex() {
  const std::optional<std::string> chosen = ChooseSavedIndex(QStringLiteral("打开索引"));
  if (!chosen) return;
  const std::string& path = *chosen;
  const IndexOptions options = CurrentOptions();
  stopRequested_ = false;
  const BusyScope busy(*this, Busy::kRunning);
  const QString statusBefore = statusText_->text();
  pending_.Status = QStringLiteral("正在打开索引");
  pending_.Max = 2 * kOpenProgressSteps;
  pending_.Position = 0;
  pending_.PositionLast = true;
  // When the command ends without showing the index, the status bar says what it said before
  // (or that the reading was stopped) and the progress bar is back at 0.
  const auto endWithout = [this](const QString& status) {
    pending_ = PendingFeedback{};
    pending_.Status = status;
    pending_.Position = 0;
  };
  try {
    // The whole file is read and checked before the view changes: a bad file, a stop or an
    // error leaves the view and the kept facts as they were.
    RecordSpool read;
    ReadProgress progress(*this);
    if (ReadIndexFile(path, read, &progress) == ReadOutcome::Stopped) {
      endWithout(QStringLiteral("已停止，索引未打开"));
      return;
    }
    // The view shows the index from here on, whatever becomes of the filling.
    ForgetComparison();
    {
      const ViewFilling filling(*view_);
      StepDocument doc(view_->Document(), *this);
      IndexLineRenderer lines(doc, options, CurrentRegionalSettings());
      const std::uint64_t total = std::max<std::uint64_t>(read.RecordCount(), 1);
      read.Replay(lines, [this, total](std::uint64_t given) {
        pending_.Position =
            kOpenProgressSteps + static_cast<int>(given * kOpenProgressSteps / total);
        pending_.PositionLast = true;
        Step();
      });
    }
    facts_ = std::move(read);
  } catch (...) {
    endWithout(statusBefore);
    throw;
  }
  factsInfo_ = RunInfoNow();
  // "开始索引" walks the index's root again. The output goes beside the index file rather than
  // into its root, which may be gone (an unplugged disk): its folder and name, the extension of
  // the format chosen. A root typed afterwards takes the output along as always.
  SetPathField(rootEdit_, rootSet_, facts_.Root());
  const std::string output = IndexFileName(options.OutputFormat, path);
  outFileName_ = BareName(output);
  SetPathField(outputEdit_, outputSet_, output);
  pending_.Status = QStringLiteral("索引已打开");
  pending_.Position = 0;
  pending_.PositionLast = true;
}

void MainWindow::ForgetComparison() {
  showsComparison_ = false;
  comparedOlder_.Clear();
}

void MainWindow::Command(void (MainWindow::*handler)()) {
  // During a run its command button stops it (by a click, a key or an accessible action).
  if (busy_ == Busy::kRunning && handler == &MainWindow::StartOrStopRun) {
    stopRequested_ = true;
    return;
  }
  // No command starts while a run or a save works, also not through an accessible action, which
  // reaches a button without passing the input filter.
  if (busy_ != Busy::kIdle && handler != &MainWindow::RootChanged) return;
  try {
    (this->*handler)();
  } catch (const RunCancelled&) {
    // The window is being closed; the run is over and nothing is reported.
  } catch (const std::exception& error) {
    dialogs_->ShowError(this, FromUtf8(ErrorBoxText(error.what())));
  }
  if (closeRequested_) {
    closeRequested_ = false;
    close();
  }
}

void MainWindow::Step() {
  if (busy_ == Busy::kIdle) return;
  // A run ends when the window is being closed; a save is completed first, so that it never
  // leaves a partial file.
  if (closeRequested_ && busy_ == Busy::kRunning) throw RunCancelled{};
  if (sinceRepaint_.elapsed() < repaintInterval_.count()) return;
  ShowPendingFeedback();
  // Paints, answers the window system and takes a close request; input to this window is
  // dropped by eventFilter meanwhile.
  QCoreApplication::processEvents();
  sinceRepaint_.start();
  if (closeRequested_ && busy_ == Busy::kRunning) throw RunCancelled{};
}

}  // namespace quorvel
