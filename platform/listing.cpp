#include "platform/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/name_text.h"

namespace quorvel {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;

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
  if ((st.stx_mode & 0222) == 0 || Has(st, STATX_ATTR_IMMUTABLE)) attr |= faReadOnlyValue;
  if (!baseName.empty() && baseName.front() == '.') attr |= faHiddenValue;
  if (type == S_IFDIR) {
    attr |= faDirectoryValue;
  } else if (type == S_IFREG) {
    if (!Has(st, STATX_ATTR_NODUMP)) attr |= faArchiveValue;
  } else {
    attr |= faSystemValue;
  }
  if (Has(st, STATX_ATTR_COMPRESSED)) attr |= faCompressedValue;
  if (Has(st, STATX_ATTR_ENCRYPTED)) attr |= faEncryptedValue;
  constexpr std::uint32_t kNotNormal = faReadOnlyValue | faHiddenValue | faSystemValue |
                                       faDirectoryValue | faArchiveValue | faCompressedValue |
                                       faEncryptedValue;
  if ((attr & kNotNormal) == 0) attr |= faNormalValue;
  return attr;
}

void Fill(std::string_view baseName, const struct statx& st, std::uint32_t& attr,
          std::int64_t& size, FindDataRec& data, FileIdentity& id) {
  attr = DeriveAttributes(baseName, st);
  size = static_cast<std::int64_t>(st.stx_size);
  data.dwFileAttributes = attr;
  data.ftCreationTime = ToFileTime(st.stx_btime, (st.stx_mask & STATX_BTIME) != 0);
  data.ftLastWriteTime = ToFileTime(st.stx_mtime, (st.stx_mask & STATX_MTIME) != 0);
  data.ftLastAccessTime = ToFileTime(st.stx_atime, (st.stx_mask & STATX_ATIME) != 0);
  id.Device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.Inode = st.stx_ino;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DirectoryListing::~DirectoryListing() {
  Close();
}

DirectoryListing::DirectoryListing(DirectoryListing&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      names_(std::move(other.names_)),
      keys_(std::move(other.keys_)),
      entries_(std::move(other.entries_)),
      next_(std::exchange(other.next_, 0)) {}

DirectoryListing& DirectoryListing::operator=(DirectoryListing&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    names_ = std::move(other.names_);
    keys_ = std::move(other.keys_);
    entries_ = std::move(other.entries_);
    next_ = std::exchange(other.next_, 0);
  }
  return *this;
}

bool DirectoryListing::Open(const std::string& path) {
  Close();
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  ReadNames();
  return true;
}

void DirectoryListing::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  names_.clear();
  keys_.clear();
  entries_.clear();
  next_ = 0;
}

void DirectoryListing::ReadNames() {
  for (;;) {
    ssize_t n;
    do {
      n = ::getdents64(fd_, buffer_.get(), kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;  // end of the directory, or a read that failed part-way
    const auto filled = static_cast<std::size_t>(n);
    // The buffer holds linux_dirent64 records: ino (8), off (8), reclen (2), type (1), name.
    for (std::size_t offset = 0; offset < filled;) {
      const char* record = buffer_.get() + offset;
      unsigned short reclen;
      std::memcpy(&reclen, record + 16, sizeof reclen);
      offset += reclen;
      const std::string_view name(record + 19);
      if (name == "." || name == "..") continue;
      Entry entry{names_.size(), name.size(), keys_.size(), 0,
                  static_cast<unsigned char>(record[18])};
      names_.append(name);
      names_.push_back('\0');
      AppendListingKey(keys_, name);
      entry.KeyLength = keys_.size() - entry.KeyOffset;
      entries_.push_back(entry);
    }
  }
  // The keys are made once per name above; the comparison only reads them.
  const std::string_view names(names_);
  const std::u16string_view keys(keys_);
  std::sort(entries_.begin(), entries_.end(), [names, keys](const Entry& a, const Entry& b) {
    const int byKey =
        keys.substr(a.KeyOffset, a.KeyLength).compare(keys.substr(b.KeyOffset, b.KeyLength));
    if (byKey != 0) return byKey < 0;
    return names.substr(a.NameOffset, a.NameLength) < names.substr(b.NameOffset, b.NameLength);
  });
  next_ = 0;
}

bool DirectoryListing::Describe(std::string_view name, unsigned char type, TSearchRec& rec) const {
  struct statx st {};
  // `name` is NUL-terminated where it is stored (names_).
  if (::statx(fd_, name.data(), AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) {
    const int err = errno;
    if (err == ENOENT || err == ELOOP) {
      // A broken (or looping) link is described by the link itself; an entry that has gone since
      // it was read is passed over.
      if (::statx(fd_, name.data(), AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0) return false;
    } else {
      // The entry exists but cannot be described (a directory without search permission, for
      // instance): describe it from its type alone, with size 0 and no times.
      st = {};
      st.stx_mode = type == DT_DIR ? (S_IFDIR | 0755) : type == DT_REG ? (S_IFREG | 0644) : 0;
      if (type == DT_UNKNOWN) return false;
    }
  }
  Fill(name, st, rec.Attr, rec.Size, rec.FindData, rec.Identity);
  return true;
}

bool DirectoryListing::Next(TSearchRec& rec) {
  while (fd_ >= 0 && next_ < entries_.size()) {
    const Entry& entry = entries_[next_++];
    // Names are NUL-terminated in names_, as statx needs them.
    const std::string_view name(names_.data() + entry.NameOffset, entry.NameLength);
    if (!Describe(name, entry.Type, rec)) continue;
    rec.Name.assign(name);
    return true;
  }
  return false;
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
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) return info;
  std::int64_t size = 0;
  Fill(BaseName(path), st, info.Attr, size, info.FindData, info.Identity);
  info.ok = true;
  return info;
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
