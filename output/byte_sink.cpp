/*
 * Carries a writer's bytes to a file or to standard output, directly, through a buffer for small
 * pieces, or through a thread that passes on whole blocks. In the threaded sink the blocks
 * circulate: the caller fills one, Queue moves it to full_, Run writes it out and gives it back
 * empty through free_, with mutex_ and changed_ guarding the exchange. Finish has to follow the
 * last Write, because the destructor drops blocks that are still waiting.
 */
#include "output/byte_sink.h"

#include <algorithm>
#include <system_error>

#include "platform/replacement_file.h"
#include "platform/write_all.h"

namespace quorvel {

void FileSink::Write(std::span<const char> bytes) {
  file_.Write(bytes);
}

void StandardOutputSink::Write(std::span<const char> bytes) {
  WriteStandardOutput(bytes);
}

BackgroundSink::BackgroundSink(ByteSink& sink) : sink_(sink) {
  filling_.reserve(kBlockSize);
  // Room for every block that can exist, so that the thread never allocates to give one back.
  free_.reserve(kBlocks);
  // Started last: when anything before throws, no thread is left to join.
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the bytes are passed on by the caller, block by block.
    alone_ = true;
  }
}

BackgroundSink::~BackgroundSink() {
  Stop(true);
}

void BackgroundSink::Write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBlockSize - filling_.size());
    filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    if (filling_.size() == kBlockSize) Queue();
  }
}

void BackgroundSink::Queue() {
  if (alone_) {
    PassOnAlone();
    return;
  }
  std::unique_lock lock(mutex_);
  // held_ starts at 1 for filling_, so at most three more blocks are made here; after that the
  // caller waits for one to come back.
  if (free_.empty() && held_ < kBlocks) {
    ++held_;
    free_.emplace_back().reserve(kBlockSize);
  }
  changed_.wait(lock, [this] { return !free_.empty() || error_; });
  // Run has ended after an error, so no more blocks return. filling_ stays full, and a later Write
  // of more bytes copies none and raises the same error again.
  if (error_) std::rethrow_exception(error_);
  full_.push_back(std::move(filling_));
  filling_ = std::move(free_.back());
  free_.pop_back();
  changed_.notify_all();
}

void BackgroundSink::PassOnAlone() {
  // The failed block is still in filling_; without this check a later call would offer it to the
  // sink twice.
  if (error_) std::rethrow_exception(error_);
  try {
    sink_.Write(filling_);
  } catch (...) {
    error_ = std::current_exception();
    throw;
  }
  filling_.clear();
}

void BackgroundSink::Finish() {
  if (alone_) {
    if (!filling_.empty()) PassOnAlone();
    if (error_) std::rethrow_exception(error_);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (!filling_.empty() && !error_) full_.push_back(std::move(filling_));
    filling_.clear();
  }
  Stop(false);
  // The thread has been joined, so error_ can be read without the lock.
  if (error_) std::rethrow_exception(error_);
}

void BackgroundSink::Stop(bool drop) {
  // Lets the destructor call this again after Finish, when the thread is already joined.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    dropping_ = dropping_ || drop;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundSink::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || ending_; });
    // full_ is empty here only when ending_ is set, so blocks queued before Finish are still
    // written first.
    if (dropping_ || full_.empty()) return;
    std::vector<char> block = std::move(full_.front());
    full_.pop_front();
    // Unlocked during the write, so that the caller can queue further blocks meanwhile.
    lock.unlock();
    try {
      sink_.Write(block);
    } catch (...) {
      lock.lock();
      error_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    block.clear();
    lock.lock();
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

BufferedSink::BufferedSink(ByteSink& sink, std::size_t capacity)
    : sink_(sink), buffer_(std::max<std::size_t>(capacity, 1)) {}

void BufferedSink::Put(std::string_view bytes) {
  // A block as large as the buffer goes to the sink as it is, after what the buffer holds.
  if (bytes.size() >= buffer_.size()) {
    Drain();
    sink_.Write(std::span<const char>(bytes.data(), bytes.size()));
    return;
  }
  while (!bytes.empty()) {
    // With a capacity of 10, 8 bytes used and 5 to put, 2 fill the buffer, it drains, and the
    // other 3 start it afresh.
    if (used_ == buffer_.size()) Drain();
    const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::copy_n(bytes.data(), n, buffer_.data() + used_);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void BufferedSink::Drain() {
  if (used_ == 0) return;
  const std::size_t n = used_;
  // Reset before the write, so that bytes whose write failed are not sent again by a later Drain.
  used_ = 0;
  sink_.Write(std::span<const char>(buffer_.data(), n));
}

}  // namespace quorvel
