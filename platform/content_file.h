#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file_info.h"

namespace quorvel {

// What a path names, links followed.
enum class ContentKind : std::uint8_t {
  Regular,
  Directory,
  Fifo,
  CharacterDevice,
  BlockDevice,
  Socket,
  Other,
};

// The English name of a kind that is not read ("FIFO", "character device", ...), for reasons.
std::string_view ContentKindName(ContentKind kind);

// What the system tells of a file's content at one moment: two stamps that differ say the file
// changed between them.
struct ContentStamp {
  std::int64_t Size = 0;
  FileTime Modified;
  FileTime Changed;
  FileIdentity Identity;  // device and inode
  ContentKind Kind = ContentKind::Other;
  friend bool operator==(const ContentStamp& a, const ContentStamp& b) {
    return a.Size == b.Size && a.Modified.Seconds == b.Modified.Seconds &&
           a.Modified.Nanoseconds == b.Modified.Nanoseconds &&
           a.Changed.Seconds == b.Changed.Seconds &&
           a.Changed.Nanoseconds == b.Changed.Nanoseconds && a.Identity == b.Identity &&
           a.Kind == b.Kind;
  }
};

// A directory held open, the base that relative paths are opened from (openat), so a long walk
// does not resolve the root's own path again for every file. Owns its descriptor.
class ContentDirectory {
 public:
  // Opens `path` (raw bytes, links followed). Throws FileError (step Create) with the system's
  // reason when it cannot be opened as a directory.
  explicit ContentDirectory(const std::string& path);
  ~ContentDirectory();
  ContentDirectory(const ContentDirectory&) = delete;
  ContentDirectory& operator=(const ContentDirectory&) = delete;
  int Descriptor() const { return fd_; }

 private:
  int fd_ = -1;
};

// The result of a step that may fail: Error is the system's error number (errno), 0 on success;
// Reason the text for the user (the system's text, or why the program refused).
struct ContentFailure {
  int Error = 0;
  std::string Reason;
};

// The stamp of `path` (relative to `base`, or to the current directory when `base` is null; an
// absolute path ignores `base`), links followed, without opening it; nullopt and `failure` set
// when the system cannot tell.
std::optional<ContentStamp> StatContent(const ContentDirectory* base, const std::string& path,
                                        ContentFailure& failure);

// A regular file opened for reading its content. Owns its descriptor.
class ContentFile {
 public:
  // Opens `path` (relative to `base` as StatContent) for reading, links followed, only when it
  // is a regular file: what the path names is looked at first, so a FIFO, a device or a socket is
  // never opened; the file is then opened with O_NONBLOCK (an object swapped in meanwhile cannot
  // block the open) and checked once more on the open descriptor. O_NOATIME is asked for and
  // dropped where the system refuses it (a file of another owner). `sequential` tells the system
  // the whole file will be read from start to end (posix_fadvise). Returns nullopt with `failure`
  // set (the system's reason, or "not a regular file (FIFO)") when the file is not read.
  static std::optional<ContentFile> Open(const ContentDirectory* base, const std::string& path,
                                         bool sequential, ContentFailure& failure);
  ~ContentFile();
  ContentFile(ContentFile&& other) noexcept;
  ContentFile& operator=(ContentFile&& other) noexcept;
  ContentFile(const ContentFile&) = delete;
  ContentFile& operator=(const ContentFile&) = delete;

  // The stamp taken on the open descriptor when it was opened.
  const ContentStamp& Opened() const { return opened_; }
  // A new stamp of the open descriptor; nullopt with `failure` set when fstat fails.
  std::optional<ContentStamp> Restamp(ContentFailure& failure) const;
  // Reads up to into.size() bytes at `offset` (pread, retried on EINTR); returns how many were
  // read (0 at the end), or nullopt with `failure` set on an error.
  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<char> into,
                                    ContentFailure& failure) const;

 private:
  ContentFile(int fd, const ContentStamp& opened) : fd_(fd), opened_(opened) {}
  int fd_ = -1;
  ContentStamp opened_;
};

}  // namespace quorvel
