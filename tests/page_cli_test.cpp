#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::RunProgram;
using testing::TempDir;

// The command line of the browsable page: what it refuses, and that a failed read or a page saved
// inside the tree it indexes changes nothing it should not. What the page shows is tested in a
// browser (tests/page/page_test.py).
TEST(PageCli, RefusesWhatThePageCannotBe) {
  TempDir scratch;
  const std::string index = scratch / "a.jsonl";
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"--from-index", index, "--from-index", index},
       "quorvel-index: --from-index is given more than once; only --output-format page and "
       "--duplicates take several indexes\n"},
      {{"--output-format", "page", "--compare-with", index},
       "quorvel-index: --output-format page shows indexes; a comparison's report is txt, html, "
       "rtf, csv or jsonl\n"},
      {{"--output-format", "page", "--from-index", "-", "--from-index", "-"},
       "quorvel-index: --from-index - reads the standard input, which can be read once\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    const auto result = RunProgram("", QUORVEL_INDEX_BINARY, c.Args, scratch);
    EXPECT_EQ(result.Exit, 2);
    EXPECT_EQ(result.Err.substr(0, result.Err.find("Usage:")), c.Err);
  }
}

TEST(PageCli, AnInvalidIndexAmongSeveralLeavesTheOldPage) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  const std::string good = scratch / "good";
  ASSERT_EQ(
      RunProgram("", QUORVEL_INDEX_BINARY,
                 {"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", good},
                 scratch)
          .Exit,
      0);
  scratch.File("bad.jsonl", 10);  // ten NUL bytes: not an index
  const std::string page = scratch / "both.html";
  { std::ofstream(page) << "old"; }
  const auto result =
      RunProgram("", QUORVEL_INDEX_BINARY,
                 {"--from-index", good + ".jsonl", "--from-index", scratch / "bad.jsonl",
                  "--output-format", "page", "--output-path", page},
                 scratch);
  EXPECT_EQ(result.Exit, 1);
  EXPECT_NE(result.Err.find("bad.jsonl"), std::string::npos) << result.Err;
  EXPECT_EQ(ReadFileBytes(page), "old");
  // Only the page that was there and the indexes: no temporary file stays.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(scratch.Path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 5U);  // good.jsonl, bad.jsonl, both.html and the captured out and err
}

TEST(PageCli, SavesTheHtmlNameAndSaysWhere) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  const auto result = RunProgram("", QUORVEL_INDEX_BINARY,
                                 {"--root-dir", tree.Path(), "--output-format", "page",
                                  "--output-path", tree / "page", "--verbose"},
                                 scratch);
  ASSERT_EQ(result.Exit, 0) << result.Err;
  const std::string html = ReadFileBytes(tree / "page.html");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(result.Err.find(tree / "page.html"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
