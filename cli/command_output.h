#pragma once

#include <functional>
#include <string>

#include "cli/cli_options.h"
#include "index/feedback.h"
#include "index/options.h"
#include "index/spooled_document.h"

namespace quorvel {

// Where a command's output goes: the checks before a run, the scratch directory of its document
// and the write of that document after it.

// Runs `check`, which raises IndexError for an output file that cannot be created. Where that
// file is the default one (no --output-path), the error adds a line that says so and names
// --output-path: a user who indexes a directory they may not write learns where to go instead.
void CheckOutputFile(const CliRequest& request, const std::function<void()>& check);

// The directory the index file goes to ("." for a bare name): the document's scratch file goes
// there too, on the disk that must take the index anyway. "" (the temporary directory, as for the
// standard output) where the output is a device, a pipe or a descriptor (KeepsItsName), which is
// on no such disk.
std::string OutputDirectory(const std::string& outputPath);

// Writes `doc` in options.OutputFormat to the standard output, or saves it to options.OutputPath.
// When that save finds the disk full and the document's scratch file shares it, the scratch file
// moves away to leave the index its room and the save is tried once more. With --verbose the
// full name of the file written goes to stderr (none for an empty document, which writes no
// file). Raises what WriteIndexTo and SaveIndex raise.
void WriteOrSaveDocument(SpooledDocument& doc, const IndexOptions& options,
                         const CliRequest& request, RunFeedback& feedback);

}  // namespace quorvel
