// The duplicates of a walked tree (FindTreeDuplicates, as the window's "查找重复文件" finds them):
// the walk's selection, hard links as one file, the status and progress of the search, and the
// stop, in the walk and in the finder's readings.

#include "duplicates/tree_duplicates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RecordingFeedback;
using testing::TempDir;

std::string Bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFFU);
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Each group as its files' paths, each file's hard links after it in brackets.
std::set<std::vector<std::string>> Groups(const DuplicateResult& result) {
  std::set<std::vector<std::string>> groups;
  for (const DuplicateGroup& group : result.Groups) {
    std::vector<std::string> paths;
    for (const DuplicateFile& file : group.Files) {
      paths.push_back(file.Path);
      for (const std::string& link : file.Links) paths.push_back("[" + link + "]");
    }
    groups.insert(paths);
  }
  return groups;
}

// A tree of copies: a (in two directories, one of them a hard link of the first), b with the same
// first 4 KiB as a, an excluded copy of a, and a pair of empty files; the options walk it with
// the copy excluded.
struct CopiesTree {
  CopiesTree() {
    a = Bytes(20000, 1);
    Write(dir / "a.bin", a);
    dir.Dir("sub");
    Write(dir / "sub/a copy.bin", a);
    linked = ::link((dir / "a.bin").c_str(), (dir / "sub/a link.bin").c_str()) == 0;
    std::string b = a;
    b.back() = static_cast<char>(b.back() ^ 1);
    Write(dir / "b.bin", b);
    Write(dir / "sub/b again.bin", b);
    Write(dir / "skip.tmp", a);
    Write(dir / "empty1", "");
    Write(dir / "sub/empty2", "");
    options.RootDir = dir.Path();
    options.ExcludePatterns = {"*.tmp"};
  }

  TempDir dir;
  std::string a;
  bool linked = false;
  IndexOptions options;
  RunState state;
};

TEST(Duplicates, OfATreeAreThoseOfItsSelectedFilesWithTheWalksStatusAndProgress) {
  CopiesTree tree;
  ASSERT_TRUE(tree.linked);
  RecordingFeedback feedback;
  const std::optional<DuplicateResult> result = FindTreeDuplicates(
      tree.options, HashAlgorithm::Sha256, feedback, tree.state, DuplicateSettings{});
  ASSERT_TRUE(result.has_value());
  const std::set<std::vector<std::string>> expected = {
      {"a.bin", "[sub/a link.bin]", "sub/a copy.bin"}, {"b.bin", "sub/b again.bin"}};
  EXPECT_EQ(Groups(*result), expected);
  EXPECT_EQ(result->Groups[0].Hash.Algorithm(), HashAlgorithm::Sha256);
  EXPECT_EQ(result->Counts.Empty, 2);
  EXPECT_EQ(result->Counts.ExtraLinks, 1);
  // The walk's texts, then the search's; the bar ends full.
  ASSERT_FALSE(feedback.Statuses.empty());
  EXPECT_EQ(feedback.Statuses.back(), kFindingDuplicatesStatus);
  EXPECT_EQ(feedback.Statuses[feedback.Statuses.size() - 2], "索引完毕");
  EXPECT_EQ(feedback.ProgressMax.back(), 1000);
  ASSERT_FALSE(feedback.ProgressPosition.empty());
  EXPECT_EQ(feedback.ProgressPosition.back(), 1000);
  EXPECT_TRUE(std::is_sorted(feedback.ProgressPosition.end() - 4, feedback.ProgressPosition.end()));

  // Without the exclude pattern the copy it left out joins its group.
  tree.options.ExcludePatterns.clear();
  const std::optional<DuplicateResult> all = FindTreeDuplicates(
      tree.options, HashAlgorithm::Xxh128, feedback, tree.state, DuplicateSettings{});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->Groups[0].Files.size(), 3U);
  EXPECT_EQ(all->Groups[0].Files[1].Path, "skip.tmp");
}

TEST(Duplicates, OfATreeAreNoneForARefusedRootOrAStop) {
  CopiesTree tree;
  RecordingFeedback refused;
  IndexOptions gone = tree.options;
  gone.RootDir = tree.dir / "no such directory";
  EXPECT_FALSE(
      FindTreeDuplicates(gone, HashAlgorithm::Xxh128, refused, tree.state, DuplicateSettings{}));
  EXPECT_EQ(refused.Messages, std::vector<std::string>{"路径非法"});

  // A stop asked by the walk's feedback: the walk ends stopped and nothing is searched.
  class Stopping final : public RunFeedback {
   public:
    void ShowMessage(std::string_view) override {}
    void SetStatusText(std::string_view text) override { Statuses.emplace_back(text); }
    void SetProgressMax(int) override {}
    void SetProgressPosition(int) override {}
    bool StopRequested() override { return true; }
    std::vector<std::string> Statuses;
  } stopping;
  EXPECT_FALSE(FindTreeDuplicates(tree.options, HashAlgorithm::Xxh128, stopping, tree.state,
                                  DuplicateSettings{}));
  EXPECT_EQ(std::count(stopping.Statuses.begin(), stopping.Statuses.end(),
                       std::string(kFindingDuplicatesStatus)),
            0);
}

// The finder's own stop and its readings: a stop before it starts reads nothing; one asked after
// the first reading ends the search with no group, having read at most what the pool's threads
// had started; without a stop the readings reported add up to those counted.
TEST(Duplicates, AStopEndsTheSearchAndTheReadingsAreReported) {
  TempDir dir;
  std::vector<DuplicateCandidate> files;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Pairs of copies, each pair of its own size.
    Write(dir / name, Bytes(10000 + static_cast<std::size_t>(i / 2), static_cast<unsigned>(i / 2)));
    files.push_back({name, 10000 + i / 2});
  }
  const ContentDirectory base(dir.Path());
  constexpr int kThreads = 2;

  {
    std::stop_source stop;
    stop.request_stop();
    DuplicateSettings settings;
    settings.Stop = stop.get_token();
    std::atomic<int> calls{0};
    settings.Progress = [&](std::int64_t, std::int64_t) { ++calls; };
    const DuplicateResult result = FindDuplicates(&base, files, HashAlgorithm::Xxh128, settings);
    EXPECT_TRUE(result.Stopped);
    EXPECT_TRUE(result.Groups.empty());
    EXPECT_EQ(result.Counts.BytesRead, 0U);
    EXPECT_EQ(calls, 0);
  }
  {
    std::stop_source stop;
    DuplicateSettings settings;
    settings.Pool.Threads = kThreads;
    settings.Stop = stop.get_token();
    std::int64_t last = 0;
    settings.Progress = [&](std::int64_t done, std::int64_t) {
      last = done;
      stop.request_stop();
    };
    const DuplicateResult result = FindDuplicates(&base, files, HashAlgorithm::Xxh128, settings);
    EXPECT_TRUE(result.Stopped);
    EXPECT_TRUE(result.Groups.empty());
    EXPECT_GE(last, 1);
    EXPECT_LE(last, kThreads);
    EXPECT_LE(result.Counts.BytesRead, std::uint64_t{kThreads} * 4096);
  }
  {
    DuplicateSettings settings;
    settings.Pool.Threads = kThreads;
    std::vector<std::pair<std::int64_t, std::int64_t>> reported;
    settings.Progress = [&](std::int64_t done, std::int64_t needed) {
      reported.emplace_back(done, needed);
    };
    const DuplicateResult result = FindDuplicates(&base, files, HashAlgorithm::Xxh128, settings);
    EXPECT_FALSE(result.Stopped);
    EXPECT_EQ(result.Groups.size(), 20U);
    const std::int64_t readings = result.Counts.PrefixRead + result.Counts.WholeRead;
    EXPECT_EQ(readings, 80);
    ASSERT_EQ(reported.size(), static_cast<std::size_t>(readings));
    for (std::size_t i = 0; i < reported.size(); ++i) {
      EXPECT_EQ(reported[i].first, static_cast<std::int64_t>(i) + 1);
      EXPECT_LE(reported[i].first, reported[i].second);
    }
    EXPECT_EQ(reported.front().second, 40);  // the first bytes of each, then the whole
    EXPECT_EQ(reported.back().second, readings);
  }
}

}  // namespace
}  // namespace quorvel
