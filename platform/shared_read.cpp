#include "platform/shared_read.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_error.h"

namespace quorvel {
namespace {

// Closes the descriptor when the read ends, however it ends.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ReadError::ReadError(int error, std::string path)
    : std::runtime_error("read \"" + path + "\": " + SystemErrorText(error)),
      error_(error),
      path_(std::move(path)) {}

std::optional<std::string> ReadRegularFileShared(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // O_NONBLOCK: should the name have become a FIFO since the test, opening must not wait for a
  // writer; the descriptor's own type is checked again below.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.Get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw ReadError(errno, path);
  }
  if (::fstat(fd.Get(), &st) != 0) throw ReadError(errno, path);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK || error == EINTR) throw ReadError(EWOULDBLOCK, path);
    // ENOLCK, EOPNOTSUPP and the like: the file system keeps no locks; read unlocked.
  }
  // The size is a hint: the file is read to its end, however it grew or shrank meanwhile. Reading
  // the expected size into the string and the rest through a small buffer keeps a large file
  // from being copied into a bigger allocation at its end.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t used = 0;
  char more[1 << 16];
  for (;;) {
    const bool intoString = used < bytes.size();
    const ssize_t n = intoString ? ::read(fd.Get(), bytes.data() + used, bytes.size() - used)
                                 : ::read(fd.Get(), more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadError(errno, path);
    }
    if (n == 0) break;
    if (!intoString) bytes.append(more, static_cast<std::size_t>(n));
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  // Closing the descriptor releases the lock.
  return bytes;
}

SequentialFile::SequentialFile(const std::string& path) : path_(path) {
  if (path == "-") {
    fd_ = STDIN_FILENO;
    owned_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw ReadError(errno, path);
  }
  struct stat st {};
  if (::fstat(fd_, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      if (owned_) ::close(fd_);
      throw ReadError(EISDIR, path);
    }
    if (S_ISREG(st.st_mode)) {
      size_ = static_cast<std::uint64_t>(st.st_size);
      ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
}

SequentialFile::~SequentialFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

std::size_t SequentialFile::Read(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw ReadError(errno, path_);
  }
}

}  // namespace quorvel
