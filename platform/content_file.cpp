/*
 * Opens regular files for reading and takes stamps of their metadata, by path or on an open
 * descriptor. Opening goes from a look at the path, through the open itself, to a second look at
 * the descriptor, and the stamp from that second look is the one kept. Expected failures come back
 * as an empty optional with the caller's failure record filled in; only opening a base directory
 * throws. Descriptors are owned by the objects and closed in their destructors.
 */
#include "platform/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_error.h"

namespace quorvel {
namespace {

ContentKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return ContentKind::Regular;
  if (S_ISDIR(mode)) return ContentKind::Directory;
  if (S_ISFIFO(mode)) return ContentKind::Fifo;
  if (S_ISCHR(mode)) return ContentKind::CharacterDevice;
  if (S_ISBLK(mode)) return ContentKind::BlockDevice;
  if (S_ISSOCK(mode)) return ContentKind::Socket;
  return ContentKind::Other;
}

FileTime TimeOf(const timespec& t) {
  FileTime out;
  out.Seconds = t.tv_sec;
  out.Nanoseconds = static_cast<std::uint32_t>(t.tv_nsec);
  out.Present = true;
  return out;
}

ContentStamp StampOf(const struct stat& st) {
  ContentStamp s;
  s.Size = st.st_size;
  s.Modified = TimeOf(st.st_mtim);
  s.Changed = TimeOf(st.st_ctim);
  s.Identity =
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  s.Kind = KindOf(st.st_mode);
  return s;
}

void Fail(ContentFailure& failure, int error) {
  failure.Error = error;
  failure.Reason = SystemErrorText(error);
}

// A refusal by the program has no system error number, so Error is 0 here too: callers must tell
// failure by the empty optional, not by Error.
void NotRegular(ContentFailure& failure, ContentKind kind) {
  failure.Error = 0;
  failure.Reason = "not a regular file (" + std::string(ContentKindName(kind)) + ")";
}

// AT_FDCWD makes the *at calls resolve a relative path from the current directory, so callers need
// no separate branch for a null base.
int BaseOf(const ContentDirectory* base) {
  return base != nullptr ? base->Descriptor() : AT_FDCWD;
}

}  // namespace

std::string_view ContentKindName(ContentKind kind) {
  switch (kind) {
    case ContentKind::Regular:
      return "regular file";
    case ContentKind::Directory:
      return "directory";
    case ContentKind::Fifo:
      return "FIFO";
    case ContentKind::CharacterDevice:
      return "character device";
    case ContentKind::BlockDevice:
      return "block device";
    case ContentKind::Socket:
      return "socket";
    case ContentKind::Other:
      break;
  }
  return "unknown type";
}

ContentDirectory::ContentDirectory(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) throw FileError(FileStep::Create, errno, path);
}

ContentDirectory::~ContentDirectory() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<ContentStamp> StatContent(const ContentDirectory* base, const std::string& path,
                                        ContentFailure& failure) {
  struct stat st {};
  // The flag argument 0 follows links, so a link to a regular file is stamped as that file, and a
  // dangling link fails with ENOENT.
  if (::fstatat(BaseOf(base), path.c_str(), &st, 0) != 0) {
    Fail(failure, errno);
    return std::nullopt;
  }
  return StampOf(st);
}

std::optional<ContentFile> ContentFile::Open(const ContentDirectory* base, const std::string& path,
                                             bool sequential, ContentFailure& failure) {
  // Looked at before it is opened: opening a device can have effects of its own (a tape that
  // rewinds, a watchdog that starts).
  const std::optional<ContentStamp> before = StatContent(base, path, failure);
  if (!before) return std::nullopt;
  if (before->Kind != ContentKind::Regular) {
    NotRegular(failure, before->Kind);
    return std::nullopt;
  }
  const int dir = BaseOf(base);
  // O_NOCTTY keeps a terminal that took the file's place after the first look from becoming the
  // process's controlling terminal.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::openat(dir, path.c_str(), kFlags | O_NOATIME);
  // O_NOATIME is refused for a file of another owner (EPERM): opened without it.
  if (fd < 0 && errno == EPERM) fd = ::openat(dir, path.c_str(), kFlags);
  if (fd < 0) {
    Fail(failure, errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The error is taken before the close, which may overwrite errno.
    Fail(failure, errno);
    ::close(fd);
    return std::nullopt;
  }
  // Taken from the descriptor, this stamp describes the very file that will be read, even if the
  // path has come to name another one since the first look.
  const ContentStamp opened = StampOf(st);
  if (opened.Kind != ContentKind::Regular) {
    NotRegular(failure, opened.Kind);
    ::close(fd);
    return std::nullopt;
  }
  // Reads of a regular file block as they should (the flag only kept the open from waiting).
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  // Offset 0 with length 0 covers the file to its end. The result is ignored, since this is only a
  // hint for read-ahead and the reads work without it.
  if (sequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ContentFile(fd, opened);
}

ContentFile::~ContentFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor closes nothing and the descriptor has a single
// owner. Its stamp is copied and stays readable.
ContentFile::ContentFile(ContentFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), opened_(other.opened_) {}

ContentFile& ContentFile::operator=(ContentFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    opened_ = other.opened_;
  }
  return *this;
}

// Comparing the result with Opened() shows whether the size, times or other stamped facts changed
// while the file was being read.
std::optional<ContentStamp> ContentFile::Restamp(ContentFailure& failure) const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    Fail(failure, errno);
    return std::nullopt;
  }
  return StampOf(st);
}

std::optional<std::size_t> ContentFile::ReadAt(std::uint64_t offset, std::span<char> into,
                                               ContentFailure& failure) const {
  for (;;) {
    // pread leaves the descriptor's own position alone, so reads at different offsets do not
    // disturb each other. A read may return less than asked: with a 10-byte file and a 4-byte
    // buffer, offset 8 gives 2 and offset 10 gives 0. An empty buffer also gives 0, which looks
    // the same as the end.
    const ssize_t n = ::pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    Fail(failure, errno);
    return std::nullopt;
  }
}

}  // namespace quorvel
