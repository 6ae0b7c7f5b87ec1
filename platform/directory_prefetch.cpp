#include "platform/directory_prefetch.h"

#include <sys/vfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>
#include <utility>

namespace quorvel {
namespace {

// How often the owner asks its stop question while it waits for the workers.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
// A description slower than this went to a device or a server rather than to a warm cache.
constexpr auto kSlowCall = std::chrono::microseconds(40);
// Descriptions between two timed ones, and timed ones between two decisions on the workers.
constexpr unsigned kTimeEvery = 8;
constexpr int kSamplesPerDecision = 32;
// Entries a worker describes at a time on a fast and on a slow file system.
constexpr std::size_t kFastRun = 256;
constexpr std::size_t kSlowRun = 4;
// What a directory being listed holds until its names are counted: the buffer they are read into.
constexpr std::size_t kListingBytes = 64 * 1024;
// Entries a worker describes between two wake-ups of a waiting owner.
constexpr std::size_t kWakeEvery = 256;
// Workers on a file system whose every call is a round trip, before any call is timed.
constexpr int kRemoteThreads = 16;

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

}  // namespace

struct DirectoryPrefetch::Dir {
  enum class State { Waiting, Listing, Listed };

  std::string Path;
  std::string Name;
  bool EnterPseudo = false;
  State Stage = State::Waiting;  // guarded by mutex_
  // Written by the worker that lists the directory; read by others once Stage is Listed.
  // Made when the directory is listed, so a queued one takes little room.
  std::unique_ptr<DirectoryListing> Listing;
  OpenOutcome Outcome = OpenOutcome::Failed;
  int OpenError = 0;
  int ReadError = 0;
  std::string_view Pseudo;
  bool Interrupted = false;
  PathInfo Description;
  std::size_t Count = 0;
  std::vector<TSearchRec> Recs;  // Recs[i] is written by one worker before Ready[i] is set
  // Per entry: 0 not described yet, 1 described, 2 to pass over.
  std::unique_ptr<std::atomic<unsigned char>[]> Ready;
  std::atomic<std::size_t> Remaining{0};  // entries not described yet
  // Guarded by mutex_:
  std::size_t Assigned = 0;  // entries handed to workers, from the first on
  int Busy = 0;              // workers on this directory
  std::size_t Bytes = 0;     // counted in bytesAhead_
  // The owner's position in the listing.
  std::size_t Next = 0;
};

struct DirectoryPrefetch::Task {
  Dir* Target = nullptr;
  bool ListIt = false;
  std::size_t From = 0;
  std::size_t To = 0;
};

DirectoryPrefetch::DirectoryPrefetch(PrefetchSettings settings) : settings_(std::move(settings)) {}

DirectoryPrefetch::~DirectoryPrefetch() {
  Cancel();
}

void DirectoryPrefetch::Push(std::string path, std::string name, bool enterPseudo) {
  auto dir = std::make_unique<Dir>();
  dir->Path = std::move(path);
  dir->Name = std::move(name);
  dir->EnterPseudo = enterPseudo;
  std::lock_guard lock(mutex_);
  if (started_ == 0 && !cancelled_.load()) {
    if (settings_.Threads > 0) {
      wanted_ = std::min(settings_.Threads, kMaxThreads);
    } else if (OnRemoteFileSystem(dir->Path)) {
      wanted_ = kRemoteThreads;
      runLength_ = kSlowRun;
    } else {
      wanted_ = LocalThreads();
    }
    dirs_.push_back(std::move(dir));
    StartWorkers(wanted_);
  } else {
    dirs_.push_back(std::move(dir));
  }
  workCv_.notify_one();
}

void DirectoryPrefetch::StartWorkers(int count) {
  while (started_ < count && !cancelled_.load()) {
    try {
      threads_.emplace_back([this] { Work(); });
      ++started_;
    } catch (const std::system_error&) {
      // No more threads to be had: those there are do the work (or the owner, when there are
      // none).
      return;
    }
  }
}

int DirectoryPrefetch::Threads() const {
  std::lock_guard lock(mutex_);
  return started_;
}

void DirectoryPrefetch::Work() {
  std::unique_lock lock(mutex_);
  while (!cancelled_.load()) {
    Task task;
    if (!PickTask(task)) {
      workCv_.wait(lock);
      continue;
    }
    RunTask(task, lock);
  }
}

bool DirectoryPrefetch::PickTask(Task& task) {
  if (cancelled_.load()) return false;
  for (std::size_t k = cursor_; k < dirs_.size(); ++k) {
    Dir& dir = *dirs_[k];
    switch (dir.Stage) {
      case Dir::State::Waiting:
        // Beyond the first directory, listing ahead stops at the budget.
        if (k > 0 && bytesAhead_ >= settings_.Budget) return false;
        dir.Stage = Dir::State::Listing;
        dir.Bytes = kListingBytes;
        bytesAhead_ += dir.Bytes;
        ++dir.Busy;
        task = Task{&dir, true, 0, 0};
        return true;
      case Dir::State::Listing:
        break;
      case Dir::State::Listed:
        if (dir.Assigned < dir.Count) {
          const std::size_t from = dir.Assigned;
          dir.Assigned = std::min(dir.Count, from + runLength_);
          ++dir.Busy;
          task = Task{&dir, false, from, dir.Assigned};
          if (dir.Assigned == dir.Count && k == cursor_) ++cursor_;
          return true;
        }
        if (k == cursor_) ++cursor_;
        break;
    }
  }
  return false;
}

void DirectoryPrefetch::RunTask(Task& task, std::unique_lock<std::mutex>& lock) {
  Dir& dir = *task.Target;
  lock.unlock();
  if (task.ListIt) {
    List(dir);
    lock.lock();
    dir.Stage = Dir::State::Listed;
    bytesAhead_ -= dir.Bytes;
    dir.Bytes = (dir.Listing ? dir.Listing->MemoryUse() : 0) +
                dir.Count * (sizeof(TSearchRec) + 1) + dir.Path.size();
    bytesAhead_ += dir.Bytes;
    --dir.Busy;
    if (dir.Count > 0) workCv_.notify_all();
  } else {
    int fast = 0;
    int slow = 0;
    Describe(dir, task.From, task.To, fast, slow);
    lock.lock();
    --dir.Busy;
    CountSamples(fast, slow);
  }
  if (consumerWaiting_.load()) consumerCv_.notify_all();
}

void DirectoryPrefetch::List(Dir& dir) {
  if (settings_.BeforeCall) settings_.BeforeCall(PrefetchSettings::Call::Open);
  try {
    // A stop is not held up by a directory of very many names.
    dir.Listing = std::make_unique<DirectoryListing>();
    dir.Listing->SetInterruption([this] { return cancelled_.load(std::memory_order_relaxed); });
    dir.Listing->ShareDeviceKinds(deviceKinds_);
    dir.Outcome = dir.Listing->OpenDirectory(dir.Path, dir.EnterPseudo);
    dir.OpenError = dir.Listing->OpenError();
    dir.ReadError = dir.Listing->ReadError();
    dir.Pseudo = dir.Listing->PseudoFileSystem();
    dir.Interrupted = dir.Listing->Interrupted();
    if (dir.Outcome == OpenOutcome::Opened) {
      dir.Description = dir.Listing->DescribeDirectory(dir.Name);
      dir.Listing->ReleaseReadBuffer();
      const std::size_t count = dir.Listing->Count();
      dir.Recs.resize(count);
      dir.Ready = std::make_unique<std::atomic<unsigned char>[]>(count);
      dir.Count = count;
    }
  } catch (const std::bad_alloc&) {
    // Not listed rather than half listed: the run names it as a directory it could not list.
    if (dir.Listing) dir.Listing->Close();
    dir.Outcome = OpenOutcome::Failed;
    dir.OpenError = ENOMEM;
    dir.Recs = {};
    dir.Ready.reset();
    dir.Count = 0;
  }
  dir.Remaining.store(dir.Count);
  if (dir.Count == 0 && dir.Listing) dir.Listing->CloseDescriptor();
}

void DirectoryPrefetch::Describe(Dir& dir, std::size_t from, std::size_t to, int& fast, int& slow) {
  std::size_t done = 0;
  for (std::size_t i = from; i < to && !cancelled_.load(std::memory_order_relaxed); ++i) {
    const bool timed = (i - from) % kTimeEvery == 0;
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point();
    if (settings_.BeforeCall) settings_.BeforeCall(PrefetchSettings::Call::Describe);
    const bool described = dir.Listing->DescribeEntry(i, dir.Recs[i]);
    if (timed) ++(Clock::now() - start >= kSlowCall ? slow : fast);
    dir.Ready[i].store(described ? 1 : 2);
    ++done;
    // A waiting owner is woken every few entries, not at each: it then takes them in a batch
    // instead of sleeping and waking once per entry. The run's end wakes it too (RunTask).
    if (done % kWakeEvery == 0 && consumerWaiting_.load()) {
      // Taken so that the owner, which checks the entry with the mutex held, cannot miss this.
      std::lock_guard lock(mutex_);
      consumerCv_.notify_all();
    }
  }
  // The last worker on a directory closes it: nobody reads its descriptor afterwards.
  if (done > 0 && dir.Remaining.fetch_sub(done) == done) dir.Listing->CloseDescriptor();
}

void DirectoryPrefetch::CountSamples(int fast, int slow) {
  samples_ += fast + slow;
  slowSamples_ += slow;
  if (samples_ < kSamplesPerDecision) return;
  const bool slowCalls = slowSamples_ * 2 > samples_;
  samples_ = 0;
  slowSamples_ = 0;
  runLength_ = slowCalls ? kSlowRun : kFastRun;
  if (slowCalls && settings_.Threads == 0 && wanted_ < kMaxThreads) {
    wanted_ = std::min(wanted_ * 2, kMaxThreads);
    StartWorkers(wanted_);
  }
}

bool DirectoryPrefetch::WaitFront(const std::function<bool()>& stop) {
  std::unique_lock lock(mutex_);
  Dir& dir = Front();
  Clock::time_point asked = Clock::now();
  while (dir.Stage != Dir::State::Listed) {
    if (cancelled_.load() && dir.Stage == Dir::State::Waiting) break;
    Wait(lock, stop, asked);
  }
  consumerWaiting_.store(false);
  return dir.Stage == Dir::State::Listed;
}

void DirectoryPrefetch::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& stop,
                             Clock::time_point& asked) {
  if (started_ == 0) {
    // Without workers the owner does the work.
    Task task;
    if (PickTask(task)) {
      RunTask(task, lock);
      return;
    }
  }
  consumerWaiting_.store(true);
  consumerCv_.wait_for(lock, kPollInterval);
  if (Clock::now() - asked < kPollInterval) return;
  lock.unlock();
  const bool stopNow = stop();
  if (stopNow) Cancel();
  lock.lock();
  asked = Clock::now();
}

bool DirectoryPrefetch::Next(TSearchRec& rec, const std::function<bool()>& stop) {
  Dir& dir = Front();
  while (dir.Next < dir.Count) {
    const std::size_t i = dir.Next;
    unsigned char ready = dir.Ready[i].load();
    if (ready == 0) {
      std::unique_lock lock(mutex_);
      Clock::time_point asked = Clock::now();
      while ((ready = dir.Ready[i].load()) == 0 && !cancelled_.load()) {
        consumerWaiting_.store(true);
        // Checked again after saying so: a worker that set it before then did not notify.
        if ((ready = dir.Ready[i].load()) != 0) break;
        Wait(lock, stop, asked);
      }
      consumerWaiting_.store(false);
      if (ready == 0) return false;  // stopped before the entry was described
    }
    ++dir.Next;
    if (ready == 2) continue;
    const TSearchRec& described = dir.Recs[i];
    rec.Attr = described.Attr;
    rec.Size = described.Size;
    rec.FindData = described.FindData;
    rec.Identity = described.Identity;
    rec.IsLink = described.IsLink;
    rec.LinkTarget.assign(described.LinkTarget);
    rec.Name.assign(dir.Listing->EntryName(i));
    return true;
  }
  return false;
}

void DirectoryPrefetch::Pop() {
  std::unique_lock lock(mutex_);
  // A worker may still be leaving the directory after describing its last entry.
  while (Front().Busy > 0) {
    consumerWaiting_.store(true);
    consumerCv_.wait_for(lock, kPollInterval);
  }
  consumerWaiting_.store(false);
  const bool overBudget = bytesAhead_ >= settings_.Budget;
  bytesAhead_ -= Front().Bytes;
  dirs_.pop_front();
  if (cursor_ > 0) --cursor_;
  if (overBudget) workCv_.notify_all();
}

void DirectoryPrefetch::Cancel() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
    threads.swap(threads_);
  }
  workCv_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

OpenOutcome DirectoryPrefetch::FrontOutcome() const {
  return Front().Outcome;
}
int DirectoryPrefetch::FrontOpenError() const {
  return Front().OpenError;
}
int DirectoryPrefetch::FrontReadError() const {
  return Front().ReadError;
}
std::string_view DirectoryPrefetch::FrontPseudoFileSystem() const {
  return Front().Pseudo;
}
bool DirectoryPrefetch::FrontInterrupted() const {
  return Front().Interrupted;
}
const PathInfo& DirectoryPrefetch::FrontDescription() const {
  return Front().Description;
}

}  // namespace quorvel
