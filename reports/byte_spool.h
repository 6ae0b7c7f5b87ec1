#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scratch_file.h"

namespace quorvel {

// Bytes appended and read back once in the same order, kept in memory up to a limit and then in a
// scratch file (in `scratchDirectory`, or $TMPDIR or /tmp when that is "" or cannot take one).
// Raises IndexError naming `what` when the scratch file fails.
class ByteSpool {
 public:
  ByteSpool(std::string scratchDirectory, std::size_t memoryBytes, const char* what)
      : scratchDirectory_(std::move(scratchDirectory)), memoryBytes_(memoryBytes), what_(what) {}

  void Append(std::string_view bytes) { buffer_.append(bytes); }
  // Called after a whole item has been appended: moves what is in memory to the file when it
  // has grown past the limit.
  void Appended() {
    if (buffer_.size() >= memoryBytes_) Spill();
  }
  bool AtEnd() const { return readPos_ == fileBytes_ + buffer_.size(); }
  void ReadString(std::string& s, std::size_t n) {
    s.resize(n);
    ReadBytes(s.data(), n);
  }
  void ReadBytes(char* into, std::size_t n);

 private:
  void Spill();

  static constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
  std::string scratchDirectory_;
  std::size_t memoryBytes_;
  const char* what_;
  std::string buffer_;
  std::optional<ScratchFile> file_;
  std::uint64_t fileBytes_ = 0;
  std::uint64_t readPos_ = 0;
  std::vector<char> window_;
  std::uint64_t windowStart_ = 0;
};

// A value of a trivially copyable type as its bytes, appended and read back on one machine.
template <typename T>
void AppendRaw(ByteSpool& spool, const T& value) {
  spool.Append(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}
template <typename T>
void ReadRaw(ByteSpool& spool, T& value) {
  spool.ReadBytes(reinterpret_cast<char*>(&value), sizeof value);
}

}  // namespace quorvel
