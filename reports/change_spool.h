#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/change_records.h"
#include "reports/byte_spool.h"
#include "reports/directory_batch.h"

namespace quorvel {

// Where a change is reported, in the index's order: its folder as directories are ordered, the
// folder's own record before its files, files by name as the listing orders them.
struct Position {
  std::string_view Folder;
  std::string_view Name;
  bool IsFile = false;

  void Make(std::string_view folder, std::string_view name, bool isFile) {
    Folder = folder;
    Name = name;
    IsFile = isFile;
  }
};
// Negative when `a` comes first in the index's order, 0 at one place.
int Compare(const Position& a, const Position& b);

// A change waiting to be reported.
struct Pending {
  ChangeType Type = ChangeType::Added;
  bool IsDirectory = false;
  std::uint8_t Changed = 0;
  CompareSide Side = CompareSide::Old;
  bool Complete = false;
  std::int32_t OneSided = -1;  // the one-sided subtree it lies in, or -1
  std::int64_t Files = 0;
  ExactBytes Bytes;
  FileState OldState;
  FileState State;
  std::string Folder;
  std::string Name;
  std::string From;
};

// Changes in the order they are found, read back once in the same order: in memory up to
// `memoryBytes`, then in a scratch file (see ByteSpool). Raises IndexError when that file fails.
class ChangeSpool {
 public:
  ChangeSpool(std::string scratchDirectory, std::size_t memoryBytes)
      : bytes_(std::move(scratchDirectory), memoryBytes, "the changes in a scratch file") {}

  void Append(const Pending& p);
  // Reads the next change into `p`; false after the last.
  bool Read(Pending& p);

 private:
  ByteSpool bytes_;
};

}  // namespace quorvel
