#include "cli/page_command.h"

#include <functional>
#include <iostream>
#include <string>

#include "cli/command_errors.h"
#include "cli/read_feedback.h"
#include "cli/run_feedback.h"
#include "index/start_index.h"
#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/page_writer.h"
#include "output/save_records.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

// Writes the page of `produce`'s records. `produce` gives the page its records and returns
// whether there is a page to write. Returns the exit status; raises what `produce` and the save
// raise.
int WritePage(const CliRequest& request, const std::function<bool(PageWriter&)>& produce) {
  RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
  // The page holds every fact until the last record, then is written at once.
  const auto write = [&](ByteSink& sink, const FileIdentity& own) {
    info.Own = own;
    PageWriter page(info);
    if (!produce(page)) return false;
    page.Write(sink);
    return true;
  };
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    return write(out, FileIdentity{}) ? 0 : 1;
  }
  const std::string path = PageFileName(request.Options.OutputPath);
  CheckRecordFileDirectory(path);
  if (!SaveRecords(path, write)) return 1;
  if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
  return 0;
}

}  // namespace

int RunPageCommand(const CliRequest& request) {
  if (request.FromIndex) {
    CliReadFeedback reading;
    try {
      return WritePage(request, [&](PageWriter& page) {
        for (const std::string& index : request.FromIndexes) {
          ReadIndexFile(index, page, &reading);
          reading.EndProgressLine();
        }
        return true;
      });
    } catch (...) {
      reading.EndProgressLine();
      return ReportCommandError();
    }
  }
  const IndexOptions& options = request.Options;
  RunState state;
  CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
  try {
    return WritePage(request, [&](PageWriter& page) {
      StartIndex(options, page, feedback, state);
      feedback.EndProgressLine();
      return feedback.Indexed();
    });
  } catch (...) {
    feedback.EndProgressLine();
    return ReportCommandError();
  }
}

}  // namespace quorvel
