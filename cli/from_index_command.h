#pragma once

#include "cli/catalogue_command.h"
#include "cli/cli_options.h"

namespace quorvel {

// Renders the saved index request.FromIndex in the requested form without walking: the records
// go to the same renderers and writers a walk feeds (a record writer through SaveRecords, or the
// lines of a spooled document written after the read). An invalid index file fails before
// anything at the output path is replaced. With `adding` (--add-to-catalogue) the records go to
// the catalogue too and the addition is reported after the output is written. Returns the exit
// status: 0 written, 1 a failure (an error named through ReportCommandError, an addition that
// failed).
int RunFromIndexCommand(const CliRequest& request, RunAddition* adding);

}  // namespace quorvel
