#include "cli/verify_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/command_errors.h"
#include "cli/command_output.h"
#include "cli/run_feedback.h"
#include "duplicates/hash_filter.h"
#include "index/feedback.h"
#include "index/spooled_document.h"
#include "index/start_index.h"
#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/version_note.h"
#include "reports/index_audit.h"
#include "reports/index_compare.h"

namespace quorvel {
namespace {

// Passes an audit on to `out` and keeps its summary, for the exit status.
class AuditTap final : public AuditObserver {
 public:
  explicit AuditTap(AuditObserver& out) : out_(out) {}
  void Started(const CompareStart& start) override { out_.Started(start); }
  void Entry(const AuditEntry& entry) override { out_.Entry(entry); }
  void Finished(const AuditSummary& summary) override {
    out_.Finished(summary);
    Summary = summary;
    Done = true;
  }
  AuditSummary Summary;
  bool Done = false;

 private:
  AuditObserver& out_;
};

int RunVerify(const CliRequest& request, std::unique_ptr<CliFeedback>& feedback) {
  IndexOptions options = request.Options;
  RunState state;
  ThreadedIndexSource old([&](IndexObserver& records) { ReadIndexFile(*request.Verify, records); });
  const IndexHeader& header = old.Header();
  const std::optional<HashAlgorithm> algorithm = ParseHashAlgorithm(header.HashAlgorithm);
  if (header.HashAlgorithm.empty() || !algorithm) {
    throw IndexError("'" + *request.Verify +
                     "' carries no content hashes: --verify needs an index made with --hash");
  }
  // A root given relative to where the index was made is walked where it was, not below the
  // directory the audit runs in.
  options.RootDir = header.AbsoluteRoot.empty() ? header.Root : header.AbsoluteRoot;
  if (header.HasSelection) header.Record().Selection.ApplyTo(options);
  feedback = std::make_unique<CliFeedback>(state, options.RootDir, request.Verbose, request.Quiet);
  CompareSettings settings;
  // Directories are not moved as one: every file's move is decided by its own hash.
  settings.DirectoryBudgetBytes = 0;
  // A file that cannot be read now is not confirmed: it is reported as changed.
  settings.MissingHashIsAChange = true;
  if (!request.ToStandardOutput) settings.ScratchDirectory = OutputDirectory(options.OutputPath);
  const FileTime started = CurrentTime();

  // Walks the tree into the audit; false when the walk refused its root or could not list it.
  const auto audit = [&](AuditObserver& out) {
    IndexAudit audited(out);
    IndexComparison comparison(old, audited, settings);
    comparison.SetRunInfo(OwnFileVersionText(), started);
    HashFilter filter(comparison, *algorithm, nullptr);
    StartIndex(options, filter, *feedback, state);
    feedback->EndProgressLine();
    return feedback->Indexed();
  };
  const auto status = [](const AuditTap& tap) { return tap.Summary.Differs() ? 3 : 0; };

  if (request.Records) {
    const auto write = [&](ByteSink& sink) {
      const std::unique_ptr<AuditObserver> writer = MakeAuditWriter(*request.Records, sink);
      AuditTap tap(*writer);
      const bool done = audit(tap) && tap.Done;
      return done ? std::optional<int>(status(tap)) : std::nullopt;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      return write(out).value_or(1);
    }
    const std::string path = RecordFileName(*request.Records, options.OutputPath);
    CheckRecordFileDirectory(path);
    std::optional<int> result;
    SaveRecords(path, [&](ByteSink& sink, const FileIdentity&) {
      result = write(sink);
      return result.has_value();
    });
    if (result && request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return result.value_or(1);
  }

  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  if (!request.ToStandardOutput) CheckIndexFileDirectory(options.OutputFormat, options.OutputPath);
  AuditReport report(doc);
  AuditTap tap(report);
  if (!audit(tap) || !tap.Done) return 1;
  WriteOrSaveDocument(doc, options, request, *feedback);
  return status(tap);
}

}  // namespace

int RunVerifyCommand(const CliRequest& request) {
  std::unique_ptr<CliFeedback> feedback;
  try {
    return RunVerify(request, feedback);
  } catch (...) {
    if (feedback) feedback->EndProgressLine();
    return ReportCommandError();
  }
}

}  // namespace quorvel
