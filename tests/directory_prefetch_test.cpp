// Directories listed and described ahead of the walk by a pool of threads: the walk sees exactly
// what it sees listing them itself, a stop ends every worker, the pool stays within its budget
// and grows only where calls are slow, and what goes wrong on a worker reaches the walk.
#include "platform/directory_prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "index/feedback.h"
#include "index/memory_document.h"
#include "index/start_index.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "output/record_writers.h"
#include "platform/listing.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RecordingFeedback;
using testing::TempDir;
using Call = PrefetchSettings::Call;

// Every line of a document with its colour: two documents that agree here save to the same bytes
// in every format.
std::vector<std::string> Lines(const MemoryDocument& doc) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const Color c = doc.LineColor(i);
    lines.push_back(std::to_string(c.Red) + "," + std::to_string(c.Green) + "," +
                    std::to_string(c.Blue) + (c.Automatic ? "a " : " ") +
                    TextToUtf8(doc.LineView(i)));
  }
  return lines;
}

std::vector<std::string> Indexed(IndexOptions options, int threads) {
  options.WalkThreads = threads;
  MemoryDocument doc;
  RecordingFeedback feedback;
  RunState state;
  WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
  return Lines(doc);
}

// A tree with directories of every width, empty ones, a link loop, links between siblings, a
// link to a file, a broken link, and names that sort differently by bytes and by text.
void MakeMixedTree(const TempDir& tmp) {
  char name[64];
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < d * d * 4; ++f) {
      std::snprintf(name, sizeof name, "root/d%02d/f%03d.%s", d, f, f % 3 == 0 ? "txt" : "Dat");
      tmp.File(name, f);
    }
    std::snprintf(name, sizeof name, "root/d%02d/sub/deeper/x.doc", d);
    tmp.File(name, d);
  }
  tmp.Dir("root/empty");
  tmp.File("root/Zeta.TXT", 3);
  tmp.File("root/alpha.txt", 4);
  tmp.File("root/\xff\xfe-not-text.bin", 5);
  ASSERT_EQ(::symlink("..", (tmp / "root/d03/up").c_str()), 0);
  ASSERT_EQ(::symlink("../d05", (tmp / "root/d04/to-d05").c_str()), 0);
  ASSERT_EQ(::symlink("../d04", (tmp / "root/d05/to-d04").c_str()), 0);
  ASSERT_EQ(::symlink("alpha.txt", (tmp / "root/alpha-link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (tmp / "root/broken.txt").c_str()), 0);
}

TEST(PooledWalk, GivesTheIndexOfASingleWorker) {
  TempDir tmp;
  MakeMixedTree(tmp);
  IndexOptions every;
  every.RootDir = tmp / "root";
  every.ShowSize = every.ShowCreated = every.ShowModified = every.ShowAccessed = true;
  every.ShowAttributes = every.ShowKindStats = true;
  every.AttrHidden = every.AttrSystem = true;
  IndexOptions perDirectory = every;
  perDirectory.Numbering = NumberingMode::PerDirectory;
  perDirectory.ShowAccessed = false;
  for (const IndexOptions& options : {every, perDirectory}) {
    const std::vector<std::string> single = Indexed(options, 1);
    ASSERT_GT(single.size(), 1000U);
    for (const int threads : {0, 2, 7, DirectoryPrefetch::kMaxThreads}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(Indexed(options, threads), single);
    }
  }
}

// Hears nothing: given to a walk beside its lines, it makes the walk give every directory
// through the records, with no work ahead.
class NoSink final : public IndexObserver {
 public:
  void Started(const IndexRecord&) override {}
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord&) override {}
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}
};

// A record writer that counts the directories given to it made ahead.
class CountedAhead final : public IndexObserver, public FilesAheadSink {
 public:
  explicit CountedAhead(RecordWriter& writer) : writer_(writer) {}
  void Started(const IndexRecord& index) override { writer_.Started(index); }
  void Directory(const DirectoryRecord& dir) override { writer_.Directory(dir); }
  void File(const FileRecord& file) override { writer_.File(file); }
  void Tree(const TreeRecord& tree) override { writer_.Tree(tree); }
  void Kind(const KindRecord& kind) override { writer_.Kind(kind); }
  void Finished(const SummaryRecord& summary) override { writer_.Finished(summary); }
  bool LeavesOut(const FileIdentity& file) const override { return writer_.LeavesOut(file); }
  std::unique_ptr<FilesAheadPart> MakeAhead(std::span<const FileRecord> files) const override {
    return writer_.MakeAhead(files);
  }
  void DirectoryAhead(const DirectoryRecord& dir, const FilesAheadPart& part,
                      std::span<const std::uint32_t> kept) override {
    ++Given;
    writer_.DirectoryAhead(dir, part, kept);
  }
  int Given = 0;

 private:
  RecordWriter& writer_;
};

// The records of a walk as `format`, the file `own` left out; made ahead by the workers or not.
std::string Records(const IndexOptions& options, RecordFormat format, const FileIdentity& own,
                    bool ahead, int& givenAhead) {
  testing::StringSink sink;
  const std::unique_ptr<RecordWriter> writer =
      MakeRecordWriter(format, sink, RecordRunInfo{"1.2.3.4", FileTime{1700000000, 0, true}, own});
  CountedAhead counted(*writer);
  RecordingFeedback feedback;
  RunState state;
  StartIndex(options, counted, feedback, state, WalkRecords::All, ahead ? &counted : nullptr);
  givenAhead = counted.Given;
  return sink.data;
}

// The output the workers make ahead is what the walk makes itself, with the run's order put in
// on the walk's thread: every numbering, directories without file lines, and a file a sink
// leaves out (the numbers, counts and kinds after it move up).
TEST(PooledWalk, WorkAheadGivesWhatTheWalkMakesItself) {
  TempDir tmp;
  MakeMixedTree(tmp);
  IndexOptions every;
  every.RootDir = tmp / "root";
  every.ShowSize = every.ShowCreated = every.ShowModified = every.ShowAttributes = true;
  every.ShowKindStats = every.AttrHidden = true;
  IndexOptions unnumbered = every;
  unnumbered.Numbering = NumberingMode::None;
  IndexOptions perDirectory = every;
  perDirectory.Numbering = NumberingMode::PerDirectory;
  IndexOptions counts = every;
  counts.DirStatsOnly = true;
  for (const IndexOptions& options : {every, unnumbered, perDirectory, counts}) {
    for (const int threads : {1, 7}) {
      SCOPED_TRACE(threads);
      IndexOptions run = options;
      run.WalkThreads = threads;
      MemoryDocument plain;
      RecordingFeedback feedback;
      RunState state;
      NoSink none;
      WalkIntoDocument(run, plain, feedback, state, RegionalSettings::ChineseDefaults(), &none);
      const std::vector<std::string> lines = Lines(plain);
      ASSERT_GT(lines.size(), 40U);
      EXPECT_EQ(Indexed(run, threads), lines);
    }
  }
  const FileIdentity own = DescribePath(tmp / "root/d05/f010.Dat").Identity;
  for (const RecordFormat format : {RecordFormat::Jsonl, RecordFormat::Csv}) {
    int given = 0;
    int none = 0;
    const std::string ahead = Records(every, format, own, true, given);
    const std::string plain = Records(every, format, own, false, none);
    EXPECT_GT(given, 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(ahead, plain);
    EXPECT_EQ(plain.find("d05/f010.Dat"), std::string::npos);
    EXPECT_NE(plain.find("d05/f011.Dat"), std::string::npos);
  }
}

// An error the selection raises (an invalid mask) is the walk's, on its thread, even where the
// workers met it first making a directory's output ahead: the run ends with it, not as if
// stopped.
TEST(PooledWalk, AnErrorMetAheadIsRaisedByTheWalk) {
  TempDir tmp;
  char name[64];
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 30; ++f) {
      std::snprintf(name, sizeof name, "root/d%02d/f%02d.log", d, f);
      tmp.File(name, f);
    }
  }
  IndexOptions options;
  options.RootDir = tmp / "root";
  options.AllKinds = false;
  options.KindOther = true;
  options.FileMask = "[";
  for (const int threads : {1, 4, 16}) {
    SCOPED_TRACE(threads);
    for (int run = 0; run < 5; ++run) {
      EXPECT_THROW(Indexed(options, threads), IndexError);
      int given = 0;
      IndexOptions records = options;
      records.WalkThreads = threads;
      EXPECT_THROW(Records(records, RecordFormat::Jsonl, FileIdentity{}, true, given), IndexError);
    }
  }
}

// Directories are made, filled and removed while many workers walk the tree: every run ends,
// each header counts the file lines under it, and the files nobody touches are all there.
TEST(PooledWalk, ATreeChangingDuringTheWalk) {
  TempDir tmp;
  char name[64];
  for (int d = 0; d < 30; ++d) {
    for (int f = 0; f < 40; ++f) {
      std::snprintf(name, sizeof name, "root/stable%02d/f%02d.txt", d, f);
      tmp.File(name, 1);
    }
  }
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int round = 0; !done.load(); ++round) {
      const std::string dir = tmp / ("root/busy" + std::to_string(round % 7));
      ::mkdir(dir.c_str(), 0755);
      for (int f = 0; f < 20; ++f) {
        const std::string file = dir + "/g" + std::to_string(f) + ".txt";
        if (std::FILE* out = std::fopen(file.c_str(), "w")) std::fclose(out);
      }
      for (int f = 0; f < 20; f += 2) ::unlink((dir + "/g" + std::to_string(f) + ".txt").c_str());
      if (round % 3 == 0) testing::RemoveTree(dir);
    }
  });
  IndexOptions options;
  options.RootDir = tmp / "root";
  for (int run = 0; run < 5; ++run) {
    const std::vector<std::string> lines = Indexed(options, 16);
    std::size_t stableFiles = 0;
    long expected = -1;
    long seen = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      const auto count = line.find("；目录中文件数:");
      if (count != std::string::npos) {
        if (expected >= 0) {
          EXPECT_EQ(seen, expected) << line;
        }
        expected = std::stol(line.substr(count + std::string("；目录中文件数:").size()));
        seen = 0;
      } else if (line.find("├─(") != std::string::npos) {
        ++seen;
      } else if (line.find("文件类型统计") != std::string::npos) {
        break;
      }
      if (line.find("/stable") != std::string::npos && count != std::string::npos) {
        stableFiles += static_cast<std::size_t>(
            std::stol(line.substr(count + std::string("；目录中文件数:").size())));
      }
    }
    EXPECT_EQ(stableFiles, 30U * 40U);
  }
  done = true;
  changer.join();
}

// A tree of `dirs` directories of `files` files each, below tmp/"pool".
std::vector<std::string> MakeFlatTree(const TempDir& tmp, int dirs, int files) {
  std::vector<std::string> paths;
  char name[64];
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < files; ++f) {
      std::snprintf(name, sizeof name, "pool/d%03d/f%04d", d, f);
      tmp.File(name, 0);
    }
    std::snprintf(name, sizeof name, "pool/d%03d", d);
    paths.push_back(tmp / name);
  }
  return paths;
}

void PushAll(DirectoryPrefetch& ahead, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) ahead.Push(path, path.substr(path.rfind('/') + 1), false);
}

const std::function<bool()> kNeverStop = [] { return false; };

// The entries the pool gives for each directory are the listing's own, in its order.
TEST(DirectoryPrefetch, GivesEachListingInOrder) {
  TempDir tmp;
  const std::vector<std::string> paths = MakeFlatTree(tmp, 6, 300);
  for (const int threads : {1, 5}) {
    PrefetchSettings settings;
    settings.Threads = threads;
    DirectoryPrefetch ahead(settings);
    PushAll(ahead, paths);
    for (const std::string& path : paths) {
      ASSERT_TRUE(ahead.WaitFront(kNeverStop));
      ASSERT_EQ(ahead.FrontOutcome(), OpenOutcome::Opened);
      EXPECT_TRUE(ahead.FrontDescription().ok);
      std::vector<std::string> names;
      ListedEntry rec;
      while (ahead.Next(rec, kNeverStop)) names.push_back(rec.Name);
      EXPECT_EQ(names, testing::ListingOrder(path));
      EXPECT_FALSE(ahead.Stopped());
      ahead.Pop();
    }
  }
}

// Every fact of an entry as one line: its name, attributes, link flags and target, size, the three
// times to the nanosecond with whether each is there, and its device and inode.
std::string AllFacts(const ListedEntry& rec) {
  std::string text = rec.Name + " attr " + std::to_string(rec.Attr) + "/" +
                     std::to_string(rec.Details.Attributes) + (rec.Link ? " link" : "") +
                     (rec.IsLink ? " is-link -> " + rec.LinkTarget : "") + " size " +
                     std::to_string(rec.Size);
  for (const FileTime* t :
       {&rec.Details.Created, &rec.Details.Modified, &rec.Details.Accessed, &rec.Changed}) {
    text += t->Present ? " " + std::to_string(t->Seconds) + "." + std::to_string(t->Nanoseconds)
                       : " none";
    text += "+" + std::to_string(t->RecordedOffsetCode);
  }
  return text + " id " + std::to_string(rec.Identity.Device) + ":" +
         std::to_string(rec.Identity.Inode);
}

// The pool gives every fact of every entry as the listing describes it: attributes, link flags,
// link targets (a broken link's among them), sizes, times to the nanosecond and identities, also
// of an entry on another file system than its directory (a link to /proc), in a directory listed
// ahead and in one larger than the window the first directory is described through.
TEST(DirectoryPrefetch, GivesEveryFactTheListingDescribes) {
  TempDir tmp;
  char name[64];
  for (int f = 0; f < 5000; ++f) {
    std::snprintf(name, sizeof name, "pool/big/%s%04d", f % 7 == 0 ? ".h" : "f", f);
    tmp.File(name, f * 3);
    const timespec times[2] = {{1'600'000'000 + f, 1000L * f + 7}, {-86'400L * f, 999'999'999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / name).c_str(), times, 0), 0);
    if (f % 100 == 1) {
      std::snprintf(name, sizeof name, "pool/big/link%04d", f);
      ASSERT_EQ(::symlink(f % 200 == 1 ? "nowhere" : "f0001", (tmp / name).c_str()), 0);
    }
  }
  tmp.File("pool/small/readonly.txt", 12);
  ASSERT_EQ(::chmod((tmp / "pool/small/readonly.txt").c_str(), 0444), 0);
  tmp.Dir("pool/small/sub");
  ASSERT_EQ(::symlink("/proc", (tmp / "pool/small/to-proc").c_str()), 0);
  ASSERT_EQ(::symlink("readonly.txt", (tmp / "pool/small/to-file").c_str()), 0);
  const std::vector<std::string> paths = {tmp / "pool/big", tmp / "pool/small", tmp / "pool/big"};

  // What the listing itself describes.
  std::vector<std::vector<std::string>> expected;
  bool otherDevice = false;
  for (const std::string& path : paths) {
    DirectoryListing listing;
    ASSERT_TRUE(listing.Open(path));
    const std::uint64_t device = listing.DescribeDirectory("d").Identity.Device;
    std::vector<std::string> facts;
    for (std::size_t i = 0; i < listing.Count(); ++i) {
      ListedEntry rec;
      ASSERT_TRUE(listing.DescribeEntry(i, rec));
      rec.Name = listing.EntryName(i);
      otherDevice = otherDevice || rec.Identity.Device != device;
      facts.push_back(AllFacts(rec));
    }
    expected.push_back(std::move(facts));
  }
  ASSERT_TRUE(otherDevice) << "the link to /proc leads to another file system";

  for (const int threads : {1, 4}) {
    PrefetchSettings settings;
    settings.Threads = threads;
    DirectoryPrefetch ahead(settings);
    PushAll(ahead, paths);
    for (std::size_t d = 0; d < paths.size(); ++d) {
      ASSERT_TRUE(ahead.WaitFront(kNeverStop));
      std::vector<std::string> facts;
      ListedEntry rec;
      // A record reused from entry to entry: nothing of one entry stays for the next.
      while (ahead.Next(rec, kNeverStop)) facts.push_back(AllFacts(rec));
      EXPECT_EQ(facts, expected[d]) << paths[d] << " with " << threads << " threads";
      ahead.Pop();
    }
  }
}

// The changed time and inode of an entry are those stat(2) gives, to the nanosecond, through the
// pool as from the listing; a change of status alone (a chmod: size and modified time stay) shows
// in the next description as it does in stat's.
TEST(DirectoryPrefetch, GivesTheChangedTimeAndInodeStatGives) {
  TempDir tmp;
  tmp.File("dir/plain", 10);
  tmp.File("dir/other", 20);
  ASSERT_EQ(::symlink("plain", (tmp / "dir/link").c_str()), 0);
  const std::string dir = tmp / "dir";
  // Each entry's name, changed time and inode.
  const auto seen = [](std::string_view name, std::int64_t seconds, std::int64_t nanoseconds,
                       std::uint64_t inode) {
    return std::string(name) + " " + std::to_string(seconds) + "." + std::to_string(nanoseconds) +
           " " + std::to_string(inode);
  };
  const auto fromStat = [&] {
    std::vector<std::string> entries;
    for (const char* name : {"link", "other", "plain"}) {
      struct stat st {};
      EXPECT_EQ(::stat((dir + "/" + name).c_str(), &st), 0);
      entries.push_back(seen(name, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_ino));
    }
    return entries;
  };
  const auto fromPool = [&] {
    DirectoryPrefetch ahead;
    ahead.Push(dir, "dir", false);
    EXPECT_TRUE(ahead.WaitFront(kNeverStop));
    std::vector<std::string> entries;
    ListedEntry rec;
    while (ahead.Next(rec, kNeverStop)) {
      EXPECT_TRUE(rec.Changed.Present) << rec.Name;
      entries.push_back(
          seen(rec.Name, rec.Changed.Seconds, rec.Changed.Nanoseconds, rec.Identity.Inode));
    }
    return entries;
  };
  const std::vector<std::string> before = fromStat();
  EXPECT_EQ(fromPool(), before);

  // The system's clock for status changes moves in ticks: changed until stat tells.
  const std::string plain = dir + "/plain";
  std::vector<std::string> after;
  for (int tries = 0; tries < 50 && (after.empty() || after == before); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::chmod(plain.c_str(), tries % 2 == 0 ? 0600 : 0644), 0);
    after = fromStat();
  }
  ASSERT_NE(after, before);
  EXPECT_EQ(fromPool(), after);
}

// A stop answered while the owner waits on a slow file system ends every worker: none makes a
// call once the pool said it stopped, and the entries not yet described are not given.
TEST(DirectoryPrefetch, AStopEndsEveryWorker) {
  TempDir tmp;
  const std::vector<std::string> paths = MakeFlatTree(tmp, 20, 200);
  std::atomic<int> calls{0};
  PrefetchSettings settings;
  settings.Threads = 32;
  settings.BeforeCall = [&](Call) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  DirectoryPrefetch ahead(settings);
  PushAll(ahead, paths);
  ASSERT_TRUE(ahead.WaitFront(kNeverStop));
  ListedEntry rec;
  int read = 0;
  int asked = 0;
  // Stops at the third question, some 30 milliseconds into waiting for an entry.
  const std::function<bool()> stopSoon = [&] { return ++asked >= 3; };
  while (ahead.Next(rec, stopSoon)) ++read;
  EXPECT_TRUE(ahead.Stopped());
  EXPECT_LT(read, 200);
  const int atStop = calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), atStop);
  EXPECT_LT(atStop, 20 * 201);
}

// With a budget of one byte nothing beyond the first directory is listed; with the default
// budget every queued directory is listed ahead.
TEST(DirectoryPrefetch, ListsAheadWithinItsBudget) {
  TempDir tmp;
  const std::vector<std::string> paths = MakeFlatTree(tmp, 12, 50);
  for (const std::size_t budget : {std::size_t{1}, PrefetchSettings().Budget}) {
    SCOPED_TRACE(budget);
    std::atomic<int> opened{0};
    PrefetchSettings settings;
    settings.Threads = 4;
    settings.Budget = budget;
    settings.BeforeCall = [&](Call call) {
      if (call == Call::Open) ++opened;
    };
    DirectoryPrefetch ahead(settings);
    PushAll(ahead, paths);
    ASSERT_TRUE(ahead.WaitFront(kNeverStop));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (opened.load() < 12 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (budget == 1) {
      EXPECT_EQ(opened.load(), 1);
      // Taking the first directory lets the next one be listed.
      ahead.Pop();
      ASSERT_TRUE(ahead.WaitFront(kNeverStop));
      EXPECT_EQ(opened.load(), 2);
    } else {
      EXPECT_EQ(opened.load(), 12);
    }
  }
}

// Slow calls bring more workers, up to the most there may be; fast ones keep the few it starts
// with. A number given is kept whatever the calls cost.
TEST(DirectoryPrefetch, WorkersFollowTheSpeedOfTheCalls) {
  TempDir tmp;
  const std::vector<std::string> paths = MakeFlatTree(tmp, 4, 600);
  struct Case {
    const char* Name;
    int Threads;
    std::chrono::microseconds Delay;
    int Expected;
  };
  const int local = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  for (const Case& c : {Case{"slow", 0, std::chrono::microseconds(300), 64},
                        Case{"fast", 0, std::chrono::microseconds(0), local},
                        Case{"slow, number given", 3, std::chrono::microseconds(300), 3}}) {
    SCOPED_TRACE(c.Name);
    PrefetchSettings settings;
    settings.Threads = c.Threads;
    settings.BeforeCall = [&](Call) {
      if (c.Delay.count() > 0) std::this_thread::sleep_for(c.Delay);
    };
    DirectoryPrefetch ahead(settings);
    PushAll(ahead, paths);
    std::size_t entries = 0;
    for (std::size_t d = 0; d < paths.size(); ++d) {
      ASSERT_TRUE(ahead.WaitFront(kNeverStop));
      ListedEntry rec;
      while (ahead.Next(rec, kNeverStop)) ++entries;
      ahead.Pop();
    }
    EXPECT_EQ(entries, 4U * 600U);
    EXPECT_EQ(ahead.Threads(), c.Expected);
  }
}

// Two large directories are not held together: the first is described a few thousand entries
// ahead of the walk, and the second, whose names alone exceed what the budget leaves, is not
// listed ahead but once it comes first. Each still gives its whole listing in order.
TEST(DirectoryPrefetch, TwoLargeListingsAreNotHeldTogether) {
  TempDir tmp;
  const std::vector<std::string> paths = MakeFlatTree(tmp, 2, 9000);
  std::atomic<int> opened{0};
  std::atomic<int> described{0};
  PrefetchSettings settings;
  settings.Threads = 4;
  settings.Budget = std::size_t{256} << 10U;
  settings.BeforeCall = [&](Call call) {
    if (call == Call::Open) {
      ++opened;
      // Both are taken up before either is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
      ++described;
    }
  };
  DirectoryPrefetch ahead(settings);
  PushAll(ahead, paths);
  ASSERT_TRUE(ahead.WaitFront(kNeverStop));
  // Once the workers are done with what they may do ahead, at most a window of the first
  // directory is described, and nothing of the second.
  int before = -1;
  while (before != described.load()) {
    before = described.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(described.load(), 1);
  EXPECT_LE(described.load(), 4096);
  for (const std::string& path : paths) {
    if (path != paths.front()) {
      ASSERT_TRUE(ahead.WaitFront(kNeverStop));
    }
    ASSERT_EQ(ahead.FrontOutcome(), OpenOutcome::Opened);
    std::vector<std::string> names;
    ListedEntry rec;
    while (ahead.Next(rec, kNeverStop)) names.push_back(rec.Name);
    EXPECT_EQ(names, testing::ListingOrder(path));
    ahead.Pop();
  }
  EXPECT_EQ(described.load(), 2 * 9000);
  // The second was opened twice: once ahead, given up, and once first.
  EXPECT_EQ(opened.load(), 3);
}

// An exception on a worker does not end the process: it reaches the owner, from the call that
// waits, and the pool stops.
TEST(DirectoryPrefetch, AnExceptionOnAWorkerReachesTheOwner) {
  TempDir tmp;
  const std::vector<std::string> paths = MakeFlatTree(tmp, 3, 100);
  for (const Call failing : {Call::Open, Call::Describe}) {
    PrefetchSettings settings;
    settings.Threads = 3;
    settings.BeforeCall = [failing](Call call) {
      if (call == failing) throw std::runtime_error("the disk caught fire");
    };
    DirectoryPrefetch ahead(settings);
    PushAll(ahead, paths);
    try {
      ASSERT_TRUE(ahead.WaitFront(kNeverStop));
      ListedEntry rec;
      while (ahead.Next(rec, kNeverStop)) {
      }
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "the disk caught fire");
    }
    EXPECT_TRUE(ahead.Stopped());
  }
}

}  // namespace
}  // namespace quorvel
