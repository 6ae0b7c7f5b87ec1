#pragma once

#include <string>

namespace quorvel {

// What the system tells of the file system that holds a directory; each text is empty where it
// is not known.
struct VolumeInfo {
  std::string FileSystem;  // the mount table's type: "ext4", "btrfs", "nfs4", "tmpfs", ...
  std::string Label;       // the block device's label (/dev/disk/by-label)
  std::string Uuid;        // the block device's UUID (/dev/disk/by-uuid)
};

// Describes the file system that holds the directory `path` (raw bytes, links followed): the
// mount table's entry for its device (the one with the longest mount point, where several
// are), and, for a file system on a block device, the label and UUID the system's device names
// give it. Raises nothing: what cannot be learned stays empty.
VolumeInfo DescribeVolume(const std::string& path);

}  // namespace quorvel
