#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel {

// The step of a file operation that failed.
enum class FileStep { Create, Write, Sync, Close, Rename };

// A failed file operation: which step, the system's error number (errno) and the path it concerned
// (for a rename, the new name). The message is for logs and tests; callers build the user's text
// from Step() and Error().
class FileError : public std::runtime_error {
 public:
  FileError(FileStep step, int error, std::string path);
  FileStep Step() const { return step_; }
  int Error() const { return error_; }
  const std::string& Path() const { return path_; }

 private:
  FileStep step_;
  int error_;
  std::string path_;
};

// A file open for writing. Owns its descriptor: the destructor closes a file that is still open
// and ignores any error then, so code that wants to know whether the data reached the file calls
// Sync() and Close() itself. Paths are raw bytes.
class WritableFile {
 public:
  // Creates the file at exactly `path` or truncates the existing one (mode 0666 less the umask
  // for a new file). Throws FileError(Create) when it cannot be opened.
  static WritableFile CreateOrTruncate(const std::string& path);

  // Creates a new file with a unique name in the directory of `target` (which need not exist),
  // with the permission bits of an existing `target`, or 0666 less the umask when there is none.
  // Throws FileError(Create), with `target` as the path, when no such file can be created.
  static WritableFile CreateTempBeside(const std::string& target);

  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  ~WritableFile();

  // Writes all of `bytes`, looping over partial writes. Throws FileError(Write) on failure; what
  // was written before stays in the file.
  void Write(std::span<const char> bytes);
  // Forces the written data to the storage device. Throws FileError(Sync).
  void Sync();
  // Closes the file; further calls do nothing. Throws FileError(Close) when the system reports a
  // failure (the descriptor is released all the same).
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  WritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// Writes all of `bytes` to the standard output, looping over partial writes. Throws
// FileError(Write) with the path "-" on failure.
void WriteStandardOutput(std::span<const char> bytes);

// The full path of the existing object `path` with every link and "." or ".." resolved
// (realpath); AbsolutePath(path) when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// Renames `from` to `to`, atomically replacing an existing file `to`. Throws FileError(Rename)
// with `to` as the path.
void RenameFile(const std::string& from, const std::string& to);

// Removes the file `path`; returns false when it could not be removed (for instance because it no
// longer exists). Never throws.
bool RemoveFile(const std::string& path) noexcept;

// Forces the directory entries of the directory that holds `path` to the storage device, so that
// a finished rename survives a crash. Best effort: failures are ignored.
void SyncDirectoryOf(const std::string& path) noexcept;

// `path` when it begins with "/", otherwise the current working directory, "/" and `path`.
// When the working directory cannot be read, `path` unchanged.
std::string AbsolutePath(const std::string& path);

// The path a save to `path` should replace: when `path` is a symbolic link that leads to an
// existing object, the object's full path (so the link stays a link); otherwise `path`.
std::string ResolveSaveTarget(const std::string& path);

// True when the directory that holds `path` ("." for a bare name) exists and is a directory,
// links followed.
bool ParentDirectoryExists(const std::string& path);

// The longest file-name component and the longest path the file system takes, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4095;

// The system's text for the error number `error` (strerror), in the C library's language.
std::string SystemErrorText(int error);

}  // namespace quorvel
