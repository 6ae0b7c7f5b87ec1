// Loaded with LD_PRELOAD into a program under test: makes reading the names of one directory fail
// part-way, as a failing disk or a stale network handle does. QUORVEL_FAIL_LISTING names the
// directory (its full path with links resolved); the QUORVEL_FAIL_LISTING_AT-th call of getdents64
// on it (default 2) and every later one fail with EIO. QUORVEL_SLOW_STATX_US makes every statx
// take that many microseconds more, as a slow disk does. Every other call goes to the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using GetDents = ssize_t (*)(int, void*, size_t);

std::atomic<int> callsOnTarget{0};

bool IsTarget(int fd) {
  const char* target = std::getenv("QUORVEL_FAIL_LISTING");
  if (target == nullptr) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char path[4096];
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  if (n < 0) return false;
  path[n] = '\0';
  return std::strcmp(path, target) == 0;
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
