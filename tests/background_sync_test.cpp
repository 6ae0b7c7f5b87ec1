#include "platform/background_sync.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

// How many of the first `bytes` of `fd` are in the page cache, in pages.
std::size_t CachedPages(int fd, std::size_t bytes) {
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return SIZE_MAX;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  std::size_t cached = SIZE_MAX;
  if (::mincore(map, bytes, resident.data()) == 0) {
    cached = 0;
    for (const unsigned char r : resident) cached += r & 1U;
  }
  ::munmap(map, bytes);
  return cached;
}

// A forcing writes the file to the device and then leaves its pages no longer in the page cache;
// the file keeps its content.
TEST(BackgroundSync, ForcedPagesLeaveTheCache) {
  const testing::TempDir dir;
  struct statfs fs {};
  ASSERT_EQ(::statfs(dir.Path().c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a file system in memory keeps every page";
  const int fd = ::open((dir / "file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  constexpr std::size_t kBytes = std::size_t{8} << 20U;
  std::vector<char> bytes(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(::write(fd, bytes.data(), kBytes), static_cast<ssize_t>(kBytes));
  EXPECT_GT(CachedPages(fd, kBytes), kBytes / 4096 / 2);
  {
    BackgroundSync sync(fd);
    sync.Request();
    // Finish waits for a forcing in progress only: wait until the request is taken.
    for (int i = 0; i < 500 && CachedPages(fd, kBytes) > 0; ++i) ::usleep(10000);
    EXPECT_EQ(sync.Finish(), 0);
  }
  EXPECT_EQ(CachedPages(fd, kBytes), 0U);
  std::vector<char> back(kBytes);
  ASSERT_EQ(::pread(fd, back.data(), kBytes, 0), static_cast<ssize_t>(kBytes));
  EXPECT_EQ(back, bytes);
  ::close(fd);
}

}  // namespace
}  // namespace quorvel
