#pragma once

#include <functional>
#include <memory>

#include "index/document.h"
#include "index/feedback.h"
#include "index/index_records.h"
#include "index/options.h"
#include "index/run_state.h"
#include "platform/regional.h"

namespace quorvel {

// Runs one index into `doc`: clears it, then walks the tree (StartIndex) with an
// IndexLineRenderer attached as a sink of its records, so that `doc` gets a red header line per
// listed directory, the black lines of its selected files, the blue per-extension statistics and
// the red summary line at the top (see IndexLineRenderer for the texts).
//
// - A root the walk refuses leaves `doc` empty.
// - With `also`, the same records go to it too, each right after the renderer has had it; the
//   walk then gives every record (WalkRecords::All), else only what the lines need.
// - Each directory's file lines are in `doc` once its records have been given to every sink:
//   a run ended by an error leaves `doc` with every directory given before it.
// - Errors (an invalid mask, the document, `also`) are not caught: they end the run where it
//   stands and leave `state` and `doc` as they were at that point.
// `options`, `settings` and `feedback` are used as StartIndex and IndexLineRenderer use them.
// With `filter`, the walk's records go through the observer it makes (a record filter, such as
// one that adds each file's content hash) before they reach the sinks it is given.
using RecordFilterMaker = std::function<std::unique_ptr<IndexObserver>(IndexObserver& sinks)>;
void WalkIntoDocument(const IndexOptions& options, IndexDocument& doc, RunFeedback& feedback,
                      RunState& state, const RegionalSettings& settings,
                      IndexObserver* also = nullptr, const RecordFilterMaker& filter = {});

}  // namespace quorvel
