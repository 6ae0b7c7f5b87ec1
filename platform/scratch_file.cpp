#include "platform/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/file_error.h"
#include "platform/save_cleanup.h"
#include "platform/unique_name.h"

namespace quorvel {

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
    const std::string name = prefix + RandomNameSuffix();
    int openError = 0;
    {
      // Created and unnamed as one step: a signal that ends the process in between waits for
      // the name to go (see SaveSignalBlock), so none is left behind.
      const SaveSignalBlock block;
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::unlink(name.c_str());
      } else {
        openError = errno;
      }
    }
    if (fd >= 0) return ScratchFile(fd);
    if (openError != EEXIST) throw FileError(FileStep::Create, openError, dir);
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
  WriteAt(size_, bytes);
}

void ScratchFile::WriteAt(std::uint64_t offset, std::span<const char> bytes) {
  std::uint64_t end = offset;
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
  size_ = std::max(size_, end);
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

}  // namespace quorvel
