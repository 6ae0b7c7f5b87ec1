#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel {

// Forces a file's data to the device (fdatasync) on a thread of its own whenever asked, so that
// the device writes while the file is still being written. After each forcing the file's pages
// that are on the device are dropped from the page cache (their content stays as it is), so a
// large file written once holds no more of the cache than what was written since the last
// forcing, and the data other programs read stays there. A request made while one is being
// served is served once that one ends; several such requests make one forcing. The first error
// is kept: the kernel reports a failed write-back to one fsync only, so the file's owner must
// learn it from here. Does not own the descriptor.
class BackgroundSync {
 public:
  // Starts the thread for `fd`; throws std::system_error when no thread can be had.
  explicit BackgroundSync(int fd);
  // Waits for a forcing in progress. The descriptor must stay open until then.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Asks for one more forcing of everything written so far; returns at once.
  void Request();
  // Waits for a forcing in progress and ends the thread (a request not yet served is dropped).
  // Returns the error number of the first forcing that failed, 0 when none did.
  int Finish();

 private:
  void Run();

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;  // started last, once everything it uses is there
};

}  // namespace quorvel
