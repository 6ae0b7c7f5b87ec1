/*
 * Pushes a whole byte span through POSIX write, turning the first real failure into a FileError.
 */
#include "platform/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"

namespace quorvel {

void WriteAll(int fd, std::span<const char> bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileStep::Write, errno, path);
    }
    // A zero return sets no errno, and looping on would never shrink the span.
    if (n == 0) throw FileError(FileStep::Write, EIO, path);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void WriteStandardOutput(std::span<const char> bytes) {
  WriteAll(STDOUT_FILENO, bytes, "-");
}

}  // namespace quorvel
