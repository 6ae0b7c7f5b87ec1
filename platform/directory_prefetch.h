#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_info.h"
#include "platform/listing.h"

namespace quorvel {

// What the work ahead of a walk (PrefetchSettings::Ahead) made of one directory, owned by the
// pool until the walk takes the directory.
class DirectoryAhead {
 public:
  virtual ~DirectoryAhead() = default;
  // The bytes it holds, counted in the pool's budget.
  virtual std::size_t MemoryUse() const = 0;
};

// How a DirectoryPrefetch works. The defaults suit every file system.
struct PrefetchSettings {
  // Worker threads. 0: chosen by the walk, a few on a local file system, more on a network or
  // FUSE file system, and more again (up to DirectoryPrefetch::kMaxThreads) while the calls to
  // the file system are measured to be slow. N > 0: exactly N, never more.
  int Threads = 0;
  // The bytes the pool may hold for the directories queued after the first one: its record of
  // each, and the names and descriptions of those it lists ahead, counted while their names are
  // read. The first directory is always listed, however large; its entries are described a few
  // thousand at a time ahead of the walk.
  std::size_t Budget = std::size_t{16} << 20U;
  // Called by a worker before it opens a directory and before it describes an entry: lets a test
  // make the file system slow or count the calls. Must be safe to call from several threads at
  // once. A worker still in a call when the pool stops is left to end on its own, so whatever
  // this uses must outlive the pool. Empty: nothing.
  enum class Call { Open, Describe };
  std::function<void(Call)> BeforeCall;
  // Work a worker does for a directory whose entries are all described before the walk comes to
  // it (never for one the walk has begun to read, nor for one described a window at a time): it
  // is given the directory's path (raw bytes), its described entries in the listing's order
  // (links followed, as Next gives them) and the place of each in the listing, and returns what
  // the walk takes with the directory (FrontAhead), or null. Called on several workers at once.
  // What it returns counts in the budget, and so, from a directory's listing on, what it is
  // expected to return (by what it returned so far for each entry). std::bad_alloc leaves the
  // directory without it; any other exception stops the pool and reaches the owner. A stop waits
  // for the workers in it, so it may use what the owner keeps until then. Empty: nothing is done
  // ahead.
  std::function<std::unique_ptr<DirectoryAhead>(const std::string& path,
                                                std::span<const ListedEntry> entries,
                                                std::span<const std::uint32_t> positions)>
      Ahead;
};

// Lists and describes directories ahead of a walk on a pool of threads, so that a file system
// whose every call is a round trip (a share, a slow disk) has many calls in flight, while the walk
// takes the directories in exactly the order it queued them and their entries in each listing's
// order (see DirectoryListing), as if it listed them itself.
//
// The walk's queue is the pool's: Push records where the walk keeps the path, not a copy.
// Workers take the queued directories front first: they open one and read its names (one worker),
// then describe its entries in short runs (any number of workers), before they move on to the
// next directory. They stop moving on while what they hold ahead of the first directory takes the
// budget, and give up listing a directory ahead whose names alone would exceed it (it is listed
// when it comes first). They hold at most half of the descriptors the process may still open
// when the first directory is queued, and a directory that cannot be opened for want of
// descriptors is tried again once they have closed one.
//
// Only the thread that owns the object calls its members. A stop (Cancel, the destructor) waits
// a moment for the workers to leave; one still in a call to the file system then (a share that
// no longer answers) is left to end on its own: it holds nothing of the walk's, and makes no
// further call. An exception on a worker stops the pool and is raised to the owner by the next
// call that waits (WaitFront, Next).
class DirectoryPrefetch {
 public:
  static constexpr int kMaxThreads = 64;
  // How long a stop waits for the workers to leave.
  static constexpr std::chrono::milliseconds kStopWait{40};

  explicit DirectoryPrefetch(PrefetchSettings settings = {});
  ~DirectoryPrefetch();
  DirectoryPrefetch(const DirectoryPrefetch&) = delete;
  DirectoryPrefetch& operator=(const DirectoryPrefetch&) = delete;

  // Queues the directory whose path (raw bytes) `path` holds behind those queued before. The
  // path is not copied: `path` must stay where it is, unchanged, until the directory is popped
  // (the walk's queue, a deque, keeps its items in place). `name` decides the hidden attribute of
  // its description (only a name other than the path's last component is kept); with
  // `enterPseudo` false a directory on a pseudo file system is not opened (see
  // DirectoryListing::OpenDirectory). The first call starts the workers. Raises std::bad_alloc.
  void Push(const std::string& path, std::string_view name, bool enterPseudo);

  // Waits until the first queued directory is opened and its names are read; `stop` is asked
  // every few milliseconds while it waits. Returns true when the directory is there to be read
  // (the Front members below describe it); false when `stop` answered true before it was read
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

  // Fills `rec` with the next entry of the first directory in the listing's order (links
  // followed; an entry that vanished since its name was read is passed over) and returns true;
  // waits for it while a worker describes it, asking `stop` every few milliseconds. Returns false
  // at the end of the listing, or when the workers were stopped before the entry was described
  // (by `stop` answering true, or Cancel): Stopped() is then true.
  bool Next(ListedEntry& rec, const std::function<bool()>& stop);

  // The place in the first directory's listing of the entry Next gave last, and the name of
  // the entry at `position` there (valid until Pop), so a caller that keeps entries of the
  // directory needs no copy of their names.
  std::size_t FrontPosition() const;
  std::string_view FrontEntryName(std::size_t position) const;

  // What PrefetchSettings::Ahead made of the first directory, or null when it was not asked
  // (the walk then reads the entries with Next alone) or made nothing. Valid until Pop.
  const DirectoryAhead* FrontAhead() const;

  // Drops the first directory; the next one queued becomes the first.
  void Pop();

  // Stops every worker after the call it is in and waits up to kStopWait for them; what they had
  // prepared stays readable, nothing more is prepared. Safe to call more than once.
  void Cancel();
  bool Stopped() const;

  // The number of worker threads started so far.
  int Threads() const;

 private:
  struct Shared;
  struct Dir;
  const std::shared_ptr<Shared> shared_;
  Dir* front_ = nullptr;  // the first directory once WaitFront has seen it read
};

}  // namespace quorvel
