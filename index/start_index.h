#pragma once

#include "index/document.h"
#include "index/feedback.h"
#include "index/index_records.h"
#include "index/options.h"
#include "index/run_state.h"
#include "platform/regional.h"

namespace quorvel {

// Runs one index: clears `doc`, checks the root, walks the tree below it breadth first and fills
// `doc` with a red header line per listed directory, the black lines of its selected files, the
// blue per-extension statistics and the red summary line at the top.
//
// - A root that is not an existing directory is refused with the message "路径非法" through
//   `feedback`; the document stays empty. The root is checked and walked as typed, blanks around
//   it included.
// - A directory that cannot be listed is left out of the index without a message there; the run
//   names it through feedback.DirectoryNotListed. A directory whose names can be read only in
//   part is indexed with the entries read and named there too (NotListed::Incomplete). So is a
//   directory below the root on a pseudo file system (proc, sysfs, ...), which is not entered; a
//   root on one lists each of its directories once. A directory that is the directory being listed
//   or one of its ancestors, the root's own ancestors up to "/" included (a link leading back up),
//   is not followed, and neither is one already queued or listed in this run: each directory is
//   entered once, so links between siblings cannot multiply it. A link to a directory that lies
//   inside the tree (the root among its real ancestors) is not followed either: that directory is
//   indexed under its real path, never under a link that sorts or lies before it. A link to a
//   directory outside the tree is followed, the first time the breadth-first walk meets it.
// - A directory whose path is longer than the system takes by name is listed part by part (see
//   DirectoryListing::Open). One the system refuses even so is left out like a directory that
//   cannot be listed (named through feedback.DirectoryNotListed), and the summary line notes
//   their number: "（N 个目录路径过长，未索引）".
// - Each header describes its directory from the open listing, so a directory renamed or removed
//   while it is listed keeps its place. Byte totals stop at the largest 64-bit count.
// - Errors (an invalid mask, the document) are not caught: they end the run where it stands and
//   leave `state` and `doc` as they were at that point.
// - When feedback.StopRequested() answers true (asked before each directory and between the
//   entries of a listing), the walk ends where it stands and the run ends as a complete one does
//   over what it has read: statistics and summary over the files counted, the progress position
//   back to 0 and the status "索引已停止" instead of "索引完毕". A directory whose listing was cut
//   short is indexed with the entries read so far, its header ending with "（已停止，未列完）";
//   its subdirectories queued so far wait. The directories still waiting stay in
//   state.DirQueue, not indexed, and the summary line ends with
//   "（已停止，N 个目录及其子目录未索引）", N being their number (what lies below them was never
//   seen).
//   While the run waits for the file system (a share, a slow disk), it asks
//   feedback.StopRequestedWhileWaiting() every few milliseconds instead; a directory whose names
//   were not yet read when the stop came stays queued.
// - Directories are listed and described ahead of the walk by a pool of threads
//   (options.WalkThreads, see PrefetchSettings), which the run stops before it returns; one
//   blocked in a call to a file system that no longer answers is left to end on its own, holding
//   nothing of the run's. The index is the same whatever their number. Every call on `feedback`,
//   `doc` and `observer` is made on the calling thread, and so is every error raised.
// `state` is reset at the start and keeps the run's final state afterwards.
// With an `observer`, the run also gives it the facts of what it indexes as it goes (see
// IndexObserver): the same selection, each directory's record right after its header line.
void StartIndex(const IndexOptions& options, IndexDocument& doc, RunFeedback& feedback,
                RunState& state, const RegionalSettings& settings,
                IndexObserver* observer = nullptr);

}  // namespace quorvel
