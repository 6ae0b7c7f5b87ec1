#include "cli/walk_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_errors.h"
#include "cli/command_output.h"
#include "cli/run_feedback.h"
#include "duplicates/hash_filter.h"
#include "index/spooled_document.h"
#include "index/start_index.h"
#include "index/walk_into_document.h"
#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

// Gives every record to the hashing filter it owns, and keeps the filter's counts when it goes
// (with the walk's sinks), for the report after the walk.
class CountedFilter final : public IndexObserver {
 public:
  CountedFilter(std::unique_ptr<HashFilter> filter, std::optional<HashFilterCounts>& counts)
      : filter_(std::move(filter)), counts_(counts) {}
  ~CountedFilter() override { counts_ = filter_->Counts(); }
  CountedFilter(const CountedFilter&) = delete;
  CountedFilter& operator=(const CountedFilter&) = delete;

  void Started(const IndexRecord& index) override { filter_->Started(index); }
  void Directory(const DirectoryRecord& dir) override { filter_->Directory(dir); }
  void File(const FileRecord& file) override { filter_->File(file); }
  void Tree(const TreeRecord& tree) override { filter_->Tree(tree); }
  void Kind(const KindRecord& kind) override { filter_->Kind(kind); }
  void Finished(const SummaryRecord& summary) override { filter_->Finished(summary); }
  bool LeavesOut(const FileIdentity& file) const override { return filter_->LeavesOut(file); }

 private:
  std::unique_ptr<HashFilter> filter_;
  std::optional<HashFilterCounts>& counts_;
};

// The record filter of a walk that hashes content (--hash), with the hashes of --hash-reuse, read
// on a thread of their own while the walk goes.
class WalkHashing {
 public:
  explicit WalkHashing(const CliRequest& request) : request_(request) {
    if (request.HashReuse && !request.Rehash) {
      reading_ = std::make_unique<HashReuseReading>(*request.HashReuse, request.Hash);
    }
  }
  RecordFilterMaker Maker() {
    if (!request_.HashContent) return {};
    return [this](IndexObserver& sinks) -> std::unique_ptr<IndexObserver> {
      auto filter = reading_ ? std::make_unique<HashFilter>(sinks, request_.Hash, *reading_)
                             : std::make_unique<HashFilter>(sinks, request_.Hash);
      return std::make_unique<CountedFilter>(std::move(filter), counts_);
    };
  }
  // After the walk: the files left unhashed named on stderr is the records' job; the counts.
  void Report() const {
    if (!counts_ || !request_.Verbose) return;
    const HashFilterCounts& c = *counts_;
    std::cerr << "quorvel-index: " << c.Hashed << " files hashed (" << c.BytesRead
              << " bytes read), " << c.Reused << " hashes reused, " << c.Unhashed
              << " files unhashed\n";
  }

 private:
  const CliRequest& request_;
  std::unique_ptr<HashReuseReading> reading_;
  std::optional<HashFilterCounts> counts_;  // the filter's, once it has gone
};

// Runs the index for a machine-readable form and writes it while the walk goes: to the standard
// output or through SaveRecords to its file. Returns the exit status; raises what the run and the
// save raise.
int RunRecords(const CliRequest& request, CliFeedback& feedback, RunState& state,
               IndexObserver* also, WalkHashing& hashing) {
  const RecordFormat format = *request.Records;
  RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
  const IndexOptions& options = request.Options;
  const auto run = [&](ByteSink& sink, const FileIdentity& own) {
    info.Own = own;
    const std::unique_ptr<RecordWriter> writer = MakeRecordWriter(format, sink, info);
    ObserverFan records;
    records.Add(*writer);
    if (also != nullptr) records.Add(*also);
    if (const RecordFilterMaker filter = hashing.Maker()) {
      const std::unique_ptr<IndexObserver> filtered = filter(records);
      StartIndex(options, *filtered, feedback, state);
    } else if (also != nullptr) {
      StartIndex(options, records, feedback, state);
    } else {
      // The writer alone: the walk's workers make each directory's lines ahead of it.
      StartIndex(options, records, feedback, state, WalkRecords::All, writer.get());
    }
    feedback.EndProgressLine();
    return feedback.Indexed();
  };
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    return run(out, FileIdentity{}) ? 0 : 1;
  }
  const std::string path = RecordFileName(format, options.OutputPath);
  CheckOutputFile(request, [&] { CheckRecordFileDirectory(path); });
  if (!SaveRecords(path, run)) return 1;
  if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
  return 0;
}

}  // namespace

int RunWalkCommand(const CliRequest& request, RunAddition* adding) {
  const IndexOptions& options = request.Options;
  IndexObserver* also = adding != nullptr ? &adding->Observer() : nullptr;
  RunState state;
  if (request.Records) {
    CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
    try {
      WalkHashing hashing(request);
      const int status = RunRecords(request, feedback, state, also, hashing);
      hashing.Report();
      return adding != nullptr && !adding->Report() ? 1 : status;
    } catch (...) {
      feedback.EndProgressLine();
      return ReportCommandError();
    }
  }
  // The command line only fills the document and saves it: a spooled document keeps its memory
  // flat however many files the tree holds. Its scratch file goes beside the index file, or to
  // the temporary directory when the index goes to the standard output.
  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
  try {
    // A file that cannot be written is refused before the walk, not after it.
    if (!request.ToStandardOutput) {
      CheckOutputFile(request,
                      [&] { CheckIndexFileDirectory(options.OutputFormat, options.OutputPath); });
    }
    WalkHashing hashing(request);
    WalkIntoDocument(options, doc, feedback, state, CurrentRegionalSettings(), also,
                     hashing.Maker());
    feedback.EndProgressLine();
    hashing.Report();
    // Nothing indexed: an existing index file keeps its content.
    if (!feedback.Indexed()) return 1;
    WriteOrSaveDocument(doc, options, request, feedback);
    if (adding != nullptr && !adding->Report()) return 1;
  } catch (...) {
    feedback.EndProgressLine();
    return ReportCommandError();
  }
  return 0;
}

}  // namespace quorvel
