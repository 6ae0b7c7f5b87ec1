#pragma once

#include "cli/cli_options.h"

namespace quorvel {

// Audits the tree of the saved index request.Verify against it: walks the index's root with its
// selection and its hash algorithm, reading every file (no hash is reused), compares the walk with
// the index and reports each file as matched, changed, moved, new or missing (AuditReport, or the
// audit records in CSV or JSON Lines), by default to the standard output. An index without hashes
// is refused before anything is walked. Returns the exit status: 0 when every file matched, 3 on
// any difference, 1 a failure (named through ReportCommandError).
int RunVerifyCommand(const CliRequest& request);

}  // namespace quorvel
