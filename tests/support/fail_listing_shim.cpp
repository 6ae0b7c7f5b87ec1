// Loaded with LD_PRELOAD into a program under test: makes reading the names of one directory fail
// part-way, as a failing disk or a stale network handle does. QUORVEL_FAIL_LISTING names the
// directory (its full path with links resolved); the QUORVEL_FAIL_LISTING_AT-th call of getdents64
// on it (default 2) and every later one fail with EIO. Every other call goes to the C library.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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
