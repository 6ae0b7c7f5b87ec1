#include "support/fixtures.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/listing.h"

namespace quorvel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Make every directory writable again so that a test that took rights away can be cleaned up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempDir::File(std::string_view relative, std::int64_t size) const {
  const std::string path = *this / relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot create " + path);
  ::close(fd);
}

void TempDir::Dir(std::string_view relative) const {
  std::filesystem::create_directories(*this / relative);
}

void TempDir::Link(std::string_view relative, std::string_view target) const {
  std::filesystem::create_symlink(std::string(target), *this / relative);
}

std::vector<std::string> ListingOrder(const std::string& dir) {
  std::vector<std::string> names;
  DirectoryListing listing;
  if (!listing.Open(dir)) throw std::runtime_error("cannot list " + dir);
  TSearchRec rec;
  while (listing.Next(rec)) {
    if (rec.Name != "." && rec.Name != "..") names.push_back(rec.Name);
  }
  return names;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

bool TmpfsMount::RemountReadOnly() {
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

}  // namespace quorvel::testing
