#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hashes/content_hash.h"
#include "hashes/hash_pool.h"
#include "index/index_records.h"

namespace quorvel {

// The hashes of an earlier index, by path, with what a file must still have for its hash to be
// taken over unread: its size, modified time, changed time and inode.
class HashReuse {
 public:
  struct Known {
    std::int64_t Size = 0;
    FileTime Modified;
    FileTime Changed;
    std::int64_t Inode = 0;
    std::string Hash;  // "xxh128:HEX"
  };
  // Reads the index at `path` (InvalidIndexFile, ReadError as ReadIndexFile raises them). An
  // index without hashes, or with those of another algorithm than `algorithm`, gives none.
  static HashReuse FromIndex(const std::string& path, HashAlgorithm algorithm);
  // Keeps the hashed files of the records given; call with every record of an index.
  void Add(std::string path, Known known) { known_.insert_or_assign(std::move(path), known); }
  const Known* Find(const std::string& path) const {
    const auto it = known_.find(path);
    return it == known_.end() ? nullptr : &it->second;
  }
  std::size_t Size() const { return known_.size(); }

 private:
  std::unordered_map<std::string, Known> known_;
};

// The reason a file a stopped run did not read has no hash.
inline constexpr std::string_view kStoppedBeforeRead = "not read: the run was stopped";

// What a HashFilter did.
struct HashFilterCounts {
  std::int64_t Hashed = 0;    // read and hashed
  std::int64_t Reused = 0;    // taken over from the earlier index, unread
  std::int64_t Unhashed = 0;  // could not be hashed (their records say why)
  std::uint64_t BytesRead = 0;
};

// A record filter between a walk (or any source) and its sinks: it holds the records of a few
// directories, hashes their files' content on a pool of threads (HashFiles) and gives the
// records on to `next` in the order received, each file with its hash (or the reason for none),
// the changed time and inode it was hashed with; the index record names the algorithm and the
// summary counts the files left unhashed. With `reuse`, a file whose size, modified time, changed
// time and inode equal those the earlier index recorded for its path takes that hash unread.
// Once a stop is requested through `stop`, no further file is read: the files being read are
// finished, and every other file held or given later goes on unhashed, with kStoppedBeforeRead.
class HashFilter final : public IndexObserver {
 public:
  HashFilter(IndexObserver& next, HashAlgorithm algorithm, const HashReuse* reuse = nullptr,
             HashPoolSettings settings = {}, std::stop_token stop = {});
  ~HashFilter() override;

  void Started(const IndexRecord& index) override;
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Tree(const TreeRecord& tree) override;
  void Kind(const KindRecord& kind) override;
  void Finished(const SummaryRecord& summary) override;
  bool LeavesOut(const FileIdentity& file) const override { return next_.LeavesOut(file); }

  const HashFilterCounts& Counts() const { return counts_; }
  // Files held before they are hashed and given on (a directory's files are never split).
  static constexpr std::size_t kHeldFiles = 4096;

 private:
  struct HeldDirectory;
  struct HeldFile;
  // Hashes the files held and gives every record held to next_.
  void Flush();

  IndexObserver& next_;
  HashAlgorithm algorithm_;
  const HashReuse* reuse_;
  HashPoolSettings settings_;
  std::stop_token stop_;
  std::unique_ptr<ContentDirectory> base_;
  std::vector<HeldDirectory> dirs_;
  std::vector<HeldFile> files_;
  // The records in their order: a directory (true) or a file, each the next of its vector.
  std::vector<bool> order_;
  HashFilterCounts counts_;
};

}  // namespace quorvel
