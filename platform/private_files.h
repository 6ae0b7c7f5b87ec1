#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvel {

// Files that hold what a person keeps on their disks: made readable by their owner alone.

// The per-user data directory: $XDG_DATA_HOME, or $HOME/.local/share when that is unset or not
// absolute. Empty when neither is known.
std::string UserDataDirectory();

// Makes the directory `path` and any missing parent, the last one with mode 0700 and the parents
// with 0700 as well (an existing directory is left as it is). Returns 0, or the errno of the
// first step that failed.
int MakePrivateDirectory(const std::string& path);

// Creates the empty file `path` with mode 0600 unless a file of that name exists. Returns 0 when
// it made it or one was there, otherwise the errno.
int CreatePrivateFile(const std::string& path);

// The first `count` bytes of the file `path` and its size; nullopt (with `error` set) when it
// cannot be opened or read. Fewer bytes come back from a shorter file.
struct FileStart {
  std::string Bytes;
  std::uint64_t Size = 0;
};
std::optional<FileStart> ReadFileStart(const std::string& path, std::size_t count, int& error);

// True when the file `path` exists (links followed).
bool FileExists(const std::string& path);

}  // namespace quorvel
