#pragma once

#include "cli/cli_options.h"

namespace quorvel {

// Writes the browsable page (--output-format page) to the standard output or through
// SaveRecords to its file: of the saved indexes request.FromIndexes, read in turn, or else of a
// walk of request.Options.RootDir (checked by the caller: an existing directory). The page holds
// every fact until the last record, then is written at once; a walk that could not list its root
// writes none. Returns the exit status: 0 written, 1 a failure (the root not listed, an error
// named through ReportCommandError).
int RunPageCommand(const CliRequest& request);

}  // namespace quorvel
