/*
 * Finds a tree's duplicates in two stages: StartIndex walks it and hands each file to
 * DuplicateCandidates, then FindDuplicates compares the collected files. The same feedback object
 * shows both stages.
 */
#include "duplicates/tree_duplicates.h"

#include <algorithm>
#include <utility>

#include "index/start_index.h"

namespace quorvel {

void DuplicateCandidates::File(const FileRecord& file) {
  std::string path;
  if (!file.Directory.empty()) {
    path.assign(file.Directory);
    path.push_back('/');
  }
  path.append(file.Name);
  files_.push_back({std::move(path), file.Size});
}

std::optional<DuplicateResult> FindTreeDuplicates(const IndexOptions& options,
                                                  HashAlgorithm algorithm, RunFeedback& feedback,
                                                  RunState& state, DuplicateSettings settings) {
  DuplicateCandidates candidates;
  StartIndex(options, candidates, feedback, state);
  // A partial list of files would give incomplete groups, so a refused or stopped walk ends here.
  if (!candidates.Whole()) return std::nullopt;
  constexpr int kSteps = 1000;
  feedback.SetStatusText(kFindingDuplicatesStatus);
  feedback.SetProgressMax(kSteps);
  feedback.SetProgressPosition(0);
  // The bar moves through the readings known so far; it may step back a little when the second
  // round adds readings, never past its end.
  settings.Progress = [&](std::int64_t done, std::int64_t needed) {
    // With 3 of 8 readings done the position is 375; nothing needed gives 0, and the minimum caps
    // it at 1000.
    const std::int64_t position = needed > 0 ? std::min(done, needed) * kSteps / needed : 0;
    feedback.SetProgressPosition(static_cast<int>(position));
  };
  const ContentDirectory root(options.RootDir);
  DuplicateResult result = FindDuplicates(&root, candidates.Take(), algorithm, settings);
  if (result.Stopped) return std::nullopt;
  return result;
}

}  // namespace quorvel
