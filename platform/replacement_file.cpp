#include "platform/replacement_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/background_sync.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/save_cleanup.h"
#include "platform/unique_name.h"
#include "platform/write_all.h"

namespace quorvel {
namespace {

// Refuses an existing object of `mode` at the target of a save that is not a regular file, a FIFO
// or a character device: a save never replaces it.
[[noreturn]] void RefuseTarget(mode_t mode, const std::string& target) {
  if (S_ISDIR(mode)) throw FileError(FileStep::Create, EISDIR, target);
  const char* reason = S_ISBLK(mode)    ? "Is a block device, not a regular file"
                       : S_ISSOCK(mode) ? "Is a socket, not a regular file"
                                        : "Is not a regular file";
  throw FileError(FileStep::Create, EOPNOTSUPP, target, reason);
}

// Refuses a save to `target` whose resolved `path` is still a symbolic link: a link that leads
// nowhere a file can be made (into a missing directory, round a loop). The link is left as it is
// rather than replaced by a file.
void RefuseUnfollowableLink(const std::string& path, const std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
  const int error = ::stat(path.c_str(), &st) != 0 ? errno : ENOENT;
  if (error == ENOENT || error == ENOTDIR) {
    throw FileError(FileStep::Create, error, target,
                    "Is a link into a directory that does not exist");
  }
  throw FileError(FileStep::Create, error, target);
}

// Gives the new file `fd` the owner and group of the file it replaces where the process may
// (root may; an owner may keep a group it belongs to); a change it may not make is left out.
void KeepOwner(int fd, const struct stat& existing) {
  if (::fchown(fd, existing.st_uid, existing.st_gid) == 0 || errno != EPERM) return;
  ::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
}

// True for the objects a save writes into as a shell redirect does, instead of replacing them.
bool WrittenInPlace(mode_t mode) {
  return S_ISFIFO(mode) || S_ISCHR(mode);
}

// Drops the pages of the file `name` in `dirFd` from the page cache, where it may be read. The
// file a save replaces goes from the cache at the rename anyway; dropped before the writing, its
// pages are there for the new file's, instead of memory that other data must give up or that
// the system has not touched for a while (in a virtual machine, memory the host has to provide
// again, at a cost like writing the data twice). Its content on the device is not touched.
void DropCachedPages(int dirFd, const char* name) {
  const int fd = ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Writes all of `bytes` to `fd` as WriteAll does, with SIGPIPE blocked in the calling thread: a
// FIFO whose reader has gone then fails the write with EPIPE instead of ending the process (the
// window with it), and the signal the write raised is taken back.
void WriteAllWithoutPipeSignal(int fd, std::span<const char> bytes, const std::string& path) {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t saved;
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &saved);
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  try {
    WriteAll(fd, bytes, path);
  } catch (const FileError& e) {
    if (e.Error() == EPIPE && !pendingBefore) {
      const struct timespec now {};
      ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

// Gives the file `tempName` in `dirFd` the name `name`, which must still be free: an object that
// took the name meanwhile stays and the rename fails with EEXIST. Where the file system cannot
// rename without replacing, the file is linked under the name and its temporary name removed.
void TakeFreeName(int dirFd, const std::string& tempName, const std::string& name,
                  const std::string& target) {
  if (::renameat2(dirFd, tempName.c_str(), dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw FileError(FileStep::Rename, errno, target);
  if (::linkat(dirFd, tempName.c_str(), dirFd, name.c_str(), 0) != 0) {
    throw FileError(FileStep::Rename, errno, target);
  }
  ::unlinkat(dirFd, tempName.c_str(), 0);
}

}  // namespace

void CheckSaveTarget(const std::string& target) {
  const std::string path = ResolveSaveTarget(target);
  RefuseUnfollowableLink(path, target);
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    if (WrittenInPlace(existing.st_mode)) {
      // Written into where it is: its directory plays no part.
      if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        throw FileError(FileStep::Create, errno, target);
      }
      return;
    }
    if (!S_ISREG(existing.st_mode)) RefuseTarget(existing.st_mode, target);
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
      throw FileError(FileStep::Create, errno, target);
    }
  }
  if (const int error = DirectoryWriteError(path); error != 0) {
    throw FileError(FileStep::Create, error, target);
  }
}

ReplacementFile ReplacementFile::Create(const std::string& target) {
  ReplacementFile file;
  file.target_ = ResolveSaveTarget(target);
  const std::string& path = file.target_;
  RefuseUnfollowableLink(path, target);
  // A link that leads to a missing name: the save creates that name, and never replaces what
  // took the name meanwhile.
  file.createsLinkTarget_ = path != target && !NameExists(path);
  // The longest path the system takes by name; relative steps below would take longer ones.
  if (path.size() > kMaxPathBytes) throw FileError(FileStep::Create, ENAMETOOLONG, target);
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  file.targetName_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file.targetName_.empty()) throw FileError(FileStep::Create, EISDIR, target);

  // Every later step is relative to the directory, so the temporary name is never longer than
  // a path the target itself could have.
  file.dirFd_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (file.dirFd_ < 0) throw FileError(FileStep::Create, errno, target);

  struct stat existing {};
  const char* name = file.targetName_.c_str();
  const bool exists = ::fstatat(file.dirFd_, name, &existing, 0) == 0;
  if (!exists && errno != ENOENT) throw FileError(FileStep::Create, errno, target);
  if (exists && WrittenInPlace(existing.st_mode)) {
    // Opened where it is (a FIFO waits for a reader here), as a shell redirect opens it.
    const int fd = ::openat(file.dirFd_, name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw FileError(FileStep::Create, errno, target);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !WrittenInPlace(opened.st_mode)) {
      // Something else took its name between the look and the opening: not written into.
      ::close(fd);
      throw FileError(FileStep::Create, EAGAIN, target);
    }
    file.fd_ = fd;
    file.inPlace_ = true;
    return file;
  }
  if (exists && !S_ISREG(existing.st_mode)) RefuseTarget(existing.st_mode, target);
  if (exists && ::faccessat(file.dirFd_, name, W_OK, AT_EACCESS) != 0) {
    throw FileError(FileStep::Create, errno, target);
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tempName = ".quorvel-save-" + RandomNameSuffix() + ".tmp";
    int fd = -1;
    {
      // Created and registered for removal as one step, as far as the signals are concerned.
      const SaveSignalBlock block;
      fd = ::openat(file.dirFd_, tempName.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd >= 0) file.signalSlot_ = RememberTempFile(file.dirFd_, tempName.c_str());
    }
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw FileError(FileStep::Create, errno, target);
    }
    file.fd_ = fd;
    file.tempName_ = std::move(tempName);
    // The owner first, as a change of owner clears the set-id bits. O_CREAT applied the umask;
    // an existing file's permission bits carry over, never its setuid, setgid or sticky bit.
    if (exists) KeepOwner(fd, existing);
    if (exists && ::fchmod(fd, existing.st_mode & 0777) != 0) {
      throw FileError(FileStep::Create, errno, target);
    }
    if (exists) DropCachedPages(file.dirFd_, name);
    return file;
  }
  throw FileError(FileStep::Create, EEXIST, target);
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : dirFd_(std::exchange(other.dirFd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      signalSlot_(std::exchange(other.signalSlot_, -1)),
      inPlace_(std::exchange(other.inPlace_, false)),
      createsLinkTarget_(std::exchange(other.createsLinkTarget_, false)),
      target_(std::move(other.target_)),
      targetName_(std::move(other.targetName_)),
      tempName_(std::exchange(other.tempName_, std::string())),
      written_(std::exchange(other.written_, 0)),
      startedTo_(std::exchange(other.startedTo_, 0)),
      syncedTo_(std::exchange(other.syncedTo_, 0)),
      syncer_(std::move(other.syncer_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    Release();
    dirFd_ = std::exchange(other.dirFd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    signalSlot_ = std::exchange(other.signalSlot_, -1);
    inPlace_ = std::exchange(other.inPlace_, false);
    createsLinkTarget_ = std::exchange(other.createsLinkTarget_, false);
    target_ = std::move(other.target_);
    targetName_ = std::move(other.targetName_);
    tempName_ = std::exchange(other.tempName_, std::string());
    written_ = std::exchange(other.written_, 0);
    startedTo_ = std::exchange(other.startedTo_, 0);
    syncedTo_ = std::exchange(other.syncedTo_, 0);
    syncer_ = std::move(other.syncer_);
  }
  return *this;
}

ReplacementFile::~ReplacementFile() {
  Release();
}

void ReplacementFile::Release() noexcept {
  syncer_.reset();  // before the descriptor it uses is closed
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!tempName_.empty()) {
    // Removed before it is forgotten: a signal in between finds nothing left to remove.
    ::unlinkat(dirFd_, tempName_.c_str(), 0);
    tempName_.clear();
  }
  ForgetTempFile(std::exchange(signalSlot_, -1));
  if (dirFd_ >= 0) ::close(std::exchange(dirFd_, -1));
}

void ReplacementFile::Write(std::span<const char> bytes) {
  if (inPlace_) {
    // A FIFO or a device: no page cache to write back, nothing to force to a disk.
    WriteAllWithoutPipeSignal(fd_, bytes, target_);
    return;
  }
  WriteAll(fd_, bytes, target_);
  written_ += bytes.size();
  if (written_ - startedTo_ >= kWritebackChunk) {
    // Starts the device writing what is complete, so that the fsync in Commit waits for the
    // last few megabytes rather than for the whole file. Only a hint: an error of the device
    // shows again, and is reported, at that fsync.
    ::sync_file_range(fd_, static_cast<off_t>(startedTo_),
                      static_cast<off_t>(written_ - startedTo_), SYNC_FILE_RANGE_WRITE);
    startedTo_ = written_;
  }
  if (written_ - syncedTo_ >= kSyncChunk) {
    syncedTo_ = written_;
    try {
      if (!syncer_) syncer_ = std::make_unique<BackgroundSync>(fd_);
      syncer_->Request();
    } catch (const std::system_error&) {
      // No thread to be had: the file is forced to the device at Commit alone, as it must be.
    }
  }
}

void ReplacementFile::Commit() {
  if (inPlace_) {
    if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      throw FileError(FileStep::Close, errno, target_);
    }
    return;
  }
  if (syncer_) {
    const int error = syncer_->Finish();
    syncer_.reset();
    if (error != 0) throw FileError(FileStep::Sync, error, target_);
  }
  if (::fsync(fd_) != 0) throw FileError(FileStep::Sync, errno, target_);
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
    throw FileError(FileStep::Close, errno, target_);
  }
  {
    // Renamed and unregistered as one step: a signal never removes a file that took the name.
    const SaveSignalBlock block;
    if (createsLinkTarget_) {
      TakeFreeName(dirFd_, tempName_, targetName_, target_);
    } else if (::renameat(dirFd_, tempName_.c_str(), dirFd_, targetName_.c_str()) != 0) {
      throw FileError(FileStep::Rename, errno, target_);
    }
    ForgetTempFile(std::exchange(signalSlot_, -1));
    tempName_.clear();
  }
  // The rename survives a crash only once the directory is on the device. Best effort.
  const int dir = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace quorvel
