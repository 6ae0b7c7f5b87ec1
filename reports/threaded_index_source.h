#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "index/change_records.h"
#include "index/index_records.h"
#include "reports/directory_batch.h"

namespace quorvel {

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

}  // namespace quorvel
