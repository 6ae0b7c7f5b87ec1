#pragma once

#include <string>
#include <string_view>
#include <vector>

// Questions about paths and the objects they name, asked of the file system without changing it.
// Paths are raw bytes; a relative path is relative to the working directory.
namespace quorvel {

// `path` when it begins with "/", otherwise the current working directory, "/" and `path`.
// When the working directory cannot be read, `path` unchanged.
std::string AbsolutePath(const std::string& path);

// The full path of the existing object `path` with every link and "." or ".." resolved
// (realpath); AbsolutePath(path) when it cannot be resolved.
std::string CanonicalPath(const std::string& path);

// The path a save to `path` should replace or create, so that a link stays a link: when `path` is
// a symbolic link that leads to an existing object, the object's full path; when it is a dangling
// link (or a chain of them) that ends at a missing name in an existing directory, that name's full
// path (the save creates it, as a shell redirect would); otherwise `path`, which is then still a
// link when it leads nowhere a file can be made (a missing directory, a loop).
std::string ResolveSaveTarget(const std::string& path);

// True when the directory that holds `path` ("." for a bare name) exists and is a directory,
// links followed.
bool ParentDirectoryExists(const std::string& path);

// 0 when a new file can be created in the directory that holds `path` ("." for a bare name): it
// exists, is a directory, and this process may write and search it (effective ids). Otherwise
// the error number a creation there would meet (ENOENT, ENOTDIR, EACCES, EROFS, ...).
int DirectoryWriteError(const std::string& path);

// True when an object of any kind has the name `path`; a link is not followed, so a broken link
// exists.
bool NameExists(const std::string& path);

// True when `path` names, links followed, a FIFO or a character device (a pipe, a terminal,
// /dev/null): an object that a save writes into as it is, never replaces.
bool NamesStreamObject(const std::string& path);

// True when `path` stands for a descriptor of a process: it lies in /proc, or its links lead
// there (/dev/stdout, /dev/fd/3, /proc/self/fd/0), so that it names whatever the descriptor
// holds, a pipe or a file of another name, rather than a file of its own.
bool NamesDescriptor(const std::string& path);

// True when `a` and `b` name one file: where both exist (links followed), the same device and
// inode; otherwise the same full path once the links at their names (dangling ones too) and in
// their directories, "." and ".." are resolved, so a file still to be created is matched too.
bool SameFile(const std::string& a, const std::string& b);

// The last component of `path`: what follows its last "/", the whole of it when it has none, ""
// when it ends with "/". A question of the text alone.
std::string_view LastComponent(std::string_view path);

// The names (raw bytes) in the directory `path`, in the order the system gives them, "." and ".."
// left out; none when it cannot be opened or read.
std::vector<std::string> DirectoryNames(const std::string& path);

}  // namespace quorvel
