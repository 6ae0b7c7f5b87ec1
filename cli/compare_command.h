#pragma once

#include "cli/cli_options.h"

namespace quorvel {

// Compares the saved index request.CompareWith with the new side (a walk of the root, or the
// saved index request.FromIndex) and writes the change report in the requested form: change
// records (CSV, JSON Lines) through SaveRecords or to the standard output, or the report's lines
// in a spooled document written after the comparison. With --save-index the walk's own index is
// saved too. The old index is read on a thread of its own while the new side is walked or read;
// an old index that is not one fails before anything is walked. Returns the exit status: 0, 3
// with --exit-code when there are changes, 1 a failure (the walk refused its root or could not
// list it: no report, no saved index; an error named through ReportCommandError).
int RunCompareCommand(const CliRequest& request);

}  // namespace quorvel
