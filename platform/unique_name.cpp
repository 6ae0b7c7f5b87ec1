#include "platform/unique_name.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace quorvel {

std::string RandomNameSuffix() {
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

}  // namespace quorvel
