#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "duplicates/duplicate_report.h"
#include "duplicates/index_duplicates.h"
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

// The window's commands that work as jobs on the worker thread (a run, a comparison, a save,
// opening an index): each gathers what its job needs on the interface thread, starts the job
// (RunJob) and says in its continuation what follows once the job has ended.
namespace quorvel {
namespace {

// Lines a save reads between two steps (of the window in lockstep).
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

// The view's document as a save on the worker reads it: reads go to the document unchanged, with
// a step of the job every kLinesPerStep lines. The save sets the plain-text switch, which is kept
// here for the window to set on the view's document once the save has ended; nothing else of
// the document is written. The window refuses every edit while the save works and applies no
// report, so the document holds still meanwhile.
class ReadingDocument final : public IndexDocument {
 public:
  ReadingDocument(const IndexDocument& doc, bool plainText, RunRelay& relay)
      : doc_(doc), relay_(relay), plainText_(plainText) {}
  void Clear() override { throw NotWritable(); }
  void SetPlainText(bool on) override { plainText_ = on; }
  bool PlainText() const override { return plainText_; }
  void SetCurrentColor(Color) override { throw NotWritable(); }
  void AppendLine(std::u16string_view) override { throw NotWritable(); }
  void AppendLines(const TextLines&) override { throw NotWritable(); }
  void InsertFirstLine(std::u16string_view) override { throw NotWritable(); }
  std::size_t LineCount() const override { return doc_.LineCount(); }
  std::u16string LineText(std::size_t i) const override {
    if (i % kLinesPerStep == kLinesPerStep - 1) relay_.Step();
    return doc_.LineText(i);
  }
  std::vector<ColorRun> LineRuns(std::size_t i) const override { return doc_.LineRuns(i); }

 private:
  static std::logic_error NotWritable() {
    return std::logic_error("a save reads the view's document, it never writes it");
  }

  const IndexDocument& doc_;
  RunRelay& relay_;
  bool plainText_;
};

}  // namespace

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
  // The run clears the view first, whatever becomes of it.
  unsavedEdits_.RunStarted();
  BeginBusy(Busy::kRunning);
  const auto filling = std::make_shared<ViewFilling>(*view_);
  // The run's records replace the last ones as it goes, as its lines replace the view's.
  ForgetComparison();
  keptRecords_.Clear();
  keptFile_.clear();
  keptInfo_ = RunInfoNow();
  RunJob(
      [this, options, settings, hash](RunRelay& relay) {
        // A stop of the run also ends the hashing of the files it walked.
        WalkIntoDocument(options, relay.Document(), relay.Feedback(), runState_, settings,
                         &keptRecords_, HashingFilter(hash, relay.Token()));
      },
      [filling](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
      });
}

void MainWindow::FindDuplicateFiles() {
  if (!keptRecords_.Complete()) {
    dialogs_->ShowNotice(this, QString::fromUtf8(kDuplicatesNeedAnIndex));
    return;
  }
  // Records that carry hashes (a run that hashed, an index saved by one) give their duplicates
  // without reading a file, also when their disk is unplugged. Others have their tree walked
  // again, the root with the selection they record; an opened index's root may be gone.
  const std::optional<HashAlgorithm> kept = KeptHashAlgorithm(keptRecords_);
  const IndexOptions options = DuplicatesWalkOptions(keptRecords_, CurrentOptions());
  if (!kept && !IsDirectory(options.RootDir)) {
    dialogs_->ShowNotice(this, FromUtf8(DuplicatesRootGone(options.RootDir)));
    return;
  }
  // What the job leaves for its continuation.
  struct Search {
    ShownDuplicates Found;
    bool Complete = false;
  };
  const auto search = std::make_shared<Search>();
  search->Found.Root = options.RootDir;
  search->Found.Algorithm = kept ? *kept : DuplicatesAlgorithm(CurrentHash());
  search->Found.Version = OwnFileVersionText();
  search->Found.Started = CurrentTime();
  const std::string name = keptFile_.empty() ? options.RootDir : keptFile_;
  BeginBusy(Busy::kRunning);
  const QString statusBefore = statusText_->text();
  const RegionalSettings settings = CurrentRegionalSettings();
  // The search goes on the worker; the report fills the view only once it is complete, so a
  // stop or an error leaves the view as it was.
  const auto filling = std::make_shared<ViewFilling>(*view_);
  RunJob(
      [this, options, settings, search, kept, name](RunRelay& relay) {
        ShownDuplicates& found = search->Found;
        if (kept) {
          const DuplicateIndexSource source{
              name, [this, &relay](IndexObserver& records) {
                return keptRecords_.Replay(
                    records, ReplayProgress(relay, keptRecords_.RecordCount(), 0), relay.Token());
              }};
          IndexDuplicateSettings searching;
          searching.Algorithm = *kept;
          std::unique_ptr<IndexDuplicates> result =
              FindIndexDuplicates(std::span(&source, 1), searching);
          if (!result) return;
          found.Indexes = result->Indexes();
          found.Root = found.Indexes.front().Root;
          found.Listing = std::move(result);
        } else {
          DuplicateSettings readings;
          readings.Stop = relay.Token();
          RunState state;
          std::optional<DuplicateResult> result = FindTreeDuplicates(
              options, found.Algorithm, relay.Feedback(), state, std::move(readings));
          if (!result) return;
          found.Listing = std::make_shared<OwnedDuplicates>(std::move(*result));
        }
        RenderDuplicateReport(relay.Document(), found.Info(), *found.Listing, settings);
        search->Complete = true;
      },
      [this, search, filling, statusBefore](std::exception_ptr error) {
        if (error || !search->Complete) {
          pending_ = PendingFeedback{};
          pending_.Status = error ? statusBefore : QString::fromUtf8(kDuplicatesStopped);
          pending_.Position = 0;
          if (error) std::rethrow_exception(error);
          return;
        }
        // The report replaced the whole document; the kept records stay those of the index.
        ForgetComparison();
        unsavedEdits_.RunStarted();
        pending_ = PendingFeedback{};
        pending_.Status = FromUtf8(DuplicatesFoundStatus(search->Found.Listing->Counts()));
        pending_.Position = 0;
        shownDuplicates_ = std::move(search->Found);
      });
}

void MainWindow::CompareWithOlder() {
  if (!keptRecords_.Complete()) {
    dialogs_->ShowNotice(this,
                         QStringLiteral("请先开始索引或打开一个索引，再与较早保存的索引比较"));
    return;
  }
  const std::optional<std::string> chosen = ChooseSavedIndex(QStringLiteral("比较索引"));
  if (!chosen) return;
  const std::string older = *chosen;
  BeginBusy(Busy::kRunning);
  const QString statusBefore = statusText_->text();
  pending_.Status = QStringLiteral("正在比较");
  pending_.Max = kOpenProgressSteps;
  pending_.Position = 0;
  pending_.PositionLast = true;
  const RegionalSettings settings = CurrentRegionalSettings();
  // What the job leaves for its continuation.
  struct Compared {
    RecordSpool OlderKept;
    bool Complete = false;
  };
  const auto compared = std::make_shared<Compared>();
  // The report fills the view only once the comparison is complete.
  const auto filling = std::make_shared<ViewFilling>(*view_);
  RunJob(
      [this, older, compared, settings](RunRelay& relay) {
        // The records in the view are replayed on the worker, the older index is read on a thread
        // of its own.
        ChangeReport report(relay.Document(), settings);
        // The older index is kept as it is read, so that a save gives the changes shown even
        // when its file changes or goes afterwards.
        ThreadedIndexSource old([&older, &compared](IndexObserver& records) {
          ObserverFan both;
          both.Add(records);
          both.Add(compared->OlderKept);
          ReadIndexFile(older, both);
        });
        IndexComparison comparison(old, report);
        comparison.SetRunInfo(keptInfo_.Version, keptInfo_.Started);
        compared->Complete = keptRecords_.Replay(
            comparison, ReplayProgress(relay, keptRecords_.RecordCount(), 0), relay.Token());
      },
      [this, compared, filling, statusBefore](std::exception_ptr error) {
        if (error || !compared->Complete) {
          pending_ = PendingFeedback{};
          pending_.Status = error ? statusBefore : QStringLiteral("已停止，未比较");
          pending_.Position = 0;
          if (error) std::rethrow_exception(error);
          return;
        }
        comparedOlder_ = std::move(compared->OlderKept);
        shownDuplicates_.reset();
        showsComparison_ = true;
        pending_.Status = QStringLiteral("比较完毕");
        pending_.Position = 0;
        pending_.PositionLast = true;
      });
}

void MainWindow::SaveToOutput() {
  const IndexOptions options = CurrentOptions();
  BeginBusy(Busy::kSaving);
  const auto rethrow = [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  };
  // The kept records and the older index are read on the worker: no command changes them while the
  // save works.
  if (pageChosen_ && IsPagePath(options.OutputPath)) {
    RunJob(
        [this, options](RunRelay& relay) {
          SaveKeptRecordsAsPage(keptRecords_, options.OutputPath, keptInfo_, relay.Feedback(),
                                [&relay] { relay.Step(); });
        },
        rethrow);
    return;
  }
  if (const std::optional<RecordFormat> format = RecordFormatOfPath(options.OutputPath)) {
    if (shownDuplicates_) {
      RunJob(
          [this, options, format](RunRelay& relay) {
            const ShownDuplicates& shown = *shownDuplicates_;
            SaveDuplicates(*format, options.OutputPath, shown.Info(), *shown.Listing,
                           relay.Feedback());
          },
          rethrow);
      return;
    }
    if (showsComparison_) {
      // The change records of the comparison shown, made again from the same two indexes.
      RunJob(
          [this, options, format](RunRelay& relay) {
            SaveChanges(
                *format, options.OutputPath, relay.Feedback(), [this, &relay](ChangeObserver& out) {
                  ThreadedIndexSource old(
                      [this](IndexObserver& records) { comparedOlder_.Replay(records); });
                  IndexComparison comparison(old, out);
                  comparison.SetRunInfo(keptInfo_.Version, keptInfo_.Started);
                  keptRecords_.Replay(comparison, [&relay](std::uint64_t) { relay.Step(); });
                  return true;
                });
          },
          rethrow);
      return;
    }
    RunJob(
        [this, options, format](RunRelay& relay) {
          SaveKeptRecords(keptRecords_, *format, options.OutputPath, keptInfo_, relay.Feedback(),
                          [&relay] { relay.Step(); });
        },
        rethrow);
    return;
  }
  IndexDocument& shown = view_->Document();
  const auto plainText = std::make_shared<bool>(shown.PlainText());
  RunJob(
      [&shown, options, plainText](RunRelay& relay) {
        ReadingDocument doc(shown, *plainText, relay);
        try {
          SaveIndex(doc, options.OutputFormat, options.OutputPath, relay.Feedback(),
                    options.Encoding);
        } catch (...) {
          *plainText = doc.PlainText();
          throw;
        }
        *plainText = doc.PlainText();
      },
      [this, &shown, plainText](std::exception_ptr error) {
        shown.SetPlainText(*plainText);
        if (error) std::rethrow_exception(error);
        // A save that returns has written the file, unless the view had no lines to write.
        unsavedEdits_.SaveEnded(shown.LineCount() > 0);
      });
}

void MainWindow::OpenIndex() {
  const std::optional<std::string> chosen = ChooseSavedIndex(QStringLiteral("打开索引"));
  if (chosen) OpenIndexFile(*chosen);
}

void MainWindow::OpenIndexFile(const std::string& path, std::function<void()> opened) {
  const IndexOptions options = CurrentOptions();
  BeginBusy(Busy::kRunning);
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
  // The whole file is read and checked before the view changes: a bad file, a stop or an error
  // leaves the view and the kept records as they were.
  struct Read {
    RecordSpool Records;
    ReadOutcome Outcome = ReadOutcome::Stopped;
  };
  const auto read = std::make_shared<Read>();
  RunJob(
      [path, read](RunRelay& relay) {
        ReadProgress progress(relay);
        read->Outcome = ReadIndexFile(path, read->Records, &progress);
      },
      [this, path, options, read, endWithout, statusBefore,
       opened = std::move(opened)](std::exception_ptr error) {
        if (error) {
          endWithout(statusBefore);
          std::rethrow_exception(error);
        }
        if (read->Outcome == ReadOutcome::Stopped) {
          endWithout(QStringLiteral("已停止，索引未打开"));
          return;
        }
        // The view shows the index from here on, whatever becomes of the filling.
        ForgetComparison();
        auto filling = std::make_shared<ViewFilling>(*view_);
        const RegionalSettings settings = CurrentRegionalSettings();
        RunJob(
            [options, settings, read](RunRelay& relay) {
              IndexLineRenderer lines(relay.Document(), options, settings);
              // Once read and checked, the index is shown whole: no stop here.
              read->Records.Replay(
                  lines, ReplayProgress(relay, read->Records.RecordCount(), kOpenProgressSteps));
            },
            [this, path, options, read, filling, endWithout, statusBefore,
             opened](std::exception_ptr shownError) mutable {
              filling.reset();  // the view is filled: what follows sees it laid out
              if (shownError) {
                endWithout(statusBefore);
                std::rethrow_exception(shownError);
              }
              keptRecords_ = std::move(read->Records);
              keptFile_ = path;
              keptInfo_ = RunInfoNow();
              // "开始索引" walks the index's root again. The output goes beside the index file
              // rather than into its root, which may be gone (an unplugged disk): its folder and
              // name, the extension of the format chosen. A root typed afterwards takes the
              // output along as always.
              SetPathField(rootEdit_, rootSet_, keptRecords_.Root());
              const std::string output = IndexFileName(options.OutputFormat, path);
              outFileName_ = BareName(output);
              SetPathField(outputEdit_, outputSet_, output);
              pending_.Status = QStringLiteral("索引已打开");
              pending_.Position = 0;
              pending_.PositionLast = true;
              if (opened) opened();
            });
      });
}

void MainWindow::ForgetComparison() {
  showsComparison_ = false;
  comparedOlder_.Clear();
  shownDuplicates_.reset();
}

}  // namespace quorvel
