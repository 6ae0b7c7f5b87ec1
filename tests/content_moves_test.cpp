// Moves matched by content: where both indexes hash with one algorithm, a file that left one
// place and appears in another with the same hash and size is one move, whatever its name and
// times became.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "index/change_records.h"
#include "index/index_records.h"
#include "reports/index_audit.h"
#include "reports/index_compare.h"

namespace quorvel {
namespace {

constexpr std::int64_t kT0 = 1'700'000'000;

struct File {
  std::string Name;
  std::int64_t Size = 5;
  std::string Hash;  // hex digits; "" for a file without a hash ("hash":null)
  int Minute = 0;    // its modified time, in minutes after kT0
};
struct Dir {
  std::string Path;
  std::vector<File> Files;
};
struct Index {
  std::string Algorithm;  // "" for an index without hashes
  std::vector<Dir> Dirs;  // in the index's order
};

// A 128-bit hash written with one digit.
std::string H(char digit) {
  return std::string(32, digit);
}

void Feed(IndexObserver& records, const Index& index) {
  IndexRecord header;
  header.Format = 3;
  header.Root = "/r";
  header.HashAlgorithm = index.Algorithm;
  records.Started(header);
  SummaryRecord summary;
  for (const Dir& d : index.Dirs) {
    DirectoryRecord dir;
    dir.Path = d.Path;
    dir.Files = static_cast<std::int64_t>(d.Files.size());
    records.Directory(dir);
    for (const File& f : d.Files) {
      const std::string hash = f.Hash.empty() ? "" : index.Algorithm + ":" + f.Hash;
      FileRecord file;
      file.Directory = d.Path;
      file.Name = f.Name;
      file.Size = f.Size;
      file.Modified = FileTime{kT0 + 60 * f.Minute, 0, true};
      file.Hashing = !index.Algorithm.empty();
      file.Hash = hash;
      records.File(file);
      ++summary.Files;
      summary.Bytes.Add(static_cast<std::uint64_t>(f.Size));
    }
  }
  records.Finished(summary);
}

// The changes as "TYPE PATH" and " from F" for a move.
class ChangeLines final : public ChangeObserver {
 public:
  void Started(const CompareStart&) override {}
  void Change(const ChangeRecord& c) override {
    static const char* const kTypes[] = {"added", "removed", "modified", "moved", "not_listed"};
    std::string line = std::string(kTypes[static_cast<int>(c.Type)]) + " " + std::string(c.Path);
    if (c.Type == ChangeType::Moved) line += " from " + std::string(c.From);
    Lines.push_back(line);
  }
  void Finished(const CompareSummary& summary) override { Summary = summary; }
  std::vector<std::string> Lines;
  CompareSummary Summary;
};

template <typename Observer>
void Compare(const Index& before, const Index& after, Observer& out, CompareSettings settings) {
  ThreadedIndexSource old([&](IndexObserver& records) { Feed(records, before); });
  IndexComparison comparison(old, out, settings);
  Feed(comparison, after);
}

// Two indexes of dirs "", "a" and "b": `inA` in a on the old side, `inB` in b on the new side.
Index Tree(const std::string& algorithm, std::vector<File> inA, std::vector<File> inB) {
  return Index{algorithm, {{"", {}}, {"a", std::move(inA)}, {"b", std::move(inB)}}};
}

TEST(ContentMoves, FilesPairByHashAndSizeOnceEachAndOtherwiseAsWithoutHashes) {
  const struct {
    const char* What;
    Index Old;
    Index New;
    std::vector<std::string> Expected;
    std::size_t MoveBudget = CompareSettings::kDefaultMoveBudget;
  } cases[] = {
      {"renamed and touched, with hashes",
       Tree("xxh128", {{"old.txt", 5, H('1'), 0}}, {}),
       Tree("xxh128", {}, {{"new.txt", 5, H('1'), 9}}),
       {"moved b/new.txt from a/old.txt"}},
      {"renamed and touched, without hashes",
       Tree("", {{"old.txt", 5, "", 0}}, {}),
       Tree("", {}, {{"new.txt", 5, "", 9}}),
       {"removed a/old.txt", "added b/new.txt"}},
      {"renamed and touched, hashed but without a hash (null)",
       Tree("xxh128", {{"old.txt", 5, "", 0}}, {}),
       Tree("xxh128", {}, {{"new.txt", 5, "", 9}}),
       {"removed a/old.txt", "added b/new.txt"}},
      {"without a hash, a move by name, size and time as ever",
       Tree("xxh128", {{"same.txt", 5, "", 0}}, {}),
       Tree("xxh128", {}, {{"same.txt", 5, "", 0}}),
       {"moved b/same.txt from a/same.txt"}},
      {"two identical files moved, each to its own name",
       Tree("xxh128", {{"x", 5, H('1'), 0}, {"y", 5, H('1'), 0}}, {}),
       Tree("xxh128", {}, {{"x", 5, H('1'), 3}, {"y", 5, H('1'), 3}}),
       {"moved b/x from a/x", "moved b/y from a/y"}},
      {"duplicates: the one of the same name is taken before the first in order",
       Tree("xxh128", {{"x", 5, H('1'), 0}, {"y", 5, H('1'), 0}}, {}),
       Tree("xxh128", {}, {{"y", 5, H('1'), 3}}),
       {"removed a/x", "moved b/y from a/y"}},
      {"duplicates with one candidate: the first in order moves, the rest is added",
       Tree("xxh128", {{"one", 5, H('1'), 0}}, {}),
       Tree("xxh128", {}, {{"p", 5, H('1'), 3}, {"q", 5, H('1'), 3}}),
       {"moved b/p from a/one", "added b/q"}},
      {"the hash decides over a lookalike by name, size and time",
       Tree("xxh128", {{"x", 5, H('1'), 0}, {"z", 5, H('2'), 0}}, {}),
       Tree("xxh128", {}, {{"x", 5, H('2'), 0}}),
       {"removed a/x", "moved b/x from a/z"}},
      {"one hash, another size: not one content",
       Tree("xxh128", {{"x", 5, H('1'), 0}}, {}),
       Tree("xxh128", {}, {{"y", 6, H('1'), 0}}),
       {"removed a/x", "added b/y"}},
      {"empty files are not matched by their hash, only by name, size and time",
       Tree("xxh128", {{"e", 0, H('0'), 0}, {"e1", 0, H('0'), 0}}, {}),
       Tree("xxh128", {}, {{"e", 0, H('0'), 0}, {"e2", 0, H('0'), 0}}),
       {"removed a/e1", "moved b/e from a/e", "added b/e2"}},
      {"different algorithms: no matching by hash",
       Tree("xxh128", {{"old.txt", 5, H('1'), 0}}, {}),
       Tree("sha256", {}, {{"new.txt", 5, H('1'), 9}}),
       {"removed a/old.txt", "added b/new.txt"}},
      {"past the move budget: added and removed",
       Tree("xxh128", {{"old.txt", 5, H('1'), 0}}, {}),
       Tree("xxh128", {}, {{"new.txt", 5, H('1'), 9}}),
       {"removed a/old.txt", "added b/new.txt"},
       0},
  };
  for (const auto& c : cases) {
    CompareSettings settings;
    settings.MoveBudgetBytes = c.MoveBudget;
    ChangeLines changes;
    Compare(c.Old, c.New, changes, settings);
    EXPECT_EQ(changes.Lines, c.Expected) << c.What;
    std::int64_t moves = 0;
    for (const std::string& line : c.Expected) moves += line.starts_with("moved") ? 1 : 0;
    EXPECT_EQ(changes.Summary.Moved, moves) << c.What;
    EXPECT_EQ(changes.Summary.MovesSearchedFully, c.MoveBudget != 0) << c.What;
  }
}

// Files that moved into a directory the other side lacks are matched by hash too, and a folder
// that moved whole stays one move.
TEST(ContentMoves, FilesOfAWhollyAddedDirectoryMoveByContentAndWholeMovesStayWhole) {
  const Index before{"xxh128",
                     {{"", {}}, {"a", {{"f", 5, H('1'), 0}}}, {"photos", {{"p", 7, H('2'), 0}}}}};
  const Index after{
      "xxh128",
      {{"", {}}, {"a", {}}, {"new", {{"g", 5, H('1'), 4}}}, {"pictures", {{"p", 7, H('2'), 0}}}}};
  ChangeLines changes;
  Compare(before, after, changes, {});
  EXPECT_EQ(changes.Lines, (std::vector<std::string>{"added new", "moved new/g from a/f",
                                                     "moved pictures from photos"}));
}

// The audit of --verify takes the comparison's moves by content as moves, a file moved with its
// own name included, and still pairs what the comparison leaves (empty files) by hash itself.
class AuditLines final : public AuditObserver {
 public:
  void Started(const CompareStart&) override {}
  void Entry(const AuditEntry& e) override {
    Lines.push_back(std::string(AuditCategoryName(e.Category)) + " " + std::string(e.Path) +
                    (e.From.empty() ? "" : " from " + std::string(e.From)));
  }
  void Finished(const AuditSummary& summary) override { Summary = summary; }
  std::vector<std::string> Lines;
  AuditSummary Summary;
};

TEST(ContentMoves, TheAuditReportsMovesByContentAmongItsMoves) {
  const Index before = Tree(
      "xxh128",
      {{"e1", 0, H('0'), 0}, {"kept", 5, H('1'), 0}, {"old", 6, H('2'), 0}, {"gone", 7, H('3'), 0}},
      {});
  const Index after = Tree("xxh128", {},
                           {{"e2", 0, H('0'), 5},
                            {"kept", 5, H('1'), 0},
                            {"renamed", 6, H('2'), 8},
                            {"new", 8, H('4'), 0}});
  AuditLines audit;
  IndexAudit audited(audit);
  CompareSettings settings;
  settings.DirectoryBudgetBytes = 0;
  settings.MissingHashIsAChange = true;
  Compare(before, after, audited, settings);
  EXPECT_EQ(audit.Lines, (std::vector<std::string>{
                             "moved b/e2 from a/e1", "moved b/kept from a/kept",
                             "moved b/renamed from a/old", "new b/new", "missing a/gone"}));
  EXPECT_EQ(audit.Summary.Moved, 3);
  EXPECT_EQ(audit.Summary.New, 1);
  EXPECT_EQ(audit.Summary.Missing, 1);
}

}  // namespace
}  // namespace quorvel
