#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "index/change_records.h"
#include "index/index_records.h"

namespace quorvel {

// One directory of an index with its files, as the comparison takes it.
struct DirectoryBatch {
  struct File {
    std::size_t NameBegin = 0;  // in Names
    std::size_t NameLength = 0;
    FileState State;
  };
  std::string Path;  // raw bytes relative to the root, "" for the root
  bool Listed = true;
  bool Complete = true;
  bool HasAttributes = false;  // older indexes do not give a directory's own attributes
  std::uint32_t Attributes = 0;
  std::string Names;
  std::vector<File> Files;

  std::string_view Name(const File& f) const {
    return std::string_view(Names).substr(f.NameBegin, f.NameLength);
  }
  void Clear();
  void AddFile(std::string_view name, const FileState& facts);
  // Bytes held, for memory budgets.
  std::size_t Weight() const { return Path.size() + Names.size() + Files.size() * sizeof(File); }
};

// The order of an index, which is the walk's: directories by depth, then by their paths'
// components compared one by one, each as a listing orders names (CompareListedNames: by key,
// equal keys by the component's raw bytes). Negative when `a` comes first, 0 when equal. For
// paths relative to the root ("" is the root).
int CompareDirectoryPaths(std::string_view a, std::string_view b);

// The records of one index, read ahead: an index producer (a reader or a walk, anything that feeds
// an IndexObserver) runs on a thread of its own and hands its directories over through a bounded
// queue, so the comparison pulls one index while the other pushes.
class ThreadedIndexSource {
 public:
  // Starts `produce` on a new thread with an observer that collects the records it is given.
  // `produce` must call Started, Directory/File and Finished as a walk or a reader does; what it
  // raises is raised again by the calls below. When no thread can be had, `produce` runs to its
  // end on the calling thread here, its directories kept in memory up to queueBytes and then in
  // a scratch file (in $TMPDIR or /tmp), and the calls below hand them over in turn.
  using Producer = std::function<void(IndexObserver& records)>;
  explicit ThreadedIndexSource(Producer produce, std::size_t queueBytes = kQueueBytes);
  // Stops the producer at its next record and waits for it.
  ~ThreadedIndexSource();
  ThreadedIndexSource(const ThreadedIndexSource&) = delete;
  ThreadedIndexSource& operator=(const ThreadedIndexSource&) = delete;

  // The index's header; waits for it. Raises what the producer raised, and IndexError when it
  // ended without starting.
  const IndexHeader& Header();
  // The next directory, or null after the last; waits for it. Valid until Pop. Raises what the
  // producer raised, and IndexError when it ended without finishing (a truncated index).
  const DirectoryBatch* Peek();
  void Pop();
  // The summary; only after Peek returned null (before, the producer may still be writing it).
  const SummaryRecord& Summary() const { return summary_; }

  static constexpr std::size_t kQueueBytes = std::size_t{4} << 20;

 private:
  class Collector;
  class BatchStore;
  void Run(const Producer& produce);
  // Waits until the queue holds a batch or the producer ended; raises the producer's error.
  void WaitFilled();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DirectoryBatch> queue_;
  std::size_t queuedBytes_ = 0;
  std::size_t queueLimit_;
  bool started_ = false;
  bool finished_ = false;  // the producer gave its summary
  bool ended_ = false;     // the producer returned or raised
  bool cancelled_ = false;
  std::exception_ptr error_;
  IndexHeader header_;
  SummaryRecord summary_;
  std::optional<DirectoryBatch> front_;  // taken out of the queue for the consumer
  std::vector<DirectoryBatch> spare_;    // emptied batches, kept for their storage
  Producer produce_;
  std::unique_ptr<BatchStore> alone_;  // the directories of a producer run without a thread
  std::thread thread_;
};

// Settings of a comparison.
struct CompareSettings {
  // Bytes the entries that appear on one side only may take while the comparison waits to see
  // whether they moved. Past it, later ones are reported as added or removed without a search.
  std::size_t MoveBudgetBytes = kDefaultMoveBudget;
  // Bytes the directories on one side only may take while the comparison gathers their subtrees
  // (each is reported at the end, with its subtree's totals). Past it, later ones are reported
  // where they are met, each on its own line with its own files.
  std::size_t DirectoryBudgetBytes = kDefaultDirectoryBudget;
  // Where changes wait that are reported in order after the moves are known: a directory for
  // a scratch file once they pass SpoolBytes in memory ("" for $TMPDIR or /tmp).
  std::string ScratchDirectory;
  std::size_t SpoolBytes = std::size_t{8} << 20;
  // When contents are compared: a file hashed on one side and not on the other (it could not be
  // read) counts as a change of content. An audit wants that; a plain comparison does not know
  // the content changed, so by default only two hashes that differ are a change.
  bool MissingHashIsAChange = false;

  static constexpr std::size_t kDefaultMoveBudget = std::size_t{16} << 20;
  static constexpr std::size_t kDefaultDirectoryBudget = std::size_t{16} << 20;
};

// Compares an older index, pulled from `old`, with a newer one pushed into it as an IndexObserver
// (a walk as it goes, or a reader), and hands the changes to `out` (see ChangeObserver).
//
// Both indexes list directories in the same order (CompareDirectoryPaths) and each directory's
// files by name as the listing orders them, so one pass merges them: memory for a directory of
// each side, the changes waiting in a spool (memory, then a scratch file), the table of files
// seen on one side only, held to within settings.MoveBudgetBytes, and the directories seen on one
// side only, held to within settings.DirectoryBudgetBytes.
// - Compared per file: size, created and modified times, attributes; per directory its attributes
//   where both indexes give them. Accessed times and directories' times are never compared.
// - A file on one side only that matches one on the other side by name, size and modified time is
//   moved; a directory on one side only whose whole subtree matches one on the other side (the
//   relative paths, sizes and modified times of every entry below it) is moved as one. Files of a
//   directory that wholly appeared or vanished may match files elsewhere as moves too.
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
