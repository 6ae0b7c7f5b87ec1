#pragma once

#include <functional>

#include "cli/cli_options.h"
#include "index/feedback.h"
#include "index/index_records.h"

namespace quorvel {

// --duplicates: `walk` walks the root with the request's selection, giving its records to the
// observer it is passed, and returns whether the walk indexed the root; the files it selects are
// searched for duplicates (FindDuplicates, with request.Hash) and the report is written in the
// requested form (TXT, HTML or RTF in the index's look, or CSV or JSON Lines records) to the
// standard output or to the output path. A file that could not be read is named on stderr unless
// --quiet; --verbose adds a line of what was read. Returns the exit status (0 with the report
// written, 1 when the walk did not index the root); raises what the walk and the save raise.
int RunDuplicates(const CliRequest& request, RunFeedback& feedback,
                  const std::function<bool(IndexObserver&)>& walk);

// The command --duplicates: RunDuplicates over a walk of the request's root, its errors named
// as every command names them (ReportCommandError). Returns the exit status.
int RunDuplicatesCommand(const CliRequest& request);

// The command --duplicates with --from-index: the groups of identical files among the saved
// indexes given (FindIndexDuplicates, by the hashes they carry; no file is read), the report
// written as on a walk, each path with its index where there are several. Errors (an index that
// is not one, one without hashes, hashes of two algorithms, or not those --hash names) are named
// as every command names them, nothing is written, and the status is 1. Returns the exit status.
int RunIndexDuplicatesCommand(const CliRequest& request);

}  // namespace quorvel
