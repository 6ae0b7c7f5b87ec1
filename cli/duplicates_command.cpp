/*
 * Finds files of equal content, in a walked tree or among saved indexes, and reports them. Both
 * ways end in a DuplicateRunInfo and a DuplicateListing, which WriteReport turns into records or a
 * rendered document, so the form of the output does not depend on where the groups came from. The
 * output is checked first, the groups are found next and the report is written last. The two
 * commands turn exceptions into an exit status, while RunDuplicates lets them through to its
 * caller.
 */
#include "cli/duplicates_command.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_errors.h"
#include "cli/command_output.h"
#include "cli/read_feedback.h"
#include "cli/run_feedback.h"
#include "duplicates/duplicate_report.h"
#include "duplicates/index_duplicates.h"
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
namespace {

// Writes the report of `listing` in the requested form to the standard output or the output
// path (checked before). Returns the exit status; raises what the save and the listing raise.
int WriteReport(const CliRequest& request, RunFeedback& feedback, const DuplicateRunInfo& info,
                const DuplicateListing& listing) {
  const IndexOptions& options = request.Options;
  if (request.Records) {
    // Both outputs share this lambda. It returns true because the listing is complete by now, so
    // SaveRecords has no reason to drop the file.
    const auto write = [&](ByteSink& sink, const FileIdentity&) {
      WriteDuplicateRecords(*request.Records, sink, info, listing);
      return true;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      write(out, FileIdentity{});
      return 0;
    }
    const std::string path = RecordFileName(*request.Records, options.OutputPath);
    SaveRecords(path, write);
    // Printed after the save, so a save that raises leaves no file name on stderr.
    if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return 0;
  }
  // The braces matter: with std::string() in their place, this line would declare a function
  // instead of a document.
  SpooledDocument doc(std::string{});
  RenderDuplicateReport(doc, info, listing, CurrentRegionalSettings());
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

// The output's directory and name are checked before anything is read or walked.
void CheckOutput(const CliRequest& request) {
  if (request.ToStandardOutput) return;
  const IndexOptions& options = request.Options;
  // The two forms derive their file names differently, so each has its own check, matching the
  // save that WriteReport will make.
  if (request.Records) {
    CheckRecordFileDirectory(RecordFileName(*request.Records, options.OutputPath));
  } else {
    CheckIndexFileDirectory(options.OutputFormat, options.OutputPath);
  }
}

}  // namespace

int RunDuplicates(const CliRequest& request, RunFeedback& feedback,
                  const std::function<bool(IndexObserver&)>& walk) {
  const IndexOptions& options = request.Options;
  const std::string version = OwnFileVersionText();
  // The time is read before the walk, not when the report is written. The empty last member is the
  // list of source indexes, which a walk does not have.
  const DuplicateRunInfo info{options.RootDir, request.Hash, version, CurrentTime(), {}};
  CheckOutput(request);
  DuplicateCandidates candidates;
  // A walk that did not index the root ends the run here, before any content is hashed and with no
  // report.
  if (!walk(candidates)) return 1;
  const ContentDirectory root(options.RootDir);
  const DuplicateResult result =
      FindDuplicates(&root, candidates.Take(), request.Hash, DuplicateSettings{});
  if (!request.Quiet) {
    // Files that could not be hashed do not change the exit status: the report is still written
    // and the run can return 0.
    for (const UnhashedFile& file : result.Unhashed) {
      std::cerr << "quorvel-index: cannot hash '" << file.Path << "': " << file.Reason << '\n';
    }
  }
  // The counts follow the narrowing of the candidates: a file with a size of its own is not read,
  // others have their first bytes read, and some of them are read whole.
  if (request.Verbose) {
    const DuplicateCounts& c = result.Counts;
    std::cerr << "quorvel-index: " << c.Files << " files, " << c.Empty << " empty, " << c.UniqueSize
              << " of a size of their own (not read), " << c.ExtraLinks
              << " extra hard links; first bytes of " << c.PrefixRead << " read, " << c.WholeRead
              << " read whole, " << c.BytesRead << " bytes; " << c.Groups << " groups\n";
  }
  return WriteReport(request, feedback, info, ResultListing(result));
}

int RunDuplicatesCommand(const CliRequest& request) {
  const IndexOptions& options = request.Options;
  RunState state;
  // Declared outside the try block so that the handler can still end the progress line.
  CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
  try {
    return RunDuplicates(request, feedback, [&](IndexObserver& files) {
      StartIndex(options, files, feedback, state);
      // Ended before returning, because RunDuplicates may write its own lines to stderr next.
      feedback.EndProgressLine();
      return feedback.Indexed();
    });
  } catch (...) {
    feedback.EndProgressLine();
    return ReportCommandError();
  }
}

int RunIndexDuplicatesCommand(const CliRequest& request) {
  const IndexOptions& options = request.Options;
  CliReadFeedback reading;
  RunState state;
  // FromIndexes must hold at least one entry for front(). Nothing is walked here; the feedback is
  // needed because SaveIndex takes one.
  CliFeedback feedback(state, request.FromIndexes.front(), request.Verbose, request.Quiet);
  try {
    CheckOutput(request);
    IndexDuplicateSettings settings;
    // request.Hash alone does not tell whether --hash was given, so without HashGiven the setting
    // keeps its default and the report takes the algorithm from the result.
    if (request.HashGiven) settings.Algorithm = request.Hash;
    if (!request.ToStandardOutput) settings.ScratchDirectory = OutputDirectory(options.OutputPath);
    const std::vector<DuplicateIndexSource> sources =
        IndexFileSources(request.FromIndexes, &reading);
    const std::unique_ptr<IndexDuplicates> found = FindIndexDuplicates(sources, settings);
    reading.EndProgressLine();
    // A null result means there is nothing to report, and it must be caught before the uses of
    // found below.
    if (!found) return 1;
    if (request.Verbose) {
      const DuplicateCounts& c = found->Counts();
      std::cerr << "quorvel-index: " << c.Files << " files in " << found->Indexes().size()
                << " indexes, " << c.Empty << " empty, " << found->UnhashedCount()
                << " without a hash, " << c.ExtraLinks << " extra hard links; " << c.Groups
                << " groups\n";
    }
    const std::string version = OwnFileVersionText();
    const std::vector<DuplicateIndexInfo>& indexes = found->Indexes();
    // The first index supplies the root: with indexes of /a and /b the info carries /a, and the
    // whole list goes along as its last member.
    const DuplicateRunInfo info{indexes.front().Root, found->Algorithm(), version, CurrentTime(),
                                indexes};
    return WriteReport(request, feedback, info, *found);
  } catch (...) {
    reading.EndProgressLine();
    return ReportCommandError();
  }
}

}  // namespace quorvel
