/*
 * Runs fdatasync in a loop on a second thread, steered by two flags that the owner sets under the
 * mutex and the thread waits on.
 */
#include "platform/background_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel {

BackgroundSync::BackgroundSync(int fd) : fd_(fd), thread_([this] { Run(); }) {}

BackgroundSync::~BackgroundSync() {
  Finish();
}

void BackgroundSync::Request() {
  {
    const std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_one();
}

int BackgroundSync::Finish() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_one();
  // Finish may run twice, once by the owner and again from the destructor; joining an already
  // joined thread would throw. After the join, error_ can be read without the mutex.
  if (thread_.joinable()) thread_.join();
  return error_;
}

void BackgroundSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return requested_ || stop_; });
    if (stop_) return;
    requested_ = false;
    // Released during the slow sync, so Request is not held up and can set the flag again for the
    // next round.
    lock.unlock();
    int error = 0;
    while (::fdatasync(fd_) != 0) {
      if (errno != EINTR) {
        error = errno;
        break;
      }
    }
    // Only a hint: pages written meanwhile are not yet on the device and stay.
    if (error == 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    lock.lock();
    if (error_ == 0) error_ = error;
  }
}

}  // namespace quorvel
