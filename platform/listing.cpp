#include "platform/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/file_error.h"
#include "platform/name_order.h"
#include "platform/name_text.h"
#include "platform/paths.h"

namespace quorvel {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// Past the largest offset of a listing's entries (32 bits).
constexpr std::size_t kMaxOffset = std::size_t{1} << 32U;
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME |
                                STATX_MTIME | STATX_BTIME | STATX_CTIME;
// Describing an automount point must not mount it.
constexpr int kStatxFlags = AT_STATX_SYNC_AS_STAT | AT_NO_AUTOMOUNT;

// File systems whose directories a walk does not enter (as updatedb prunes them): their trees are
// made up by the kernel, reachable by ever more paths, or mount things when looked into.
// devtmpfs shares the tmpfs magic and is told apart by the mount table.
struct PseudoKind {
  std::int64_t Magic;
  std::string_view Name;
};
constexpr PseudoKind kPseudoKinds[] = {
    {PROC_SUPER_MAGIC, "proc"},       {SYSFS_MAGIC, "sysfs"},
    {DEVPTS_SUPER_MAGIC, "devpts"},   {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"}, {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},       {SECURITYFS_MAGIC, "securityfs"},
    {PSTOREFS_MAGIC, "pstore"},       {BPF_FS_MAGIC, "bpf"},
    {0x62656570, "configfs"},         {0x65735543, "fusectl"},
    {0x19800202, "mqueue"},           {BINFMTFS_MAGIC, "binfmt_misc"},
    {AUTOFS_SUPER_MAGIC, "autofs"},
};

// True when the mount table names the file system of device `device` "devtmpfs". Without a
// readable mount table, false.
bool MountedAsDevtmpfs(std::uint64_t device) {
  std::FILE* table = std::fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return false;
  char wanted[48];
  std::snprintf(wanted, sizeof wanted, "%u:%u", ::major(device), ::minor(device));
  bool found = false;
  char* line = nullptr;
  std::size_t capacity = 0;
  while (!found && ::getline(&line, &capacity, table) > 0) {
    // "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS...] - FSTYPE SOURCE SUPEROPTIONS"
    const std::string_view text(line);
    const auto first = text.find(' ');
    const auto second = text.find(' ', first + 1);
    const auto third = text.find(' ', second + 1);
    if (third == std::string_view::npos || text.substr(second + 1, third - second - 1) != wanted) {
      continue;
    }
    const auto dash = text.find(" - ");
    found = dash != std::string_view::npos && text.substr(dash + 3).starts_with("devtmpfs ");
  }
  std::free(line);
  std::fclose(table);
  return found;
}

FileTime ToFileTime(const struct statx_timestamp& ts, bool present) {
  FileTime t;
  t.Seconds = ts.tv_sec;
  t.Nanoseconds = ts.tv_nsec;
  t.Present = present;
  return t;
}

bool Has(const struct statx& st, std::uint64_t attribute) {
  return (st.stx_attributes_mask & attribute) != 0 && (st.stx_attributes & attribute) != 0;
}

// Derives the Windows attribute word from what statx reports; `baseName` decides "hidden".
std::uint32_t DeriveAttributes(std::string_view baseName, const struct statx& st) {
  std::uint32_t attr = 0;
  const mode_t type = st.stx_mode & S_IFMT;
  if ((st.stx_mode & 0222) == 0 || Has(st, STATX_ATTR_IMMUTABLE)) attr |= Attribute::ReadOnly;
  if (!baseName.empty() && baseName.front() == '.') attr |= Attribute::Hidden;
  if (type == S_IFDIR) {
    attr |= Attribute::Directory;
  } else if (type == S_IFREG) {
    if (!Has(st, STATX_ATTR_NODUMP)) attr |= Attribute::Archive;
  } else {
    attr |= Attribute::System;
  }
  if (Has(st, STATX_ATTR_COMPRESSED)) attr |= Attribute::Compressed;
  if (Has(st, STATX_ATTR_ENCRYPTED)) attr |= Attribute::Encrypted;
  constexpr std::uint32_t kNotNormal = Attribute::ReadOnly | Attribute::Hidden | Attribute::System |
                                       Attribute::Directory | Attribute::Archive |
                                       Attribute::Compressed | Attribute::Encrypted;
  if ((attr & kNotNormal) == 0) attr |= Attribute::Normal;
  return attr;
}

FileIdentity IdentityOf(const struct statx& st) {
  return FileIdentity{(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor,
                      st.stx_ino};
}

void Fill(std::string_view baseName, const struct statx& st, std::uint32_t& attr,
          std::int64_t& size, EntryDetails& data, FileIdentity& id) {
  attr = DeriveAttributes(baseName, st);
  // No file holds more than the largest signed 64-bit count; keep the size from turning negative.
  size = st.stx_size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(st.stx_size);
  data.Attributes = attr;
  data.Created = ToFileTime(st.stx_btime, (st.stx_mask & STATX_BTIME) != 0);
  data.Modified = ToFileTime(st.stx_mtime, (st.stx_mask & STATX_MTIME) != 0);
  data.Accessed = ToFileTime(st.stx_atime, (st.stx_mask & STATX_ATIME) != 0);
  id = IdentityOf(st);
}

// Opens `path` (raw bytes) with `flags` as open(2) does, also when the path is longer than the
// system takes by name: its leading part, up to a delimiter, is opened first and the rest
// relative to it, part by part, each part short enough. Returns the descriptor, or -1 with errno
// set (ENAMETOOLONG where even the parts are refused).
int OpenLongPath(const std::string& path, int flags) {
  int dir = AT_FDCWD;
  // Closes `dir` (unless it is the working directory), keeping errno.
  const auto release = [&dir] {
    const int error = errno;
    if (dir != AT_FDCWD) ::close(dir);
    errno = error;
  };
  std::string_view rest(path);
  for (;;) {
    if (rest.size() <= kMaxPathBytes) {
      // A path that ended with the delimiter just descended to ends with its last directory.
      const std::string last(rest.empty() && dir != AT_FDCWD ? std::string_view(".") : rest);
      const int fd = ::openat(dir, last.c_str(), flags);
      release();
      return fd;
    }
    const std::size_t cut = rest.rfind('/', kMaxPathBytes);
    if (cut == std::string_view::npos) {
      errno = ENAMETOOLONG;  // a single name longer than any path
      release();
      return -1;
    }
    // A leading "/" alone is the root directory.
    const std::string part(cut == 0 ? std::string_view("/") : rest.substr(0, cut));
    const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    release();
    if (next < 0) return -1;
    dir = next;
    rest.remove_prefix(cut + 1);
  }
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return LastComponent(path);
}

}  // namespace

DirectoryListing::~DirectoryListing() {
  Close();
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept {
  *this = std::move(other);
}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    error_ = other.error_;
    readError_ = other.readError_;
    interrupt_ = std::move(other.interrupt_);
    interrupted_ = other.interrupted_;
    pseudo_ = other.pseudo_;
    devtmpfs_ = std::move(other.devtmpfs_);
    buffer_ = std::move(other.buffer_);
    firstNames_ = std::move(other.firstNames_);
    moreNames_ = std::move(other.moreNames_);
    lastBlockUsed_ = other.lastBlockUsed_;
    entries_ = std::move(other.entries_);
  }
  return *this;
}

bool DirectoryListing::Open(const std::string& path) {
  return OpenDirectory(path, true) == OpenOutcome::Opened;
}

std::string_view DirectoryListing::PseudoName(int fd, std::int64_t magic) {
  for (const PseudoKind& kind : kPseudoKinds) {
    if (kind.Magic == magic) return kind.Name;
  }
  if (magic != TMPFS_MAGIC) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  if (!devtmpfs_) devtmpfs_ = std::make_shared<DeviceKinds>();
  return devtmpfs_->IsDevtmpfs(static_cast<std::uint64_t>(st.st_dev)) ? std::string_view("devtmpfs")
                                                                      : std::string_view();
}

bool DeviceKinds::IsDevtmpfs(std::uint64_t device) {
  std::lock_guard lock(mutex_);
  auto known = known_.find(device);
  if (known == known_.end()) known = known_.emplace(device, MountedAsDevtmpfs(device)).first;
  return known->second;
}

OpenOutcome DirectoryListing::OpenDirectory(const std::string& path, bool enterPseudo) {
  Close();
  error_ = 0;
  readError_ = 0;
  interrupted_ = false;
  pseudo_ = {};
  // An O_PATH descriptor (without O_DIRECTORY) reaches the directory without triggering an
  // automount, so the file system can be looked at before anything is mounted or read.
  const int place = OpenLongPath(path, O_PATH | O_CLOEXEC);
  if (place < 0) {
    error_ = errno;
    return OpenOutcome::Failed;
  }
  struct statfs fs {};
  if (::fstatfs(place, &fs) == 0) pseudo_ = PseudoName(place, static_cast<std::int64_t>(fs.f_type));
  if (!pseudo_.empty() && !enterPseudo) {
    ::close(place);
    return OpenOutcome::Pseudo;
  }
  ::close(place);
  // Opened by path again: "." below the O_PATH descriptor would need search permission, which a
  // readable directory need not grant.
  fd_ = OpenLongPath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = errno;
  if (fd_ < 0) return OpenOutcome::Failed;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  ReadNames();
  return OpenOutcome::Opened;
}

PathInfo DirectoryListing::DescribeDirectory(std::string_view name) const {
  PathInfo info;
  struct statx st {};
  if (fd_ < 0 || ::statx(fd_, "", AT_EMPTY_PATH | kStatxFlags, kStatxMask, &st) != 0) return info;
  std::int64_t size = 0;
  Fill(name, st, info.Attr, size, info.Details, info.Identity);
  info.ok = true;
  return info;
}

void DirectoryListing::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ClearNames();
  entries_.clear();
}

void DirectoryListing::ClearNames() {
  firstNames_.clear();
  moreNames_.clear();
  lastBlockUsed_ = 0;
}

bool DirectoryListing::KeepName(std::string_view name, std::uint32_t& offset) {
  if (moreNames_.empty() && firstNames_.size() + name.size() <= kNameBlock) {
    offset = static_cast<std::uint32_t>(firstNames_.size());
    firstNames_.append(name);
    return true;
  }
  if (moreNames_.empty() || lastBlockUsed_ + name.size() > kNameBlock) {
    // An entry keeps a 32-bit offset: a directory whose names alone take 4 GiB is listed as far
    // as they fit.
    if ((moreNames_.size() + 2) * kNameBlock > kMaxOffset) return false;
    moreNames_.push_back(std::make_unique_for_overwrite<char[]>(kNameBlock));
    lastBlockUsed_ = 0;
  }
  offset = static_cast<std::uint32_t>(moreNames_.size() * kNameBlock + lastBlockUsed_);
  std::memcpy(moreNames_.back().get() + lastBlockUsed_, name.data(), name.size());
  lastBlockUsed_ += name.size();
  return true;
}

void DirectoryListing::CloseDescriptor() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void DirectoryListing::ReadNames() {
  for (;;) {
    ssize_t n;
    do {
      n = ::getdents64(fd_, buffer_.get(), kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) readError_ = errno;  // the names read so far make the listing
    if (n <= 0) break;
    const auto filled = static_cast<std::size_t>(n);
    // The buffer holds linux_dirent64 records: ino (8), off (8), reclen (2), type (1), name.
    for (std::size_t offset = 0; offset < filled;) {
      const char* record = buffer_.get() + offset;
      unsigned short reclen;
      std::memcpy(&reclen, record + 16, sizeof reclen);
      offset += reclen;
      const std::string_view name(record + 19);
      if (name == "." || name == "..") continue;
      // A name's length fits in 16 bits (the record's length does).
      Entry entry{0, static_cast<std::uint16_t>(name.size()),
                  static_cast<unsigned char>(record[18])};
      if (!KeepName(name, entry.NameOffset)) {
        readError_ = EOVERFLOW;
        break;
      }
      entries_.push_back(entry);
      if (entries_.size() % kInterruptEvery == 0 && Interrupt()) return;
    }
    if (readError_ != 0) break;
  }
  if (entries_.size() >= kInterruptEvery && Interrupt()) return;  // before a long sort
  // The keys are compared as the sort needs them, from the names: a directory of many names
  // holds no second copy of them.
  std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
    return CompareListedNames(NameAt(a), NameAt(b)) < 0;
  });
  // A large directory gives back the room its entries grew into, as it may be kept a long while
  // (the first directory of a walk).
  if (entries_.size() >= kInterruptEvery) entries_.shrink_to_fit();
}

bool DirectoryListing::Interrupt() {
  if (!interrupt_ || !interrupt_()) return false;
  interrupted_ = true;
  ClearNames();
  entries_.clear();
  return true;
}

bool DirectoryListing::Describe(std::string_view name, unsigned char type, ListedEntry& rec) const {
  struct statx st {};
  rec.Link = type == DT_LNK;
  // The names are kept without their terminating NUL; the system's calls get it here.
  char shortName[NAME_MAX + 1];
  std::string longName;
  const char* path = shortName;
  if (name.size() <= NAME_MAX) {
    std::memcpy(shortName, name.data(), name.size());
    shortName[name.size()] = '\0';
  } else {
    longName.assign(name);
    path = longName.c_str();
  }
  if (::statx(fd_, path, kStatxFlags, kStatxMask, &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ELOOP) {
      // A broken (or looping) link is described by the link itself; an entry that has gone since
      // it was read is passed over.
      if (::statx(fd_, path, AT_SYMLINK_NOFOLLOW | kStatxFlags, kStatxMask, &st) != 0) {
        return false;
      }
    } else {
      // The entry exists but cannot be described (a directory without search permission, for
      // instance): describe it from its type alone, with size 0 and no times.
      st = {};
      st.stx_mode = type == DT_DIR ? (S_IFDIR | 0755) : type == DT_REG ? (S_IFREG | 0644) : 0;
      if (type == DT_UNKNOWN) return false;
    }
  } else if (type == DT_UNKNOWN && (st.stx_mode & S_IFMT) == S_IFDIR) {
    // A file system that does not say what an entry is: whether a directory was reached through
    // a link decides whether the walk follows it, so that much is asked.
    struct statx own {};
    rec.Link = ::statx(fd_, path, AT_SYMLINK_NOFOLLOW | kStatxFlags, STATX_TYPE, &own) == 0 &&
               (own.stx_mode & S_IFMT) == S_IFLNK;
  }
  Fill(name, st, rec.Attr, rec.Size, rec.Details, rec.Identity);
  rec.Changed = ToFileTime(st.stx_ctime, (st.stx_mask & STATX_CTIME) != 0);
  rec.IsLink = type == DT_LNK;
  rec.LinkTarget.clear();
  if (rec.IsLink) {
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(fd_, path, target, sizeof target);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
      rec.LinkTarget.assign(target, static_cast<std::size_t>(n));
    }
  }
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int DirectoryError(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

PathInfo DescribePath(const std::string& path) {
  PathInfo info;
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), kStatxFlags, kStatxMask, &st) != 0) return info;
  std::int64_t size = 0;
  Fill(DirectoryName(path), st, info.Attr, size, info.Details, info.Identity);
  info.ok = true;
  return info;
}

std::string DirectoryName(const std::string& path) {
  const std::string_view base = BaseName(path);
  if (base != "." && base != ".." && !(base.empty() && path.empty())) return std::string(base);
  const std::unique_ptr<char, decltype(&::free)> real(
      ::realpath(path.empty() ? "." : path.c_str(), nullptr), &::free);
  return real ? std::string(BaseName(real.get())) : std::string(base);
}

std::vector<FileIdentity> AncestorIdentities(const std::string& path) {
  std::vector<FileIdentity> chain;
  int fd = OpenLongPath(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0) {
    struct statx st {};
    if (::statx(fd, "", AT_EMPTY_PATH | kStatxFlags, STATX_INO, &st) != 0) break;
    const FileIdentity id = IdentityOf(st);
    if (!chain.empty() && chain.back() == id) break;  // ".." of "/" is "/" itself
    chain.push_back(id);
    const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
  }
  if (fd >= 0) ::close(fd);
  return chain;
}

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE) return ".";
    buf.resize(buf.size() * 2);
  }
}

bool IsTerminal(int fd) {
  return ::isatty(fd) == 1;
}

}  // namespace quorvel
