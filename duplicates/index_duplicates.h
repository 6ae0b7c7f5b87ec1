#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "duplicates/duplicate_report.h"
#include "duplicates/spooled_sort.h"
#include "hashes/content_hash.h"
#include "index/index_records.h"
#include "output/index_reader.h"

namespace quorvel {

// A saved index to search for duplicates: its name (a path as given, for the report and errors)
// and how to give its records, in the order IndexObserver describes.
struct DuplicateIndexSource {
  std::string Name;
  // Gives the index's records to the observer (ReadIndexFile, a spool's Replay, ...); returns
  // false when it stopped before the end. Raises what the read raises.
  std::function<bool(IndexObserver&)> Read;
};

// The sources of the index files at `paths` ("-": the standard input), each read strictly
// (ReadIndexFile) with `feedback` (may be null), which must outlive them.
std::vector<DuplicateIndexSource> IndexFileSources(std::span<const std::string> paths,
                                                   ReadFeedback* feedback);

struct IndexDuplicateSettings {
  // Where the sorts keep what does not fit their budget.
  std::string ScratchDirectory = TemporaryDirectory();
  // The algorithm the indexes must carry; any one, the same in all, when not given.
  std::optional<HashAlgorithm> Algorithm;
  // The memory each sort holds before it writes to its scratch file.
  std::size_t SortBytes = SpooledSort::kBudgetBytes;
};

// The duplicates among saved indexes, found from the hashes they carry without reading any file:
// what the report lists, kept in scratch files past their budget.
class IndexDuplicates final : public DuplicateListing {
 public:
  // Nothing found yet: FindIndexDuplicates fills it.
  explicit IndexDuplicates(const IndexDuplicateSettings& settings);
  IndexDuplicates(const IndexDuplicates&) = delete;
  IndexDuplicates& operator=(const IndexDuplicates&) = delete;
  ~IndexDuplicates() override;

  const DuplicateCounts& Counts() const override { return counts_; }
  std::uint64_t UnhashedCount() const override;
  void ForEachGroup(const std::function<void(const DuplicateGroup&)>& each) const override;
  void ForEachUnhashed(const std::function<void(const UnhashedFile&)>& each) const override;

  // The indexes searched, in order, and the algorithm of their hashes.
  const std::vector<DuplicateIndexInfo>& Indexes() const { return indexes_; }
  HashAlgorithm Algorithm() const { return algorithm_; }

 private:
  friend std::unique_ptr<IndexDuplicates> FindIndexDuplicates(
      std::span<const DuplicateIndexSource> sources, const IndexDuplicateSettings& settings);

  std::vector<DuplicateIndexInfo> indexes_;
  HashAlgorithm algorithm_ = HashAlgorithm::Xxh128;
  DuplicateCounts counts_;
  // Encoded groups in the report's order, and files without a hash in path order.
  std::unique_ptr<SpooledSort> groups_;
  std::unique_ptr<SpooledSort> unhashed_;
};

// Finds the groups of identical files among the files of `sources` by the hashes their indexes
// carry: files of one size and one hash are one group when they are at least two files. Within
// one index, names of one inode are one file (its Links), never a duplicate of each other;
// across indexes (other disks) inodes mean nothing. Files of size 0 are never duplicates (counted
// in Empty); a file the index recorded without a hash is left out and listed with its reason.
// Memory stays within a few sort budgets however large the indexes: every hashed file goes
// through a SpooledSort by size and hash, and the groups through another in the report's order
// (a single group is held whole while it is formed). Counts: Files, Empty, ExtraLinks, Groups,
// Copies, Wasted; nothing is read, so the reading counts stay 0.
//
// Returns nullptr when a source stopped before its end. Raises IndexError when an index carries
// no hashes, or those of another algorithm than the first index's (or settings.Algorithm), or
// when a scratch file cannot be written or read; what the sources raise (InvalidIndexFile,
// ReadError).
std::unique_ptr<IndexDuplicates> FindIndexDuplicates(std::span<const DuplicateIndexSource> sources,
                                                     const IndexDuplicateSettings& settings);

}  // namespace quorvel
