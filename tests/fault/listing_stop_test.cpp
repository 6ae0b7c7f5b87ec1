// A slow disk for the listing: this program replaces statx, so that while a test asks for it
// every call made off the test's own thread (by the listing's second thread) takes 2 ms, and
// counts them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/listing.h"
#include "support/fixtures.h"

namespace {

std::atomic<bool> slow{false};
std::atomic<long> aheadCalls{0};
std::thread::id testThread;

}  // namespace

extern "C" int statx(int dirFd, const char* path, int flags, unsigned int mask,
                     struct statx* into) noexcept {
  if (slow.load() && std::this_thread::get_id() != testThread) {
    ++aheadCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return static_cast<int>(::syscall(SYS_statx, dirFd, path, flags, mask, into));
}

namespace quorvel {
namespace {

// Closing a listing, destroying it or opening another directory with it stops its second
// thread after the entry it is describing, instead of waiting for it to describe its whole half
// of a large directory on a slow disk.
TEST(ListingStop, TheSecondThreadStopsWhenTheListingIsClosed) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: no second thread";
  testing::TempDir tmp;
  constexpr int kEntries = 2000;  // the second thread describes 1000 of them: 2 s on this disk
  for (int i = 0; i < kEntries; ++i) tmp.File("big/f" + std::to_string(i));
  tmp.Dir("small");
  const struct {
    const char* Name;
    std::function<void(std::unique_ptr<DirectoryListing>&)> End;
  } ends[] = {
      {"closed", [](std::unique_ptr<DirectoryListing>& l) { l->Close(); }},
      {"destroyed", [](std::unique_ptr<DirectoryListing>& l) { l.reset(); }},
      {"opened again", [&](std::unique_ptr<DirectoryListing>& l) { l->Open(tmp / "small"); }},
      {"moved over", [](std::unique_ptr<DirectoryListing>& l) { *l = DirectoryListing(); }},
  };
  testThread = std::this_thread::get_id();
  for (const auto& end : ends) {
    auto listing = std::make_unique<DirectoryListing>();
    ASSERT_TRUE(listing->Open(tmp / "big"));
    aheadCalls = 0;
    slow = true;
    TSearchRec rec;
    ASSERT_TRUE(listing->Next(rec));  // starts the second thread on the back half
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    end.End(listing);
    const long described = aheadCalls.load();
    slow = false;
    EXPECT_LT(described, kEntries / 20) << end.Name;
    // A listing used again lists its new directory completely.
    if (listing && listing->IsOpen()) {
      int count = 0;
      while (listing->Next(rec)) ++count;
      EXPECT_EQ(count, 0) << end.Name;
    }
  }
  // Without an end, the second thread describes its whole half, and the listing yields all.
  auto listing = std::make_unique<DirectoryListing>();
  ASSERT_TRUE(listing->Open(tmp / "big"));
  aheadCalls = 0;
  slow = true;
  TSearchRec rec;
  int count = 0;
  while (listing->Next(rec)) ++count;
  slow = false;
  EXPECT_EQ(count, kEntries);
  EXPECT_EQ(aheadCalls.load(), kEntries / 2);
}

}  // namespace
}  // namespace quorvel
