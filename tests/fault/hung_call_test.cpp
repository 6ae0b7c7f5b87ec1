// A call that does not return: this program replaces statx, so that while a test asks for it
// every call made off the test's own thread (by the walk's workers) blocks until the test lets it
// go (or for 3 s at most, so that a program that waits for it fails rather than hangs), as a
// call to a share that no longer answers does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "platform/directory_prefetch.h"
#include "support/fixtures.h"

namespace {

std::mutex hangMutex;
std::condition_variable hangCv;
bool hang = false;               // guarded by hangMutex
bool hangOwnDescription = true;  // also the calls that describe an open directory itself
std::atomic<int> hanging{0};     // calls blocked now
std::atomic<long> callsElsewhere{0};
std::thread::id testThread;

}  // namespace

extern "C" int statx(int dirFd, const char* path, int flags, unsigned int mask,
                     struct statx* into) noexcept {
  if (std::this_thread::get_id() != testThread) {
    ++callsElsewhere;
    std::unique_lock lock(hangMutex);
    if (hang && (hangOwnDescription || path[0] != '\0')) {
      ++hanging;
      hangCv.wait_for(lock, std::chrono::seconds(3), [] { return !hang; });
      --hanging;
    }
  }
  return static_cast<int>(::syscall(SYS_statx, dirFd, path, flags, mask, into));
}

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

// Blocks the workers' calls for its lifetime, and lets them go at its end.
class HungCalls {
 public:
  // With `ownDescriptions` false, a directory's description of itself (statx of "") passes.
  explicit HungCalls(bool ownDescriptions = true) {
    testThread = std::this_thread::get_id();
    std::lock_guard lock(hangMutex);
    hang = true;
    hangOwnDescription = ownDescriptions;
  }
  ~HungCalls() {
    {
      std::lock_guard lock(hangMutex);
      hang = false;
    }
    hangCv.notify_all();
  }
  HungCalls(const HungCalls&) = delete;
  HungCalls& operator=(const HungCalls&) = delete;
};

// Asks for the stop once the run has waited a while for the file system, and notes when.
class StopWhileWaiting final : public RunFeedback {
 public:
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view text) override { Statuses.emplace_back(text); }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  bool StopRequestedWhileWaiting() override {
    if (!Asked && hanging.load() > 0 && ++waits_ > 5) {
      Asked = true;
      AskedAt = Clock::now();
    }
    return Asked;
  }
  bool StopRequested() override { return Asked; }

  bool Asked = false;
  Clock::time_point AskedAt;
  std::vector<std::string> Statuses;

 private:
  int waits_ = 0;
};

// A stop returns at once whatever the workers are doing: those blocked in a call (here, the
// root's listing, in the call that describes it) are left to end on their own, and make no
// further call once they do.
TEST(HungCall, AStopDoesNotWaitForIt) {
  TempDir tmp;
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 50; ++f) {
      tmp.File("root/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt", 1);
    }
  }
  for (const int threads : {1, 3, 64}) {
    SCOPED_TRACE(threads);
    IndexOptions options;
    options.RootDir = tmp / "root";
    options.WalkThreads = threads;
    StopWhileWaiting feedback;
    RunState state;
    MemoryDocument doc;
    Clock::time_point returned;
    {
      const HungCalls hung;
      WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
      returned = Clock::now();
      ASSERT_TRUE(feedback.Asked);
      EXPECT_LT(returned - feedback.AskedAt, std::chrono::milliseconds(100));
      EXPECT_EQ(feedback.Statuses.back(), "索引已停止");
      callsElsewhere = 0;
    }
    // Let go, the blocked calls end; the workers make no other.
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (hanging.load() > 0 && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(hanging.load(), 0);
    EXPECT_LE(callsElsewhere.load(), 0);
  }
}

// The pool's own stop, without a run: Cancel and the destructor each return at once while workers
// are blocked describing entries.
TEST(HungCall, CancelAndDestructionDoNotWaitForIt) {
  TempDir tmp;
  for (int f = 0; f < 20; ++f) tmp.File("dir/f" + std::to_string(f), 1);
  const std::string path = tmp / "dir";
  const std::function<bool()> never = [] { return false; };
  PrefetchSettings settings;
  settings.Threads = 4;
  Clock::duration cancelled{};
  Clock::duration destroyed{};
  {
    const HungCalls hung(false);
    auto ahead = std::make_unique<DirectoryPrefetch>(settings);
    ahead->Push(path, "dir", false);
    ASSERT_TRUE(ahead->WaitFront(never));
    while (hanging.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto start = Clock::now();
    ahead->Cancel();
    cancelled = Clock::now() - start;
    ListedEntry rec;
    EXPECT_FALSE(ahead->Next(rec, never));
    EXPECT_TRUE(ahead->Stopped());
    start = Clock::now();
    ahead.reset();
    destroyed = Clock::now() - start;
  }
  EXPECT_LT(cancelled, std::chrono::milliseconds(100));
  EXPECT_LT(destroyed, std::chrono::milliseconds(100));
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (hanging.load() > 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(hanging.load(), 0);
}

}  // namespace
}  // namespace quorvel
