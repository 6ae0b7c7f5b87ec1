/*
 * Builds the directories, files, links and mounts that tests work on, and reads back what
 * programs, listings and index writers make of them. Setting up a scene throws std::runtime_error
 * on failure, removal ignores errors, and a refused mount is kept as text for the test to read.
 * RunProgram quotes its arguments and hands the command to RunShell, which captures output in two
 * fixed files of the scratch directory and reads them back through ReadFileBytes. Commands sharing
 * a scratch directory must therefore run one after another.
 */
#include "support/fixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "platform/directory_prefetch.h"
#include "platform/listing.h"

namespace quorvel::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base) {
  // mkdtemp replaces the six X's in this buffer, so afterwards it holds the real name.
  std::string pattern = base + "/quorvel-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  path_ = pattern;
}

TempDir::~TempDir() {
  RemoveTree(path_);
}

namespace {

// Removes the entry `name` of the directory `parent`, and all below it.
void RemoveAt(int parent, const char* name) {
  // Without following links: a link to a directory is unlinked itself, and its target stays
  // untouched.
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(parent, name, 0);
    return;
  }
  ::fchmodat(parent, name, 0700, 0);  // a test may have taken the rights away
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // On success the stream owns the descriptor and closedir closes it; only after a failure is it
    // closed directly.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
    } else {
      // The names are copied before anything is removed, since deleting entries during readdir
      // could disturb the listing, and readdir may reuse its entry.
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(dir)) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
      }
      for (const std::string& n : names) RemoveAt(::dirfd(dir), n.c_str());
      ::closedir(dir);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

void RemoveTree(const std::string& path) {
  RemoveAt(AT_FDCWD, path.c_str());
}

// The child sends its result through a pipe. The parent reads to the end before it waits: a result
// larger than the pipe's buffer would otherwise block the child in write while the parent waited
// for it.
std::string RunWithoutPrivileges(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "error: pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    const std::string out = work();
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop continues from what was accepted.
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(4);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that could not drop its rights leaves with _exit(3), which arrives here as status 768
  // (3 * 256). Partial output is discarded in favour of the error.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "error: child status " + std::to_string(status);
  }
  return out;
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempDir::File(std::string_view relative, std::int64_t size) const {
  const std::string path = *this / relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // An existing file is emptied first, so after ftruncate its whole length reads as zeros.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot create " + path);
  ::close(fd);
}

void TempDir::Dir(std::string_view relative) const {
  std::filesystem::create_directories(*this / relative);
}

void TempDir::Link(std::string_view relative, std::string_view target) const {
  // The target is stored as given: it need not exist, and a relative one resolves from the link's
  // own directory.
  std::filesystem::create_symlink(std::string(target), *this / relative);
}

std::vector<std::string> ListingOrder(const std::string& dir) {
  // As the walk lists a directory: through the pool, on one worker.
  std::vector<std::string> names;
  PrefetchSettings settings;
  settings.Threads = 1;
  DirectoryPrefetch ahead(settings);
  ahead.Push(dir, DirectoryName(dir), true);
  const std::function<bool()> never = [] { return false; };
  if (!ahead.WaitFront(never) || ahead.FrontOutcome() != OpenOutcome::Opened) {
    throw std::runtime_error("cannot list " + dir);
  }
  ListedEntry rec;
  while (ahead.Next(rec, never)) {
    if (rec.Name != "." && rec.Name != "..") names.push_back(rec.Name);
  }
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opened at its end, so that tellg gives the size before the position returns to the start.
  if (!in) throw std::runtime_error("cannot read " + path);
  // One read of the whole file: index files run to megabytes, and the tests also run unoptimised.
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

TmpfsMount::TmpfsMount(const std::string& path, std::size_t sizeBytes)
    : path_(path), options_("size=" + std::to_string(sizeBytes) + ",mode=0777") {
  std::filesystem::create_directories(path_);
  if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options_.c_str()) == 0) {
    mounted_ = true;
  } else {
    error_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
  }
}

TmpfsMount::~TmpfsMount() {
  // Only a mount made by this object is detached; MNT_DETACH works even while files on it are
  // open.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool TmpfsMount::RemountReadOnly() {
  // The original options are passed again so that the remount keeps size and mode. A refusal
  // leaves mounted_ set, and the destructor still detaches.
  if (::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0) {
    return true;
  }
  error_ = std::string("remounting read-only was refused: ") + std::strerror(errno);
  return false;
}

std::map<std::string, std::string> TreeSnapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = std::filesystem::relative(e.path(), dir).string();
    // Links are tested first because is_directory follows them: a link to a directory would
    // otherwise be recorded as "<dir>".
    if (e.is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = ReadFileBytes(e.path().string());
    }
  }
  return entries;
}

std::string Written(const IndexWriter& writer, const IndexDocument& doc) {
  StringSink sink;
  writer.Write(doc, sink);
  return sink.data;
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
  // and the string reopened: it's becomes 'it'\''s'. An empty string becomes '', still one
  // argument.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Decimal(const ExactBytes& b) {
  std::string s;
  b.AppendDecimal(s);
  return s;
}

CommandResult RunProgram(const std::string& env, const std::string& program,
                         const std::vector<std::string>& args, const TempDir& scratch) {
  // `env` stays unquoted so that the shell sees assignments, not a command name.
  std::string command = env + " " + Quote(program);
  for (const std::string& a : args) command += " " + Quote(a);
  return RunShell(command, scratch);
}

CommandResult RunShell(const std::string& command, const TempDir& scratch) {
  // The redirections bind to the last command only: with "a; b", just the output of b is captured.
  const std::string full =
      command + " >" + Quote(scratch / "out") + " 2>" + Quote(scratch / "err") + " </dev/null";
  const int status = std::system(full.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(scratch / "out"),
          ReadFileBytes(scratch / "err")};
}

}  // namespace quorvel::testing
