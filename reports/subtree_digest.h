#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel {

// A 64-bit digest built piece by piece (FNV-1a, then mixed), for the subtrees of directories.
class Digest {
 public:
  Digest& Bytes(std::string_view bytes) {
    for (const char c : bytes) {
      h_ ^= static_cast<unsigned char>(c);
      h_ *= 0x100000001B3ULL;
    }
    return *this;
  }
  Digest& Number(std::uint64_t v) {
    h_ = Mix(h_ ^ v);
    return *this;
  }
  std::uint64_t Value() const { return Mix(h_); }
  static std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
  }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

}  // namespace quorvel
