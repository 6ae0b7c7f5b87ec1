#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace quorvel {

// A file that exists but cannot be read: the system's error number (errno; EWOULDBLOCK when
// another program holds an exclusive lock) and the path as given.
class ReadError : public std::runtime_error {
 public:
  ReadError(int error, std::string path);
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  int error_;
  std::string path_;
};

// The whole content of the regular file at `path` (raw bytes, links followed), read through a
// read-only descriptor under a shared advisory lock (flock), so a writer that takes the
// exclusive lock waits until the read is done. Nothing when `path` names no regular file (missing,
// a directory, a device, a broken link, an unreadable parent directory). Throws ReadError when
// the file cannot be opened or read, or when another program holds an exclusive lock on it; a
// file system that offers no locks is read without one.
std::optional<std::string> ReadRegularFileShared(const std::string& path);

// A file read once from its start to its end, piece by piece (a saved index that may be larger
// than memory). Owns its descriptor, except the standard input's.
class SequentialFile {
 public:
  // Opens `path` (raw bytes, links followed; "-" for the standard input) for reading. Throws
  // ReadError when it cannot be opened or is a directory.
  explicit SequentialFile(const std::string& path);
  ~SequentialFile();
  SequentialFile(const SequentialFile&) = delete;
  SequentialFile& operator=(const SequentialFile&) = delete;

  // Reads up to into.size() bytes; returns how many (0 only at the end). Throws ReadError.
  std::size_t Read(std::span<char> into);
  // The file's size when it is a regular file, else 0.
  std::uint64_t Size() const { return size_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool owned_ = true;
  std::uint64_t size_ = 0;
};

}  // namespace quorvel
