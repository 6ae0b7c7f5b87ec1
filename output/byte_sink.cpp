#include "output/byte_sink.h"

#include <algorithm>

#include "platform/files.h"

namespace quorvel {

void FileSink::Write(std::span<const char> bytes) {
  file_.Write(bytes);
}

void StandardOutputSink::Write(std::span<const char> bytes) {
  WriteStandardOutput(bytes);
}

BufferedSink::BufferedSink(ByteSink& sink, std::size_t capacity)
    : sink_(sink), buffer_(std::max<std::size_t>(capacity, 1)) {}

void BufferedSink::Put(std::string_view bytes) {
  while (!bytes.empty()) {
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
  used_ = 0;
  sink_.Write(std::span<const char>(buffer_.data(), n));
}

}  // namespace quorvel
