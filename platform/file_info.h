#pragma once

#include <cstdint>
#include <string>

namespace quorvel {

// The bits of an entry's attribute word, with the values Windows gives them. Linux has no
// attribute word, so the listing derives one per entry (see DeriveAttributes in listing.h); these
// are the bits it may set.
struct Attribute {
  enum Bit : std::uint32_t {
    ReadOnly = 1,
    Hidden = 2,
    System = 4,
    Directory = 16,
    Archive = 32,
    Normal = 128,
    Compressed = 2048,
    Encrypted = 16384,
  };
};

// A UTC point in time as the file system reports it. `Present` is false where the file system
// has no such time (a missing birth time, for instance).
struct FileTime {
  std::int64_t Seconds = 0;       // since 1970-01-01 00:00:00 UTC
  std::uint32_t Nanoseconds = 0;  // 0 to 999,999,999
  bool Present = false;
  // A time read back from a saved index keeps the offset from UTC it was recorded with, and is
  // shown with that offset, not in the zone of whoever reads it: the offset in seconds plus
  // kRecordedOffsetBias, or 0 for a time as the system gives it (shown in the local zone). It
  // lives in bits that would be padding, as every file holds three times.
  std::uint32_t RecordedOffsetCode : 24 = 0;

  static constexpr std::int32_t kRecordedOffsetBias = 1 << 23;
  bool HasRecordedOffset() const { return RecordedOffsetCode != 0; }
  // The offset in seconds east of UTC (only where HasRecordedOffset).
  std::int32_t RecordedOffset() const {
    return static_cast<std::int32_t>(RecordedOffsetCode) - kRecordedOffsetBias;
  }
  // Takes an offset of less than a day either way.
  void SetRecordedOffset(std::int32_t seconds) {
    RecordedOffsetCode = static_cast<std::uint32_t>(seconds + kRecordedOffsetBias) & 0xFFFFFFU;
  }
};
static_assert(sizeof(FileTime) == 16, "the recorded offset fits in the padding");

// The part of an entry that mirrors the Windows find data: the attribute word and three times.
struct EntryDetails {
  std::uint32_t Attributes = 0;
  FileTime Created;
  FileTime Modified;
  FileTime Accessed;
};

// Identity of a file-system object, used to recognise a directory that was met before.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One directory entry as the listing delivers it. `Name` holds the entry's raw bytes, exactly as
// the file system stores them (not necessarily valid UTF-8).
struct ListedEntry {
  std::string Name;
  std::uint32_t Attr = 0;
  bool Link = false;  // the entry is a symbolic link; the rest describes what it leads to
  std::int64_t Size = 0;
  EntryDetails Details;
  FileIdentity Identity;  // of the object after following links
  // When the object's status last changed (its inode: content, owner, mode, links), from the
  // same look as the rest; absent where the file system does not tell.
  FileTime Changed;
  // True when the entry is a symbolic link (the listing says so; a file system that does not
  // tell entries' types leaves it false); LinkTarget holds what the link says, raw bytes, or ""
  // when it could not be read.
  bool IsLink = false;
  std::string LinkTarget;
};

}  // namespace quorvel
