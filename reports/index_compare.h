#pragma once

#include <memory>
#include <string>

#include "index/change_records.h"
#include "index/index_records.h"
#include "reports/compare_settings.h"
#include "reports/directory_batch.h"
#include "reports/threaded_index_source.h"

namespace quorvel {

// Compares an older index, pulled from `old`, with a newer one pushed into it as an IndexObserver
// (a walk as it goes, or a reader), and hands the changes to `out` (see ChangeObserver). The
// records are merged by OrderedMerge; ChangePolicy decides what is a change.
//
// Both indexes list directories in the same order (CompareDirectoryPaths) and each directory's
// files by name as the listing orders them, so one pass merges them: memory for a directory of
// each side, the changes waiting in a spool (memory, then a scratch file), the table of files
// seen on one side only, held to within settings.MoveBudgetBytes, and the directories seen on one
// side only, held to within settings.DirectoryBudgetBytes.
// - Compared per file: size, created and modified times, attributes; per directory its attributes
//   where both indexes give them. Accessed times and directories' times are never compared.
// - A file on one side only that matches one on the other side by name, size and modified time is
//   moved, and where both indexes hash with one algorithm, one that matches by content (hash and
//   size, a file that is not empty) whatever its name and times (see ChangePolicy); a directory on
//   one side only whose whole subtree matches one on the other side (the relative paths, sizes and
//   modified times of every entry below it) is moved as one. Files of a directory that wholly
//   appeared or vanished may match files elsewhere as moves too.
// - A directory that one index could not list (or listed in part) gives a NotListed record, and
//   nothing below it that the other index lists is reported as added or removed.
// The new side must call Started, Directory/File and Finished in that order; `out` gets Started
// at Started and everything else at Finished (moves are known only at the end). Raises what
// `old` and `out` raise, and IndexError when the spool's scratch file fails.
class IndexComparison final : public IndexObserver {
 public:
  IndexComparison(ThreadedIndexSource& old, ChangeObserver& out, CompareSettings settings = {});
  ~IndexComparison() override;

  // The version and start time to state for the new index when its records leave them empty (a
  // walk does); call before Started.
  void SetRunInfo(std::string version, FileTime started) {
    version_ = std::move(version);
    started_ = started;
  }

  void Started(const IndexRecord& index) override;
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord& summary) override;

 private:
  class Engine;
  void FlushPending();

  std::unique_ptr<Engine> engine_;
  std::string version_;
  FileTime started_;
  DirectoryBatch pending_;
  bool havePending_ = false;
};

}  // namespace quorvel
