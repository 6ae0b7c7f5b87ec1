/*
 * Serves the commands at both ends of a run: an output check that explains itself before it, and
 * the write of the finished document after it. The directory picked for scratch data ties the two
 * together, since a full disk at the save may be cured by moving that data away.
 */
#include "cli/command_output.h"

#include <iostream>

#include "cli/command_errors.h"
#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/save_index.h"
#include "platform/file_error.h"
#include "platform/paths.h"

namespace quorvel {

void CheckOutputFile(const CliRequest& request, const std::function<void()>& check) {
  try {
    check();
  } catch (const IndexError& e) {
    // A file the user named needs no hint, so its error goes on unchanged.
    if (!request.DefaultOutput) throw;
    const char* where = request.FromIndex ? "beside the index read" : "in the directory indexed";
    throw IndexError(std::string(e.what()) + "\n" + std::string(kProgram) +
                         "that is the default output file (" + where +
                         "); name another with --output-path",
                     e.SystemError());
  }
}

std::string OutputDirectory(const std::string& outputPath) {
  if (KeepsItsName(outputPath)) return {};
  const std::size_t slash = outputPath.rfind('/');
  // The slash is kept, so "out/a.txt" gives "out/" and "/a.txt" gives "/" rather than an empty
  // string.
  return slash == std::string::npos ? std::string(".") : outputPath.substr(0, slash + 1);
}

void WriteOrSaveDocument(SpooledDocument& doc, const IndexOptions& options,
                         const CliRequest& request, RunFeedback& feedback) {
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    WriteIndexTo(doc, options.OutputFormat, out, options.Encoding);
    return;
  }
  try {
    SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback, options.Encoding);
  } catch (const IndexError& e) {
    // When the disk is not full or MoveScratch returns false, the first error goes on. An error of
    // the second save is not caught here.
    if (!IsOutOfRoom(e.SystemError()) || !doc.MoveScratch()) throw;
    SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback, options.Encoding);
  }
  if (request.Verbose && doc.LineCount() > 0) {
    std::cerr << CanonicalPath(IndexFileName(options.OutputFormat, options.OutputPath)) << '\n';
  }
}

}  // namespace quorvel
