#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel {

class ReplacementFile;

// Where a writer's bytes go. Write takes all of `bytes` or throws; what it took before a failure
// stays taken.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::span<const char> bytes) = 0;
};

// A ByteSink over an open ReplacementFile, which it does not own. Raises FileError.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(ReplacementFile& file) : file_(file) {}
  void Write(std::span<const char> bytes) override;

 private:
  ReplacementFile& file_;
};

// A ByteSink over the process's standard output, for an index sent down a pipe. Raises
// FileError(Write) with the path "-" when the system refuses the bytes (a full disk behind a
// redirection, for instance); a closed pipe ends the process with SIGPIPE, as it does cat.
class StandardOutputSink final : public ByteSink {
 public:
  void Write(std::span<const char> bytes) override;
};

// Passes bytes on to a ByteSink from a thread of its own, in blocks of kBlockSize, so the system's
// work for one block (copying it, writing it out) overlaps the making of the next. Write copies
// the bytes and returns once there is room for them (at most kBlocks blocks are held). An error
// the sink raises stops the passing on; it is raised again, as it was thrown, by the next Write or
// by Finish, and nothing after the failed block reaches the sink. When no thread can be started
// (a limit on processes), Write passes the bytes on itself, in the same blocks, and raises the
// sink's error at once.
class BackgroundSink final : public ByteSink {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20U;
  static constexpr std::size_t kBlocks = 4;

  // Starts the thread; `sink` must outlive this object and is used only by that thread (or, when
  // none could start, by the caller of Write and Finish) until Finish returns or this object is
  // gone.
  explicit BackgroundSink(ByteSink& sink);
  // Without Finish, what was not yet passed on is dropped (the writer failed; its file is
  // abandoned anyway). Waits for the block being passed on.
  ~BackgroundSink() override;
  BackgroundSink(const BackgroundSink&) = delete;
  BackgroundSink& operator=(const BackgroundSink&) = delete;

  void Write(std::span<const char> bytes) override;
  // Passes on what is left and waits until the sink has taken everything. Raises the sink's error.
  void Finish();

 private:
  void Queue();        // hands the block being filled to the thread (or the sink); takes a free one
  void PassOnAlone();  // without a thread: passes the block being filled on to the sink
  void Run();
  void Stop(bool drop);

  ByteSink& sink_;
  std::vector<char> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<char>> free_;  // emptied blocks, capacity kept
  std::deque<std::vector<char>> full_;   // waiting to be passed on, in order
  std::size_t held_ = 1;                 // blocks in existence, the one being filled included
  bool ending_ = false;                  // no block comes after those in full_
  bool dropping_ = false;                // ... and those are not to be passed on
  std::exception_ptr error_;
  bool alone_ = false;  // no thread could start: Queue and Finish pass the blocks on themselves
  std::thread thread_;  // started by the constructor once everything else is ready
};

// Collects small pieces and passes them on to a ByteSink in blocks of `capacity` bytes, so a
// writer can emit byte by byte without one system call each. Flush() passes on what is left; the
// destructor does not flush (a writer that failed must not write more). Raises what the sink
// raises.
class BufferedSink {
 public:
  static constexpr std::size_t kDefaultCapacity = 64 * 1024;

  explicit BufferedSink(ByteSink& sink, std::size_t capacity = kDefaultCapacity);

  void Put(char byte) {
    if (used_ == buffer_.size()) Drain();
    buffer_[used_++] = byte;
  }
  void Put(std::string_view bytes);
  void Flush() { Drain(); }

  // Room for `n` bytes written straight into the buffer: returns where they go, valid until the
  // next call. `n` must not exceed the capacity. Advance(k) then takes the first k <= n of them.
  char* Room(std::size_t n) {
    if (buffer_.size() - used_ < n) Drain();
    return buffer_.data() + used_;
  }
  void Advance(std::size_t k) { used_ += k; }
  std::size_t Capacity() const { return buffer_.size(); }

 private:
  void Drain();

  ByteSink& sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace quorvel
