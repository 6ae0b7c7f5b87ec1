#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_error.h"

namespace quorvel {

// A file for data that is too large to keep in memory and lives no longer than its owner: created
// without a name in a directory (removed at once where the file system cannot create it without
// one), so it never shows in the directory, is readable only by its owner and vanishes when
// closed, also when the process ends abruptly. Owns its descriptor. Raises FileError.
class ScratchFile {
 public:
  // Creates the file in `directory`; throws FileError(Create) with `directory` as the path.
  static ScratchFile CreateIn(const std::string& directory);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();

  // Writes all of `bytes` at the end of the file. Throws FileError(Write) (a full disk, say) and
  // then leaves the end where it was: the next Append writes there.
  void Append(std::span<const char> bytes);
  // Writes all of `bytes` at `offset`, over what is there and past the end (a gap before it reads
  // as zeros); the end moves to the last byte written when that is beyond it. Throws
  // FileError(Write).
  void WriteAt(std::uint64_t offset, std::span<const char> bytes);
  // Reads up to into.size() bytes from `offset`; returns how many were read (fewer only at the
  // end of the file). Throws FileError(Write) when reading fails.
  std::size_t ReadAt(std::uint64_t offset, std::span<char> into) const;
  // Empties the file. Throws FileError(Write).
  void Truncate();
  // True when `directory` is on the file system that holds the file.
  bool LivesOn(const std::string& directory) const;

 private:
  explicit ScratchFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// The directory for scratch files: $TMPDIR, or /tmp when it is not set.
std::string TemporaryDirectory();

}  // namespace quorvel
