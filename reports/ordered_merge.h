#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "index/change_records.h"
#include "index/index_records.h"
#include "reports/directory_batch.h"
#include "reports/threaded_index_source.h"

namespace quorvel {

// Marks a policy leaves on the directories of the depth being merged, for their subdirectories to
// find (a subdirectory's parent is always of the depth just above). Only the marks of the current
// depth and the one above are kept; Bytes says what they take, for the policy's budgets.
class DirectoryMarks {
 public:
  static constexpr std::int32_t kNoMark = -1;

  // Marks `path` of side `side` (of the depth being merged) with `mark`, replacing its mark.
  void Mark(CompareSide side, std::string_view path, std::int32_t mark);
  // The mark of `path`'s parent on `side`, kNoMark when it has none (or `path` is the root).
  std::int32_t Parent(CompareSide side, std::string_view path) const;
  std::size_t Bytes() const {
    return levelBytes_[0] + levelBytes_[1] + aboveBytes_[0] + aboveBytes_[1];
  }

  // Moves on to the depth of `path`: the marks of the depth left are kept as the one above when
  // `path` lies just below it, else dropped.
  void EnterDepth(std::string_view path);
  void Clear();

 private:
  int depth_ = -1;
  std::unordered_map<std::string, std::int32_t> level_[2];
  std::unordered_map<std::string, std::int32_t> above_[2];
  std::size_t levelBytes_[2] = {0, 0};
  std::size_t aboveBytes_[2] = {0, 0};
};

// What a merge hands on: directories and files paired by place, and those of one side only. The
// merge knows nothing of what differs between a pair; the policy decides.
class MergePolicy {
 public:
  virtual ~MergePolicy() = default;

  // A directory both streams hold, before its files. Returns whether its files are to be paired
  // (false when either side holds no listing of it).
  virtual bool BothDirectories(const DirectoryBatch& old, const DirectoryBatch& neu,
                               DirectoryMarks& marks) = 0;
  // Files `i` of `old` and `j` of `neu`, of one name in a directory both streams hold.
  virtual void BothFiles(const DirectoryBatch& old, std::size_t i, const DirectoryBatch& neu,
                         std::size_t j) = 0;
  // File `i` of `dir`, a directory both streams hold, found on `side` only; `other` is the
  // directory on the other side.
  virtual void OneSidedFile(CompareSide side, const DirectoryBatch& dir, std::size_t i,
                            const DirectoryBatch& other) = 0;
  // A directory (with its files) that only `side` holds. `parentMark` is the mark its parent got
  // on that side (DirectoryMarks::kNoMark for none).
  virtual void OneSidedDirectory(CompareSide side, const DirectoryBatch& dir,
                                 std::int32_t parentMark, DirectoryMarks& marks) = 0;
  // The directories a stream did not come to because its run was stopped: `side` is the
  // stream that stopped short. Called once for each directory of the other side left unpaired.
  virtual void NotReached(CompareSide side) = 0;
};

// The merge of two record streams of one tree in the index's order: the old one pulled from a
// ThreadedIndexSource, the new one pushed a directory at a time. Both list directories in the
// order of CompareDirectoryPaths and each directory's files as the listing orders them
// (CompareListedNames), so one pass pairs them, holding one directory of each side.
// An old stream that ends as a stopped run before a new directory's place never reached it: that
// directory and all after it are handed to NotReached(Old), not as one-sided. Raises what the
// source and the policy raise.
class OrderedMerge {
 public:
  OrderedMerge(ThreadedIndexSource& old, MergePolicy& policy) : old_(old), policy_(policy) {}

  // The next directory of the new stream, its files with it.
  void NewDirectory(const DirectoryBatch& n);
  // The new stream ended with `newSummary`: the old stream's remaining directories are one-sided
  // (or not reached, when the new run was stopped). The marks are dropped.
  void Finish(const SummaryRecord& newSummary);

  const DirectoryMarks& Marks() const { return marks_; }

 private:
  void Both(const DirectoryBatch& o, const DirectoryBatch& n);
  void OneSided(CompareSide side, const DirectoryBatch& dir);

  ThreadedIndexSource& old_;
  MergePolicy& policy_;
  DirectoryMarks marks_;
  bool oldEnded_ = false;  // the old stream stopped before the directories still coming
  std::u16string oldKeys_;
  std::u16string newKeys_;
  std::vector<std::size_t> oldKeyEnds_;
  std::vector<std::size_t> newKeyEnds_;
};

}  // namespace quorvel
