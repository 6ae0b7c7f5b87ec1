#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "duplicates/duplicate_report.h"
#include "duplicates/save_duplicates.h"
#include "duplicates/tree_duplicates.h"
#include "index/index_lines.h"
#include "index/walk_into_document.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/save_changes.h"
#include "output/save_index.h"
#include "output/save_kept_records.h"
#include "platform/listing.h"
#include "platform/local_time.h"
#include "platform/regional.h"
#include "platform/version_note.h"
#include "reports/change_report.h"
#include "reports/index_compare.h"
#include "ui/catalogue_panel.h"
#include "ui/main_window.h"
#include "ui/run_relay.h"
#include "ui/view_text.h"
#include "ui/window_hashes.h"

// The window's commands that work through steps (a run, a comparison, a save, opening an index):
// the runs work on a thread of their own and report to the window, which follows them; a save
// works on the interface thread and repaints between its steps.
namespace quorvel {
namespace {

// Thrown on the interface thread when the window is being closed during a run; it ends the
// command like an error but is not reported.
struct RunCancelled {};

// Lines a save reads between two steps, so that the window repaints while it writes a large
// index.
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

// The reading of an index on the worker: its stop is the run's, and the bytes read move the first
// half of the progress bar.
class ReadProgress final : public ReadFeedback {
 public:
  explicit ReadProgress(RunRelay& relay) : relay_(relay) {}
  bool StopRequested() override {
    relay_.Step();
    return relay_.StopRequested();
  }
  void Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) override {
    if (totalBytes > 0) {
      relay_.Post(relayed::ProgressPosition{
          static_cast<int>(std::min(bytesRead, totalBytes) * kOpenProgressSteps / totalBytes)});
    } else {
      relay_.Step();
    }
  }

 private:
  RunRelay& relay_;
};

// A replay's progress on the worker: `given` of `total` records move the progress bar from
// `first` through kOpenProgressSteps steps.
std::function<void(std::uint64_t)> ReplayProgress(RunRelay& relay, std::uint64_t total, int first) {
  total = std::max<std::uint64_t>(total, 1);
  return [&relay, total, first](std::uint64_t given) {
    relay.Post(
        relayed::ProgressPosition{first + static_cast<int>(given * kOpenProgressSteps / total)});
  };
}

}  // namespace

// Applies a run's reports on the interface thread: the document's changes to the view's
// document, the feedback to what the status bar and the progress bar show at the next repaint,
// a message in its box.
class MainWindow::ReportTaker {
 public:
  ReportTaker(MainWindow& window, IndexDocument& doc) : window_(window), doc_(doc) {}
  void operator()(relayed::Status& r) { window_.pending_.Status = FromUtf8(r.Text); }
  void operator()(relayed::ProgressMax& r) {
    window_.pending_.Max = r.Value;
    window_.pending_.PositionLast = false;
  }
  void operator()(relayed::ProgressPosition& r) {
    window_.pending_.Position = r.Value;
    window_.pending_.PositionLast = true;
  }
  void operator()(relayed::Message& r) {
    window_.ShowPendingFeedback();
    window_.dialogs_->ShowNotice(&window_, FromUtf8(r.Text));
  }
  void operator()(relayed::Clear&) { doc_.Clear(); }
  void operator()(relayed::PlainText& r) { doc_.SetPlainText(r.On); }
  void operator()(relayed::CurrentColor& r) { doc_.SetCurrentColor(r.Value); }
  void operator()(relayed::Lines& r) { doc_.AppendLines(r.Text); }
  void operator()(relayed::FirstLine& r) { doc_.InsertFirstLine(r.Text); }

 private:
  MainWindow& window_;
  IndexDocument& doc_;
};

// The window's side of a save's feedback. Each report is also a step of the save.
class MainWindow::Feedback final : public RunFeedback {
 public:
  explicit Feedback(MainWindow& window) : window_(window) {}
  void ShowMessage(std::string_view text) override {
    window_.ShowPendingFeedback();
    window_.dialogs_->ShowNotice(&window_, FromUtf8(text));
  }
  // The status text and the progress bar are set when the window next repaints (and when the
  // command ends).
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

 private:
  MainWindow& window_;
};

// The view's document as a save reads it: every operation goes to the view's document unchanged,
// with a step of the save every kLinesPerStep lines read.
class MainWindow::StepDocument final : public IndexDocument {
 public:
  StepDocument(IndexDocument& doc, MainWindow& window) : doc_(doc), window_(window) {}
  void Clear() override { doc_.Clear(); }
  void SetPlainText(bool on) override { doc_.SetPlainText(on); }
  bool PlainText() const override { return doc_.PlainText(); }
  void SetCurrentColor(Color color) override { doc_.SetCurrentColor(color); }
  void AppendLine(std::u16string_view text) override { doc_.AppendLine(text); }
  void AppendLines(const TextLines& lines) override { doc_.AppendLines(lines); }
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
  const std::optional<HashAlgorithm> hash = CurrentHash();
  const RegionalSettings settings = CurrentRegionalSettings();
  stopRequested_ = false;
  // The run clears the view first, whatever becomes of it.
  unsavedEdits_.RunStarted();
  const BusyScope busy(*this, Busy::kRunning);
  const ViewFilling filling(*view_);
  // The run's records replace the last ones as it goes, as its lines replace the view's.
  ForgetComparison();
  keptRecords_.Clear();
  keptFile_.clear();
  keptInfo_ = RunInfoNow();
  FollowRun([this, &options, &settings, &hash](RunRelay& relay) {
    // A stop of the run also ends the hashing of the files it walked.
    WalkIntoDocument(options, relay.Document(), relay.Feedback(), runState_, settings,
                     &keptRecords_, HashingFilter(hash, relay.Token()));
  });
}

void MainWindow::FindDuplicateFiles() {
  if (!keptRecords_.Complete()) {
    dialogs_->ShowNotice(this, QString::fromUtf8(kDuplicatesNeedAnIndex));
    return;
  }
  // The tree of the index in the window: its root walked again with its selection. An opened
  // index's root may be gone (an unplugged disk).
  const IndexOptions options = DuplicatesWalkOptions(keptRecords_, CurrentOptions());
  if (!IsDirectory(options.RootDir)) {
    dialogs_->ShowNotice(this, FromUtf8(DuplicatesRootGone(options.RootDir)));
    return;
  }
  ShownDuplicates found;
  found.Root = options.RootDir;
  found.Algorithm = DuplicatesAlgorithm(CurrentHash());
  found.Version = OwnFileVersionText();
  found.Started = CurrentTime();
  stopRequested_ = false;
  const BusyScope busy(*this, Busy::kRunning);
  const QString statusBefore = statusText_->text();
  const auto endWithout = [this](const QString& status) {
    pending_ = PendingFeedback{};
    pending_.Status = status;
    pending_.Position = 0;
  };
  const RegionalSettings settings = CurrentRegionalSettings();
  bool complete = false;
  try {
    // The walk and the search go on the worker; the report fills the view only once the search
    // is complete, so a stop or an error leaves the view as it was.
    const ViewFilling filling(*view_);
    FollowThen(
        [&options, &found, &settings, &complete](RunRelay& relay) {
          DuplicateSettings search;
          search.Stop = relay.Token();
          RunState state;
          std::optional<DuplicateResult> result = FindTreeDuplicates(
              options, found.Algorithm, relay.Feedback(), state, std::move(search));
          if (!result) return;
          found.Result = std::move(*result);
          const DuplicateRunInfo info{
              found.Root, found.Algorithm, found.Version, found.Started, {}};
          RenderDuplicateReport(relay.Document(), info, found.Result, settings);
          complete = true;
        },
        [this, &found, &complete, &endWithout] {
          if (!complete) {
            endWithout(QString::fromUtf8(kDuplicatesStopped));
            return;
          }
          // The report replaced the whole document; the kept records stay those of the index.
          ForgetComparison();
          unsavedEdits_.RunStarted();
          pending_ = PendingFeedback{};
          pending_.Status = FromUtf8(DuplicatesFoundStatus(found.Result));
          pending_.Position = 0;
          shownDuplicates_ = std::move(found);
        });
  } catch (...) {
    endWithout(statusBefore);
    throw;
  }
}

void MainWindow::CompareWithOlder() {
  if (!keptRecords_.Complete()) {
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
  const RegionalSettings settings = CurrentRegionalSettings();
  RecordSpool olderKept;
  bool complete = false;
  try {
    // The records in the view are replayed on the worker, the older index is read on a thread of
    // its own; the report fills the view only once the comparison is complete.
    const ViewFilling filling(*view_);
    FollowRun([this, &older, &olderKept, &settings, &complete](RunRelay& relay) {
      ChangeReport report(relay.Document(), settings);
      // The older index is kept as it is read, so that a save gives the changes shown even when
      // its file changes or goes afterwards.
      ThreadedIndexSource old([&older, &olderKept](IndexObserver& records) {
        ObserverFan both;
        both.Add(records);
        both.Add(olderKept);
        ReadIndexFile(older, both);
      });
      IndexComparison comparison(old, report);
      comparison.SetRunInfo(keptInfo_.Version, keptInfo_.Started);
      complete = keptRecords_.Replay(
          comparison, ReplayProgress(relay, keptRecords_.RecordCount(), 0), relay.Token());
    });
  } catch (...) {
    pending_ = PendingFeedback{};
    pending_.Status = statusBefore;
    pending_.Position = 0;
    throw;
  }
  if (!complete) {
    pending_ = PendingFeedback{};
    pending_.Status = QStringLiteral("已停止，未比较");
    pending_.Position = 0;
    return;
  }
  comparedOlder_ = std::move(olderKept);
  shownDuplicates_.reset();
  showsComparison_ = true;
  pending_.Status = QStringLiteral("比较完毕");
  pending_.Position = 0;
  pending_.PositionLast = true;
}

void MainWindow::SaveToOutput() {
  const IndexOptions options = CurrentOptions();
  const BusyScope busy(*this, Busy::kSaving);
  Feedback feedback(*this);
  if (pageChosen_ && IsPagePath(options.OutputPath)) {
    SaveKeptRecordsAsPage(keptRecords_, options.OutputPath, keptInfo_, feedback,
                          [this] { Step(); });
    return;
  }
  if (const std::optional<RecordFormat> format = RecordFormatOfPath(options.OutputPath)) {
    if (shownDuplicates_) {
      const ShownDuplicates& shown = *shownDuplicates_;
      SaveDuplicates(
          *format, options.OutputPath,
          DuplicateRunInfo{shown.Root, shown.Algorithm, shown.Version, shown.Started, {}},
          shown.Result, feedback);
      return;
    }
    if (showsComparison_) {
      // The change records of the comparison shown, made again from the same two indexes.
      SaveChanges(*format, options.OutputPath, feedback, [this](ChangeObserver& out) {
        ThreadedIndexSource old([this](IndexObserver& records) { comparedOlder_.Replay(records); });
        IndexComparison comparison(old, out);
        comparison.SetRunInfo(keptInfo_.Version, keptInfo_.Started);
        keptRecords_.Replay(comparison, [this](std::uint64_t) { Step(); });
        return true;
      });
      return;
    }
    SaveKeptRecords(keptRecords_, *format, options.OutputPath, keptInfo_, feedback,
                    [this] { Step(); });
    return;
  }
  StepDocument doc(view_->Document(), *this);
  SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback, options.Encoding);
  // A save that returns has written the file, unless the view had no lines to write.
  unsavedEdits_.SaveEnded(doc.LineCount() > 0);
}

void MainWindow::OpenIndex() {
  const std::optional<std::string> chosen = ChooseSavedIndex(QStringLiteral("打开索引"));
  if (chosen) OpenIndexFile(*chosen);
}

void MainWindow::OpenIndexFile(const std::string& path) {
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
    // error leaves the view and the kept records as they were.
    RecordSpool read;
    ReadOutcome outcome = ReadOutcome::Stopped;
    FollowRun([&path, &read, &outcome](RunRelay& relay) {
      ReadProgress progress(relay);
      outcome = ReadIndexFile(path, read, &progress);
    });
    if (outcome == ReadOutcome::Stopped) {
      endWithout(QStringLiteral("已停止，索引未打开"));
      return;
    }
    // The view shows the index from here on, whatever becomes of the filling.
    ForgetComparison();
    {
      const ViewFilling filling(*view_);
      const RegionalSettings settings = CurrentRegionalSettings();
      FollowRun([&options, &settings, &read](RunRelay& relay) {
        IndexLineRenderer lines(relay.Document(), options, settings);
        // Once read and checked, the index is shown whole: no stop here.
        read.Replay(lines, ReplayProgress(relay, read.RecordCount(), kOpenProgressSteps));
      });
    }
    keptRecords_ = std::move(read);
    keptFile_ = path;
  } catch (...) {
    endWithout(statusBefore);
    throw;
  }
  keptInfo_ = RunInfoNow();
  // "开始索引" walks the index's root again. The output goes beside the index file rather than
  // into its root, which may be gone (an unplugged disk): its folder and name, the extension of
  // the format chosen. A root typed afterwards takes the output along as always.
  SetPathField(rootEdit_, rootSet_, keptRecords_.Root());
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
  shownDuplicates_.reset();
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
  // A command that fills the view shows the index again in place of catalogue results.
  if (handler == &MainWindow::StartOrStopRun || handler == &MainWindow::OpenIndex ||
      handler == &MainWindow::CompareWithOlder || handler == &MainWindow::FindDuplicateFiles) {
    catalogue_->ShowIndex();
  }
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
  // A save is completed before the window closes, so that it never leaves a partial file.
  if (sinceRepaint_.elapsed() < repaintInterval_.count()) return;
  ShowPendingFeedback();
  // Paints, answers the window system and takes a close request; input to this window is
  // dropped by eventFilter meanwhile.
  QCoreApplication::processEvents();
  sinceRepaint_.start();
}

void MainWindow::FollowThen(const std::function<void(RunRelay&)>& job,
                            const std::function<void()>& then) {
  FollowRun(job);
  then();
}

void MainWindow::FollowRun(const std::function<void(RunRelay&)>& job) {
  // With no repaint interval the job waits at each of its steps for the window's turn.
  const bool lockstep = repaintInterval_.count() == 0;
  RunRelay relay(job, lockstep);
  ReportTaker taker(*this, view_->Document());
  std::exception_ptr failed;  // raised while taking the reports: it ends the run
  auto nextTurn = std::chrono::steady_clock::now() + repaintInterval_;
  for (;;) {
    RunRelay::Taken taken = relay.Take(nextTurn);
    // Closing, the window shows no more of the run; failed, it takes no more of it.
    if (!closeRequested_ && !failed) {
      try {
        for (RelayedReport& report : taken.Reports) std::visit(taker, report);
      } catch (...) {
        failed = std::current_exception();
        relay.RequestStop();
      }
    }
    if (taken.Ended) break;
    if (lockstep || std::chrono::steady_clock::now() >= nextTurn) {
      // The window's turn: it shows the feedback, paints, answers the window system and takes
      // the stop or a close request; input to this window is dropped by eventFilter meanwhile.
      ShowPendingFeedback();
      QCoreApplication::processEvents();
      sinceRepaint_.start();
      nextTurn = std::chrono::steady_clock::now() + repaintInterval_;
      if (stopRequested_ || closeRequested_) relay.RequestStop();
      relay.TurnTaken();
    }
  }
  if (closeRequested_) throw RunCancelled{};
  if (failed) std::rethrow_exception(failed);
  if (relay.Error()) std::rethrow_exception(relay.Error());
}

}  // namespace quorvel
