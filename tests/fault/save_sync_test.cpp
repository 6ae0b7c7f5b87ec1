// A disk that fails to write back: this program replaces fdatasync, which a file being saved
// calls on a thread of its own every few megabytes, so that while a test asks for it every call
// fails with EIO, and counts the calls.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_error.h"
#include "platform/replacement_file.h"
#include "support/fixtures.h"

namespace {

std::atomic<bool> failSync{false};
std::atomic<int> syncCalls{0};

}  // namespace

extern "C" int fdatasync(int fd) {
  ++syncCalls;
  if (failSync.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

namespace quorvel {
namespace {

// Enough bytes for the file to be forced to the device on the way at least once.
constexpr std::size_t kLargeFile = std::size_t{40} << 20U;

// A block of 1 MiB, as the save's writer hands them over, different from byte to byte.
std::string Block() {
  std::string block(std::size_t{1} << 20U, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  return block;
}

// Writes `total` bytes, a whole number of blocks.
void WriteBlocks(ReplacementFile& file, std::size_t total) {
  const std::string block = Block();
  for (std::size_t done = 0; done < total; done += block.size()) file.Write(block);
}

// Waits (up to 10 s) for the file's own thread to make its first sync call, which it was asked
// to make once the first kSyncChunk bytes were written.
bool SyncCalled() {
  for (int i = 0; i < 1000 && syncCalls.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return syncCalls.load() > 0;
}

// Every sync call fails while this lives.
struct FailingSync {
  FailingSync() { failSync = true; }
  ~FailingSync() { failSync = false; }
  FailingSync(const FailingSync&) = delete;
  FailingSync& operator=(const FailingSync&) = delete;
};

void WriteSmallFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The kernel reports a failed write-back to one sync call only: when the one made while the file
// was written fails, Commit must fail too, and the old file stays, with no temporary file left.
TEST(SaveSync, AWriteBackThatFailsOnTheWayFailsTheSave) {
  testing::TempDir tmp;
  WriteSmallFile(tmp / "list.rtf", "an older index");
  const auto before = testing::TreeSnapshot(tmp.Path());
  syncCalls = 0;
  {
    const FailingSync failing;
    ReplacementFile file = ReplacementFile::Create(tmp / "list.rtf");
    WriteBlocks(file, kLargeFile);
    ASSERT_TRUE(SyncCalled());
    try {
      file.Commit();
      ADD_FAILURE() << "the save succeeded";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Step(), FileStep::Sync);
      EXPECT_EQ(e.Error(), EIO);
    }
  }
  EXPECT_EQ(testing::TreeSnapshot(tmp.Path()), before);
}

// The same file on a sound disk: forced on the way and at the end, complete under its name.
TEST(SaveSync, ALargeFileIsForcedOnTheWayAndSavedWhole) {
  testing::TempDir tmp;
  WriteSmallFile(tmp / "list.rtf", "an older index");
  syncCalls = 0;
  {
    ReplacementFile file = ReplacementFile::Create(tmp / "list.rtf");
    WriteBlocks(file, kLargeFile);
    ASSERT_TRUE(SyncCalled());
    file.Commit();
  }
  const auto after = testing::TreeSnapshot(tmp.Path());
  ASSERT_EQ(after.size(), 1U);
  const std::string& saved = after.at("list.rtf");
  ASSERT_EQ(saved.size(), kLargeFile);
  std::string expected;
  for (std::size_t done = 0; done < kLargeFile; done += Block().size()) expected += Block();
  EXPECT_TRUE(saved == expected);
}

}  // namespace
}  // namespace quorvel
