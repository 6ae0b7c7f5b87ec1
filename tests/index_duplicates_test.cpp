// Duplicates found from saved indexes (their hashes, no file read) against a grouping made from
// the trees' bytes, the sort that keeps memory flat, and the command's refusals.
#include "duplicates/index_duplicates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "duplicates/spooled_sort.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::CommandResult;
using testing::TempDir;

std::string Bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

void Write(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Save(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Saves a hashed JSON Lines index of `root` at `out`.
void SaveIndex(const std::string& root, const std::string& out, const std::string& hash,
               const TempDir& scratch) {
  const CommandResult r = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--root-dir", root, "--hash", hash, "--output-format", "jsonl", "--output-path", out},
      scratch);
  ASSERT_EQ(r.Exit, 0) << r.Err;
}

// The index at `path` with the file `file` recorded as not hashed, `reason` why.
void MarkUnhashed(const std::string& path, const std::string& file, const std::string& reason) {
  std::string text = testing::ReadFileBytes(path);
  const std::size_t at = text.find("\"path\":\"" + file + "\"");
  ASSERT_NE(at, std::string::npos);
  const std::size_t hash = text.find("\"hash\":\"", at);
  const std::size_t end = text.find('"', hash + 8);
  text.replace(hash, end + 1 - hash, "\"hash\":null,\"hash_error\":\"" + reason + "\"");
  const std::size_t count = text.find("\"unhashed\":0}");
  ASSERT_NE(count, std::string::npos);
  text.replace(count, 13, "\"unhashed\":1}");
  Save(path, text);
}

// A group as "INDEX:PATH" for each file, each hard link as "INDEX:PATH=LINK".
using Grouping = std::set<std::vector<std::string>>;

// The grouping the trees' bytes give: files (one per inode within a tree, the first name the
// least) of equal content in at least two, other names of an inode after its first; empty files
// and those in `leftOut` ("INDEX:PATH") aside.
Grouping ReferenceGrouping(const std::vector<std::string>& roots,
                           const std::set<std::string>& leftOut) {
  std::map<std::string, std::map<std::pair<std::size_t, ino_t>, std::vector<std::string>>>
      byContent;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(roots[i])) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = std::filesystem::relative(entry.path(), roots[i]).string();
      if (leftOut.contains(std::to_string(i) + ":" + rel)) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) != 0 || st.st_size == 0) continue;
      byContent[testing::ReadFileBytes(entry.path().string())][{i, st.st_ino}].push_back(rel);
    }
  }
  Grouping groups;
  for (auto& [content, files] : byContent) {
    if (files.size() < 2) continue;
    std::vector<std::string> group;
    for (auto& [id, names] : files) {
      std::sort(names.begin(), names.end());
      const std::string first = std::to_string(id.first) + ":" + names[0];
      group.push_back(first);
      for (std::size_t n = 1; n < names.size(); ++n) group.push_back(first + "=" + names[n]);
    }
    std::sort(group.begin(), group.end());
    groups.insert(group);
  }
  return groups;
}

Grouping Found(const IndexDuplicates& found) {
  Grouping groups;
  found.ForEachGroup([&](const DuplicateGroup& group) {
    std::vector<std::string> names;
    for (const DuplicateFile& file : group.Files) {
      const std::string first = std::to_string(file.Index) + ":" + file.Path;
      names.push_back(first);
      for (const std::string& link : file.Links) names.push_back(first + "=" + link);
    }
    std::sort(names.begin(), names.end());
    groups.insert(names);
  });
  return groups;
}

// Two trees ("disks"): copies within each and across them, a hard link beside a copy and one
// alone, empty files, files of one size with other content, a file its index has no hash of.
class IndexDuplicatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string a = Bytes(9000, 1);
    const std::string b = Bytes(5000, 2);
    Write(one_ / "a", a);
    Write(one_ / "sub/a copy", a);
    Write(one_ / "b", b);
    ASSERT_EQ(::link((one_ / "b").c_str(), (one_ / "b link").c_str()), 0);
    Write(one_ / "same size 1", Bytes(7000, 3));
    Write(one_ / "same size 2", Bytes(7000, 4));
    Write(one_ / "alone", Bytes(4321, 5));
    ASSERT_EQ(::link((one_ / "alone").c_str(), (one_ / "alone link").c_str()), 0);
    Write(one_ / "empty", "");
    Write(one_ / "unhashed", a);
    Write(two_ / "x/a", a);
    Write(two_ / "b again", b);
    Write(two_ / "empty too", "");
    Write(two_ / "only here", Bytes(7000, 6));
    SaveIndex(one_.Path(), scratch_ / "one.jsonl", "xxh128", scratch_);
    SaveIndex(two_.Path(), scratch_ / "two.jsonl", "xxh128", scratch_);
    MarkUnhashed(scratch_ / "one.jsonl", "unhashed", "Permission denied");
  }

  std::unique_ptr<IndexDuplicates> Find(const std::vector<std::string>& names,
                                        std::size_t sortBytes) {
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(scratch_ / name);
    IndexDuplicateSettings settings;
    settings.ScratchDirectory = scratch_.Path();
    settings.SortBytes = sortBytes;
    return FindIndexDuplicates(IndexFileSources(paths, nullptr), settings);
  }

  TempDir one_;
  TempDir two_;
  TempDir scratch_;
};

TEST_F(IndexDuplicatesTest, GroupsAsTheTreesBytesDoAcrossAndWithinIndexes) {
  const Grouping expected = ReferenceGrouping({one_.Path(), two_.Path()}, {"0:unhashed"});
  // The grouping itself, so that a reference that went wrong too would not pass unseen.
  ASSERT_EQ(expected,
            (Grouping{{"0:a", "0:sub/a copy", "1:x/a"}, {"0:b", "0:b=b link", "1:b again"}}));
  // A sort within its budget and one that spills to its scratch file at every few records.
  for (const std::size_t sortBytes : {SpooledSort::kBudgetBytes, std::size_t{64}}) {
    SCOPED_TRACE(sortBytes);
    const std::unique_ptr<IndexDuplicates> found = Find({"one.jsonl", "two.jsonl"}, sortBytes);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Found(*found), expected);
    const DuplicateCounts& c = found->Counts();
    EXPECT_EQ(c.Files, 14);
    EXPECT_EQ(c.Empty, 2);
    EXPECT_EQ(c.ExtraLinks, 2);  // b link, alone link
    EXPECT_EQ(c.Groups, 2);
    EXPECT_EQ(c.Copies, 3);
    EXPECT_EQ(c.Wasted, 2U * 9000U + 5000U);
    EXPECT_EQ(c.PrefixRead + c.WholeRead, 0);
    EXPECT_EQ(c.BytesRead, 0U);
    // Largest waste first; each group's files by index, then path.
    std::vector<std::string> firsts;
    found->ForEachGroup([&](const DuplicateGroup& g) {
      firsts.push_back(std::to_string(g.Files[0].Index) + ":" + g.Files[0].Path);
      EXPECT_EQ(g.Hash.Algorithm(), HashAlgorithm::Xxh128);
    });
    EXPECT_EQ(firsts, (std::vector<std::string>{"0:a", "0:b"}));
    ASSERT_EQ(found->UnhashedCount(), 1U);
    found->ForEachUnhashed([](const UnhashedFile& f) {
      EXPECT_EQ(f.Path, "unhashed");
      EXPECT_EQ(f.Reason, "Permission denied");
    });
    ASSERT_EQ(found->Indexes().size(), 2U);
    EXPECT_EQ(found->Indexes()[1].Root, two_.Path());
  }
  // Two indexes of one tree (a disk and its mirror): equal inodes across them mean nothing, so
  // every file with content is a copy of its twin, while its hard links stay one file.
  SaveIndex(two_.Path(), scratch_ / "mirror.jsonl", "xxh128", scratch_);
  const std::unique_ptr<IndexDuplicates> mirrored = Find({"two.jsonl", "mirror.jsonl"}, 64);
  ASSERT_NE(mirrored, nullptr);
  EXPECT_EQ(
      Found(*mirrored),
      (Grouping{{"0:b again", "1:b again"}, {"0:only here", "1:only here"}, {"0:x/a", "1:x/a"}}));
}

TEST_F(IndexDuplicatesTest, CommandReportsEachPathWithItsIndexAndRefusesWhatCannotBeCompared) {
  const std::string one = scratch_ / "one.jsonl";
  const std::string two = scratch_ / "two.jsonl";
  const CommandResult jsonl = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--from-index", one, "--from-index", two, "--duplicates", "--output-format", "jsonl"},
      scratch_);
  ASSERT_EQ(jsonl.Exit, 0) << jsonl.Err;
  EXPECT_NE(jsonl.Out.find("\"paths\":[\"a\",\"sub/a copy\",\"x/a\"],\"indexes\":[1,1,2]}\n"),
            std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find("\"paths\":[\"b\",\"b again\"],\"indexes\":[1,2],"
                           "\"hard_links\":[[\"b\",\"b link\"]]}\n"),
            std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find("{\"type\":\"unhashed\",\"path\":\"unhashed\",\"index\":1,"
                           "\"reason\":\"Permission denied\"}\n"),
            std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find("{\"type\":\"summary\",\"groups\":2,\"copies\":3,\"wasted\":23000,"
                           "\"files\":14,\"empty\":2,\"extra_links\":2,\"unhashed\":1}\n"),
            std::string::npos)
      << jsonl.Out;

  const CommandResult txt = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--from-index", one, "--from-index", two, "--duplicates", "--encoding", "utf-8"}, scratch_);
  ASSERT_EQ(txt.Exit, 0) << txt.Err;
  const std::string tagOne = "one.jsonl（" + one_.Path() + "）:";
  const std::string tagTwo = "two.jsonl（" + two_.Path() + "）:";
  EXPECT_NE(txt.Out.find("├─" + tagOne + "/a\n├─" + tagOne + "/sub/a copy\n├─" + tagTwo + "/x/a\n"),
            std::string::npos)
      << txt.Out;
  EXPECT_NE(txt.Out.find("├─" + tagOne + "/b link（硬链接，同一文件）\n"), std::string::npos)
      << txt.Out;
  EXPECT_NE(txt.Out.find("无哈希:1个\n├─" + tagOne + "/unhashed；Permission denied\n"),
            std::string::npos)
      << txt.Out;

  // One index alone reports as a walk of its root would.
  const CommandResult single =
      testing::RunProgram("", QUORVEL_INDEX_BINARY,
                          {"--from-index", two, "--duplicates", "--encoding", "utf-8"}, scratch_);
  ASSERT_EQ(single.Exit, 0) << single.Err;
  EXPECT_TRUE(single.Out.starts_with(two_.Path() + "；重复文件:0组；")) << single.Out;

  SaveIndex(two_.Path(), scratch_ / "sha.jsonl", "sha256", scratch_);
  const CommandResult plain = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--root-dir", two_.Path(), "--output-format", "jsonl", "--output-path", scratch_ / "plain"},
      scratch_);
  ASSERT_EQ(plain.Exit, 0) << plain.Err;
  Save(scratch_ / "bad.jsonl", "{\"type\":\"index\"}\n");
  const std::string out = scratch_ / "report.txt";
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Err;
  } refusals[] = {
      {{"--from-index", one, "--from-index", scratch_ / "plain.jsonl"},
       1,
       "'" + scratch_ / "plain.jsonl" + "' carries no content hashes"},
      {{"--from-index", one, "--from-index", scratch_ / "sha.jsonl"},
       1,
       "'" + scratch_ / "sha.jsonl" + "' carries sha256 hashes, '" + one + "' xxh128"},
      {{"--from-index", one, "--hash", "sha256"},
       1,
       "carries xxh128 hashes, --hash asks for sha256"},
      {{"--from-index", one, "--from-index", scratch_ / "bad.jsonl"}, 1, "索引文件无效: '"},
      {{"--from-index", one, "--from-index",
        scratch_ / "../" + std::filesystem::path(scratch_.Path()).filename().string() +
            "/one.jsonl"},
       2,
       "is the index '" + one + "' again"},
      {{"--from-index", one, "--root-dir", two_.Path()},
       2,
       "--root-dir chooses what a walk indexes"},
      {{"--from-index", one, "--compare-with", two}, 2, "it takes no --compare-with"},
  };
  for (const auto& refusal : refusals) {
    std::vector<std::string> args = refusal.Args;
    args.insert(args.end(), {"--duplicates", "--output-path", out});
    SCOPED_TRACE(args[3]);
    const CommandResult r = testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch_);
    EXPECT_EQ(r.Exit, refusal.Exit) << r.Err;
    EXPECT_NE(r.Err.find(refusal.Err), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(out)) << "a report was written";
  }
  // Several indexes without --duplicates (or the page) stay refused.
  const CommandResult twice = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY, {"--from-index", one, "--from-index", two}, scratch_);
  EXPECT_EQ(twice.Exit, 2);
}

TEST(SpooledSort, GivesEveryRecordInByteOrderFromMemoryOrFromItsRuns) {
  TempDir scratch;
  std::mt19937 rng(7);
  std::vector<std::string> records;
  for (int i = 0; i < 3000; ++i) {
    // Records that are prefixes of others, empty ones, bytes above 0x7F and one past the budget.
    records.push_back(Bytes(rng() % 40, static_cast<std::uint32_t>(rng())));
    if (i % 100 == 0) records.push_back(records.back().substr(0, records.back().size() / 2));
  }
  records.push_back(Bytes(5000, 9));
  std::vector<std::string> expected = records;
  std::sort(expected.begin(), expected.end());
  for (const std::size_t budget : {std::size_t{1} << 20U, std::size_t{1000}}) {
    SCOPED_TRACE(budget);
    SpooledSort sort(scratch.Path(), budget);
    for (const std::string& r : records) sort.Add(r);
    EXPECT_EQ(sort.Count(), records.size());
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<std::string> got;
      sort.ForEach([&](std::string_view r) { got.emplace_back(r); });
      EXPECT_EQ(got, expected);
    }
  }
}

}  // namespace
}  // namespace quorvel
