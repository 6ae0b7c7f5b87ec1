/*
 * Makes private directories and files and reads the beginning of a file through POSIX calls. The
 * functions share no state; the two that create things return 0 or an errno, while ReadFileStart
 * passes its errno out through `error`.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quorvel {

std::string UserDataDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return {};
}

int MakePrivateDirectory(const std::string& path) {
  if (path.empty()) return ENOENT;
  // Each component from the top: an existing one is passed over unchanged.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    // For "/a/b" the prefixes made are "/a" and "/a/b"; starting at 1 keeps the leading slash from
    // giving an empty one.
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  // EEXIST also comes from a plain file of that name, so the final path is checked to be a
  // directory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int CreatePrivateFile(const std::string& path) {
  // With O_EXCL an existing file is neither opened nor given a new mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : errno;
  ::close(fd);
  return 0;
}

std::optional<FileStart> ReadFileStart(const std::string& path, std::size_t count, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  FileStart start;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
    return std::nullopt;
  }
  start.Size = static_cast<std::uint64_t>(st.st_size);
  start.Bytes.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, start.Bytes.data() + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the zero bytes that the first resize left beyond the end of a shorter file.
  start.Bytes.resize(got);
  ::close(fd);
  return start;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace quorvel
