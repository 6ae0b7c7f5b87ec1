#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/file_error.h"

namespace quorvel {

class BackgroundSync;

// Raises, without creating or touching anything, the FileError(Create) that
// ReplacementFile::Create(target) would raise because of what is at `target` (links followed)
// or because of its directory: a directory (EISDIR), an object a save never replaces (a block
// device, a socket: EOPNOTSUPP with a reason of its own), a FIFO or character device the user may
// not write, an existing file the user may not write, a link into a directory that does not
// exist, a directory that is missing, not a directory or not writable. Returns when a save there
// looks possible.
void CheckSaveTarget(const std::string& target);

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
  // followed (the link stays a link; the object is replaced). A dangling link is followed to the
  // name it leads to, which the save creates as a shell redirect would (the link stays a link);
  // the temporary file then takes that name only while it is still free (else FileError(Rename,
  // EEXIST) at Commit). A link into a directory that does not exist is refused (FileError(Create,
  // ENOENT) with a reason of its own), as is one the system cannot follow (ELOOP). Nothing is
  // created, and
  // FileError(Create) with `target` as the path is thrown, when the path is longer than
  // kMaxPathBytes (ENAMETOOLONG), when its directory cannot be opened, when the target is a
  // directory (EISDIR) or another object that is neither a regular file, a FIFO nor a character
  // device (EOPNOTSUPP, with the kind in Reason()), or when it exists and the user may not write
  // it (EACCES, EPERM, EROFS as access(2) tells): whoever protected a file meant it. The
  // temporary file is created exclusively and never through a link (O_EXCL), with the permission
  // bits of an existing target (never its setuid, setgid or sticky bit), or 0666 less the umask
  // when there is none; it takes an existing target's owner and group where the process may set
  // them (as root; a group the user belongs to), and stays the user's where it may not. The pages
  // of an existing target are dropped from the page cache (their content stays as it is), so that
  // the new file's take their place rather than other memory. A FIFO or character device is opened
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
  bool createsLinkTarget_ = false;  // the target is a dangling link's missing name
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

}  // namespace quorvel
