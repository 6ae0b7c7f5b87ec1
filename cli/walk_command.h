#pragma once

#include "cli/catalogue_command.h"
#include "cli/cli_options.h"

namespace quorvel {

// Indexes request.Options.RootDir (checked by the caller: an existing directory) and writes the
// index in the requested form: a machine-readable one (CSV, JSON Lines) written while the walk
// goes, to the standard output or through SaveRecords to its file; a document (TXT, HTML, RTF)
// filled while the walk goes (a spooled document beside the output, or in the temporary
// directory for the standard output) and written after it, an existing index file keeping its
// content when the root could not be listed. A file that cannot be written is refused before the
// walk. With `adding` (--add-to-catalogue) the records go to the catalogue too and the addition
// is reported after the index is written. Returns the exit status: 0 written, 1 a failure (the
// root not listed, an error named through ReportCommandError, an addition that failed).
int RunWalkCommand(const CliRequest& request, RunAddition* adding);

}  // namespace quorvel
