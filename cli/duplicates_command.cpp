#include "cli/duplicates_command.h"

#include <iostream>
#include <string>
#include <vector>

#include "cli/command_errors.h"
#include "cli/run_feedback.h"
#include "duplicates/duplicate_report.h"
#include "duplicates/tree_duplicates.h"
#include "hashes/duplicate_finder.h"
#include "index/run_state.h"
#include "index/spooled_document.h"
#include "index/start_index.h"
#include "output/file_names.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/version_note.h"

namespace quorvel {

int RunDuplicates(const CliRequest& request, RunFeedback& feedback,
                  const std::function<bool(IndexObserver&)>& walk) {
  const IndexOptions& options = request.Options;
  const std::string version = OwnFileVersionText();
  const DuplicateRunInfo info{options.RootDir, request.Hash, version, CurrentTime()};
  if (!request.ToStandardOutput) {
    if (request.Records) {
      CheckRecordFileDirectory(RecordFileName(*request.Records, options.OutputPath));
    } else {
      CheckIndexFileDirectory(options.OutputFormat, options.OutputPath);
    }
  }
  DuplicateCandidates candidates;
  if (!walk(candidates)) return 1;
  const ContentDirectory root(options.RootDir);
  const DuplicateResult result =
      FindDuplicates(&root, candidates.Take(), request.Hash, DuplicateSettings{});
  if (!request.Quiet) {
    for (const UnhashedFile& file : result.Unhashed) {
      std::cerr << "quorvel-index: cannot hash '" << file.Path << "': " << file.Reason << '\n';
    }
  }
  if (request.Verbose) {
    const DuplicateCounts& c = result.Counts;
    std::cerr << "quorvel-index: " << c.Files << " files, " << c.Empty << " empty, " << c.UniqueSize
              << " of a size of their own (not read), " << c.ExtraLinks
              << " extra hard links; first bytes of " << c.PrefixRead << " read, " << c.WholeRead
              << " read whole, " << c.BytesRead << " bytes; " << c.Groups << " groups\n";
  }
  if (request.Records) {
    const auto write = [&](ByteSink& sink, const FileIdentity&) {
      WriteDuplicateRecords(*request.Records, sink, info, result);
      return true;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      write(out, FileIdentity{});
      return 0;
    }
    const std::string path = RecordFileName(*request.Records, options.OutputPath);
    SaveRecords(path, write);
    if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return 0;
  }
  SpooledDocument doc(std::string{});
  RenderDuplicateReport(doc, info, result, CurrentRegionalSettings());
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    WriteIndexTo(doc, options.OutputFormat, out, options.Encoding);
    return 0;
  }
  SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback, options.Encoding);
  if (request.Verbose) {
    std::cerr << CanonicalPath(IndexFileName(options.OutputFormat, options.OutputPath)) << '\n';
  }
  return 0;
}

int RunDuplicatesCommand(const CliRequest& request) {
  const IndexOptions& options = request.Options;
  RunState state;
  CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
  try {
    return RunDuplicates(request, feedback, [&](IndexObserver& files) {
      StartIndex(options, files, feedback, state);
      feedback.EndProgressLine();
      return feedback.Indexed();
    });
  } catch (...) {
    feedback.EndProgressLine();
    return ReportCommandError();
  }
}

}  // namespace quorvel
