// A share that no longer answers (a hung network mount) does not hold up a stop: the walk's
// workers blocked in a call to it are left to end on their own. The share is the latency file
// system (bench/latency_fs.c) with a delay of 30 s per call.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "support/fixtures.h"
#include "support/latency_mount.h"

#ifndef QUORVEL_LATENCY_FS
#define QUORVEL_LATENCY_FS ""
#endif

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

constexpr long kHungCallMicroseconds = 30'000'000;

// Asks for the stop once the run has waited `after` for the file system, and notes when.
class StopAfter final : public RunFeedback {
 public:
  explicit StopAfter(Clock::duration after) : stopAt_(Clock::now() + after) {}
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view text) override { Statuses.emplace_back(text); }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  bool StopRequestedWhileWaiting() override {
    if (!Asked && Clock::now() >= stopAt_) {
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
  Clock::time_point stopAt_;
};

std::vector<std::string> Texts(const MemoryDocument& doc) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) lines.push_back(TextToUtf8(doc.LineView(i)));
  return lines;
}

// root: a.txt, then the share (a directory on which every call takes 30 s). The run reads a.txt
// and waits for the share's description; the stop ends it at once, over what it read.
TEST(StoppedRun, DoesNotWaitForAShareThatNoLongerAnswers) {
  TempDir tmp;
  tmp.File("source/on-the-share.txt", 1);
  tmp.File("root/a.txt", 100);
  tmp.Dir("root/share");
  const testing::LatencyMount share(QUORVEL_LATENCY_FS, tmp / "source", tmp / "root/share",
                                    kHungCallMicroseconds);
  if (!share.Mounted()) GTEST_SKIP() << share.Error();

  for (const int threads : {0, 1, 64}) {
    SCOPED_TRACE(threads);
    IndexOptions options;
    options.RootDir = tmp / "root";
    options.WalkThreads = threads;
    StopAfter feedback(std::chrono::milliseconds(200));
    RunState state;
    MemoryDocument doc;
    WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
    const auto stopped = Clock::now();
    ASSERT_TRUE(feedback.Asked);
    EXPECT_LT(stopped - feedback.AskedAt, std::chrono::milliseconds(100));
    EXPECT_EQ(feedback.Statuses, (std::vector<std::string>{"正在索引", "索引已停止"}));
    const std::vector<std::string> lines = Texts(doc);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[1], "(0)；目录中文件数:1个（已停止，未列完）");
    EXPECT_EQ(lines[2], "├─(1) a.txt");
  }

  // The workers left in a call hold nothing the next run needs.
  tmp.File("elsewhere/b.txt", 5);
  IndexOptions options;
  options.RootDir = tmp / "elsewhere";
  testing::RecordingFeedback feedback;
  RunState state;
  MemoryDocument doc;
  const auto start = Clock::now();
  WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(feedback.Statuses.back(), "索引完毕");
  EXPECT_EQ(Texts(doc)[1], "(0)；目录中文件数:1个");
}

// A process that stops its run and ends while a worker is still in a call to the share ends at
// once: nothing waits for the worker (the window closed during such a run, then the program).
TEST(HungShare, AProcessEndsWithAWorkerStillInACall) {
  TempDir tmp;
  tmp.File("source/on-the-share.txt", 1);
  tmp.File("root/a.txt", 100);
  tmp.Dir("root/share");
  const testing::LatencyMount share(QUORVEL_LATENCY_FS, tmp / "source", tmp / "root/share",
                                    kHungCallMicroseconds);
  if (!share.Mounted()) GTEST_SKIP() << share.Error();
  // One run, asked to stop 200 ms after it began.
  std::string command = "'";
  command += QUORVEL_STOP_BENCH;
  command += "' '";
  command += tmp / "root";
  command += "' 200 1 >'";
  command += tmp / "out";
  command += "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const auto took = Clock::now() - start;
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_NE(testing::ReadFileBytes(tmp / "out").find("（已停止"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
