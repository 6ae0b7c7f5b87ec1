#pragma once

#include <cstdint>

#include "platform/file_info.h"

namespace quorvel {

// One file system (find -xdev, du -x, ncdu -x): when it is kept, a directory on another device
// than the root's (a mounted disk, a share, a tmpfs) is not entered.
class FileSystemBoundary {
 public:
  // `keep` false lets the walk cross into every file system. `rootDevice` is the device of the
  // root, links followed.
  FileSystemBoundary(bool keep, std::uint64_t rootDevice) : keep_(keep), rootDevice_(rootDevice) {}

  // True when the directory `dir` (links followed) is not entered. A directory that could not be
  // described (no identity) is entered, and its listing tells what is there.
  bool LeavesOut(const FileIdentity& dir) const {
    return keep_ && dir != FileIdentity{} && dir.Device != rootDevice_;
  }

 private:
  bool keep_;
  std::uint64_t rootDevice_;
};

}  // namespace quorvel
