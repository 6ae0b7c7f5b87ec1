#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/listing.h"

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

// The directory part of `path` with its trailing "/" ("" for a bare name, "/" for "/name").
std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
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

}  // namespace

FileError::FileError(FileStep step, int error, std::string path)
    : std::runtime_error(std::string(StepName(step)) + " \"" + path +
                         "\": " + SystemErrorText(error)),
      step_(step),
      error_(error),
      path_(std::move(path)) {}

WritableFile WritableFile::CreateOrTruncate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw FileError(FileStep::Create, errno, path);
  return WritableFile(fd, path);
}

WritableFile WritableFile::CreateTempBeside(const std::string& target) {
  struct stat existing {};
  const bool targetExists = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  const std::string prefix = DirectoryPart(target) + ".quorvel-save-";
  // O_EXCL makes the name ours; with mode 0666 the kernel applies the umask, as for any new file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + RandomSuffix() + ".tmp";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw FileError(FileStep::Create, errno, target);
    }
    if (targetExists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      throw FileError(FileStep::Create, error, target);
    }
    return WritableFile(fd, std::move(name));
  }
  throw FileError(FileStep::Create, EEXIST, target);
}

WritableFile::WritableFile(WritableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

WritableFile::~WritableFile() {
  if (fd_ >= 0) ::close(fd_);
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

void WritableFile::Write(std::span<const char> bytes) {
  WriteAll(fd_, bytes, path_);
}

void WriteStandardOutput(std::span<const char> bytes) {
  WriteAll(STDOUT_FILENO, bytes, "-");
}

void WritableFile::Sync() {
  if (::fsync(fd_) != 0) throw FileError(FileStep::Sync, errno, path_);
}

void WritableFile::Close() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports an error, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) throw FileError(FileStep::Close, errno, path_);
}

void RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileError(FileStep::Rename, errno, to);
}

bool RemoveFile(const std::string& path) noexcept {
  return ::unlink(path.c_str()) == 0;
}

void SyncDirectoryOf(const std::string& path) noexcept {
  std::string dir = DirectoryPart(path);
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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
  std::string dir = DirectoryPart(path);
  if (dir.empty()) dir = ".";
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SystemErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  return std::string(::strerror_r(error, buffer, sizeof buffer));
}

}  // namespace quorvel
