// The window's catalogue search off its thread: a stop ends a search, the newest search wins, the
// hits shown in the index's look with each line's hit, the entries of a directory, and the line
// an entry has in an opened index.

#include "catalogue/catalogue_searcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

#include "catalogue/entry_line.h"
#include "index/index_lines.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "output/index_reader.h"
#include "platform/regional.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RunProgram;
using testing::TempDir;

// Checks searches over a small real catalogue, both run directly and through the searcher that
// delivers hits by callback, and checks where hits and entries land in rendered documents. SetUp
// writes two file trees, lets the index program save each as JSON Lines, and adds both to one
// catalogue, tree a before tree b. Later tests rely on that order, because index id 1 has to be
// tree a. Each test opens the catalogue again for its own search, and the rendering tests read the
// saved a.jsonl beside it.
class CatalogueSearcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"a/x1.txt", "a/x2.txt", "a/sub/x3.txt", "a/sub/deep/y.txt", "a/Straße.md", "b/x4.txt"}) {
      dir_.File(name, 10);
    }
    for (const char* name : {"a", "b"}) {
      // The path is built as (dir_ / name) + ".jsonl", so the index of tree a lies beside that
      // tree and not inside it, and the walk cannot list its own output.
      const auto r = RunProgram("", QUORVEL_INDEX_BINARY,
                                {"--root-dir", dir_ / name, "--output-format", "jsonl",
                                 "--output-path", dir_ / name + std::string(".jsonl")},
                                dir_);
      ASSERT_EQ(r.Exit, 0) << r.Err;
    }
    db_ = dir_ / "c.sqlite";
    Catalogue catalogue(db_, CatalogueAccess::Change);
    for (const char* name : {"a.jsonl", "b.jsonl"}) {
      const auto adder = catalogue.Adder(dir_ / name, {});
      ReadIndexFile(dir_ / name, *adder);
      ASSERT_TRUE(adder->Added());
    }
  }

  // Runs a search to its end on the calling thread. The keeper fills the hits it was built on, so
  // they are complete once SearchCatalogue returns.
  KeptHits Search(const std::vector<std::string>& words) {
    Catalogue catalogue(db_, CatalogueAccess::Search);
    KeptHits hits;
    HitKeeper keeper(hits);
    const std::vector<SearchTerm> terms = ParseSearchTerms(words);
    SearchCatalogue(catalogue, terms, keeper);
    return hits;
  }

  TempDir dir_;
  std::string db_;
};

// Keeps the order of delivery, so a comparison with a list checks the order of the hits as well as
// their names.
std::vector<std::string> Names(const KeptHits& hits) {
  std::vector<std::string> names;
  for (const KeptHit& hit : hits.Hits) names.push_back(hit.Name);
  return names;
}

TEST_F(CatalogueSearcherTest, AStopEndsTheSearchWithoutFinishing) {
  Catalogue catalogue(db_, CatalogueAccess::Search);
  const std::vector<SearchTerm> terms = ParseSearchTerms(std::vector<std::string>{"x*"});
  std::stop_source stop;
  // Asks for the stop from inside the first Hit, while SearchCatalogue is still running. The token
  // it was given therefore changes between the first match and the second.
  struct StopAfterOne final : HitObserver {
    std::stop_source& Stop;
    int Hits = 0;
    bool Done = false;
    explicit StopAfterOne(std::stop_source& s) : Stop(s) {}
    void Hit(const CatalogueHit&) override {
      ++Hits;
      Stop.request_stop();
    }
    void Finished(std::int64_t, bool) override { Done = true; }
  } out(stop);
  // The return value counts the hits given before the stop. The 0 sets no limit: the full search
  // below passes it too and still returns four.
  EXPECT_EQ(SearchCatalogue(catalogue, terms, out, 0, stop.get_token()), 1);
  EXPECT_EQ(out.Hits, 1);
  EXPECT_FALSE(out.Done);
  // Without a stop the same search gives all four and finishes.
  std::stop_source fresh;
  KeptHits all;
  HitKeeper keeper(all);
  EXPECT_EQ(SearchCatalogue(catalogue, terms, keeper, 0, fresh.get_token()), 4);
  EXPECT_TRUE(all.Complete);
  EXPECT_EQ(Names(all), (std::vector<std::string>{"x1.txt", "x2.txt", "x3.txt", "x4.txt"}));
}

TEST_F(CatalogueSearcherTest, TheNewestSearchWinsAndAStoppedOneDeliversNothingMore) {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, KeptHits>> got;
  std::promise<void> firstSeen;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool blocked = false;
  std::promise<void> secondDone;
  std::uint64_t second = 0;
  {
    CatalogueSearcher searcher(
        [&](std::uint64_t number, const KeptHits& hits) {
          bool block = false;
          {
            const std::lock_guard lock(mutex);
            got.emplace_back(number, hits);
            // Blocking happens once at most, since a second set_value on firstSeen would throw.
            // The decision is made under the mutex, but the wait comes after it is released; held
            // through the wait, it would keep the test thread from starting the second search.
            if (number == 1 && !hits.Complete && !blocked) block = blocked = true;
            if (second != 0 && number == second && hits.Complete) secondDone.set_value();
          }
          if (block) {
            firstSeen.set_value();
            released.wait();  // the first search is held after its first hit
          }
        },
        1);
    EXPECT_EQ(searcher.Search(db_, {"x"}), 1U);
    ASSERT_EQ(firstSeen.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    {
      // The callback reads `second` under this mutex, so the number is stored under it too. The
      // first search is still held in its callback at this point, outside the lock.
      const std::lock_guard lock(mutex);
      second = searcher.Search(db_, {"y.txt"});
    }
    EXPECT_EQ(second, 2U);
    release.set_value();
    ASSERT_EQ(secondDone.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
  }
  const std::lock_guard lock(mutex);
  for (const auto& [number, hits] : got) {
    if (number == 1) {
      EXPECT_FALSE(hits.Complete) << "the stopped search finished";
    }
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().first, 2U);
  EXPECT_EQ(Names(got.back().second), std::vector<std::string>{"y.txt"});
}

TEST_F(CatalogueSearcherTest, BadTermsAndAMissingCatalogueAreDeliveredAsErrors) {
  std::promise<KeptHits> bad;
  std::promise<KeptHits> missing;
  {
    CatalogueSearcher searcher([&](std::uint64_t number, const KeptHits& hits) {
      // A promise takes one value, so partial deliveries are passed over and just the complete one
      // is handed on.
      if (!hits.Complete) return;
      (number == 1 ? bad : missing).set_value(hits);
    });
    searcher.Search(db_, {"size:>abc"});
    auto first = bad.get_future();
    // The first result is awaited before the next search starts, because a newer search would end
    // the older one and its error might not arrive.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const KeptHits badHits = first.get();
    ASSERT_TRUE(badHits.Error.has_value());
    EXPECT_NE(badHits.Error->find("size:>abc"), std::string::npos) << *badHits.Error;
    searcher.Search(dir_ / "none.sqlite", {"x"});
    auto second = missing.get_future();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const KeptHits missingHits = second.get();
    ASSERT_TRUE(missingHits.Error.has_value());
    EXPECT_EQ(*missingHits.Error, "索引库无效: '" + dir_ / "none.sqlite" + "': it does not exist");
  }
  // Searching must not create the catalogue it fails to find, although a plain SQLite open makes a
  // missing file.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "none.sqlite"));
}

TEST_F(CatalogueSearcherTest, HitLinesAreTheIndexLookWithEachLinesHit) {
  const KeptHits hits = Search({"x*"});
  MemoryDocument doc;
  const auto lines = FillHitLines(hits, doc);
  ASSERT_EQ(doc.LineCount(), 6U);
  ASSERT_EQ(lines.size(), 6U);
  // Index a: header, x1, x2, sub/x3; index b: header, x4.
  const std::vector<std::optional<std::size_t>> expected = {std::nullopt, 0, 1, 2, std::nullopt, 3};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(doc.LineRuns(0).front().RunColor, kRed);
  EXPECT_EQ(doc.LineRuns(4).front().RunColor, kRed);
  EXPECT_EQ(doc.LineRuns(3).front().RunColor, kBlack);
  EXPECT_EQ(TextToUtf8(doc.LineText(3)).rfind(dir_ / "a/sub/x3.txt  10", 0), 0U)
      << TextToUtf8(doc.LineText(3));
  EXPECT_NE(TextToUtf8(doc.LineText(4)).find(dir_ / "b"), std::string::npos);
  EXPECT_NE(TextToUtf8(doc.LineText(0)).find("3 处"), std::string::npos);
}

TEST_F(CatalogueSearcherTest, ADirectoryIsListedFromTheCatalogue) {
  Catalogue catalogue(db_, CatalogueAccess::Search);
  const KeptHits sub = CatalogueDirectory(catalogue, 1, "sub");
  // Files come before directories, and only direct entries are listed: deep is there, its y.txt is
  // not.
  EXPECT_EQ(Names(sub), (std::vector<std::string>{"x3.txt", "deep"}));
  ASSERT_EQ(sub.Indexes.size(), 1U);
  EXPECT_EQ(sub.Indexes[0].Root, dir_ / "a");
  EXPECT_TRUE(sub.Hits[1].IsDirectory);
  EXPECT_TRUE(CatalogueDirectory(catalogue, 1, "nothing").Hits.empty());
  EXPECT_TRUE(CatalogueDirectory(catalogue, 9, "sub").Indexes.empty());
}

TEST_F(CatalogueSearcherTest, AnEntrysLineIsWhereTheRendererPutsIt) {
  for (const bool statsOnly : {false, true}) {
    IndexOptions options;
    options.DirStatsOnly = statsOnly;
    options.ShowSize = true;
    MemoryDocument doc;
    {
      IndexLineRenderer lines(doc, options, CurrentRegionalSettings());
      ReadIndexFile(dir_ / "a.jsonl", lines);
    }
    // Every hit of a search of index a: the line found shows its name (a file) or its path (a
    // directory's header).
    const KeptHits hits = Search({"!zzz"});
    ASSERT_GE(hits.Hits.size(), 8U);
    for (const KeptHit& hit : hits.Hits) {
      if (hit.IndexId != 1) continue;
      EntryLineFinder finder(hit.Directory, hit.Name, hit.IsDirectory, statsOnly);
      ReadIndexFile(dir_ / "a.jsonl", finder);
      ASSERT_TRUE(finder.Line().has_value()) << hit.Name;
      ASSERT_LT(*finder.Line(), doc.LineCount());
      const std::string text = TextToUtf8(doc.LineText(*finder.Line()));
      // A file in a full listing is found by its name. A directory is found by its path, so deep
      // in sub gives "/sub/deep". With statistics only, files have no line of their own, so x3.txt
      // is expected at the header of "/sub".
      const std::string shown = hit.IsDirectory || statsOnly
                                    ? (hit.Directory.empty() ? "" : "/" + hit.Directory) +
                                          (hit.IsDirectory ? "/" + hit.Name : std::string())
                                    : hit.Name;
      EXPECT_NE(text.find(shown), std::string::npos) << text << " / " << shown;
      EXPECT_EQ(doc.LineRuns(*finder.Line()).front().RunColor,
                hit.IsDirectory || statsOnly ? kRed : kBlack)
          << text;
    }
  }
  EntryLineFinder absent("sub", "none.txt", false, false);
  ReadIndexFile(dir_ / "a.jsonl", absent);
  EXPECT_FALSE(absent.Line().has_value());
}

TEST(SearchFieldTerms, WordsAreSplitAtWhiteSpace) {
  EXPECT_EQ(SearchFieldTerms("  foo\tbar  ext:jpg "),
            (std::vector<std::string>{"foo", "bar", "ext:jpg"}));
  EXPECT_TRUE(SearchFieldTerms("   ").empty());
}

}  // namespace
}  // namespace quorvel
