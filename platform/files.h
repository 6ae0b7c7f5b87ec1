#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Raises, without creating or touching anything, the FileError(Create) that
// ReplacementFile::Create(target) would raise because of what is at `target` (links followed)
// or because of its directory: a directory (EISDIR), an object a save never replaces (a block
// device, a socket: EOPNOTSUPP with a reason of its own), a FIFO or character device the user may
// not write, an existing file the user may not write, a directory that is missing, not a
// directory or not writable. Returns when a save there looks possible.
void CheckSaveTarget(const std::string& target);

class BackgroundSync;  // platform/files.cpp

// A file written to take the place of another: the bytes go to a fresh, uniquely named hidden
// file beside the target, which takes the target's name only in Commit(). Until then the target
// is untouched, and a file that never gets that far is removed: by the destructor, and by the
// handler of RemoveTempFilesOnSignals when a signal ends the process. Owns its descriptors.
// Paths are raw bytes; a relative target is relative to the working directory.
//
// Only a regular file is ever replaced. A FIFO or a character device at the target (a terminal,
// /dev/null, a link to one) is written into directly, as a shell redirect does: no temporary
// file, no rename, nothing forced to a device. Anything else that is not a regular file is refused.
class ReplacementFile {
 public:
  // Prepares a save to `target`. A symbolic link at `target` that leads to an existing object is
  // followed (the link stays a link; the object is replaced). Nothing is created, and
  // FileError(Create) with `target` as the path is thrown, when the path is longer than
  // kMaxPathBytes (ENAMETOOLONG), when its directory cannot be opened, when the target is a
  // directory (EISDIR) or another object that is neither a regular file, a FIFO nor a character
  // device (EOPNOTSUPP, with the kind in Reason()), or when it exists and the user may not write
  // it (EACCES, EPERM, EROFS as access(2) tells): whoever protected a file meant it. The
  // temporary file is created exclusively and never through a link (O_EXCL), with the permission
  // bits of an existing target, or 0666 less the umask when there is none. The pages of an
  // existing target are dropped from the page cache (their content stays as it is), so that the
  // new file's take their place rather than other memory. A FIFO or character device is opened
  // for writing instead (a FIFO waits for a reader, as a shell redirect does).
  static ReplacementFile Create(const std::string& target);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Closes the file and, unless Commit() succeeded, removes it. Errors are ignored.
  ~ReplacementFile();

  // Writes all of `bytes`, looping over partial writes, and has the device start writing every
  // few megabytes, so a large file is mostly on the device by the time Commit forces it there.
  // Every kSyncChunk bytes a thread of the file's own forces what was written so far to the device
  // (fdatasync) while the writing goes on: a disk with a cache of its own (a virtual disk, whose
  // host caches) writes out only when told to, and then all at once. Throws FileError(Write);
  // into a FIFO whose reader has gone, with EPIPE (no SIGPIPE ends the process).
  void Write(std::span<const char> bytes);
  // Forces the written data to the storage device, closes the file and renames it over the
  // target, then forces the directory entry to the device. Throws FileError(Sync) (also when a
  // forcing while the file was written failed), (Close) or (Rename, with the target as the path);
  // the temporary file is then still removed by the destructor and the target keeps its content.
  // Written in place (WritesInPlace), it only closes the target.
  void Commit();

  // The path the file will take: `target`, or the object a link there leads to.
  const std::string& Target() const { return target_; }
  // The temporary file's name in the target's directory ("" once committed, or when written in
  // place).
  const std::string& TempName() const { return tempName_; }
  // True when the bytes go straight into the target, a FIFO or a character device.
  bool WritesInPlace() const { return inPlace_; }

 private:
  ReplacementFile() = default;
  void Release() noexcept;

  int dirFd_ = -1;  // the target's directory, O_PATH
  int fd_ = -1;
  int signalSlot_ = -1;
  bool inPlace_ = false;
  std::string target_;
  std::string targetName_;  // the last component of target_
  std::string tempName_;
  // Writing to the device is started every kWritebackChunk bytes, from startedTo_ on.
  static constexpr std::size_t kWritebackChunk = std::size_t{8} << 20U;
  // ... and forced to it every kSyncChunk bytes, from syncedTo_ on, by syncer_.
  static constexpr std::size_t kSyncChunk = std::size_t{32} << 20U;
  std::size_t written_ = 0;
  std::size_t startedTo_ = 0;
  std::size_t syncedTo_ = 0;
  std::unique_ptr<BackgroundSync> syncer_;  // started at the first kSyncChunk bytes
};

// A file for data that is too large to keep in memory and lives no longer than its owner: created
// without a name in a directory (removed at once where the file system cannot create it without
// one), so it never shows in the directory, is readable only by its owner and vanishes when
// closed, also when the process ends abruptly. Owns its descriptor. Raises FileError.
class ScratchFile {
 public:
  // Creates the file in `directory`; throws FileError(Create) with `directory` as the path.
  static ScratchFile CreateIn(const std::string& directory);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Writes all of `bytes` at the end of the file. Throws FileError(Write) (a full disk, say) and
  // then leaves the end where it was: the next Append writes there.
  void Append(std::span<const char> bytes);
  // Reads up to into.size() bytes from `offset`; returns how many were read (fewer only at the
  // end of the file). Throws FileError(Write) when reading fails.
  std::size_t ReadAt(std::uint64_t offset, std::span<char> into) const;
  // Empties the file. Throws FileError(Write).
  void Truncate();
  // True when `directory` is on the file system that holds the file.
  bool LivesOn(const std::string& directory) const;

 private:
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The directory for scratch files: $TMPDIR, or /tmp when it is not set.
std::string TemporaryDirectory();

// Writes all of `bytes` to the standard output, looping over partial writes. Throws
// FileError(Write) with the path "-" on failure.
void WriteStandardOutput(std::span<const char> bytes);

// The full path of the existing object `path` with every link and "." or ".." resolved
// (realpath); AbsolutePath(path) when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// `path` when it begins with "/", otherwise the current working directory, "/" and `path`.
// When the working directory cannot be read, `path` unchanged.
std::string AbsolutePath(const std::string& path);

// The path a save to `path` should replace: when `path` is a symbolic link that leads to an
// existing object, the object's full path (so the link stays a link); otherwise `path`.
std::string ResolveSaveTarget(const std::string& path);

// True when the directory that holds `path` ("." for a bare name) exists and is a directory,
// links followed.
bool ParentDirectoryExists(const std::string& path);

// 0 when a new file can be created in the directory that holds `path` ("." for a bare name): it
// exists, is a directory, and this process may write and search it (effective ids). Otherwise
// the error number a creation there would meet (ENOENT, ENOTDIR, EACCES, EROFS, ...).
int DirectoryWriteError(const std::string& path);

// True when an object of any kind has the name `path` (raw bytes); a link is not followed, so a
// broken link exists.
bool NameExists(const std::string& path);

// The names (raw bytes) in the directory `path`, in the order the system gives them, "." and ".."
// left out; none when it cannot be opened or read.
std::vector<std::string> DirectoryNames(const std::string& path);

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
