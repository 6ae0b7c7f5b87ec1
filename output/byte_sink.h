#pragma once

#include <cstddef>
#include <span>
#include <string_view>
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

 private:
  void Drain();

  ByteSink& sink_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace quorvel
