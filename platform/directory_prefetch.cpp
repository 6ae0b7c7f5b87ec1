#include "platform/directory_prefetch.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// How often the owner asks its stop question while it waits for the workers.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// What the calls cost per entry (a timed description, and its share of the listing) where they
// go to a device or a server rather than to a warm cache: a warm cache answers in a few
// microseconds, a disk or a network in tenths of milliseconds or more.
constexpr auto kSlowEntry = std::chrono::microseconds(25);
// Descriptions between two timed ones, and timed ones between two decisions on the workers.
constexpr unsigned kTimeEvery = 8;
constexpr int kSamplesPerDecision = 32;
// Slow decisions in a row that start more workers: one call held up by the scheduler on a busy
// machine does not make a warm cache look slow.
constexpr int kSlowDecisions = 2;
// Entries a worker describes at a time on a fast and on a slow file system.
constexpr std::size_t kFastRun = 256;
constexpr std::size_t kSlowRun = 4;
// What a directory being listed holds until its names are counted: the buffer they are read into.
constexpr std::size_t kListingBytes = 64 * 1024;
// Entries a worker describes between two wake-ups of a waiting owner.
constexpr std::size_t kWakeEvery = 256;
// Workers on a file system whose every call is a round trip, before any call is timed.
constexpr int kRemoteThreads = 16;
// Entries of a directory listed as the first one that are described ahead of the walk at most.
// (One listed ahead of the first is described whole: its descriptions count in the budget.)
constexpr std::size_t kWindowEntries = 4096;
// Entries the walk takes between two wake-ups of workers waiting for room in that window.
constexpr std::size_t kKickEvery = 256;
// How much lower than the walk's the workers' priority is (a nice value added).
constexpr int kWorkerNice = 5;
// The most descriptors the pool holds, whatever the process's limit.
constexpr int kMostDescriptors = 1024;
// A directory refused for want of descriptors while the pool holds no other is tried again after
// a pause, for a few seconds, before it is reported: something else holds the descriptors.
constexpr auto kDescriptorPause = std::chrono::milliseconds(10);
constexpr int kDescriptorTries = 300;

// File systems whose calls go over a network or to a server in user space (FUSE).
constexpr std::int64_t kRemoteMagics[] = {
    0x6969,      // nfs
    0x517B,      // smb
    0xFF534D42,  // cifs
    0xFE534D42,  // smb2
    0x65735546,  // fuse
    0x00C36400,  // ceph
    0x01021997,  // 9p
    0x5346414F,  // afs
    0x6B414653,  // kafs
    0x73757245,  // coda
    0x0BD00BD0,  // lustre
    0x47504653,  // gpfs
    0x7461636F,  // ocfs2
    0x01161970,  // gfs2
};

bool OnRemoteFileSystem(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return false;
  const auto magic = static_cast<std::int64_t>(static_cast<std::uint32_t>(fs.f_type));
  return std::find(std::begin(kRemoteMagics), std::end(kRemoteMagics), magic) !=
         std::end(kRemoteMagics);
}

// Workers on a local file system: its calls are mostly processor time, so one per processor,
// beside the owner, which makes the index's text.
int LocalThreads() {
  const unsigned processors = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(processors, 1U, 4U));
}

// The descriptors the pool may hold: half of those the process may still open.
int DescriptorAllowance() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMostDescriptors;
  }
  long open = 16;  // without /proc, a guess
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    open = -1;  // the listing's own descriptor
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] != '.') ++open;
    }
    ::closedir(fds);
  }
  const long free = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1U << 30U)) - open;
  return static_cast<int>(std::clamp(free / 2, 1L, static_cast<long>(kMostDescriptors)));
}

// What one allocation costs beyond the bytes asked for (the allocator's header, shared_ptr's
// control block): so that the budget bounds what the pool really holds.
constexpr std::size_t kBlockOverhead = 32;

// What a worker learnt of one entry, in 72 bytes: its ListedEntry but the name, which the listing
// keeps, the device, unless it is the directory's, and a link's target, which are kept beside it
// (Dir::Beside). Its word holds the attributes, the entry's flags and whether it is there to be
// read: a worker fills the rest, then stores the word (release); the owner reads the word
// (acquire), then the rest, and stores 0 to free it.
struct Facts {
  static constexpr std::uint32_t kAttributes = 0xFFFFU;
  static constexpr std::uint32_t kLink = 1U << 16U;
  static constexpr std::uint32_t kIsLink = 1U << 17U;
  static constexpr std::uint32_t kDeviceBeside = 1U << 18U;
  static constexpr std::uint32_t kTargetBeside = 1U << 19U;
  // The state in the top bits: 0 not yet described, then one of these.
  static constexpr unsigned kStateShift = 30;
  static constexpr std::uint32_t kDescribed = 1;
  static constexpr std::uint32_t kPassOver = 2;
  static constexpr std::uint32_t kPresent = 1U << 31U;  // in Nanoseconds: the time is there

  std::int64_t Size = 0;
  std::int64_t Seconds[4] = {};  // created, modified, accessed, changed
  std::uint64_t Inode = 0;
  std::uint32_t Nanoseconds[4] = {};  // with kPresent set where the time is there
  std::atomic<std::uint32_t> Word{0};

  static std::uint32_t State(std::uint32_t word) { return word >> kStateShift; }
};
static_assert(sizeof(Facts) <= 72, "an entry's facts and its listing's entry within 80 bytes");
static_assert((Attribute::ReadOnly | Attribute::Hidden | Attribute::System | Attribute::Directory |
               Attribute::Archive | Attribute::Normal | Attribute::Compressed |
               Attribute::Encrypted) <= Facts::kAttributes,
              "the attributes fit in the word");

std::uint32_t PackedNanoseconds(const FileTime& t) {
  return (t.Nanoseconds & ~Facts::kPresent) | (t.Present ? Facts::kPresent : 0U);
}

FileTime UnpackedTime(std::int64_t seconds, std::uint32_t nanoseconds) {
  FileTime t;
  t.Seconds = seconds;
  t.Nanoseconds = nanoseconds & ~Facts::kPresent;
  t.Present = (nanoseconds & Facts::kPresent) != 0;
  return t;
}

}  // namespace

struct DirectoryPrefetch::Dir {
  enum class State { Waiting, Listing, Listed };

  // Copies of what was pushed, made when the directory is taken up: a worker left to end a call
  // after a stop reads nothing of the walk's.
  std::string Path;
  std::string Name;
  bool EnterPseudo = false;
  // Guarded by the mutex:
  State Stage = State::Waiting;
  bool TooLargeAhead = false;     // its names went over the budget: listed once it is first
  bool AwaitsDescriptor = false;  // refused for want of descriptors: tried once one is closed
  std::uint64_t ClosesSeen = 0;   // the pool's closes when it was refused
  bool First = false;             // taken up as the first directory: described through a window
  std::size_t Allowance = 0;      // the bytes its names may take; 0: no bound (the first)
  std::size_t Assigned = 0;       // entries handed to workers, from the first on
  int Describers = 0;             // workers describing its entries now
  bool OwnerTook = false;         // the walk has begun to read it: nothing more is done ahead
  bool Preparing = false;         // a worker does the work ahead (Settings.Ahead) on it now
  std::unique_ptr<DirectoryAhead> Ahead;  // what that work made, once Preparing is over
  std::size_t Reserved = 0;  // counted in Bytes for what the work ahead will make of it
  std::size_t Bytes = 0;     // counted in BytesAhead
  // Written by the worker that lists it; read by others once Stage is Listed.
  std::unique_ptr<DirectoryListing> Listing;
  OpenOutcome Outcome = OpenOutcome::Failed;
  int OpenError = 0;
  int ReadError = 0;
  std::string_view Pseudo;
  bool Interrupted = false;
  PathInfo Description;
  std::size_t Count = 0;
  std::chrono::steady_clock::duration ListTime{};  // opening it and reading its names took
  // Entry i is described into slot i % Window: a worker writes a slot, then its word (described,
  // or to pass over); the owner reads it, sets the word back to 0 and counts it in Used. Entries
  // are handed out only up to Used + Window.
  std::size_t Window = 0;
  std::unique_ptr<Facts[]> Slots;
  // What few entries have beside their facts, by their place in the listing: a device other than
  // the directory's, a link's target. Made with the slots, so a directory waiting to be listed
  // does not carry it.
  struct Beside {
    std::uint64_t Device = 0;
    std::string Target;
  };
  struct Besides {
    std::mutex Mutex;
    std::unordered_map<std::size_t, Beside> ByEntry;  // guarded by Mutex
  };
  std::unique_ptr<Besides> Aside;
  std::atomic<std::size_t> Used{0};
  std::atomic<std::size_t> Remaining{0};  // entries not described yet
  std::size_t Next = 0;                   // the owner's position in the listing

  // What it takes without its names and descriptions: itself in its shared block, its strings
  // and the listing it keeps.
  std::size_t OwnBytes() const {
    return sizeof(Dir) + kBlockOverhead + Path.capacity() + Name.capacity() +
           (Listing ? sizeof(DirectoryListing) : 0);
  }
};

// Everything the workers share with the owner, kept alive by each of them: a worker left in a
// call after the owner has gone still finds it.
struct DirectoryPrefetch::Shared {
  // A queued directory: where the walk keeps its path, and whether a pseudo file system is
  // entered there, in the pointer's lowest bit (a string's address is even). Small, as the walk
  // may queue millions.
  class Queued {
   public:
    Queued(const std::string* path, bool enterPseudo)
        : bits_(reinterpret_cast<std::uintptr_t>(path) | (enterPseudo ? 1U : 0U)) {}
    const std::string& Path() const {
      return *reinterpret_cast<const std::string*>(bits_ & ~std::uintptr_t{1});
    }
    bool EnterPseudo() const { return (bits_ & 1U) != 0; }

   private:
    std::uintptr_t bits_;
  };
  static_assert(alignof(std::string) >= 2);
  struct Task {
    std::shared_ptr<Dir> Target;
    bool ListIt = false;
    std::size_t From = 0;
    std::size_t To = 0;
  };
  enum class ListEnd { Done, TooLarge, NoDescriptor };

  explicit Shared(PrefetchSettings settings) : Settings(std::move(settings)) {}

  // A worker's loop: takes the first task there is, or waits for one, until cancelled.
  static void Work(std::shared_ptr<Shared> self);
  // Hands out the first task in queue order: listing a directory (the first always, the others
  // within the budget and the descriptors) or describing the next run of a listed one's entries.
  // Mutex held.
  bool PickTask(Task& task);
  void BeginListing(const std::shared_ptr<Dir>& dir, bool first, Task& task);
  // Does `task` with the mutex released and records its end. `lock` holds Mutex.
  void RunTask(const std::shared_ptr<Shared>& self, Task& task, std::unique_lock<std::mutex>& lock);
  ListEnd List(Dir& dir);
  // Does the work ahead on `target`, whose entries are all described, with the mutex released;
  // `lock` holds Mutex.
  void Prepare(const std::shared_ptr<Dir>& target, std::unique_lock<std::mutex>& lock);
  // Describes entries [from, to); returns true when it closed the directory's descriptor.
  bool Describe(Dir& dir, std::size_t from, std::size_t to, int& calls, Clock::duration& spent);
  // Fills `rec` from the facts of entry `i` of `dir`, described (its word `word`): a link's
  // target moved out of the directory's store with `take`, copied without.
  static void ReadFacts(Dir& dir, std::size_t i, std::uint32_t word, ListedEntry& rec, bool take);
  // Starts workers until there are `count`. Mutex held.
  void StartWorkers(const std::shared_ptr<Shared>& self, int count);
  // Takes the timing of finished descriptions (`calls` timed ones, which took `spent`) into
  // account: after enough of them, calls slow on average, twice in a row, start more workers and
  // shorten the runs of entries a worker takes. Mutex held.
  void CountSamples(const std::shared_ptr<Shared>& self, int calls, Clock::duration spent);
  // Wakes one waiting worker, if any: it wakes the next when it finds work (Work), so that
  // new work wakes as many workers as it keeps busy, not all of them. Mutex held.
  void WakeWorker() {
    if (Idle > 0) WorkCv.notify_one();
  }
  // A descriptor the pool counted is no longer held: `closed` when one was open, else only
  // reserved. Mutex held.
  void DescriptorReleased(bool closed);
  // Wakes the workers when one passed over work it may now do. Mutex held.
  void WakeDeclined();
  // One step of the owner's wait: does a task itself when there are no workers, otherwise waits
  // for a worker's news, and asks `stop` once every poll interval (cancelling when it answers
  // true). Raises a worker's exception. `lock` holds Mutex.
  void OwnerWait(const std::shared_ptr<Shared>& self, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& stop, Clock::time_point& asked);
  void Cancel();
  void RethrowError() const {
    if (Error) std::rethrow_exception(Error);
  }

  const PrefetchSettings Settings;
  const std::shared_ptr<DeviceKinds> Kinds = std::make_shared<DeviceKinds>();
  std::mutex Mutex;
  std::condition_variable WorkCv;   // workers wait here for work
  std::condition_variable OwnerCv;  // the owner waits here for a directory or an entry
  std::condition_variable ExitCv;   // a stop waits here for the workers to leave
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> OwnerWaiting{false};
  std::atomic<bool> WindowFull{false};  // a worker found no room in the first directory's window
  // Guarded by Mutex:
  std::deque<Queued> Queue;               // queued directories, the first in front
  std::deque<std::shared_ptr<Dir>> Dirs;  // those of the first Dirs.size() taken up so far
  std::size_t Cursor = 0;                 // Dirs before it have no work left to hand out
  std::size_t BytesAhead = 0;
  bool Began = false;
  bool Declined = false;  // a worker passed over work for want of budget, descriptors or room
  int Descriptors = 0;    // held by the pool: by directories being listed or described
  int DescriptorLimit = 1;
  std::uint64_t Closes = 0;  // descriptors the pool has closed
  int Started = 0;           // workers started
  int Live = 0;              // workers not yet ended
  int Wanted = 0;            // workers wanted now; more are started as calls prove slow
  int Idle = 0;              // workers waiting in WorkCv
  int Preparers = 0;         // workers in Settings.Ahead, which a stop waits for
  // What the work ahead made so far and of how many entries: what a directory listed ahead is
  // expected to take once it is made, counted in the budget from its listing on.
  std::size_t AheadBytes = 0;
  std::size_t AheadEntries = 0;
  int Samples = 0;               // timed descriptions since the last decision
  Clock::duration SampleTime{};  // what they took
  Clock::duration ListTime{};    // what listing the directories took since the last decision
  std::size_t ListEntries = 0;   // the entries they held
  int SlowInARow = 0;
  std::size_t RunLength = kFastRun;
  std::exception_ptr Error;  // the first exception on a worker
  std::optional<Clock::time_point> StopWaitEnds;
};

DirectoryPrefetch::DirectoryPrefetch(PrefetchSettings settings)
    : shared_(std::make_shared<Shared>(std::move(settings))) {}

DirectoryPrefetch::~DirectoryPrefetch() {
  Cancel();
  // Nothing is left that points into the walk's queue, and what was read is freed here.
  std::lock_guard lock(shared_->Mutex);
  shared_->Queue.clear();
  shared_->Dirs.clear();
}

void DirectoryPrefetch::Push(const std::string& path, std::string_view name, bool enterPseudo) {
  Shared& s = *shared_;
  // A directory with a name of its own (the root's, say) is taken up at once, to keep it.
  std::shared_ptr<Dir> named;
  if (name != LastComponent(path)) {
    named = std::make_shared<Dir>();
    named->Path = path;
    named->Name = name;
    named->EnterPseudo = enterPseudo;
  }
  std::lock_guard lock(s.Mutex);
  s.Queue.push_back(Shared::Queued{&path, enterPseudo});
  s.BytesAhead += sizeof(Shared::Queued);
  if (named) {
    // Those queued before it are taken up first, so that Dirs stays the front of Queue.
    while (s.Dirs.size() + 1 < s.Queue.size()) {
      auto dir = std::make_shared<Dir>();
      const Shared::Queued& queued = s.Queue[s.Dirs.size()];
      dir->Path = queued.Path();
      dir->Name = LastComponent(dir->Path);
      dir->EnterPseudo = queued.EnterPseudo();
      dir->Bytes = dir->OwnBytes();
      s.BytesAhead += dir->Bytes;
      s.Dirs.push_back(std::move(dir));
    }
    named->Bytes = named->OwnBytes();
    s.BytesAhead += named->Bytes;
    s.Dirs.push_back(std::move(named));
  }
  if (!s.Began) {
    s.Began = true;
    s.DescriptorLimit = DescriptorAllowance();
    if (s.Settings.Threads > 0) {
      s.Wanted = std::min(s.Settings.Threads, kMaxThreads);
    } else if (OnRemoteFileSystem(path)) {
      s.Wanted = kRemoteThreads;
      s.RunLength = kSlowRun;
    } else {
      s.Wanted = LocalThreads();
    }
  }
  if (s.Started == 0) s.StartWorkers(shared_, s.Wanted);
  s.WorkCv.notify_one();
}

void DirectoryPrefetch::Shared::StartWorkers(const std::shared_ptr<Shared>& self, int count) {
  while (Started < count && !Cancelled.load()) {
    ++Live;
    try {
      // Detached: a stop does not wait for a worker blocked in a call (see Cancel).
      std::thread(&Shared::Work, self).detach();
    } catch (const std::system_error&) {
      // No more threads to be had: those there are do the work (or the owner, when there are
      // none).
      --Live;
      return;
    } catch (const std::bad_alloc&) {
      // No memory for one more: the same.
      --Live;
      return;
    }
    ++Started;
  }
}

int DirectoryPrefetch::Threads() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Started;
}

bool DirectoryPrefetch::Stopped() const {
  return shared_->Cancelled.load();
}

void DirectoryPrefetch::Shared::Work(std::shared_ptr<Shared> self) {
  Shared& s = *self;
  // A worker yields the processor to the walk, which takes what the workers prepared: the walk's
  // thread is the one the run waits for, and workers ahead of it gain nothing by holding it up.
  // (On Linux the nice value is a thread's own; a refusal leaves it as it is.)
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
  std::unique_lock lock(s.Mutex);
  try {
    while (!s.Cancelled.load()) {
      Task task;
      if (!s.PickTask(task)) {
        ++s.Idle;
        s.WorkCv.wait(lock);
        --s.Idle;
        if (s.PickTask(task)) {
          // Woken for work and found some: there may be more, for the next one.
          s.WakeWorker();
          s.RunTask(self, task, lock);
        }
        continue;
      }
      s.RunTask(self, task, lock);
    }
  } catch (...) {
    // Whatever a worker meets reaches the owner, as if the owner had met it: the pool stops.
    if (!lock.owns_lock()) lock.lock();
    if (!s.Error) s.Error = std::current_exception();
    s.Cancelled.store(true);
    s.WorkCv.notify_all();
    s.OwnerCv.notify_all();
  }
  --s.Live;
  s.ExitCv.notify_all();
}

bool DirectoryPrefetch::Shared::PickTask(Task& task) {
  if (Cancelled.load()) return false;
  for (std::size_t k = Cursor; k < Dirs.size(); ++k) {
    Dir& dir = *Dirs[k];
    switch (dir.Stage) {
      case Dir::State::Waiting:
        if (dir.AwaitsDescriptor && Closes == dir.ClosesSeen) {
          Declined = true;
          break;
        }
        if (k > 0 && (dir.TooLargeAhead || BytesAhead >= Settings.Budget ||
                      Descriptors >= DescriptorLimit)) {
          Declined = true;
          break;
        }
        BeginListing(Dirs[k], k == 0, task);
        return true;
      case Dir::State::Listing:
        break;
      case Dir::State::Listed:
        // Where calls are fast, a worker takes a directory of its own, as a plain parallel walk
        // does: workers sharing one descriptor contend for it in the kernel. The first one, which
        // the walk waits for, is shared, and so is every directory where calls are slow, for the
        // many calls in flight a server needs.
        if (k > 0 && dir.Describers > 0 && RunLength == kFastRun) break;
        if (dir.Assigned < dir.Count) {
          const std::size_t room = dir.Used.load(std::memory_order_acquire) + dir.Window;
          if (dir.Assigned >= room) {
            WindowFull.store(true);
            Declined = true;
            break;
          }
          const std::size_t from = dir.Assigned;
          dir.Assigned = std::min({dir.Count, from + RunLength, room});
          task = Task{Dirs[k], false, from, dir.Assigned};
          ++dir.Describers;
          if (dir.Assigned == dir.Count && k == Cursor) ++Cursor;
          return true;
        }
        if (k == Cursor) ++Cursor;
        break;
    }
  }
  // The next queued directory not yet taken up. Beyond the first, listing ahead stops at the
  // budget and at the descriptors the pool may hold.
  if (Dirs.size() == Queue.size()) return false;
  const bool first = Dirs.empty();
  if (!first && (BytesAhead >= Settings.Budget || Descriptors >= DescriptorLimit)) {
    Declined = true;
    return false;
  }
  std::shared_ptr<Dir> dir;
  try {
    dir = std::make_shared<Dir>();
    const Queued& queued = Queue[Dirs.size()];
    dir->Path = queued.Path();
    dir->Name = LastComponent(dir->Path);
    dir->EnterPseudo = queued.EnterPseudo();
    Dirs.push_back(dir);
  } catch (const std::bad_alloc&) {
    // Without memory for it, a directory is not taken up ahead; the first one must be.
    if (first) throw;
    Declined = true;
    return false;
  }
  BeginListing(dir, first, task);
  return true;
}

void DirectoryPrefetch::Shared::BeginListing(const std::shared_ptr<Dir>& target, bool first,
                                             Task& task) {
  Dir& dir = *target;
  dir.Stage = Dir::State::Listing;
  dir.AwaitsDescriptor = false;
  dir.First = first;
  // What is left of the budget; the first directory is listed however large.
  dir.Allowance = first ? 0 : std::max<std::size_t>(Settings.Budget - BytesAhead, 1);
  BytesAhead -= dir.Bytes;
  dir.Bytes = dir.OwnBytes() + kListingBytes;
  BytesAhead += dir.Bytes;
  ++Descriptors;
  task = Task{target, true, 0, 0};
}

void DirectoryPrefetch::Shared::DescriptorReleased(bool closed) {
  --Descriptors;
  if (closed) ++Closes;
  WakeDeclined();
}

void DirectoryPrefetch::Shared::WakeDeclined() {
  if (!Declined) return;
  Declined = false;
  WakeWorker();
}

void DirectoryPrefetch::Shared::RunTask(const std::shared_ptr<Shared>& self, Task& task,
                                        std::unique_lock<std::mutex>& lock) {
  Dir& dir = *task.Target;
  lock.unlock();
  if (task.ListIt) {
    const ListEnd end = List(dir);
    lock.lock();
    BytesAhead -= dir.Bytes;
    if (end != ListEnd::Done) {
      // Back to waiting: too large to be listed ahead, or to be tried again once the pool has
      // closed a descriptor (the pool holds no more than it could open now).
      dir.Stage = Dir::State::Waiting;
      if (end == ListEnd::TooLarge) dir.TooLargeAhead = true;
      if (end == ListEnd::NoDescriptor) {
        dir.AwaitsDescriptor = true;
        dir.ClosesSeen = Closes;
        DescriptorLimit = std::max(1, Descriptors - 1);
      }
      dir.Bytes = dir.OwnBytes();
      BytesAhead += dir.Bytes;
      DescriptorReleased(end == ListEnd::TooLarge);
    } else {
      dir.Stage = Dir::State::Listed;
      dir.Bytes =
          dir.OwnBytes() + (dir.Listing ? dir.Listing->MemoryUse() : 0) +
          (dir.Window > 0 ? dir.Window * sizeof(Facts) + sizeof(Dir::Besides) + 2 * kBlockOverhead
                          : 0);
      BytesAhead += dir.Bytes;
      if (!dir.Listing || !dir.Listing->IsOpen()) {
        DescriptorReleased(dir.Outcome == OpenOutcome::Opened);
      }
      ListTime += dir.ListTime;
      ListEntries += dir.Count;
      if (Settings.Ahead && dir.Window == dir.Count && AheadEntries > 0) {
        dir.Reserved = dir.Count * (AheadBytes / AheadEntries);
        dir.Bytes += dir.Reserved;
        BytesAhead += dir.Reserved;
      }
      if (dir.Count > 0) WakeWorker();
    }
  } else {
    int calls = 0;
    Clock::duration spent{};
    const bool closed = Describe(dir, task.From, task.To, calls, spent);
    lock.lock();
    --dir.Describers;
    if (closed) DescriptorReleased(true);
    CountSamples(self, calls, spent);
    // The last description of a directory the walk has not come to yet: what the walk would do
    // with its entries can be done here, ahead of it.
    if (closed && Settings.Ahead && !dir.OwnerTook && dir.Window == dir.Count &&
        !Cancelled.load()) {
      Prepare(task.Target, lock);
    }
  }
  if (OwnerWaiting.load()) OwnerCv.notify_all();
}

DirectoryPrefetch::Shared::ListEnd DirectoryPrefetch::Shared::List(Dir& dir) {
  if (Settings.BeforeCall) Settings.BeforeCall(PrefetchSettings::Call::Open);
  const Clock::time_point listStart = Clock::now();
  try {
    for (int tries = 1;; ++tries) {
      auto listing = std::make_unique<DirectoryListing>();
      // A stop is not held up by a directory of very many names, and a directory listed ahead
      // gives up when its names alone would exceed what is left of the budget.
      const DirectoryListing* reading = listing.get();
      const std::size_t allowance = dir.Allowance;
      listing->SetInterruption([this, reading, allowance] {
        return Cancelled.load(std::memory_order_relaxed) ||
               (allowance != 0 && reading->MemoryUse() + kListingBytes > allowance);
      });
      listing->ShareDeviceKinds(Kinds);
      const OpenOutcome outcome = listing->OpenDirectory(dir.Path, dir.EnterPseudo);
      if (outcome == OpenOutcome::Failed &&
          (listing->OpenError() == EMFILE || listing->OpenError() == ENFILE)) {
        // Out of descriptors: tried again once the pool has closed one of its own. When it
        // holds none, something else holds them; tried again after a pause.
        int othersHeld = 0;
        {
          std::lock_guard lock(Mutex);
          othersHeld = Descriptors - 1;
        }
        if (othersHeld > 0) return ListEnd::NoDescriptor;
        if (tries < kDescriptorTries && !Cancelled.load()) {
          std::this_thread::sleep_for(kDescriptorPause);
          continue;
        }
      }
      if (outcome == OpenOutcome::Opened && listing->Interrupted() && !Cancelled.load()) {
        return ListEnd::TooLarge;
      }
      dir.Outcome = outcome;
      dir.OpenError = listing->OpenError();
      dir.ReadError = listing->ReadError();
      dir.Pseudo = listing->PseudoFileSystem();
      dir.Interrupted = listing->Interrupted();
      if (outcome == OpenOutcome::Opened) {
        dir.Description = listing->DescribeDirectory(dir.Name);
        listing->ReleaseReadBuffer();
        const std::size_t count = listing->Count();
        if (allowance != 0 && listing->MemoryUse() + count * sizeof(Facts) > allowance) {
          return ListEnd::TooLarge;
        }
        const std::size_t window = dir.First ? std::min(count, kWindowEntries) : count;
        dir.Slots = std::make_unique<Facts[]>(window);
        dir.Aside = std::make_unique<Dir::Besides>();
        dir.Window = window;
        dir.Count = count;
      }
      dir.Listing = std::move(listing);
      break;
    }
  } catch (const std::bad_alloc&) {
    // Not listed rather than half listed: the run names it as a directory it could not list.
    if (dir.Listing) dir.Listing->Close();
    dir.Outcome = OpenOutcome::Failed;
    dir.OpenError = ENOMEM;
    dir.Slots.reset();
    dir.Aside.reset();
    dir.Window = 0;
    dir.Count = 0;
  }
  dir.ListTime = Clock::now() - listStart;
  dir.Remaining.store(dir.Count);
  // Nothing to describe: the listing (and its descriptor) is not kept.
  if (dir.Count == 0) dir.Listing.reset();
  return ListEnd::Done;
}

void DirectoryPrefetch::Shared::Prepare(const std::shared_ptr<Dir>& target,
                                        std::unique_lock<std::mutex>& lock) {
  Dir& dir = *target;
  dir.Preparing = true;
  ++Preparers;
  lock.unlock();
  std::unique_ptr<DirectoryAhead> made;
  try {
    // Kept for the worker's next directory, names and all.
    thread_local std::vector<ListedEntry> entries;
    thread_local std::vector<std::uint32_t> positions;
    if (entries.size() < dir.Count) entries.resize(dir.Count);
    positions.clear();
    std::size_t n = 0;
    for (std::size_t i = 0; i < dir.Count; ++i) {
      const std::uint32_t word = dir.Slots[i].Word.load(std::memory_order_acquire);
      if (Facts::State(word) != Facts::kDescribed) continue;
      ReadFacts(dir, i, word, entries[n], false);
      positions.push_back(static_cast<std::uint32_t>(i));
      ++n;
    }
    made = Settings.Ahead(dir.Path, std::span<const ListedEntry>(entries.data(), n), positions);
  } catch (const std::bad_alloc&) {
    // Without memory for it, the walk does the work itself.
    made.reset();
  } catch (...) {
    lock.lock();
    dir.Preparing = false;
    --Preparers;
    ExitCv.notify_all();
    throw;
  }
  lock.lock();
  dir.Preparing = false;
  --Preparers;
  ExitCv.notify_all();
  dir.Bytes -= dir.Reserved;
  BytesAhead -= dir.Reserved;
  dir.Reserved = 0;
  if (made) {
    const std::size_t bytes = made->MemoryUse();
    dir.Bytes += bytes;
    BytesAhead += bytes;
    AheadBytes += bytes;
    AheadEntries += dir.Count;
    dir.Ahead = std::move(made);
  }
}

void DirectoryPrefetch::Shared::ReadFacts(Dir& dir, std::size_t i, std::uint32_t word,
                                          ListedEntry& rec, bool take) {
  const Facts& facts = dir.Slots[i % dir.Window];
  rec.Attr = word & Facts::kAttributes;
  rec.Link = (word & Facts::kLink) != 0;
  rec.IsLink = (word & Facts::kIsLink) != 0;
  rec.Size = facts.Size;
  rec.Details.Attributes = rec.Attr;
  rec.Details.Created = UnpackedTime(facts.Seconds[0], facts.Nanoseconds[0]);
  rec.Details.Modified = UnpackedTime(facts.Seconds[1], facts.Nanoseconds[1]);
  rec.Details.Accessed = UnpackedTime(facts.Seconds[2], facts.Nanoseconds[2]);
  rec.Changed = UnpackedTime(facts.Seconds[3], facts.Nanoseconds[3]);
  rec.Identity = FileIdentity{dir.Description.Identity.Device, facts.Inode};
  rec.LinkTarget.clear();
  if ((word & (Facts::kDeviceBeside | Facts::kTargetBeside)) != 0) {
    std::lock_guard lock(dir.Aside->Mutex);
    const auto found = dir.Aside->ByEntry.find(i);
    if (found != dir.Aside->ByEntry.end()) {
      if ((word & Facts::kDeviceBeside) != 0) rec.Identity.Device = found->second.Device;
      if (take) {
        rec.LinkTarget.swap(found->second.Target);
        dir.Aside->ByEntry.erase(found);
      } else {
        rec.LinkTarget = found->second.Target;
      }
    }
  }
  rec.Name.assign(dir.Listing->EntryName(i));
}

bool DirectoryPrefetch::Shared::Describe(Dir& dir, std::size_t from, std::size_t to, int& calls,
                                         Clock::duration& spent) {
  std::size_t done = 0;
  ListedEntry rec;  // its name stays empty: the listing keeps the names
  for (std::size_t i = from; i < to && !Cancelled.load(std::memory_order_relaxed); ++i) {
    const bool timed = (i - from) % kTimeEvery == 0;
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point();
    if (Settings.BeforeCall) Settings.BeforeCall(PrefetchSettings::Call::Describe);
    const bool described = dir.Listing->DescribeEntry(i, rec);
    if (timed) {
      ++calls;
      spent += Clock::now() - start;
    }
    Facts& facts = dir.Slots[i % dir.Window];
    std::uint32_t word = Facts::kPassOver << Facts::kStateShift;
    if (described) {
      word = (Facts::kDescribed << Facts::kStateShift) | (rec.Attr & Facts::kAttributes) |
             (rec.Link ? Facts::kLink : 0U) | (rec.IsLink ? Facts::kIsLink : 0U);
      const bool otherDevice = rec.Identity.Device != dir.Description.Identity.Device;
      if (otherDevice || !rec.LinkTarget.empty()) {
        std::lock_guard lock(dir.Aside->Mutex);
        Dir::Beside& beside = dir.Aside->ByEntry[i];
        beside.Device = rec.Identity.Device;
        beside.Target = rec.LinkTarget;
        word |= (otherDevice ? Facts::kDeviceBeside : 0U) |
                (rec.LinkTarget.empty() ? 0U : Facts::kTargetBeside);
      }
      facts.Size = rec.Size;
      const FileTime* times[4] = {&rec.Details.Created, &rec.Details.Modified,
                                  &rec.Details.Accessed, &rec.Changed};
      for (std::size_t t = 0; t < 4; ++t) {
        facts.Seconds[t] = times[t]->Seconds;
        facts.Nanoseconds[t] = PackedNanoseconds(*times[t]);
      }
      facts.Inode = rec.Identity.Inode;
    }
    facts.Word.store(word, std::memory_order_release);
    ++done;
    // A waiting owner is woken every few entries, not at each: it then takes them in a batch
    // instead of sleeping and waking once per entry. The run's end wakes it too (RunTask).
    if (done % kWakeEvery == 0 && OwnerWaiting.load()) {
      // Taken so that the owner, which checks the entry with the mutex held, cannot miss this.
      std::lock_guard lock(Mutex);
      OwnerCv.notify_all();
    }
  }
  // The last worker on a directory closes it: nobody reads its descriptor afterwards.
  if (done == 0 || dir.Remaining.fetch_sub(done) != done) return false;
  dir.Listing->CloseDescriptor();
  return true;
}

void DirectoryPrefetch::Shared::CountSamples(const std::shared_ptr<Shared>& self, int calls,
                                             Clock::duration spent) {
  Samples += calls;
  SampleTime += spent;
  if (Samples < kSamplesPerDecision) return;
  // The mean of the timed descriptions, and the listing's share of each entry.
  Clock::duration perEntry = SampleTime / Samples;
  if (ListEntries > 0) perEntry += ListTime / static_cast<long>(ListEntries);
  const bool slowCalls = perEntry >= kSlowEntry;
  Samples = 0;
  SampleTime = {};
  ListTime = {};
  ListEntries = 0;
  SlowInARow = slowCalls ? SlowInARow + 1 : 0;
  RunLength = slowCalls ? kSlowRun : kFastRun;
  if (SlowInARow >= kSlowDecisions && Settings.Threads == 0 && Wanted < kMaxThreads) {
    SlowInARow = 0;
    Wanted = std::min(Wanted * 2, kMaxThreads);
    StartWorkers(self, Wanted);
  }
}

bool DirectoryPrefetch::WaitFront(const std::function<bool()>& stop) {
  Shared& s = *shared_;
  std::unique_lock lock(s.Mutex);
  Clock::time_point asked = Clock::now();
  for (;;) {
    s.RethrowError();
    if (!s.Dirs.empty() && s.Dirs.front()->Stage == Dir::State::Listed) {
      // A worker doing the work ahead on it is waited for, stop or not: it makes no call to the
      // file system.
      if (!s.Dirs.front()->Preparing) break;
    } else if (s.Cancelled.load()) {
      // Stopped before it was read: a worker may still be in its listing, and is not waited for.
      s.OwnerWaiting.store(false);
      return false;
    }
    s.OwnerWait(shared_, lock, stop, asked);
  }
  s.OwnerWaiting.store(false);
  front_ = s.Dirs.front().get();
  front_->OwnerTook = true;
  return true;
}

void DirectoryPrefetch::Shared::OwnerWait(const std::shared_ptr<Shared>& self,
                                          std::unique_lock<std::mutex>& lock,
                                          const std::function<bool()>& stop,
                                          Clock::time_point& asked) {
  if (Started == 0) {
    // Without workers the owner does the work.
    Task task;
    if (PickTask(task)) {
      RunTask(self, task, lock);
      return;
    }
  }
  OwnerWaiting.store(true);
  OwnerCv.wait_for(lock, kPollInterval);
  RethrowError();
  if (Clock::now() - asked < kPollInterval) return;
  lock.unlock();
  const bool stopNow = stop();
  if (stopNow) Cancel();
  lock.lock();
  asked = Clock::now();
}

bool DirectoryPrefetch::Next(ListedEntry& rec, const std::function<bool()>& stop) {
  Shared& s = *shared_;
  Dir& dir = *front_;
  while (dir.Next < dir.Count) {
    const std::size_t i = dir.Next;
    Facts& facts = dir.Slots[i % dir.Window];
    std::uint32_t word = facts.Word.load(std::memory_order_acquire);
    if (Facts::State(word) == 0) {
      std::unique_lock lock(s.Mutex);
      Clock::time_point asked = Clock::now();
      while (Facts::State(word = facts.Word.load()) == 0 && !s.Cancelled.load()) {
        s.OwnerWaiting.store(true);
        // Checked again after saying so: a worker that set it before then did not notify.
        if (Facts::State(word = facts.Word.load()) != 0) break;
        // Workers that found the window full may wait for the room the walk has made since.
        if (s.WindowFull.exchange(false)) s.WakeWorker();
        s.OwnerWait(shared_, lock, stop, asked);
      }
      s.OwnerWaiting.store(false);
      s.RethrowError();
      if (Facts::State(word) == 0) return false;  // stopped before the entry was described
    }
    const bool described = Facts::State(word) == Facts::kDescribed;
    if (described) Shared::ReadFacts(dir, i, word, rec, true);
    // The slot is free for entry i + Window.
    facts.Word.store(0, std::memory_order_relaxed);
    dir.Next = i + 1;
    dir.Used.store(i + 1, std::memory_order_release);
    if (dir.Next % kKickEvery == 0 && dir.Window < dir.Count && s.WindowFull.load()) {
      std::lock_guard lock(s.Mutex);
      if (s.WindowFull.exchange(false)) s.WakeWorker();
    }
    if (described) return true;
  }
  return false;
}

std::size_t DirectoryPrefetch::FrontPosition() const {
  return front_->Next - 1;
}

std::string_view DirectoryPrefetch::FrontEntryName(std::size_t position) const {
  return front_->Listing->EntryName(position);
}

void DirectoryPrefetch::Pop() {
  Shared& s = *shared_;
  std::lock_guard lock(s.Mutex);
  // A worker may still be leaving the directory after describing its last entry, or, after a
  // stop, be in a call: it holds the directory until it is done with it.
  if (!s.Dirs.empty()) {
    s.BytesAhead -= s.Dirs.front()->Bytes;
    s.Dirs.pop_front();
    if (s.Cursor > 0) --s.Cursor;
  }
  if (!s.Queue.empty()) {
    s.Queue.pop_front();
    s.BytesAhead -= sizeof(Shared::Queued);
  }
  front_ = nullptr;
  s.WakeDeclined();
}

void DirectoryPrefetch::Cancel() {
  shared_->Cancel();
}

void DirectoryPrefetch::Shared::Cancel() {
  std::unique_lock lock(Mutex);
  Cancelled.store(true);
  // One wait for all the calls of Cancel: a worker still in a call to a file system that no
  // longer answers is left to end on its own.
  if (!StopWaitEnds) StopWaitEnds = Clock::now() + kStopWait;
  WorkCv.notify_all();
  ExitCv.wait_until(lock, *StopWaitEnds, [this] { return Live == 0; });
  // The work ahead uses what the walk owns, and makes no call that could hang: it is waited for.
  ExitCv.wait(lock, [this] { return Preparers == 0; });
}

OpenOutcome DirectoryPrefetch::FrontOutcome() const {
  return front_->Outcome;
}
int DirectoryPrefetch::FrontOpenError() const {
  return front_->OpenError;
}
int DirectoryPrefetch::FrontReadError() const {
  return front_->ReadError;
}
std::string_view DirectoryPrefetch::FrontPseudoFileSystem() const {
  return front_->Pseudo;
}
bool DirectoryPrefetch::FrontInterrupted() const {
  return front_->Interrupted;
}
const PathInfo& DirectoryPrefetch::FrontDescription() const {
  return front_->Description;
}
const DirectoryAhead* DirectoryPrefetch::FrontAhead() const {
  return front_->Ahead.get();
}

}  // namespace quorvel
