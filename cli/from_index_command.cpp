/*
 * Replays the records of a saved index into an output, and into a second observer where one is
 * given. An ObserverFan hands the records of a single read to both, so the index is not read
 * twice. Record formats are written during the read, inside the save, while the other formats fill
 * a document that is written once the read has ended.
 */
#include "cli/from_index_command.h"

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_errors.h"
#include "cli/command_output.h"
#include "cli/read_feedback.h"
#include "cli/run_feedback.h"
#include "index/index_lines.h"
#include "index/spooled_document.h"
#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

// Renders the saved index; returns the exit status and raises what the read and the save raise.
int RunFromIndex(const CliRequest& request, CliReadFeedback& reading, IndexObserver* also) {
  const std::string& index = *request.FromIndex;
  const IndexOptions& options = request.Options;
  if (request.Records) {
    const RecordFormat format = *request.Records;
    // A saved index keeps its own version and start; these stand in only where it has none.
    const RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
    const auto convert = [&](ByteSink& sink, const FileIdentity&) {
      const std::unique_ptr<IndexObserver> writer = MakeRecordWriter(format, sink, info);
      ObserverFan records;
      records.Add(*writer);
      if (also != nullptr) records.Add(*also);
      ReadIndexFile(index, records, &reading);
      reading.EndProgressLine();
      // An index that cannot be read leaves through an exception, so reaching this line means that
      // the read ended normally and the file may be kept.
      return true;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      convert(out, FileIdentity{});
      return 0;
    }
    const std::string path = RecordFileName(format, options.OutputPath);
    // Just the check is wrapped, so an error raised later by SaveRecords does not get the hint
    // about the default file.
    CheckOutputFile(request, [&] { CheckRecordFileDirectory(path); });
    SaveRecords(path, convert);
    if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return 0;
  }
  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  RunState state;
  // No walk feeds this state; the feedback is here for the save in WriteOrSaveDocument.
  CliFeedback feedback(state, index, request.Verbose, request.Quiet);
  if (!request.ToStandardOutput) {
    CheckOutputFile(request,
                    [&] { CheckIndexFileDirectory(options.OutputFormat, options.OutputPath); });
  }
  IndexLineRenderer lines(doc, options, CurrentRegionalSettings());
  ObserverFan records;
  records.Add(lines);
  if (also != nullptr) records.Add(*also);
  // The renderer fills doc during this call, so the document must not be written before it
  // returns.
  ReadIndexFile(index, records, &reading);
  reading.EndProgressLine();
  WriteOrSaveDocument(doc, options, request, feedback);
  return 0;
}

}  // namespace

int RunFromIndexCommand(const CliRequest& request, RunAddition* adding) {
  CliReadFeedback reading;
  try {
    const int status =
        RunFromIndex(request, reading, adding != nullptr ? &adding->Observer() : nullptr);
    // Report() runs after the output is written, and when it returns false a status of 0 becomes
    // 1. An exception from the run skips it and goes to the handler below.
    return adding != nullptr && !adding->Report() ? 1 : status;
  } catch (...) {
    reading.EndProgressLine();
    return ReportCommandError();
  }
}

}  // namespace quorvel
