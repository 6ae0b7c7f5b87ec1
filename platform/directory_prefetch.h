#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_info.h"
#include "platform/listing.h"

namespace quorvel {

// How a DirectoryPrefetch works. The defaults suit every file system.
struct PrefetchSettings {
  // Worker threads. 0: chosen by the walk, a few on a local file system, more on a network or
  // FUSE file system, and more again (up to DirectoryPrefetch::kMaxThreads) while the calls to
  // the file system are measured to be slow. N > 0: exactly N, never more.
  int Threads = 0;
  // The bytes of listed directories the workers may hold ahead of the first one (names, sort keys
  // and descriptions). The first directory is always listed, however large.
  std::size_t Budget = std::size_t{16} << 20U;
  // Called by a worker before it opens a directory and before it describes an entry: lets a test
  // make the file system slow or count the calls. Must be safe to call from several threads at
  // once. Empty: nothing.
  enum class Call { Open, Describe };
  std::function<void(Call)> BeforeCall;
};

// Lists and describes directories ahead of a walk on a pool of threads, so that a file system
// whose every call is a round trip (a share, a slow disk) has many calls in flight, while the walk
// takes the directories in exactly the order it queued them and their entries in each listing's
// order (see DirectoryListing), as if it listed them itself.
//
// Workers take the queued directories front first: they open one and read its names (one worker),
// then describe its entries in short runs (any number of workers), before they move on to the
// next directory; they stop moving on while the directories they hold ahead take more than the
// budget. Only the thread that owns the object calls its members. The destructor stops and joins
// every worker.
class DirectoryPrefetch {
 public:
  static constexpr int kMaxThreads = 64;

  explicit DirectoryPrefetch(PrefetchSettings settings = {});
  ~DirectoryPrefetch();
  DirectoryPrefetch(const DirectoryPrefetch&) = delete;
  DirectoryPrefetch& operator=(const DirectoryPrefetch&) = delete;

  // Queues the directory `path` (raw bytes) behind those queued before. `name` decides the hidden
  // attribute of its description; with `enterPseudo` false a directory on a pseudo file system is
  // not opened (see DirectoryListing::OpenDirectory). The first call starts the workers. Raises
  // std::bad_alloc.
  void Push(std::string path, std::string name, bool enterPseudo);

  // Waits until the first queued directory is opened and its names are read; `stop` is asked
  // every few milliseconds while it waits. Returns true when the directory is there to be read
  // (the Front members below describe it); false when `stop` answered true before it was opened
  // (the workers are then stopped, see Cancel). There must be a queued directory.
  bool WaitFront(const std::function<bool()>& stop);
  // How opening the first directory ended, and the rest of what DirectoryListing reports about it
  // (OpenError, ReadError, PseudoFileSystem, Interrupted: a stop came while its names were read).
  OpenOutcome FrontOutcome() const;
  int FrontOpenError() const;
  int FrontReadError() const;
  std::string_view FrontPseudoFileSystem() const;
  bool FrontInterrupted() const;
  // The first directory described from its open descriptor right after its names were read
  // (DirectoryListing::DescribeDirectory with the name given to Push).
  const PathInfo& FrontDescription() const;

  // Fills `rec` with the next entry of the first directory, as DirectoryListing::Next does, and
  // returns true; waits for it while a worker describes it, asking `stop` every few milliseconds.
  // Returns false at the end of the listing, or when the workers were stopped before the entry was
  // described (by `stop` answering true, or Cancel): Stopped() is then true.
  bool Next(TSearchRec& rec, const std::function<bool()>& stop);

  // Drops the first directory; the next one queued becomes the first.
  void Pop();

  // Stops every worker after the call it is in and waits for them; what they had prepared stays
  // readable, nothing more is prepared. Safe to call more than once.
  void Cancel();
  bool Stopped() const { return cancelled_.load(); }

  // The number of worker threads started so far.
  int Threads() const;

 private:
  struct Dir;
  struct Task;
  using Clock = std::chrono::steady_clock;
  // A worker's loop: takes the first task there is, or waits for one, until cancelled.
  void Work();
  // Hands out the first task in queue order: listing a waiting directory (within the budget) or
  // describing the next run of a listed one's entries. mutex_ held.
  bool PickTask(Task& task);
  // Does `task` with the mutex released and records its end. `lock` holds mutex_.
  void RunTask(Task& task, std::unique_lock<std::mutex>& lock);
  void List(Dir& dir);
  void Describe(Dir& dir, std::size_t from, std::size_t to, int& fast, int& slow);
  // Starts workers until there are `count`. mutex_ held.
  void StartWorkers(int count);
  // Takes the timing of finished descriptions into account: after enough of them, mostly slow
  // ones start more workers and shorten the runs of entries a worker takes. mutex_ held.
  void CountSamples(int fast, int slow);
  // One step of the owner's wait: does a task itself when there are no workers, otherwise waits
  // for a worker's news, and asks `stop` once every poll interval (cancelling when it answers
  // true). `lock` holds mutex_.
  void Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& stop,
            Clock::time_point& asked);
  Dir& Front() const { return *dirs_.front(); }

  PrefetchSettings settings_;
  const std::shared_ptr<DeviceKinds> deviceKinds_ = std::make_shared<DeviceKinds>();
  mutable std::mutex mutex_;
  std::condition_variable workCv_;      // workers wait here for work
  std::condition_variable consumerCv_;  // the owner waits here for a directory or an entry
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> consumerWaiting_{false};
  // Guarded by mutex_:
  std::deque<std::unique_ptr<Dir>> dirs_;  // queued directories, the first in front
  std::size_t cursor_ = 0;                 // dirs_ before it have no work left to hand out
  std::size_t bytesAhead_ = 0;
  std::vector<std::thread> threads_;
  int started_ = 0;  // workers started
  int wanted_ = 0;   // workers wanted now; more are started as calls prove slow
  int samples_ = 0;
  int slowSamples_ = 0;
  std::size_t runLength_ = 256;
};

}  // namespace quorvel
