#pragma once

#include <optional>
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

}  // namespace quorvel
