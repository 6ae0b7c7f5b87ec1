#pragma once

#include <cstdint>

#include "index/feedback.h"
#include "index/files_ahead.h"
#include "index/index_records.h"
#include "index/options.h"
#include "index/run_state.h"

namespace quorvel {

// What a walk's records carry beyond what the lines of an index need.
enum class WalkRecords : std::uint8_t {
  // The root's volume in the IndexRecord (asked of the system once), and the subtree totals
  // (Tree records) after the last directory.
  All,
  // Neither: the volume stays empty, unasked, and no subtree totals are kept or given.
  LinesOnly,
};

// Runs one index, a source of records: checks the root, walks the tree below it breadth first and
// gives `records` what it finds, in the order IndexObserver describes (Started; each listed
// directory's record with its selected files; the per-extension statistics; the summary). The
// walk knows nothing of what becomes of them: the lines of a document (IndexLineRenderer, see
// WalkIntoDocument), a record writer, the comparison, several at once through an ObserverFan.
// Only the selection options of `options` and its walk settings (root, subdirectories, depth,
// exclude patterns, file system, threads) shape the records; numbering per directory resets
// state.FileNo at each directory.
//
// - A root that is not an existing directory is refused with the message "路径非法" through
//   `feedback`; `records` hears nothing. The root is checked and walked as typed, blanks around
//   it included. Otherwise the status "正在索引" comes before Started, and "索引完毕" after
//   Finished.
// - A directory that cannot be listed is given as a record without files (ListingExtent); the run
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
//   their number (SummaryRecord::TooLong).
// - Each directory's record describes it from the open listing, so a directory renamed or removed
//   while it is listed keeps its place.
// - Errors (an invalid mask, what `records` raises) are not caught: they end the run where it
//   stands (no Finished) and leave `state` as it was at that point.
// - When feedback.StopRequested() answers true (asked before each directory and between the
//   entries of a listing), the walk ends where it stands and the run ends as a complete one does
//   over what it has read: statistics and summary over the files counted, the progress position
//   back to 0 and the status "索引已停止" instead of "索引完毕". A directory whose listing was cut
//   short is given with the entries read so far (ListingExtent::Stopped); its subdirectories
//   queued so far wait. The directories still waiting stay in state.DirQueue, not indexed, and
//   the summary says so (SummaryRecord::Stopped) with their number (NotIndexed; what lies below
//   them was never seen).
//   While the run waits for the file system (a share, a slow disk), it asks
//   feedback.StopRequestedWhileWaiting() every few milliseconds instead; a directory whose names
//   were not yet read when the stop came stays queued.
// - Directories are listed and described ahead of the walk by a pool of threads
//   (options.WalkThreads, see PrefetchSettings), which the run stops before it returns; one
//   blocked in a call to a file system that no longer answers is left to end on its own, holding
//   nothing of the run's. The records are the same whatever their number. Every call on
//   `feedback` and `records` is made on the calling thread, and so is every error raised.
// - A file that `records` leaves out (IndexObserver::LeavesOut) is passed over as if it were not
//   there.
// - With `ahead`, which must be all that `records` does with a directory and its files, the
//   workers make each directory's output ahead of the walk (FilesAheadSink::MakeAhead, with the
//   files the selection takes), and the walk gives a directory so made to ahead->DirectoryAhead
//   in place of records.Directory and records.File; records.LeavesOut is still asked of every
//   file, and every other record still goes to `records`. Not with exclude patterns: the walk
//   then gives every directory to `records`. The order of what the sinks make is the same.
// `state` is reset at the start and keeps the run's final state afterwards. `carry` says whether
// the records carry the volume and the subtree totals (WalkRecords).
void StartIndex(const IndexOptions& options, IndexObserver& records, RunFeedback& feedback,
                RunState& state, WalkRecords carry = WalkRecords::All,
                FilesAheadSink* ahead = nullptr);

}  // namespace quorvel
