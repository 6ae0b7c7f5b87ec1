#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hashes/content_hash.h"
#include "hashes/hash_pool.h"
#include "index/index_records.h"
#include "output/index_reader.h"

namespace quorvel {

// The hashes of an earlier index, by path, with what a file must still have for its hash to be
// taken over unread: its size, modified time, changed time and inode. Kept compactly: the paths
// and hash texts in blocks that never move, an open-addressing table over them.
class HashReuse {
 public:
  struct Known {
    std::int64_t Size = 0;
    FileTime Modified;
    FileTime Changed;
    std::int64_t Inode = 0;
    std::string_view Hash;  // "xxh128:HEX"; Add copies it, Find's points into the table
  };
  HashReuse() = default;
  HashReuse(HashReuse&&) noexcept = default;
  HashReuse& operator=(HashReuse&&) noexcept = default;
  // Reads the index at `path` (InvalidIndexFile, ReadError as ReadIndexFile raises them), with
  // `feedback` (may be null; a stop it asks for leaves the hashes read so far). An index without
  // hashes, or with those of another algorithm than `algorithm`, gives none.
  static HashReuse FromIndex(const std::string& path, HashAlgorithm algorithm,
                             ReadFeedback* feedback = nullptr);
  // Keeps the hashed files of the records given (a path given again replaces what it had); call
  // with every record of an index.
  void Add(std::string_view path, const Known& known);
  // What was kept for `path`, valid as long as the table; null when nothing was.
  const Known* Find(std::string_view path) const;
  std::size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t Key = 0;  // the path's hash
    std::string_view Path;
    Known Facts;
  };
  std::string_view Keep(std::string_view bytes);
  void Grow();

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t blockUsed_ = 0;
  std::size_t blockSize_ = 0;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // an entry's number + 1, or 0 for a free slot
};

// The hashed files of one directory of an earlier index, in that index's order (which is the
// walk's order of their names), with what each must still have for its hash to be taken over.
struct KnownDirectory {
  struct File {
    std::string_view Name;
    HashReuse::Known Facts;
  };
  std::vector<File> Files;
  std::string Texts;  // the names and hashes the views point into
};

// Reads an earlier index's hashes on a thread of its own while the walk goes: both list their
// directories in one order, so the walk asks for the hashes of a directory once the read has
// passed it and seldom waits. Take may be called from any thread.
class HashReuseReading {
 public:
  // Starts reading the index at `path` (an index without hashes, or with those of another
  // algorithm than `algorithm`, gives none).
  HashReuseReading(std::string path, HashAlgorithm algorithm);
  // Stops a read still under way and waits for its thread.
  ~HashReuseReading();
  HashReuseReading(const HashReuseReading&) = delete;
  HashReuseReading& operator=(const HashReuseReading&) = delete;
  // Waits until the read has given every file of `directory` (raw bytes, "" for the root): it
  // has gone on to a directory after it, or ended. Then hands over what the index knew of the
  // directory's files, or null where it knew none; a directory is handed over once (asked again,
  // it is waited for until the read ends, and null). Raises what the read raised once it has
  // ended with an error (InvalidIndexFile, ReadError).
  std::unique_ptr<KnownDirectory> Take(std::string_view directory);

 private:
  class Collector;
  struct Stop;
  std::unique_ptr<Stop> stop_;
  std::mutex mutex_;
  std::condition_variable passedOne_;
  // The directories read and not yet taken, each with its files (null: none hashed).
  std::unordered_map<std::string, std::unique_ptr<KnownDirectory>> passed_;  // guarded by mutex_
  bool done_ = false;                                                        // guarded by mutex_
  std::exception_ptr error_;                                                 // guarded by mutex_
  std::thread thread_;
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
// summary counts the files left unhashed. With `reuse`, a regular file whose size, modified time,
// changed time and inode as its record gives them (the walk's look at it) equal those the earlier
// index recorded for its path takes that hash unread; while nothing is held, such a file's record
// (and a directory's) goes on at once. Once a stop is requested through `stop`, no further file
// is read: the files being read are finished, and every other file held or given later goes on
// unhashed, with kStoppedBeforeRead.
class HashFilter final : public IndexObserver {
 public:
  HashFilter(IndexObserver& next, HashAlgorithm algorithm, const HashReuse* reuse = nullptr,
             HashPoolSettings settings = {}, std::stop_token stop = {});
  // The same with the hashes of `reading`, waited for when the first files are to be hashed.
  HashFilter(IndexObserver& next, HashAlgorithm algorithm, HashReuseReading& reading,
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
  // Hashes the files held that took no hash over and gives every record held to next_.
  void Flush();
  // What the earlier index knew of `file`'s path, or null.
  const HashReuse::Known* Known(const FileRecord& file);

  IndexObserver& next_;
  HashAlgorithm algorithm_;
  const HashReuse* reuse_;
  HashReuseReading* reading_ = nullptr;
  HashPoolSettings settings_;
  std::stop_token stop_;
  std::string root_;
  std::unique_ptr<ContentDirectory> base_;
  std::vector<HeldDirectory> dirs_;
  std::vector<HeldFile> files_;
  // The records in their order: a directory (true) or a file, each the next of its vector.
  std::vector<bool> order_;
  HashFilterCounts counts_;
  // The earlier index's files of the directory whose files come now (taken from reading_), and
  // the next of them in the walk's order; by name once the two are out of step.
  std::string knownFor_;
  bool tookKnown_ = false;
  std::unique_ptr<KnownDirectory> known_;
  std::size_t knownNext_ = 0;
  std::unordered_map<std::string_view, std::size_t> knownByName_;
  std::string path_;  // a file's path, to look it up in reuse_
};

}  // namespace quorvel
