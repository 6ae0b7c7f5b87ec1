#include "cli/compare_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_errors.h"
#include "cli/command_output.h"
#include "cli/read_feedback.h"
#include "cli/run_feedback.h"
#include "duplicates/hash_filter.h"
#include "index/spooled_document.h"
#include "index/start_index.h"
#include "output/byte_sink.h"
#include "output/change_writers.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/version_note.h"
#include "reports/change_report.h"
#include "reports/index_compare.h"

namespace quorvel {
namespace {

// Passes a comparison on to `out` and keeps its summary, for the exit status.
class SummaryTap final : public ChangeObserver {
 public:
  explicit SummaryTap(ChangeObserver& out) : out_(out) {}
  void Started(const CompareStart& start) override { out_.Started(start); }
  void Change(const ChangeRecord& change) override { out_.Change(change); }
  void Finished(const CompareSummary& summary) override {
    out_.Finished(summary);
    Summary = summary;
    Done = true;
  }
  CompareSummary Summary;
  bool Done = false;

 private:
  ChangeObserver& out_;
};

// The comparison (see RunCompareCommand); raises what the reads, the walk and the saves raise.
int RunCompare(const CliRequest& request, CliReadFeedback& reading) {
  const IndexOptions& options = request.Options;
  RunState state;
  const std::string walkRoot = request.FromIndex ? *request.FromIndex : options.RootDir;
  CliFeedback feedback(state, walkRoot, request.Verbose, request.Quiet);
  CompareSettings settings;
  if (!request.ToStandardOutput) settings.ScratchDirectory = OutputDirectory(options.OutputPath);
  const FileTime started = CurrentTime();
  // With --hash the walk hashes its files, taking the hashes of those unchanged since the old
  // index (or --hash-reuse's) unread; the old index read from the standard input is read once.
  std::optional<HashReuse> reuse;
  if (request.HashContent && !request.FromIndex && !request.Rehash) {
    if (request.HashReuse) {
      reuse = HashReuse::FromIndex(*request.HashReuse, request.Hash);
    } else if (*request.CompareWith != "-") {
      reuse = HashReuse::FromIndex(*request.CompareWith, request.Hash);
    }
  }
  const auto walk = [&](IndexObserver& records) {
    if (request.HashContent) {
      HashFilter filter(records, request.Hash, reuse ? &*reuse : nullptr);
      StartIndex(options, filter, feedback, state);
    } else {
      StartIndex(options, records, feedback, state);
    }
  };

  // Feeds the new side into `comparison`; false when the walk refused its root or could not list
  // it (then nothing it reports is the tree's: no report, no saved index, exit 1).
  const auto compare = [&](ChangeObserver& out) {
    ThreadedIndexSource old(
        [&](IndexObserver& records) { ReadIndexFile(*request.CompareWith, records); });
    IndexComparison comparison(old, out, settings);
    comparison.SetRunInfo(OwnFileVersionText(), started);
    // An old index that is not one fails before anything is walked.
    old.Header();
    if (request.FromIndex) {
      ReadIndexFile(*request.FromIndex, comparison, &reading);
      reading.EndProgressLine();
      return true;
    }
    if (!request.SaveIndex) {
      walk(comparison);
      feedback.EndProgressLine();
      return feedback.Indexed();
    }
    const std::string savePath = RecordFileName(RecordFormat::Jsonl, *request.SaveIndex);
    CheckRecordFileDirectory(savePath);
    return SaveRecords(savePath, [&](ByteSink& sink, const FileIdentity& own) {
      const std::unique_ptr<IndexObserver> writer = MakeRecordWriter(
          RecordFormat::Jsonl, sink, RecordRunInfo{OwnFileVersionText(), started, own});
      ObserverFan both;
      both.Add(comparison);
      both.Add(*writer);
      walk(both);
      feedback.EndProgressLine();
      // A root that could not be listed is no index of the tree: nothing is saved.
      return feedback.Indexed();
    });
  };
  const auto status = [&](const SummaryTap& tap) {
    return request.ExitCode && tap.Summary.Changes() > 0 ? 3 : 0;
  };

  if (request.Records) {
    const auto write = [&](ByteSink& sink, const FileIdentity&) {
      const std::unique_ptr<ChangeObserver> writer = MakeChangeWriter(*request.Records, sink);
      SummaryTap tap(*writer);
      const bool done = compare(tap) && tap.Done;
      return done ? std::optional<int>(status(tap)) : std::nullopt;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      return write(out, FileIdentity{}).value_or(1);
    }
    const std::string path = RecordFileName(*request.Records, options.OutputPath);
    CheckRecordFileDirectory(path);
    std::optional<int> result;
    SaveRecords(path, [&](ByteSink& sink, const FileIdentity& own) {
      result = write(sink, own);
      return result.has_value();
    });
    if (result && request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return result.value_or(1);
  }

  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  if (!request.ToStandardOutput) CheckIndexFileDirectory(options.OutputFormat, options.OutputPath);
  ChangeReport report(doc, CurrentRegionalSettings());
  SummaryTap tap(report);
  if (!compare(tap) || !tap.Done) return 1;
  WriteOrSaveDocument(doc, options, request, feedback);
  return status(tap);
}

}  // namespace

int RunCompareCommand(const CliRequest& request) {
  CliReadFeedback reading;
  try {
    return RunCompare(request, reading);
  } catch (...) {
    reading.EndProgressLine();
    return ReportCommandError();
  }
}

}  // namespace quorvel
