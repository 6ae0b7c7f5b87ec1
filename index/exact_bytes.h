#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel {

__extension__ typedef unsigned __int128 WideBytes;

// An exact byte total of any number of files. A file holds at most 2^63 - 1 bytes and a run at
// most 2^63 files, so their sum stays below 2^126: two 64-bit words never wrap, unlike the
// index's own totals, which stop at 2^63 - 1.
class ExactBytes {
 public:
  constexpr ExactBytes() = default;
  constexpr explicit ExactBytes(std::uint64_t low, std::uint64_t high = 0)
      : low_(low), high_(high) {}

  constexpr void Add(std::uint64_t bytes) {
    low_ += bytes;
    if (low_ < bytes) ++high_;
  }
  constexpr void Add(const ExactBytes& other) {
    Add(other.low_);
    high_ += other.high_;
  }
  constexpr std::uint64_t Low() const { return low_; }
  constexpr std::uint64_t High() const { return high_; }
  friend constexpr bool operator==(const ExactBytes&, const ExactBytes&) = default;

  // Appends the total in plain decimal (ASCII digits, no grouping).
  void AppendDecimal(std::string& out) const {
    char digits[40];
    std::size_t n = 0;
    if (high_ == 0) {
      std::uint64_t value = low_;
      do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
    } else {
      WideBytes value = (static_cast<WideBytes>(high_) << 64U) | low_;
      do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
      } while (value != 0);
    }
    while (n > 0) out.push_back(digits[--n]);
  }

 private:
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

}  // namespace quorvel
