#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_info.h"

namespace quorvel {

// Reads one directory entry by entry with getdents64 and describes each entry with one statx
// call relative to the open directory (links followed; a broken link is described by the link
// itself). "." and ".." arrive like any other entry. Owns the directory descriptor and closes it
// when destroyed or closed.
class DirectoryListing {
 public:
  DirectoryListing() = default;
  ~DirectoryListing();
  DirectoryListing(DirectoryListing&&) noexcept;
  DirectoryListing& operator=(DirectoryListing&&) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // Opens the directory at `path` (raw bytes). Returns false when it cannot be opened (missing,
  // not a directory, access denied, path too long); the listing is then closed.
  bool Open(const std::string& path);

  // Fills `rec` with the next entry. Returns false at the end of the listing, and also when
  // reading fails part-way: the entries delivered so far stand. An entry that vanished between
  // reading its name and describing it is passed over. Reuses the storage of `rec`.
  bool Next(TSearchRec& rec);

  // Releases the descriptor; safe to call more than once.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool Refill();
  bool Describe(std::string_view name, unsigned char type, TSearchRec& rec) const;

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

// True when `path` names an existing directory; links are followed.
bool IsDirectory(const std::string& path);

// Attribute word and times of one object named by path (links followed), for a directory's
// header. `ok` is false when the object cannot be described.
struct PathInfo {
  bool ok = false;
  std::uint32_t Attr = 0;
  FindDataRec FindData;
  FileIdentity Identity;
};
PathInfo DescribePath(const std::string& path);

// The process's current working directory (raw bytes), or "." when it cannot be read.
std::string CurrentDirectory();

// True when the file descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace quorvel
