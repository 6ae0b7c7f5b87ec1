/*
 * Checks the comparison of two indexes by what it hands to its observer: short text lines, summary
 * counts, a report document or JSON Lines. The old index comes through a ThreadedIndexSource,
 * whose records are made on a thread of its own, while the test pushes the new index's records
 * into the IndexComparison, itself an index observer, from the test's thread. Records come from
 * real trees that Walk reads, or from hand-made lists that Feed plays. The merge expects
 * directories in the walk's order on both sides, so lists are written or sorted that way, except
 * where disorder is the point.
 */
#include "reports/index_compare.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/start_index.h"
#include "output/change_writers.h"
#include "output/index_reader.h"
#include "output/record_writers.h"
#include "platform/name_text.h"
#include "reports/change_report.h"
#include "support/compare_trees.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ChangeTree;
using testing::kExpectedChanges;
using testing::kT0;
using testing::MakeOldTree;
using testing::StringSink;
using testing::TempDir;

// Collects the changes as short texts: "TYPE KIND PATH", then " from F", " within W" and the
// changed facts where there are any.
class ChangeList final : public ChangeObserver {
 public:
  void Started(const CompareStart& start) override { Start = start; }
  void Change(const ChangeRecord& c) override {
    // The value of the enum is the index into this array, so the words must stand in the order of
    // ChangeType's values, one for each.
    static const char* const kTypes[] = {"added", "removed", "modified", "moved", "not_listed"};
    std::string s = kTypes[static_cast<int>(c.Type)];
    s += c.IsDirectory ? " dir " : " file ";
    s += c.Path;
    if (!c.From.empty()) s += " from " + std::string(c.From);
    if (!c.Within.empty()) s += " within " + std::string(c.Within);
    // The side is told for this type alone: the line names the index that could not list the
    // directory, which is how "not_listed dir x in new" differs from its mirror case.
    if (c.Type == ChangeType::NotListed) s += c.Side == CompareSide::Old ? " in old" : " in new";
    // The flags are bits and several may be set at once. The tags come in this fixed order, which
    // the expected lines have to follow.
    if ((c.Changed & kSizeChanged) != 0) s += " [size]";
    if ((c.Changed & kCreatedChanged) != 0) s += " [created]";
    if ((c.Changed & kModifiedChanged) != 0) s += " [modified]";
    if ((c.Changed & kAttributesChanged) != 0) s += " [attributes]";
    // The count is written for directories added, removed or moved, with no singular form: one
    // file gives "removed dir a (1 files)".
    if (c.IsDirectory && c.Type != ChangeType::Modified && c.Type != ChangeType::NotListed) {
      s += " (" + std::to_string(c.Files) + " files)";
    }
    Lines.push_back(s);
  }
  // Done stays false when an error ends the comparison early. Tests check it first, since the
  // lines and counts mean little without the end of the run.
  void Finished(const CompareSummary& summary) override {
    Summary = summary;
    Done = true;
  }

  CompareStart Start;
  std::vector<std::string> Lines;
  CompareSummary Summary;
  bool Done = false;
};

// Hands each change to several observers.
class ChangeFan final : public ChangeObserver {
 public:
  // The observers are not owned and must outlive the fan. Each call reaches them in the order of
  // the list.
  explicit ChangeFan(std::vector<ChangeObserver*> to) : to_(std::move(to)) {}
  void Started(const CompareStart& start) override {
    for (ChangeObserver* o : to_) o->Started(start);
  }
  void Change(const ChangeRecord& c) override {
    for (ChangeObserver* o : to_) o->Change(c);
  }
  void Finished(const CompareSummary& summary) override {
    for (ChangeObserver* o : to_) o->Finished(summary);
  }

 private:
  std::vector<ChangeObserver*> to_;
};

// Gives `observer` the records of a walk of `root`.
void Walk(const std::string& root, IndexObserver& observer) {
  // Root aside, the options are the defaults, and feedback and state are new for each call, so two
  // walks of one root can differ only by what is on disk.
  IndexOptions options;
  options.RootDir = root;
  testing::RecordingFeedback feedback;
  RunState state;
  StartIndex(options, observer, feedback, state);
}

// Indexes `tree` to JSON Lines, changes it with `change`, and compares the saved index (read on
// its thread) with a walk of the changed tree.
void CompareBeforeAndAfter(const TempDir& tree, const std::function<void()>& change,
                           ChangeObserver& out, CompareSettings settings = {}) {
  StringSink saved;
  {
    // The block ends the writer before the saved text is read, so nothing can still append to it
    // while the source's thread goes through it.
    const auto writer = MakeRecordWriter(RecordFormat::Jsonl, saved, {"1.0.0.0", FileTime{}, {}});
    Walk(tree.Path(), *writer);
  }
  // The change must fall between the two walks. The old index is already text in memory by now, so
  // it still tells of the tree as it was.
  change();
  // The lambda reads `saved` by reference on the source's thread, which is why `saved` is declared
  // first and destroyed last.
  ThreadedIndexSource old(
      [&](IndexObserver& records) { ReadIndexBytes(saved.data, "old.jsonl", records); });
  IndexComparison comparison(old, out, std::move(settings));
  Walk(tree.Path(), comparison);
}

TEST(IndexCompare, EveryKindOfChangeBetweenASavedIndexAndAWalk) {
  // Once with the waiting changes in memory, once through a scratch file from the first byte.
  for (const std::size_t spool : {std::size_t{8} << 20, std::size_t{1}}) {
    SCOPED_TRACE(spool);
    TempDir tree;
    MakeOldTree(tree);
    ChangeList changes;
    CompareSettings settings;
    settings.SpoolBytes = spool;
    CompareBeforeAndAfter(
        tree, [&] { ChangeTree(tree); }, changes, settings);
    ASSERT_TRUE(changes.Done);
    EXPECT_EQ(changes.Lines, kExpectedChanges);
    EXPECT_EQ(changes.Summary.Added, 5);
    EXPECT_EQ(changes.Summary.Removed, 4);
    EXPECT_EQ(changes.Summary.Modified, 4);
    EXPECT_EQ(changes.Summary.Moved, 2);
    EXPECT_TRUE(changes.Summary.MovesSearchedFully);
    // Directories count as entries in Added and Removed but not here. The added entries are two
    // root files, newdir and its two files, so 4 files; the removed ones are gone.txt, olddir and
    // its two files, so 3 files. 15 - 3 + 4 = 16, as moves leave the number alone.
    EXPECT_EQ(changes.Summary.OldFiles, 15);
    EXPECT_EQ(changes.Summary.NewFiles, 16);
    EXPECT_EQ(changes.Start.Old.Root, tree.Path());
    EXPECT_EQ(changes.Start.New.Root, tree.Path());
    EXPECT_FALSE(changes.Start.SelectionDiffers);
  }
}

// The old side has been through JSON Lines and the new side has not, so a compared fact that the
// saved form rounded or dropped could show here as a change.
TEST(IndexCompare, AnUnchangedTreeHasNoChange) {
  TempDir tree;
  MakeOldTree(tree);
  ChangeList changes;
  CompareBeforeAndAfter(
      tree, [] {}, changes);
  ASSERT_TRUE(changes.Done);
  EXPECT_TRUE(changes.Lines.empty());
  EXPECT_EQ(changes.Summary.Changes(), 0);
}

TEST(IndexCompare, PastTheMoveBudgetEntriesAreAddedAndRemovedAndTheSummarySaysSo) {
  TempDir tree;
  MakeOldTree(tree);
  ChangeList changes;
  CompareSettings settings;
  // With no bytes for the search of moves, a moved entry falls apart into its two halves:
  // a/moved.bin is removed and b/moved.bin is added, and photos and pictures are told as two
  // separate directories.
  settings.MoveBudgetBytes = 0;
  CompareBeforeAndAfter(
      tree, [&] { ChangeTree(tree); }, changes, settings);
  ASSERT_TRUE(changes.Done);
  EXPECT_FALSE(changes.Summary.MovesSearchedFully);
  EXPECT_EQ(changes.Summary.Moved, 0);
  const auto has = [&](const std::string& line) {
    return std::find(changes.Lines.begin(), changes.Lines.end(), line) != changes.Lines.end();
  };
  EXPECT_TRUE(has("removed file a/moved.bin"));
  EXPECT_TRUE(has("added file b/moved.bin"));
  EXPECT_TRUE(has("removed dir photos (3 files)"));
  EXPECT_TRUE(has("added file pictures/sub/p3.jpg within pictures"));
  // Still in the index's order: the root's files first, b/ before newdir/.
  EXPECT_EQ(changes.Lines.front(), "modified file bad\xff.txt [size]");
}

// An index given record by record: a directory per entry, "path" or "path!" for one that could
// not be listed, followed by its files.
struct FakeDir {
  // The path is relative to the root, with "" for the root itself.
  std::string Path;
  // Name and size of each file. Feed gives them all one modified time, so between two fakes only
  // the size of a file can differ, and files of equal name and size look like a move.
  std::vector<std::pair<std::string, std::int64_t>> Files;
  ListingExtent Listing = ListingExtent::Complete;
};
// Plays the list as an index: the start, then each directory followed by its files, then the
// summary. It neither sorts nor checks, so the caller answers for the order. A null `selection`
// leaves the record without one, as in an index that does not say how its files were chosen.
void Feed(IndexObserver& observer, const std::vector<FakeDir>& dirs, bool stopped = false,
          const IndexOptions* selection = nullptr, std::string_view root = "/r") {
  IndexRecord index;
  index.Root = root;
  if (selection != nullptr) {
    index.HasSelection = true;
    index.Selection = SelectionRecord::FromOptions(*selection);
  }
  observer.Started(index);
  SummaryRecord summary;
  for (const FakeDir& d : dirs) {
    DirectoryRecord dir;
    dir.Path = d.Path;
    dir.Listing = d.Listing;
    dir.Files = static_cast<std::int64_t>(d.Files.size());
    observer.Directory(dir);
    for (const auto& [name, size] : d.Files) {
      FileRecord f;
      f.Directory = d.Path;
      f.Name = name;
      f.Size = size;
      f.Modified = FileTime{kT0, 0, true};
      observer.File(f);
      ++summary.Files;
      // The sum is unsigned, so sizes in the lists must not be negative.
      summary.Bytes.Add(static_cast<std::uint64_t>(size));
    }
  }
  // This only marks the summary. A caller that wants a stopped run must also cut the list where
  // the run is to end.
  summary.Stopped = stopped;
  observer.Finished(summary);
}

// Runs a whole comparison of two lists and returns its lines. The check of Done is not fatal, so
// the lines come back even when it fails and the caller's own comparison can show them.
std::vector<std::string> CompareFakes(const std::vector<FakeDir>& oldDirs,
                                      const std::vector<FakeDir>& newDirs, bool oldStopped = false,
                                      bool newStopped = false) {
  ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, oldDirs, oldStopped); });
  ChangeList changes;
  IndexComparison comparison(old, changes);
  Feed(comparison, newDirs, newStopped);
  EXPECT_TRUE(changes.Done);
  return changes.Lines;
}

TEST(IndexCompare, PastTheDirectoryBudgetOneSidedDirectoriesAreReportedWhereTheyStand) {
  // The walk's order goes by depth first: "a" and "c" come before "a/b" and "c/d".
  const std::vector<FakeDir> oldDirs = {
      {"", {}}, {"a", {{"f1", 1}}}, {"c", {{"f3", 3}}}, {"a/b", {{"f2", 2}}}, {"c/d", {}}};
  const std::vector<FakeDir> newDirs = {{"", {}}};
  ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, oldDirs); });
  MemoryDocument doc;
  ChangeReport report(doc, RegionalSettings::ChineseDefaults());
  ChangeList changes;
  // One comparison feeds the list and the report, so both describe the same run, and the source is
  // read once.
  ChangeFan both({&changes, &report});
  CompareSettings settings;
  settings.DirectoryBudgetBytes = 0;  // the first directory is held, every later one is not
  IndexComparison comparison(old, both, settings);
  Feed(comparison, newDirs);
  ASSERT_TRUE(changes.Done);
  // "a" was held, but no longer as a parent: it counts its own files, and "a/b", "c" and "c/d"
  // have lines of their own. Every removed file is there, once, in the index's order.
  EXPECT_EQ(changes.Lines,
            (std::vector<std::string>{"removed dir a (1 files)", "removed file a/f1 within a",
                                      "removed dir c (1 files)", "removed file c/f3 within c",
                                      "removed dir a/b (1 files)", "removed file a/b/f2 within a/b",
                                      "removed dir c/d (0 files)"}));
  // The cut in the grouping is told twice: as a flag in the summary and as a notice in the
  // report's second line, right below its summary line.
  EXPECT_FALSE(changes.Summary.DirectoriesWhole);
  ASSERT_GE(doc.LineCount(), 2U);
  EXPECT_TRUE(doc.LineText(1).starts_with(u"注意：只出现在一边的目录超出了内存预算"));
}

TEST(IndexCompare, WhatOneIndexCouldNotListIsNeverReportedRemovedOrAdded) {
  const std::vector<FakeDir> full = {
      {"", {{"top.txt", 1}}}, {"x", {{"a.txt", 1}, {"b.txt", 2}}}, {"x/deep", {{"c.txt", 3}}}};
  std::vector<FakeDir> unlisted = {{"", {{"top.txt", 1}}}, {"x", {}, ListingExtent::NotListed}};
  // One line stands for all of x: neither its two files nor the directory x/deep below it gets a
  // line, since the index that could not list x says nothing about them.
  EXPECT_EQ(CompareFakes(full, unlisted), (std::vector<std::string>{"not_listed dir x in new"}));
  EXPECT_EQ(CompareFakes(unlisted, full), (std::vector<std::string>{"not_listed dir x in old"}));
  // Listed in part: what it holds is compared, what it lacks is not known.
  std::vector<FakeDir> partial = {{"", {{"top.txt", 1}}},
                                  {"x", {{"b.txt", 5}, {"new.txt", 1}}, ListingExtent::Partial}};
  // b.txt is on both sides with sizes 2 and 5, so it is modified. new.txt is added because the
  // full index did list x and lacks it. a.txt and x/deep are missing from the side listed in part,
  // so they are not called removed.
  EXPECT_EQ(CompareFakes(full, partial),
            (std::vector<std::string>{"not_listed dir x in new", "modified file x/b.txt [size]",
                                      "added file x/new.txt"}));
}

TEST(IndexCompare, AStoppedRunLeavesWhatItDidNotReachUncompared) {
  const std::vector<FakeDir> full = {{"", {{"top.txt", 1}}}, {"x", {{"a.txt", 1}}}, {"y", {}}};
  const std::vector<FakeDir> stopped = {{"", {{"top.txt", 2}}}};
  // Only the root was reached on both sides, and top.txt went from 1 to 2 bytes. x and y lie past
  // the stop and get no line, whichever side stopped.
  EXPECT_EQ(CompareFakes(full, stopped, false, true),
            (std::vector<std::string>{"modified file top.txt [size]"}));
  EXPECT_EQ(CompareFakes(stopped, full, true, false),
            (std::vector<std::string>{"modified file top.txt [size]"}));
}

TEST(IndexCompare, AStoppedOldIndexNeverCallsWhatItDidNotReachRemovedAtAnyStopOrTiming) {
  // The tree today, with a folder "a2" that the old index never had; the old index is the walk
  // of the tree before, stopped after its first `reached` directories.
  const std::vector<FakeDir> before = {{"", {{"top.txt", 1}}}, {"a", {{"f", 1}}},
                                       {"b", {{"f", 2}}},      {"c", {}},
                                       {"a/x", {{"g", 3}}},    {"b/y", {{"g", 4}}}};
  std::vector<FakeDir> now = before;
  // Position 2 is between "a" and "b", where the walk's order puts "a2". Inserting it elsewhere
  // would break the order that the merge relies on.
  now.insert(now.begin() + 2, FakeDir{"a2", {{"new", 9}}});
  for (std::size_t reached = 1; reached <= before.size(); ++reached) {
    const std::vector<FakeDir> stopped(before.begin(),
                                       before.begin() + static_cast<std::ptrdiff_t>(reached));
    // "a2" lies between "a" and "b": added once the old index went past it, not known before.
    std::vector<std::string> expected;
    // With two directories reached the old index ends at "a", so "a2" might have come next and
    // nothing is said. With three it has given "b", which lies after "a2", so the old tree surely
    // had no "a2".
    if (reached >= 3) expected = {"added dir a2 (1 files)", "added file a2/new within a2"};
    // Once with the old index read to its end before the new side comes, once as it comes.
    for (const bool oldReadFirst : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << reached << (oldReadFirst ? " read first" : " as it comes"));
      // The source's thread uses these three by reference, so they are declared before the source
      // and outlive it.
      std::mutex mutex;
      std::condition_variable changed;
      bool oldDone = false;
      ThreadedIndexSource old([&](IndexObserver& records) {
        Feed(records, stopped, true);
        std::lock_guard lock(mutex);
        oldDone = true;
        changed.notify_all();
      });
      if (oldReadFirst) {
        std::unique_lock lock(mutex);
        // The predicate covers a feed that ended before this wait began. The wait also needs the
        // source to start on its own and take the whole list with no one reading from it yet.
        changed.wait(lock, [&] { return oldDone; });
      }
      ChangeList changes;
      IndexComparison comparison(old, changes);
      Feed(comparison, now);
      ASSERT_TRUE(changes.Done);
      EXPECT_EQ(changes.Lines, expected);
      // This holds even when all six directories were reached, because the old summary still says
      // that the run was stopped.
      EXPECT_TRUE(changes.Summary.Incomplete);
      EXPECT_EQ(changes.Summary.Removed, 0);
    }
  }
}

TEST(IndexCompare, LookalikeMovesPairInTheIndexOrder) {
  // Files alike in name, size and time that left p0..p3 for q0..q3, and directories alike in
  // all they hold (and empty ones alike in name) that became others: the first met on one side
  // goes with the first met on the other.
  std::vector<FakeDir> oldDirs = {{"", {}}};
  std::vector<FakeDir> newDirs = {{"", {}}};
  std::vector<std::string> expected;
  // Each round adds three kinds of move: directory a to b with a file of 7 bytes, empty-handed
  // directory e to f, and a file of 5 bytes from p to q, where p and q exist on both sides so that
  // only the file moves. The sizes 7 and 5 keep the first and third kinds from pairing with each
  // other.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    oldDirs.push_back({"a" + n, {{"x", 7}}});
    newDirs.push_back({"b" + n, {{"x", 7}}});
    oldDirs.push_back({"e" + n, {}});
    newDirs.push_back({"f" + n, {}});
    oldDirs.push_back({"p" + n, {{"x", 5}}});
    newDirs.push_back({"p" + n, {}});
    oldDirs.push_back({"q" + n, {}});
    newDirs.push_back({"q" + n, {{"x", 5}}});
  }
  // These give the e and f directories a content to be recognised by, without any file in it.
  for (int i = 0; i < 4; ++i) {
    oldDirs.push_back({"e" + std::to_string(i) + "/empty", {}});
    newDirs.push_back({"f" + std::to_string(i) + "/empty", {}});
  }
  // The lists were built round by round, a0, e0, p0, q0, a1 and so on. Sorting gives a0 to a3,
  // then e0 to e3 and the rest, with e0/empty and its like last because they are deeper.
  std::sort(oldDirs.begin(), oldDirs.end(), [](const FakeDir& a, const FakeDir& b) {
    return CompareDirectoryPaths(a.Path, b.Path) < 0;
  });
  std::sort(newDirs.begin(), newDirs.end(), [](const FakeDir& a, const FakeDir& b) {
    return CompareDirectoryPaths(a.Path, b.Path) < 0;
  });
  // Moves are told at their new place, so the order is that of the new side: all b, then all f,
  // then the files in q. The subdirectories "empty" move with their parents and have no lines.
  for (int i = 0; i < 4; ++i) {
    expected.push_back("moved dir b" + std::to_string(i) + " from a" + std::to_string(i) +
                       " (1 files)");
  }
  for (int i = 0; i < 4; ++i) {
    expected.push_back("moved dir f" + std::to_string(i) + " from e" + std::to_string(i) +
                       " (0 files)");
  }
  for (int i = 0; i < 4; ++i) {
    expected.push_back("moved file q" + std::to_string(i) + "/x from p" + std::to_string(i) + "/x");
  }
  EXPECT_EQ(CompareFakes(oldDirs, newDirs), expected);
}

TEST(IndexCompare, EntriesOutOfOrderOrRepeatedNeverCrashTheMerge) {
  // Breaks the order in several ways: z before the root, files b before a, a given twice, z/y/x
  // without its parent z/y, and z itself given twice.
  const std::vector<FakeDir> hostile = {
      {"z", {{"b", 1}, {"a", 2}, {"a", 2}}}, {"", {{"x", 1}}}, {"z/y/x", {}}, {"z", {}}};
  const std::vector<FakeDir> plain = {{"", {{"x", 1}}}, {"z", {{"a", 2}}}};
  EXPECT_NO_THROW(CompareFakes(hostile, plain));
  EXPECT_NO_THROW(CompareFakes(plain, hostile));
  // What the lines say of disordered input is left open above, but the same records on both sides
  // must still cancel out.
  EXPECT_TRUE(CompareFakes(hostile, hostile).empty());
}

// The directories of a walk in the order it gives them.
class DirectoryOrder final : public IndexObserver {
 public:
  void Started(const IndexRecord&) override {}
  // Paths holds strings of its own, so they stay good after the walk and its records are gone.
  void Directory(const DirectoryRecord& dir) override { Paths.emplace_back(dir.Path); }
  void File(const FileRecord&) override {}
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}
  std::vector<std::string> Paths;
};

// A small reference of the walk's order, written from its definition: a name sorts by its listing
// key, then by its bytes; a path by its depth, then by its components' sort pairs in turn.
using NameSort = std::pair<std::u16string, std::string>;
// The pair compares the key first and the bytes only when keys are equal. "A" and "a" share a key,
// so byte 0x41 puts "A" before "a". Bytes compare as unsigned, so "\xff" comes after "\xfe" and
// after ASCII.
NameSort SortOfName(std::string_view name) {
  std::u16string key;
  AppendListingKey(key, name);
  return {key, std::string(name)};
}
std::vector<NameSort> SortOfPath(std::string_view path) {
  std::vector<NameSort> parts;
  // The root has no components and so depth 0. Without this line it would get one empty component
  // and count as deep as its own subdirectories.
  if (path.empty()) return parts;
  std::size_t start = 0;
  // For "a/b/c" the loop pushes "a" and "b", each ended by a slash, and leaves `start` at 4. The
  // last component has no slash after it and is pushed below the loop.
  for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos;
       start = slash + 1) {
    parts.push_back(SortOfName(path.substr(start, slash - start)));
  }
  parts.push_back(SortOfName(path.substr(start)));
  return parts;
}
bool ReferenceBefore(const std::string& a, const std::string& b) {
  const std::vector<NameSort> pa = SortOfPath(a);
  const std::vector<NameSort> pb = SortOfPath(b);
  // Depth decides before any name does: "b" comes before "a/x" because 1 is less than 2. Only
  // paths of equal depth compare their components, from the left.
  if (pa.size() != pb.size()) return pa.size() < pb.size();
  return pa < pb;
}

// Children of the root get no leading slash, to match the relative paths in the records.
std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

TEST(IndexCompare, TheOrderIsTheWalksOnRandomTreesOfCollidingNames) {
  // Names that fold to one key ("a"/"A", é/É), bytes that are not UTF-8 and a control character
  // (all shown as U+FFFD): siblings whose keys are equal and whose bytes decide.
  const std::vector<std::string> pieces = {"a",    "A",    "b",        "B",       "\xff",
                                           "\xfe", "\x01", "\xc3\xa9", "\xc3\x89"};
  // Fixed seeds make a failure repeatable with the same standard library, and the trace names the
  // seed that gave it.
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // Gives an index from 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
    const auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto randomName = [&] {
      std::string name = pieces[pick(pieces.size())];
      if (pick(2) == 0) name += pieces[pick(pieces.size())];
      return name;
    };
    // The tree as a model: each directory's subdirectories and files by name.
    std::map<std::string, std::set<std::string>> subdirs;
    std::map<std::string, std::map<std::string, std::int64_t>> files;
    TempDir tree;
    // Indexing creates the entry. Every directory needs one in both maps, even when it stays
    // empty, because the later loops find the directories by walking the keys.
    subdirs[""];
    files[""];
    std::vector<std::string> frontier = {""};
    for (int depth = 0; depth < 3; ++depth) {
      std::vector<std::string> next;
      for (const std::string& dir : frontier) {
        // Up to three tries for each directory. A name already taken uses up its try, so the same
        // directory is not made or listed twice.
        for (std::size_t k = pick(4); k > 0; --k) {
          const std::string name = randomName();
          if (!subdirs[dir].insert(name).second) continue;
          const std::string path = Join(dir, name);
          tree.Dir(path);
          subdirs[path];
          files[path];
          next.push_back(path);
        }
      }
      // Each pass goes one level down, so the directories are at most three levels deep.
      frontier = std::move(next);
    }
    for (const auto& [dir, subs] : subdirs) {
      for (std::size_t k = pick(4); k > 0; --k) {
        const std::string name = randomName() + "~";  // never a directory's name
        if (files[dir].count(name) != 0) continue;
        // Old files have 1 to 9 bytes, well below the sizes from 100 up that the changes use.
        const auto size = static_cast<std::int64_t>(1 + pick(9));
        files[dir][name] = size;
        MakeFile(tree, Join(dir, name), size);
      }
    }

    // The walk gives its directories in the reference's order, and the comparison's order of
    // directories is that order too.
    DirectoryOrder walked;
    Walk(tree.Path(), walked);
    std::vector<std::string> reference;
    for (const auto& entry : subdirs) reference.push_back(entry.first);
    // The map's keys are in byte order of the whole path, which is not the walk's order, so they
    // are sorted again.
    std::sort(reference.begin(), reference.end(), ReferenceBefore);
    ASSERT_EQ(walked.Paths, reference);
    for (std::size_t i = 0; i < reference.size(); ++i) {
      for (std::size_t j = 0; j < reference.size(); ++j) {
        // The map's keys are distinct, so 0 is right only for a path and itself. Testing all pairs
        // in both directions also shows that swapping the two paths swaps the sign.
        const int expected = i < j ? -1 : (i > j ? 1 : 0);
        ASSERT_EQ(CompareDirectoryPaths(reference[i], reference[j]), expected)
            << reference[i] << " vs " << reference[j];
      }
    }

    // Changes of every kind a file can have, each with the line it must give and its place.
    struct Expected {
      // The directory in whose place the line stands. A new directory's own line has that
      // directory here, not its parent, so that it sorts together with the files inside.
      std::string Folder;
      bool IsFile;
      std::string Name;
      std::string Line;
    };
    std::vector<Expected> expected;
    std::vector<std::function<void()>> changes;
    std::vector<std::pair<std::string, std::string>> allFiles;
    for (const auto& [dir, names] : files) {
      for (const auto& [name, size] : names) allFiles.emplace_back(dir, name);
    }
    // After the shuffle the first four are a random choice of different files, so no file is both
    // removed and modified.
    std::shuffle(allFiles.begin(), allFiles.end(), random);
    std::int64_t uniqueSize = 100;  // sizes no old file has, so that nothing looks moved
    for (std::size_t k = 0; k < allFiles.size() && k < 4; ++k) {
      const auto& [dir, name] = allFiles[k];
      const std::string path = Join(dir, name);
      if (k % 2 == 0) {
        // The changes run later, after the old index is saved, so path and size are captured by
        // value; the loop's variables are gone by then.
        changes.push_back([&tree, path] { std::filesystem::remove(tree / path); });
        expected.push_back({dir, true, name, "removed file " + path});
      } else {
        const std::int64_t size = uniqueSize++;
        changes.push_back([&tree, path, size] { MakeFile(tree, path, size); });
        // Only the size tag is expected, so MakeFile has to leave the rewritten file with the same
        // time as the first one.
        expected.push_back({dir, true, name, "modified file " + path + " [size]"});
      }
    }
    std::vector<std::string> dirs(reference);
    for (int k = 0; k < 3; ++k) {
      const std::string dir = dirs[pick(dirs.size())];
      // The end "+" keeps the name apart from old files, which end in "~", and from the
      // directories. "=" does the same for the new directory below.
      const std::string name = randomName() + "+";
      if (files[dir].count(name) != 0) continue;
      // Marks the name as taken, so that a later try in this loop cannot add the same file a
      // second time and expect two lines.
      files[dir][name] = 0;
      const std::string path = Join(dir, name);
      const std::int64_t size = uniqueSize++;
      changes.push_back([&tree, path, size] { MakeFile(tree, path, size); });
      expected.push_back({dir, true, name, "added file " + path});
    }
    {
      const std::string dir = dirs[pick(dirs.size())];
      const std::string name = randomName() + "=";
      const std::string path = Join(dir, name);
      const std::int64_t size = uniqueSize++;
      // MakeFile is given a path below a directory that does not exist yet; this one call brings
      // both the directory and its file into being, hence the two lines expected.
      changes.push_back([&tree, path, size] { MakeFile(tree, path + "/inside", size); });
      expected.push_back({path, false, "", "added dir " + path + " (1 files)"});
      expected.push_back({path, true, "inside", "added file " + path + "/inside within " + path});
    }
    std::stable_sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
      if (a.Folder != b.Folder) return ReferenceBefore(a.Folder, b.Folder);
      // True when only `b` is a file, which puts the line of a directory before those of the files
      // in it.
      if (a.IsFile != b.IsFile) return b.IsFile;
      return SortOfName(a.Name) < SortOfName(b.Name);
    });
    std::vector<std::string> lines;
    for (const Expected& e : expected) lines.push_back(e.Line);

    ChangeList found;
    // The changes run in the order they were collected while the lines are expected in the sorted
    // order, so the order found must come from the index and not from when things happened on
    // disk.
    CompareBeforeAndAfter(
        tree,
        [&] {
          for (const auto& change : changes) change();
        },
        found);
    ASSERT_TRUE(found.Done);
    EXPECT_EQ(found.Lines, lines);
  }
}

TEST(IndexCompare, ABadOldIndexEndsTheComparisonWithItsError) {
  // The error is thrown on the source's thread after a valid start and one directory. It has to
  // reach the test's thread, inside the call of Feed, with its text unchanged.
  ThreadedIndexSource old([](IndexObserver& records) {
    IndexRecord index;
    records.Started(index);
    DirectoryRecord dir;
    records.Directory(dir);
    throw IndexError("索引文件无效: 'old.jsonl': 第 3 行: broken");
  });
  ChangeList changes;
  IndexComparison comparison(old, changes);
  try {
    Feed(comparison, {{"", {{"a", 1}}}, {"x", {}}});
    FAIL() << "no error";
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "索引文件无效: 'old.jsonl': 第 3 行: broken");
  }
  // The observer must not be told of a finished comparison when the old index broke off.
  EXPECT_FALSE(changes.Done);
}

TEST(ChangeReport, LinesInTheIndexLook) {
  TempDir tree;
  MakeOldTree(tree);
  MemoryDocument doc;
  ChangeReport report(doc, RegionalSettings::ChineseDefaults());
  CompareBeforeAndAfter(
      tree, [&] { ChangeTree(tree); }, report);
  std::vector<std::u16string> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) lines.push_back(doc.LineText(i));
  // One summary line and the 16 lines below. A fatal check, since the lines are then read by
  // index.
  ASSERT_EQ(lines.size(), 17U);
  const std::u16string summary = lines[0];
  // In the root, bad\xff.txt gives +200, gone.txt -100 and grow.txt, the file with the line break
  // and new.txt +100 each, so +400. newdir adds 200, olddir takes 200 away and the moves count 0,
  // which leaves +400 for the whole tree.
  EXPECT_NE(summary.find(u"；新增:5个；删除:4个；修改:4个；移动:2个；大小变化:+400B字节"),
            std::u16string::npos);
  EXPECT_EQ(doc.LineColor(0), kRed);
  const std::vector<std::u16string> expected = {
      u"(1)/；新增:2个；删除:1个；修改:4个；【大小变化:+400B字节】",
      u"├─修改 bad\uFFFD.txt；大小:100B字节→300B字节",
      u"├─删除 gone.txt；大小:100B字节",
      u"├─修改 grow.txt；大小:100B字节→200B字节",
      u"├─新增 line\uFFFDbreak.txt；大小:100B字节",
      u"├─新增 new.txt；大小:100B字节",
      u"├─修改 ro.txt；属性:归档→只读、归档",
      u"├─修改 touch.txt；修改时间:2023/11/14 22:13:20→2025/6/15 15:06:40",
      u"(2)/b；移动:1个；【大小变化:+0B字节】",
      u"├─移动 moved.bin；自:/a/moved.bin",
      u"(3)/newdir；新增:1个；【大小变化:+200B字节】",
      u"├─新增目录；文件数:2个；大小:200B字节",
      u"(4)/olddir；删除:1个；【大小变化:-200B字节】",
      u"├─删除目录；文件数:2个；大小:200B字节",
      u"(5)/pictures；移动:1个；【大小变化:+0B字节】",
      u"├─移动目录；自:/photos；文件数:3个",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(lines[i + 1], expected[i]) << i;
    // Lines that begin with "(" are the folders' headings and are red like the summary; the lines
    // of single changes are black.
    EXPECT_EQ(doc.LineColor(i + 1), expected[i][0] == u'(' ? kRed : kBlack) << i;
  }
}

TEST(ChangeReport, IndexesOfDifferentSelectionsAreComparedAndTheReportSaysSo) {
  const std::vector<FakeDir> dirs = {{"", {{"a.txt", 1}}}};
  IndexOptions all;
  IndexOptions hidden;
  hidden.AttrHidden = true;
  IndexOptions masked;
  masked.KindOther = true;
  masked.AllKinds = false;
  masked.FileMask = "*.txt";
  // Both sides hold the same files, so the notice depends on the selections alone. In the last
  // case the old index states no selection, and no difference is claimed from what is not known.
  const struct {
    const IndexOptions* Old;
    const IndexOptions* New;
    bool Differs;
  } cases[] = {{&all, &all, false},
               {&all, &hidden, true},
               {&all, &masked, true},
               {&masked, &masked, false},
               {nullptr, &hidden, false}};
  for (const auto& c : cases) {
    ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, dirs, false, c.Old); });
    MemoryDocument doc;
    ChangeReport report(doc, RegionalSettings::ChineseDefaults());
    IndexComparison comparison(old, report);
    Feed(comparison, dirs, false, c.New);
    ASSERT_GE(doc.LineCount(), 2U);
    EXPECT_EQ(doc.LineText(1).starts_with(u"注意：两个索引的文件选择条件不同"), c.Differs)
        << static_cast<int>(&c - cases);
  }
}

TEST(ChangeReport, IndexesOfDifferentRootsAreComparedAndTheReportSaysSo) {
  const std::vector<FakeDir> dirs = {{"", {{"a.txt", 1}}}};
  // A slash at the end makes no other root, and "/" is left whole. A relative "r" is not "/r", and
  // upper and lower case count as different.
  const struct {
    const char* Old;
    const char* New;
    bool Differs;
  } cases[] = {{"/r", "/r", false},        {"/r/", "/r", false}, {"/", "/", false},
               {"/r", "/usr/share", true}, {"r", "/r", true},    {"/r", "/R", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Old) + " " + c.New);
    ThreadedIndexSource old(
        [&](IndexObserver& records) { Feed(records, dirs, false, nullptr, c.Old); });
    MemoryDocument doc;
    ChangeReport report(doc, RegionalSettings::ChineseDefaults());
    IndexComparison comparison(old, report);
    Feed(comparison, dirs, false, nullptr, c.New);
    ASSERT_GE(doc.LineCount(), 2U);
    // The directories are the same in each case, so when the roots agree the second line is the
    // one that says nothing changed.
    EXPECT_EQ(doc.LineText(1), c.Differs
                                   ? u"注意：两个索引的根目录不同，照样比较；差别也可能来自根目录"
                                   : u"没有变化");
  }
}

TEST(ChangeReport, SizesThatRoundToOneTextShowTheirByteCounts) {
  // 9080 / 1024 = 8.867 and 9085 / 1024 = 8.872 both round to 8.87, so the byte counts are added
  // in brackets. 9083 gives 8.870 and 9088 gives 8.875, shown as 8.87 and 8.88, which tell the two
  // apart without them. 1024 is still written in bytes, so KB starts above it.
  const struct {
    std::int64_t Old;
    std::int64_t New;
    const char16_t* Line;
  } cases[] = {
      {100, 300, u"├─修改 f；大小:100B字节→300B字节"},
      {9080, 9085, u"├─修改 f；大小:8.87KB字节→8.87KB字节（9080字节→9085字节）"},
      {9085, 9080, u"├─修改 f；大小:8.87KB字节→8.87KB字节（9085字节→9080字节）"},
      {9083, 9088, u"├─修改 f；大小:8.87KB字节→8.88KB字节"},
      {1023, 1024, u"├─修改 f；大小:1023B字节→1024B字节"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Old);
    const std::vector<FakeDir> oldDirs = {{"", {{"f", c.Old}}}};
    const std::vector<FakeDir> newDirs = {{"", {{"f", c.New}}}};
    ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, oldDirs); });
    MemoryDocument doc;
    ChangeReport report(doc, RegionalSettings::ChineseDefaults());
    IndexComparison comparison(old, report);
    Feed(comparison, newDirs);
    // The summary, the root's heading and the one changed file.
    ASSERT_EQ(doc.LineCount(), 3U);
    EXPECT_EQ(doc.LineText(2), c.Line);
  }
}

TEST(ChangeWriters, JsonLinesRecordsOfAComparison) {
  const std::vector<FakeDir> oldDirs = {{"", {{"a.txt", 1}, {"gone", 5}}}, {"d", {{"f", 2}}}};
  const std::vector<FakeDir> newDirs = {{"", {{"a.txt", 4}}}, {"e", {{"f", 2}}}};
  ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, oldDirs); });
  StringSink sink;
  {
    const std::unique_ptr<ChangeObserver> writer = MakeChangeWriter(RecordFormat::Jsonl, sink);
    IndexComparison comparison(old, *writer);
    Feed(comparison, newDirs);
  }
  std::vector<std::string> lines;
  // Cuts the text at each newline and leaves the newline out. The step to `end + 1` relies on
  // every record, the last one too, ending with a newline.
  for (std::size_t at = 0; at < sink.data.size();) {
    const std::size_t end = sink.data.find('\n', at);
    lines.push_back(sink.data.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5U) << sink.data;
  EXPECT_TRUE(lines[0].starts_with(R"({"type":"compare","format":1,"old":{"type":"index",)"))
      << lines[0];
  // "created" is null because Feed sets only the modified time, and the attributes are empty for
  // the same reason.
  EXPECT_EQ(
      lines[1],
      R"({"type":"modified","kind":"file","path":"a.txt","changed":["size"],)"
      R"("old":{"size":1,"created":null,"modified":"2023-11-14T22:13:20+00:00","attributes":""},)"
      R"("new":{"size":4,"created":null,"modified":"2023-11-14T22:13:20+00:00","attributes":""}})");
  EXPECT_EQ(lines[2], R"({"type":"removed","kind":"file","path":"gone","size":5,"created":null,)"
                      R"("modified":"2023-11-14T22:13:20+00:00","attributes":""})");
  // d and e hold the same file f, alike in name, size and time, so the directory moved as a whole
  // and f has no record of its own.
  EXPECT_EQ(lines[3], R"({"type":"moved","kind":"dir","path":"e","from":"d","files":1,"bytes":2})");
  // The old side has 1 + 5 + 2 = 8 bytes in 3 files and the new side 4 + 2 = 6 bytes in 2. The
  // moved directory counts as one move, whatever it holds.
  EXPECT_EQ(lines[4], R"({"type":"summary","added":0,"removed":1,"modified":1,"moved":1,)"
                      R"("not_listed":0,"old_files":3,"new_files":2,"old_bytes":8,"new_bytes":6,)"
                      R"("moves_searched":true,"complete":true})");
}

}  // namespace
}  // namespace quorvel
