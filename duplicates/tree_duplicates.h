#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hashes/duplicate_finder.h"
#include "index/feedback.h"
#include "index/index_records.h"
#include "index/options.h"
#include "index/run_state.h"

namespace quorvel {

// A sink of a walk that keeps each selected file's path (relative to the root, raw bytes) and
// size: the candidates FindDuplicates takes. It notes whether the walk began (its root accepted)
// and whether its summary says it was stopped.
class DuplicateCandidates final : public IndexObserver {
 public:
  void Started(const IndexRecord&) override { started_ = true; }
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord& file) override;
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord& summary) override {
    finished_ = true;
    stopped_ = summary.Stopped;
  }

  // The files given so far, in the walk's order; Take moves them out.
  std::vector<DuplicateCandidate> Take() { return std::move(files_); }
  // The walk gave its summary, and it was not stopped.
  bool Whole() const { return started_ && finished_ && !stopped_; }

 private:
  std::vector<DuplicateCandidate> files_;
  bool started_ = false;
  bool finished_ = false;
  bool stopped_ = false;
};

// The duplicate files of a tree, as `quorvel-index --duplicates` finds them: walks options.RootDir
// with the selection of `options` (StartIndex with `feedback` and `state`: its status texts,
// progress and stop), then finds the groups among the files it selected (FindDuplicates, paths
// relative to the root, with `settings`, whose Progress it sets). Before the search it sets the
// status text kFindingDuplicatesStatus and the progress maximum to 1000, and moves the progress
// position through the files read (reported from the finder's pool threads, one at a time). Returns
// nothing when the walk refused its root, or a stop came (through the feedback during the walk,
// through settings.Stop during the search). Raises what the walk and the finder raise.
std::optional<DuplicateResult> FindTreeDuplicates(const IndexOptions& options,
                                                  HashAlgorithm algorithm, RunFeedback& feedback,
                                                  RunState& state, DuplicateSettings settings);

inline constexpr const char* kFindingDuplicatesStatus = "正在查找重复文件";

}  // namespace quorvel
