#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/file_error.h"
#include "platform/listing.h"

namespace quorvel {
namespace {

// The directory part of `path` with its trailing "/", or "." for a bare name: the directory to
// open or test. Built as a new string rather than by assigning "." to an empty one, which also
// keeps g++ 12 at -O3 from a false -Wrestrict on that assignment (GCC bug 105329).
std::string DirectoryOrDot(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// What the symbolic link `path` says; empty when it is not a link or cannot be read.
std::string LinkContent(const std::string& path) {
  std::string content(kMaxPathBytes + 1, '\0');
  const ssize_t length = ::readlink(path.c_str(), content.data(), content.size());
  if (length <= 0 || static_cast<std::size_t>(length) > kMaxPathBytes) return {};
  content.resize(static_cast<std::size_t>(length));
  return content;
}

// `dir` without a trailing "/" (realpath gives "/" for the root alone).
std::string WithoutTrailingSlash(std::string dir) {
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  return dir;
}

// Where a file of the name `path` is, or would be created: the links at its name followed
// (dangling ones too, up to the system's 40 steps), then its directory resolved (realpath); the
// name itself stays as it is. The path made absolute where nothing more can be resolved.
std::string WherePathLeads(const std::string& path) {
  std::string at = AbsolutePath(path);
  for (int step = 0; step < 40; ++step) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char target[4096];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) break;
    const std::string link(target, static_cast<std::size_t>(n));
    at = link.front() == '/' ? link : DirectoryOrDot(at) + link;
  }
  const std::size_t slash = at.rfind('/');
  if (slash == std::string::npos) return at;  // the working directory could not be read
  const std::string name = at.substr(slash + 1);
  const std::string dir = slash == 0 ? std::string("/") : at.substr(0, slash);
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(dir.c_str(), nullptr), &::free);
  if (!real) return at;
  std::string resolved(real.get());
  if (resolved.back() != '/') resolved += '/';
  return resolved + name;
}

}  // namespace

std::string_view LastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::string cwd = CurrentDirectory();
  if (cwd == ".") return path;  // the working directory cannot be read
  if (cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::string CanonicalPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  return real ? std::string(real.get()) : AbsolutePath(path);
}

std::string ResolveSaveTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (real) return std::string(real.get());
  // A dangling link: followed link by link, as the system follows it when a shell redirect
  // creates the file, to the name that is missing. As many links as the system follows.
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    const std::string content = LinkContent(current);
    if (content.empty()) return path;
    // A relative link is relative to the directory that holds it.
    const std::size_t linkSlash = current.rfind('/');
    const std::string next = content.front() == '/' || linkSlash == std::string::npos
                                 ? content
                                 : current.substr(0, linkSlash + 1) + content;
    if (::lstat(next.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return path;  // realpath failed on the way there
      current = next;
      continue;
    }
    if (errno != ENOENT) return path;
    // The missing name in a directory that exists, under that directory's full path.
    const std::size_t slash = next.rfind('/');
    const std::string name = slash == std::string::npos ? next : next.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return path;
    const std::unique_ptr<char, decltype(&::free)> dir(
        ::realpath(DirectoryOrDot(next).c_str(), nullptr), &::free);
    if (!dir || ::stat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
    return WithoutTrailingSlash(dir.get()) + "/" + name;
  }
  return path;
}

bool ParentDirectoryExists(const std::string& path) {
  const std::string dir = DirectoryOrDot(path);
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DirectoryWriteError(const std::string& path) {
  const std::string dir = DirectoryOrDot(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool NameExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool NamesStreamObject(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
}

bool NamesDescriptor(const std::string& path) {
  std::string at = AbsolutePath(path);
  for (int step = 0; step < 40; ++step) {
    // The directory resolved: /dev/fd is a link to /proc/self/fd.
    if (CanonicalPath(DirectoryOrDot(at)).starts_with("/proc/")) return true;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char target[4096];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return false;
    const std::string link(target, static_cast<std::size_t>(n));
    at = link.front() == '/' ? link : DirectoryOrDot(at) + link;
  }
  return false;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return WherePathLeads(a) == WherePathLeads(b);
}

std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace quorvel
