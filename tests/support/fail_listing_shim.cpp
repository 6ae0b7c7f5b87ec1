// Loaded with LD_PRELOAD into a program under test: makes the file system fail in ways a test
// cannot arrange otherwise (when the tests run as root, no permission keeps a directory shut).
//
// QUORVEL_FAIL_LISTING names a directory (its full path with links resolved): the
// QUORVEL_FAIL_LISTING_AT-th call of getdents64 on it (default 2) and every later one fail with
// EIO, as reading a failing disk or a stale network handle does.
//
// QUORVEL_FAIL_OPEN names a path as the program passes it to open or openat (made absolute with
// the working directory or the directory descriptor): opening it fails with EACCES, as for a
// directory whose permissions refuse the user.
//
// QUORVEL_PATH_LIMIT=N makes every open and openat whose path argument has N bytes or more fail
// with ENAMETOOLONG, as on a system whose longest path is shorter.
//
// QUORVEL_SLOW_STATX_US makes every statx take that many microseconds more, as a slow disk does.
//
// Every other call goes to the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using GetDents = ssize_t (*)(int, void*, size_t);
using OpenAt = int (*)(int, const char*, int, ...);

std::atomic<int> callsOnTarget{0};

// The path that the descriptor `fd` stands for ("" when unknown); the working directory for
// AT_FDCWD.
std::string DescriptorPath(int fd) {
  const std::string link =
      fd == AT_FDCWD ? std::string("/proc/self/cwd") : "/proc/self/fd/" + std::to_string(fd);
  static thread_local char path[65536];
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n < 0) return {};
  return std::string(path, static_cast<std::size_t>(n));
}

bool IsTarget(int fd) {
  const char* target = std::getenv("QUORVEL_FAIL_LISTING");
  return target != nullptr && DescriptorPath(fd) == target;
}

// The error an open of `path` relative to `dirFd` is to fail with, or 0 to let it through.
int OpenFailure(int dirFd, const char* path) {
  if (const char* limit = std::getenv("QUORVEL_PATH_LIMIT")) {
    if (std::strlen(path) >= std::strtoul(limit, nullptr, 10)) return ENAMETOOLONG;
  }
  const char* target = std::getenv("QUORVEL_FAIL_OPEN");
  if (target == nullptr) return 0;
  std::string full = path;
  if (!full.starts_with('/')) full = DescriptorPath(dirFd) + "/" + full;
  while (full.size() > 1 && full.ends_with('/')) full.pop_back();
  return full == target ? EACCES : 0;
}

int OpenAtChecked(int dirFd, const char* path, int flags, mode_t mode) {
  static const auto real = reinterpret_cast<OpenAt>(::dlsym(RTLD_NEXT, "openat"));
  if (const int error = OpenFailure(dirFd, path); error != 0) {
    errno = error;
    return -1;
  }
  return real(dirFd, path, flags, mode);
}

mode_t ModeArgument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" ssize_t getdents64(int fd, void* buffer, size_t size) {
  static const auto real = reinterpret_cast<GetDents>(::dlsym(RTLD_NEXT, "getdents64"));
  if (IsTarget(fd)) {
    const char* at = std::getenv("QUORVEL_FAIL_LISTING_AT");
    const int failAt = at != nullptr ? std::atoi(at) : 2;
    if (++callsOnTarget >= failAt) {
      errno = EIO;
      return -1;
    }
  }
  return real(fd, buffer, size);
}

extern "C" int statx(int dirFd, const char* path, int flags, unsigned int mask,
                     struct statx* into) noexcept {
  using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
  static const auto real = reinterpret_cast<Statx>(::dlsym(RTLD_NEXT, "statx"));
  static const long slow = [] {
    const char* us = std::getenv("QUORVEL_SLOW_STATX_US");
    return us != nullptr ? std::atol(us) : 0L;
  }();
  if (slow > 0) std::this_thread::sleep_for(std::chrono::microseconds(slow));
  return real(dirFd, path, flags, mask, into);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAtChecked(AT_FDCWD, path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAtChecked(AT_FDCWD, path, flags, mode);
}

extern "C" int openat(int dirFd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAtChecked(dirFd, path, flags, mode);
}

extern "C" int openat64(int dirFd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeArgument(flags, args);
  va_end(args);
  return OpenAtChecked(dirFd, path, flags, mode);
}

// What _FORTIFY_SOURCE turns some calls into.
extern "C" int __open_2(const char* path, int flags) {
  return OpenAtChecked(AT_FDCWD, path, flags, 0);
}
extern "C" int __openat_2(int dirFd, const char* path, int flags) {
  return OpenAtChecked(dirFd, path, flags, 0);
}
