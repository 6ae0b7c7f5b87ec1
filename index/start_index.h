#pragma once

#include "index/document.h"
#include "index/feedback.h"
#include "index/options.h"
#include "index/run_state.h"
#include "platform/regional.h"

namespace quorvel {

// Runs one index: clears `doc`, checks the root, walks the tree below it breadth first and fills
// `doc` with a red header line per listed directory, the black lines of its selected files, the
// blue per-extension statistics and the red summary line at the top.
//
// - A root that is not an existing directory (checked as typed, not trimmed) is refused with the
//   message "路径非法" through `feedback`; the document stays empty.
// - A directory that cannot be listed is skipped without a message. A directory that is the
//   directory being listed or one of its ancestors (a link leading back up) is not followed.
// - Errors (an invalid mask, a directory path check, the document) are not caught: they end the
//   run where it stands and leave `state` and `doc` as they were at that point.
// `state` is reset at the start and keeps the run's final state afterwards.
void StartIndex(const IndexOptions& options, IndexDocument& doc, RunFeedback& feedback,
                RunState& state, const RegionalSettings& settings);

}  // namespace quorvel
