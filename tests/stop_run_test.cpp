// A run stopped through its feedback ends over what it has read.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::TempDir;

// Answers StopRequested with true from a chosen point on: once `dirsDone` directories have left
// the queue, and then either at once (before the next directory is opened) or after
// `entriesRead` entries of the next directory. Records the statuses and progress positions.
class StoppingFeedback final : public RunFeedback {
 public:
  StoppingFeedback(int dirsDone, std::optional<int> entriesRead)
      : dirsDone_(dirsDone), entriesRead_(entriesRead) {}

  void ShowMessage(std::string_view text) override { Messages.emplace_back(text); }
  void SetStatusText(std::string_view text) override { Statuses.emplace_back(text); }
  void SetProgressMax(int value) override { ProgressMax.push_back(value); }
  void SetProgressPosition(int value) override {
    ProgressPosition.push_back(value);
    ++left_;
  }
  bool StopRequested() override {
    if (left_ != dirsDone_) return Stopping;
    // The first question after a directory left the queue comes before the next one is opened;
    // then one comes before each entry.
    ++asked_;
    if (!entriesRead_ || asked_ == *entriesRead_ + 2) Stopping = true;
    return Stopping;
  }
  // The questions asked while the run waits for the file system come at no fixed point: they
  // answer without counting.
  bool StopRequestedWhileWaiting() override { return Stopping; }

  bool Stopping = false;
  std::vector<std::string> Messages;
  std::vector<std::string> Statuses;
  std::vector<int> ProgressMax;
  std::vector<int> ProgressPosition;

 private:
  int dirsDone_;
  std::optional<int> entriesRead_;
  int left_ = 0;
  int asked_ = 0;
};

std::vector<std::string> Texts(const MemoryDocument& doc) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) lines.push_back(TextToUtf8(doc.LineView(i)));
  return lines;
}

// root: a.txt (100 bytes), big/ (1000 files f0000.dat ... of 1 byte), small/ (b.doc 50,
// c.txt 20, deep/ with d.txt 5). Breadth first: root, big, small, deep.
constexpr int kBigFiles = 1000;
void MakeTree(const TempDir& tmp) {
  tmp.File("a.txt", 100);
  char name[32];
  for (int i = 0; i < kBigFiles; ++i) {
    std::snprintf(name, sizeof name, "big/f%04d.dat", i);
    tmp.File(name, 1);
  }
  tmp.File("small/b.doc", 50);
  tmp.File("small/c.txt", 20);
  tmp.File("small/deep/d.txt", 5);
}

struct StopCase {
  const char* Name;
  int DirsDone;
  std::optional<int> EntriesRead;
  std::vector<std::string> Headers;     // relative to the root
  int FileLines;                        // how many file lines the index holds
  std::string LastFileLine;             // "" when none
  std::vector<std::string> Statistics;  // the blue rows
  std::string Summary;                  // after the root's path
  std::vector<std::string> Waiting;     // the queue afterwards, relative to the root
};

TEST(StoppedRun, EndsOverWhatItRead) {
  TempDir tmp;
  MakeTree(tmp);
  IndexOptions options;
  options.RootDir = tmp.Path();
  options.ShowKindStats = true;

  // The same tree indexed to the end, for the run after each stop.
  MemoryDocument complete;
  {
    StoppingFeedback never(-1, std::nullopt);
    RunState state;
    WalkIntoDocument(options, complete, never, state, RegionalSettings::ChineseDefaults());
    ASSERT_EQ(never.Statuses.back(), "索引完毕");
  }

  const std::string partial = "（已停止，未列完）";
  const std::vector<StopCase> cases = {
      {"before the root is opened",
       0,
       std::nullopt,
       {},
       0,
       "",
       {},
       "；目录下子目录数:0个；总文件数:0个；文件类型共计:0个；总大小:0B字节"
       "（已停止，1 个目录及其子目录未索引）",
       {""}},
      {"the root opened, no entry read",
       0,
       0,
       {"(0)；目录中文件数:0个" + partial},
       0,
       "",
       {},
       "；目录下子目录数:0个；总文件数:0个；文件类型共计:0个；总大小:0B字节"
       "（已停止，0 个目录及其子目录未索引）",
       {}},
      // The subdirectory met before the stop waits; the one after it was never seen.
      {"the root after two entries",
       0,
       2,
       {"(0)；目录中文件数:1个" + partial},
       1,
       "├─(1) a.txt",
       {"(1).txt；数量:1个；总大小:100B字节"},
       "；目录下子目录数:0个；总文件数:1个；文件类型共计:1个；总大小:100B字节"
       "（已停止，1 个目录及其子目录未索引）",
       {"/big"}},
      // Two directories queued, and /small/deep below one of them never seen: the note says
      // that what lies below the queued ones is missing too.
      {"between the root and the next directory",
       1,
       std::nullopt,
       {"(0)；目录中文件数:1个"},
       1,
       "├─(1) a.txt",
       {"(1).txt；数量:1个；总大小:100B字节"},
       "；目录下子目录数:0个；总文件数:1个；文件类型共计:1个；总大小:100B字节"
       "（已停止，2 个目录及其子目录未索引）",
       {"/big", "/small"}},
      {"in the middle of a large directory",
       1,
       500,
       {"(0)；目录中文件数:1个", "(1)/big；目录中文件数:500个" + partial},
       501,
       "├─(501) f0499.dat",
       {"(1).txt；数量:1个；总大小:100B字节", "(2).dat；数量:500个；总大小:500B字节"},
       "；目录下子目录数:1个；总文件数:501个；文件类型共计:2个；总大小:600B字节"
       "（已停止，1 个目录及其子目录未索引）",
       {"/small"}},
      {"before the last directory",
       3,
       std::nullopt,
       {"(0)；目录中文件数:1个", "(1)/big；目录中文件数:1000个", "(2)/small；目录中文件数:2个"},
       1003,
       "├─(1003) c.txt",
       {"(1).txt；数量:2个；总大小:120B字节", "(2).dat；数量:1000个；总大小:1000B字节",
        "(3).doc；数量:1个；总大小:50B字节"},
       "；目录下子目录数:2个；总文件数:1003个；文件类型共计:3个；总大小:1.14KB字节"
       "（已停止，1 个目录及其子目录未索引）",
       {"/small/deep"}},
  };

  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StoppingFeedback feedback(c.DirsDone, c.EntriesRead);
    RunState state;
    MemoryDocument doc;
    WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
    ASSERT_TRUE(feedback.Stopping);

    // Summary first, then each header followed by its file lines, then the statistics.
    const std::vector<std::string> lines = Texts(doc);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], tmp.Path() + c.Summary);
    EXPECT_EQ(doc.LineColor(0), kRed);
    std::vector<std::string> headers;
    std::vector<std::string> files;
    std::vector<std::string> statistics;
    std::size_t i = 1;
    for (; i < lines.size() && doc.LineColor(i) != kBlue; ++i) {
      if (doc.LineColor(i) == kRed) {
        headers.push_back(lines[i]);
      } else if (!lines[i].empty()) {
        ASSERT_FALSE(headers.empty()) << lines[i];
        files.push_back(lines[i]);
      }
    }
    if (i < lines.size()) {
      EXPECT_EQ(lines[i - 1], "");
      EXPECT_EQ(lines[i], "文件类型统计");
      statistics.assign(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
    }
    EXPECT_EQ(headers, c.Headers);
    EXPECT_EQ(static_cast<int>(files.size()), c.FileLines);
    EXPECT_EQ(files.empty() ? "" : files.back(), c.LastFileLine);
    EXPECT_EQ(statistics, c.Statistics);

    EXPECT_EQ(feedback.Statuses, (std::vector<std::string>{"正在索引", "索引已停止"}));
    ASSERT_FALSE(feedback.ProgressPosition.empty());
    EXPECT_EQ(feedback.ProgressPosition.back(), 0);
    EXPECT_TRUE(feedback.Messages.empty());
    std::vector<std::string> waiting;
    for (const QueuedDir& dir : state.DirQueue)
      waiting.push_back(dir.Path.substr(tmp.Path().size()));
    EXPECT_EQ(waiting, c.Waiting);
    EXPECT_EQ(state.DirNo, static_cast<int>(c.Headers.size()));

    // The next run with the same state starts afresh and reaches the end.
    StoppingFeedback never(-1, std::nullopt);
    WalkIntoDocument(options, doc, never, state, RegionalSettings::ChineseDefaults());
    EXPECT_EQ(Texts(doc), Texts(complete));
    EXPECT_EQ(never.Statuses.back(), "索引完毕");
    EXPECT_TRUE(state.DirQueue.empty());
  }
}

// Only headers with DirStatsOnly: the note still marks the directory cut short, and the counts
// are those of the entries read.
TEST(StoppedRun, DirStatsOnlyAndSizes) {
  TempDir tmp;
  MakeTree(tmp);
  IndexOptions options;
  options.RootDir = tmp.Path();
  options.DirStatsOnly = true;
  options.ShowSize = true;
  StoppingFeedback feedback(1, 10);
  RunState state;
  MemoryDocument doc;
  WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
  EXPECT_EQ(
      Texts(doc),
      (std::vector<std::string>{
          tmp.Path() + "；目录下子目录数:1个；总文件数:11个；文件类型共计:2个；总大小:110B字节"
                       "（已停止，1 个目录及其子目录未索引）",
          "(0)；目录中文件数:1个；【大小:100B字节】",
          "(1)/big；目录中文件数:10个；【大小:10B字节】（已停止，未列完）", "", "文件类型统计"}));
}

}  // namespace
}  // namespace quorvel
