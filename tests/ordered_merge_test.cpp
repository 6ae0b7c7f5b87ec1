#include "reports/ordered_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "reports/threaded_index_source.h"

namespace quorvel {
namespace {

// Writes down what the merge hands on, one text each: "both DIR", "pair DIR/NAME",
// "old-file DIR/NAME", "new-dir DIR (parent M)", "not-reached old". It marks every one-sided
// directory with a number of its own, so the marks its subdirectories find show the merge keeps
// them per side and per depth.
class RecordingPolicy final : public MergePolicy {
 public:
  bool BothDirectories(const DirectoryBatch& o, const DirectoryBatch& n, DirectoryMarks&) override {
    Calls.push_back("both " + n.Path + (o.Path == n.Path ? "" : " (paths differ)"));
    return o.Listed && n.Listed;
  }
  void BothFiles(const DirectoryBatch& o, std::size_t i, const DirectoryBatch& n,
                 std::size_t j) override {
    Calls.push_back("pair " + Path(n, j) + (o.Name(o.Files[i]) == n.Name(n.Files[j]) ? "" : " !"));
  }
  void OneSidedFile(CompareSide side, const DirectoryBatch& dir, std::size_t i,
                    const DirectoryBatch&) override {
    Calls.push_back(Side(side) + "-file " + Path(dir, i));
  }
  void OneSidedDirectory(CompareSide side, const DirectoryBatch& dir, std::int32_t parentMark,
                         DirectoryMarks& marks) override {
    Calls.push_back(Side(side) + "-dir " + dir.Path + " (parent " + std::to_string(parentMark) +
                    ", files " + std::to_string(dir.Files.size()) + ")");
    marks.Mark(side, dir.Path, next_++);
  }
  void NotReached(CompareSide side) override { Calls.push_back("not-reached " + Side(side)); }

  std::vector<std::string> Calls;

 private:
  static std::string Side(CompareSide side) { return side == CompareSide::Old ? "old" : "new"; }
  static std::string Path(const DirectoryBatch& dir, std::size_t i) {
    const std::string name(dir.Name(dir.Files[i]));
    return dir.Path.empty() ? name : dir.Path + "/" + name;
  }
  std::int32_t next_ = 0;
};

struct Dir {
  std::string Path;
  std::vector<std::string> Files;
  ListingExtent Listing = ListingExtent::Complete;
};

void Feed(IndexObserver& records, const std::vector<Dir>& dirs, bool stopped) {
  records.Started(IndexRecord{});
  for (const Dir& d : dirs) {
    DirectoryRecord dir;
    dir.Path = d.Path;
    dir.Listing = d.Listing;
    records.Directory(dir);
    for (const std::string& name : d.Files) {
      FileRecord f;
      f.Directory = d.Path;
      f.Name = name;
      records.File(f);
    }
  }
  SummaryRecord summary;
  summary.Stopped = stopped;
  records.Finished(summary);
}

std::vector<std::string> Merge(const std::vector<Dir>& olds, const std::vector<Dir>& news,
                               bool oldStopped = false, bool newStopped = false) {
  ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, olds, oldStopped); });
  old.Header();
  RecordingPolicy policy;
  OrderedMerge merge(old, policy);
  for (const Dir& d : news) {
    DirectoryBatch batch;
    batch.Path = d.Path;
    batch.Listed = IsListed(d.Listing);
    batch.Complete = d.Listing == ListingExtent::Complete;
    for (const std::string& name : d.Files) batch.AddFile(name, FileState{});
    merge.NewDirectory(batch);
  }
  SummaryRecord summary;
  summary.Stopped = newStopped;
  merge.Finish(summary);
  return policy.Calls;
}

TEST(OrderedMerge, PairsByTheIndexOrderAndHandsOnWhatOneSideHoldsAlone) {
  // Names pair by the listing's order ("B" and "b" share a key, their bytes decide); a directory
  // on one side only is handed on whole, and its subdirectory finds its mark on that side only.
  const std::vector<Dir> olds = {
      {"", {"a", "B", "c"}}, {"gone", {"x"}}, {"keep", {}}, {"gone/deep", {"y"}}};
  const std::vector<Dir> news = {
      {"", {"B", "b", "c"}}, {"keep", {"n"}}, {"new", {}}, {"new/deep", {}}};
  const std::vector<std::string> expected = {
      "both ",
      "old-file a",
      "pair B",
      "new-file b",
      "pair c",
      "old-dir gone (parent -1, files 1)",
      "both keep",
      "new-file keep/n",
      "new-dir new (parent -1, files 0)",
      "old-dir gone/deep (parent 0, files 1)",
      "new-dir new/deep (parent 1, files 0)",
  };
  EXPECT_EQ(Merge(olds, news), expected);
}

TEST(OrderedMerge, ADirectoryWithoutAListingHasNoFilesPairedAndStoppedRunsStopThePairing) {
  // The policy refuses the files of a directory one side could not list.
  EXPECT_EQ(Merge({{"", {"a"}, ListingExtent::NotListed}}, {{"", {"a"}}}),
            (std::vector<std::string>{"both "}));
  // An old run that stopped before "b" never reached it, nor anything after it.
  EXPECT_EQ(Merge({{"", {}}, {"a", {}}}, {{"", {}}, {"b", {}}, {"c", {}}}, true),
            (std::vector<std::string>{"both ", "old-dir a (parent -1, files 0)", "not-reached old",
                                      "not-reached old"}));
  // A new run that stopped leaves the old directories it did not reach unpaired.
  EXPECT_EQ(Merge({{"", {}}, {"a", {}}, {"b", {}}}, {{"", {}}}, false, true),
            (std::vector<std::string>{"both ", "not-reached new", "not-reached new"}));
}

}  // namespace
}  // namespace quorvel
