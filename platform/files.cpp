#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/listing.h"
#include "platform/save_cleanup.h"

namespace quorvel {
namespace {

const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::Create:
      return "create";
    case FileStep::Write:
      return "write";
    case FileStep::Sync:
      return "sync";
    case FileStep::Close:
      return "close";
    case FileStep::Rename:
      return "rename to";
  }
  return "?";
}

// The directory part of `path` with its trailing "/", or "." for a bare name: the directory to
// open or test. Built as a new string rather than by assigning "." to an empty one, which also
// keeps g++ 12 at -O3 from a false -Wrestrict on that assignment (GCC bug 105329).
std::string DirectoryOrDot(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Eight random lower-case letters and digits for a temporary name.
std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source: fall back on the process id and the address of a local, which
      // O_EXCL still keeps from ever clobbering an existing file.
      std::uintptr_t mix =
          reinterpret_cast<std::uintptr_t>(&got) ^ (static_cast<std::uintptr_t>(getpid()) << 20U);
      for (unsigned char& b : bytes) {
        b = static_cast<unsigned char>(mix);
        mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      }
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
  return suffix;
}

// Refuses an existing object of `mode` at the target of a save that is not a regular file, a FIFO
// or a character device: a save never replaces it.
[[noreturn]] void RefuseTarget(mode_t mode, const std::string& target) {
  if (S_ISDIR(mode)) throw FileError(FileStep::Create, EISDIR, target);
  const char* reason = S_ISBLK(mode)    ? "Is a block device, not a regular file"
                       : S_ISSOCK(mode) ? "Is a socket, not a regular file"
                                        : "Is not a regular file";
  throw FileError(FileStep::Create, EOPNOTSUPP, target, reason);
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

}  // namespace

// Forces a file's data to the device (fdatasync) on a thread of its own whenever asked, so that
// the device writes while the file is still being written. A request made while one is being
// served is served once that one ends; several such requests make one forcing. The first error
// is kept: the kernel reports a failed write-back to one fsync only, so the file's Commit must
// learn it from here.
class BackgroundSync {
 public:
  explicit BackgroundSync(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  // Waits for a forcing in progress. The descriptor must stay open until then.
  ~BackgroundSync() { Finish(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  void Request() {
    {
      const std::lock_guard lock(mutex_);
      requested_ = true;
    }
    changed_.notify_one();
  }
  // Waits for a forcing in progress and ends the thread (a request not yet served is dropped).
  // Returns the error number of the first forcing that failed, 0 when none did.
  int Finish() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return requested_ || stop_; });
      if (stop_) return;
      requested_ = false;
      lock.unlock();
      int error = 0;
      while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) {
          error = errno;
          break;
        }
      }
      lock.lock();
      if (error_ == 0) error_ = error;
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;  // started last, once everything it uses is there
};

FileError::FileError(FileStep step, int error, std::string path)
    : FileError(step, error, std::move(path), SystemErrorText(error)) {}

FileError::FileError(FileStep step, int error, std::string path, std::string reason)
    : std::runtime_error(std::string(StepName(step)) + " \"" + path + "\": " + reason),
      step_(step),
      error_(error),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

void CheckSaveTarget(const std::string& target) {
  const std::string path = ResolveSaveTarget(target);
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
    std::string tempName = ".quorvel-save-" + RandomSuffix() + ".tmp";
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
    // O_CREAT applied the umask; an existing file's bits carry over.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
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

// Writes all of `bytes` to `fd`, looping over partial writes. Throws FileError(Write) for `path`.
static void WriteAll(int fd, std::span<const char> bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileStep::Write, errno, path);
    }
    if (n == 0) throw FileError(FileStep::Write, EIO, path);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// Writes all of `bytes` to `fd` as WriteAll does, with SIGPIPE blocked in the calling thread: a
// FIFO whose reader has gone then fails the write with EPIPE instead of ending the process (the
// window with it), and the signal the write raised is taken back.
static void WriteAllWithoutPipeSignal(int fd, std::span<const char> bytes,
                                      const std::string& path) {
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

void WriteStandardOutput(std::span<const char> bytes) {
  WriteAll(STDOUT_FILENO, bytes, "-");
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
    if (::renameat(dirFd_, tempName_.c_str(), dirFd_, targetName_.c_str()) != 0) {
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

ScratchFile ScratchFile::CreateIn(const std::string& directory) {
  const std::string dir = directory.empty() ? std::string(".") : directory;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return ScratchFile(fd);
  const int error = errno;
  // File systems without unnamed files refuse with EOPNOTSUPP (or EISDIR on older kernels): make
  // a uniquely named file and remove its name at once.
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
    throw FileError(FileStep::Create, error, dir);
  }
  const std::string prefix = (dir.back() == '/' ? dir : dir + "/") + ".quorvel-scratch-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = prefix + RandomSuffix();
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(name.c_str());
      return ScratchFile(fd);
    }
    if (errno != EEXIST) throw FileError(FileStep::Create, errno, dir);
  }
  throw FileError(FileStep::Create, EEXIST, dir);
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::Append(std::span<const char> bytes) {
  std::uint64_t end = size_;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(end));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      // The file's end stays where it was: the next write goes there, over what part of
      // `bytes` was written.
      throw FileError(FileStep::Write, n < 0 ? errno : EIO, "(scratch file)");
    }
    end += static_cast<std::uint64_t>(n);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  size_ = end;
}

std::size_t ScratchFile::ReadAt(std::uint64_t offset, std::span<char> into) const {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n =
        ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileStep::Write, errno, "(scratch file)");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

bool ScratchFile::LivesOn(const std::string& directory) const {
  struct stat file {};
  struct stat dir {};
  return ::fstat(fd_, &file) == 0 && ::stat(directory.c_str(), &dir) == 0 &&
         file.st_dev == dir.st_dev;
}

void ScratchFile::Truncate() {
  if (::ftruncate(fd_, 0) != 0) throw FileError(FileStep::Write, errno, "(scratch file)");
  size_ = 0;
}

std::string TemporaryDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd = CurrentDirectory();
  if (cwd == ".") return path;  // the working directory cannot be read
  if (cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::string CanonicalPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : AbsolutePath(path);
}

std::string ResolveSaveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : path;
}

bool ParentDirectoryExists(const std::string& path) {
  const std::string dir = DirectoryOrDot(path);
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DirectoryWriteError(const std::string& path) {
  const std::string dir = DirectoryOrDot(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool NameExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

bool IsOutOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

bool IsPathTooLong(int error) {
  return error == ENAMETOOLONG;
}

std::string SystemErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  return std::string(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace quorvel
