/*
 * Runs hashing jobs on several threads that draw from one schedule, the calling thread among them.
 * Each thread owns a digest and a buffer, takes a job, hashes it, frees the device if it held one,
 * and reports under a shared lock. The first exception is kept, stops the schedule for all
 * threads, and is raised again once they have joined.
 */
#include "hashes/hash_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Hands out the jobs: first a large file of a device no thread reads a large file of, else a
// small file; a thread with neither waits while large files remain for busy devices.
class Schedule {
 public:
  Schedule(std::span<const HashJob> jobs, std::uint64_t large) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (jobs[i].Size >= large) {
        large_[jobs[i].Device].push_back(i);
        ++largeLeft_;
      } else {
        small_.push_back(i);
      }
    }
  }

  // The next job for a thread, and whether it holds its device; nullopt when no job is left.
  std::optional<std::pair<std::size_t, std::optional<std::uint64_t>>> Take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return std::nullopt;
      // Large files are tried first, skipping devices in use, so no two threads read large files
      // of one device at once.
      for (auto& [device, queue] : large_) {
        if (queue.empty() || busy_.contains(device)) continue;
        const std::size_t job = queue.front();
        queue.pop_front();
        --largeLeft_;
        busy_.insert(device);
        return std::pair{job, std::optional(device)};
      }
      if (nextSmall_ < small_.size()) return std::pair{small_[nextSmall_++], std::nullopt};
      if (largeLeft_ == 0) return std::nullopt;
      // Large files are left, but only on busy devices. Release or Stop wakes the thread, which
      // then looks at everything afresh.
      wake_.wait(lock);
    }
  }

  void Release(std::uint64_t device) {
    {
      const std::lock_guard lock(mutex_);
      busy_.erase(device);
    }
    wake_.notify_all();
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::size_t> small_;
  std::size_t nextSmall_ = 0;
  std::map<std::uint64_t, std::deque<std::size_t>> large_;
  // Large files not yet handed out; those being read are no longer counted, so idle threads can
  // leave before they finish.
  std::size_t largeLeft_ = 0;
  std::set<std::uint64_t> busy_;
  bool stopped_ = false;
};

}  // namespace

int HashPoolThreads(const HashPoolSettings& settings, std::size_t jobs) {
  std::size_t threads = settings.Threads > 0
                            ? static_cast<std::size_t>(settings.Threads)
                            : std::max<std::size_t>(1, std::thread::hardware_concurrency());
  // A budget of 64 MiB with buffers of 1 MiB allows 64 threads. Both maxima guard against zero: a
  // division by it, and a budget smaller than one buffer.
  const std::size_t buffers = std::max<std::size_t>(
      1, settings.BudgetBytes / std::max<std::size_t>(1, settings.BufferBytes));
  threads = std::min({threads, buffers, std::max<std::size_t>(1, jobs)});
  return static_cast<int>(threads);
}

void HashFiles(const ContentDirectory* base, std::span<const HashJob> jobs, HashAlgorithm algorithm,
               const HashPoolSettings& settings,
               const std::function<void(std::size_t, HashOutcome&&)>& done) {
  if (jobs.empty()) return;
  Schedule schedule(jobs, settings.LargeFileBytes);
  std::mutex doneMutex;
  std::exception_ptr failure;
  const auto work = [&] {
    try {
      ContentDigest digest(algorithm);
      const auto buffer = std::make_unique_for_overwrite<char[]>(settings.BufferBytes);
      const std::span<char> space(buffer.get(), settings.BufferBytes);
      while (const auto next = schedule.Take()) {
        const auto [job, device] = *next;
        HashOutcome outcome;
        try {
          outcome = HashFile(base, jobs[job].Path, digest, space, settings.Prefix);
        } catch (...) {
          if (device) schedule.Release(*device);
          throw;
        }
        // Released before reporting, so the device's next large file can start while this thread
        // waits for the lock or runs `done`.
        if (device) schedule.Release(*device);
        // If `done` throws, unwinding frees this lock before the outer handler takes it again.
        const std::lock_guard lock(doneMutex);
        done(job, std::move(outcome));
      }
    } catch (...) {
      {
        const std::lock_guard lock(doneMutex);
        if (!failure) failure = std::current_exception();
      }
      schedule.Stop();
    }
  };
  const int threads = HashPoolThreads(settings, jobs.size());
  {
    // The inner block joins the threads at its end, so `failure` can be read below without the
    // lock.
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int i = 1; i < threads; ++i) pool.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorvel
