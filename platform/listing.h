#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_info.h"

namespace quorvel {

// Attribute word and times of one object (links followed), for a directory's header. `ok` is
// false when the object cannot be described.
struct PathInfo {
  bool ok = false;
  std::uint32_t Attr = 0;
  EntryDetails Details;
  FileIdentity Identity;
};

// How an attempt to open a directory for listing ended.
enum class OpenOutcome {
  Opened,
  Failed,  // cannot be opened: OpenError() says why
  Pseudo,  // on a pseudo file system and not entered: PseudoFileSystem() names it
};

// What the mount table says of the tmpfs devices met (device -> mounted as devtmpfs), so that it
// is read once per device, not once per directory. Shared by listings on several threads.
class DeviceKinds {
 public:
  // True when the mount table names the file system of `device` "devtmpfs"; asks it once.
  bool IsDevtmpfs(std::uint64_t device);

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, bool> known_;
};

// Lists one directory in an order that is the same on every file system and every run: Open
// reads all names and types with getdents64 and sorts them by their keys (AppendListingKey: the
// text the index shows, each UTF-16 unit upper-cased) compared as unsigned 16-bit units, names
// with equal keys by their raw bytes, as a case-insensitive file system orders its directories.
// DescribeEntry then describes each entry with one statx call relative to the open directory
// (links followed, automount points not triggered; a broken link is described by the link
// itself), from as many threads as the caller likes (DirectoryPrefetch). "." and ".." are not
// entries. Owns the directory descriptor and closes it when destroyed or closed.
class DirectoryListing {
 public:
  DirectoryListing() = default;
  ~DirectoryListing();
  DirectoryListing(DirectoryListing&&) noexcept;
  DirectoryListing& operator=(DirectoryListing&&) noexcept;
  DirectoryListing(const DirectoryListing&) = delete;
  DirectoryListing& operator=(const DirectoryListing&) = delete;

  // Opens the directory at `path` (raw bytes) and reads its names. A path longer than the system
  // takes by name is opened part by part, each relative to the one before, as long as the system
  // takes the parts. Returns false when it cannot be opened (missing, not a directory, access
  // denied, a path too long even so); the listing is then closed. When reading fails part-way, the
  // names read so far make the listing and ReadError() says why the rest is missing.
  bool Open(const std::string& path);

  // Opens like Open, but first looks at the file system that holds `path` without triggering an
  // automount: when it is a pseudo file system (proc, sysfs, devtmpfs, devpts, cgroup, debugfs,
  // autofs and their kind) and `enterPseudo` is false, the directory is not opened (Pseudo).
  // On Failed, OpenError() holds the system's error number.
  OpenOutcome OpenDirectory(const std::string& path, bool enterPseudo);

  // Asked every few thousand names while a directory's names are read and sorted at Open, so
  // that a caller's stop is not held up by a directory of hundreds of thousands of names: when it
  // answers true, reading ends at once, the listing holds no entries and Interrupted() is true.
  // Empty (the default): never asked. Kept until replaced.
  void SetInterruption(std::function<bool()> ask) { interrupt_ = std::move(ask); }
  // Uses `kinds` to tell devtmpfs from tmpfs, so listings made one after another (or on several
  // threads) ask the mount table once per device. Kept until replaced.
  void ShareDeviceKinds(std::shared_ptr<DeviceKinds> kinds) { devtmpfs_ = std::move(kinds); }
  // True when the last Open or OpenDirectory was cut short by the interruption.
  bool Interrupted() const { return interrupted_; }

  // errno of the last Open or OpenDirectory that failed; 0 after one that did not.
  int OpenError() const { return error_; }
  // errno of a read that failed part-way through the names of the directory last opened (EIO
  // from a failing disk, ESTALE from a share), so that the listing holds only some of its
  // entries; 0 when every name was read.
  int ReadError() const { return readError_; }
  // The name of the pseudo file system that holds the directory last opened or refused
  // ("proc", "sysfs", ...), or "" when it is on an ordinary file system.
  std::string_view PseudoFileSystem() const { return pseudo_; }

  // Describes the open directory itself from its descriptor (links were followed when it was
  // opened), so a directory renamed or removed since it was opened is still described. `name`
  // decides the hidden attribute (the directory's own name, not the path it was opened by).
  PathInfo DescribeDirectory(std::string_view name) const;

  // Releases the descriptor and the names; safe to call more than once.
  void Close();

  // The number of entries read at Open, in the listing's order.
  std::size_t Count() const { return entries_.size(); }
  // The raw name of entry `i` (< Count()); valid until the listing is closed, opened again or
  // interrupted.
  std::string_view EntryName(std::size_t i) const { return NameAt(entries_[i]); }
  // Describes entry `i` (< Count()), filling every field of `rec` but its Name. Returns false for
  // an entry to pass over (vanished since its name was read). Only reads the listing: several
  // threads may describe different entries of one open listing at once, as long as nobody opens,
  // closes or moves it meanwhile.
  bool DescribeEntry(std::size_t i, ListedEntry& rec) const {
    return fd_ >= 0 && Describe(EntryName(i), entries_[i].Type, rec);
  }
  // Closes the descriptor and keeps the names, so a listing whose entries are all described holds
  // no descriptor while it waits to be used.
  void CloseDescriptor();
  // Frees the buffer names are read into (allocated again by the next Open), for a listing that
  // is kept after its names were read.
  void ReleaseReadBuffer() { buffer_.reset(); }
  // The bytes the names and the entries take.
  std::size_t MemoryUse() const {
    return firstNames_.capacity() + moreNames_.size() * kNameBlock +
           entries_.capacity() * sizeof(Entry);
  }

  bool IsOpen() const { return fd_ >= 0; }

 private:
  // A name read at Open: its bytes at NameOffset among the names (see NameAt). Small, as a
  // directory may hold millions; the names are held once, and sorted by keys compared as they
  // are needed (CompareListingKeys), not kept.
  struct Entry {
    std::uint32_t NameOffset;
    std::uint16_t NameLength;
    unsigned char Type;  // d_type
  };
  // The names are kept in blocks, none of them ever copied to grow: the first grows up to
  // kNameBlock bytes as a small directory needs, each further one has kNameBlock bytes. A name
  // lies within one block; its offset is the block's number times kNameBlock plus its place.
  static constexpr unsigned kNameBlockBits = 18;
  static constexpr std::size_t kNameBlock = std::size_t{1} << kNameBlockBits;
  std::string_view NameAt(const Entry& e) const {
    const std::size_t block = e.NameOffset >> kNameBlockBits;
    const std::size_t at = e.NameOffset & (kNameBlock - 1);
    const char* base = block == 0 ? firstNames_.data() : moreNames_[block - 1].get();
    return {base + at, e.NameLength};
  }
  // Keeps `name` among the names and returns its offset; false when the offsets are used up.
  bool KeepName(std::string_view name, std::uint32_t& offset);
  void ClearNames();

  void ReadNames();
  // Asks interrupt_; when it answers true, empties the listing and returns true.
  bool Interrupt();
  bool Describe(std::string_view name, unsigned char type, ListedEntry& rec) const;
  std::string_view PseudoName(int fd, std::int64_t magic);

  static constexpr std::size_t kInterruptEvery = 4096;  // names read between two questions
  std::function<bool()> interrupt_;
  bool interrupted_ = false;

  int fd_ = -1;
  int error_ = 0;
  int readError_ = 0;
  std::string_view pseudo_;
  std::shared_ptr<DeviceKinds> devtmpfs_;  // made at the first tmpfs met, unless shared
  std::unique_ptr<char[]> buffer_;
  std::string firstNames_;
  std::vector<std::unique_ptr<char[]>> moreNames_;
  std::size_t lastBlockUsed_ = 0;  // bytes used in the last of moreNames_
  std::vector<Entry> entries_;
};

// True when `path` names an existing directory; links are followed.
bool IsDirectory(const std::string& path);

// Why `path` does not name an existing directory (links followed): the system's error number
// (ENOENT, EACCES, ENAMETOOLONG, ...; ENOTDIR for an object that is no directory), or 0 when it
// is a directory.
int DirectoryError(const std::string& path);

// Describes the object named by `path` (links followed); its name for the hidden attribute is
// DirectoryName(path).
PathInfo DescribePath(const std::string& path);

// The name of the directory `path` names: its last component, or, when that is "." or ".." (or the
// path is "" or "."), the last component of the path with links and dots resolved. "" for "/".
std::string DirectoryName(const std::string& path);

// The identities of the directory `path` names (links followed, a path of any length as
// DirectoryListing::Open takes it) and of each of its real ancestors up to "/", found by walking
// "..", the directory first. Stops early where an ancestor cannot be reached; empty when `path`
// cannot be opened.
std::vector<FileIdentity> AncestorIdentities(const std::string& path);

// The process's current working directory (raw bytes), or "." when it cannot be read.
std::string CurrentDirectory();

// True when the file descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace quorvel
