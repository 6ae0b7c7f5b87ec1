#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorvel {

// The step of a file operation that failed.
enum class FileStep { Create, Write, Sync, Close, Rename };

// A failed file operation: which step, the system's error number (errno) and the path it concerned
// (for a rename, the new name). The message is for logs and tests; callers build the user's text
// from Step(), Error() and Reason().
class FileError : public std::runtime_error {
 public:
  FileError(FileStep step, int error, std::string path);
  // A refusal of the program's own, which the system has no text for: `reason` says why.
  FileError(FileStep step, int error, std::string path, std::string reason);
  FileStep Step() const { return step_; }
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }
  // Why, for the user: the system's text for Error(), or the reason of a refusal of our own.
  const std::string& Reason() const { return reason_; }

 private:
  FileStep step_;
  int error_;
  std::string path_;
  std::string reason_;
};

// The longest file-name component and the longest path the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// The system's text for the error number `error` (strerror), in the C library's language.
std::string SystemErrorText(int error);

// True for the error numbers of a file system without room for more (ENOSPC, EDQUOT).
bool IsOutOfRoom(int error);

// True for the error number of a path or name longer than the system takes (ENAMETOOLONG).
bool IsPathTooLong(int error);

}  // namespace quorvel
