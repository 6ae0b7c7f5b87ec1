#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/compare_trees.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

using testing::Quote;
using Result = testing::CommandResult;

// quorvel-index with `args` in UTC, its stdout and stderr captured in `scratch`.
Result Index(const std::vector<std::string>& args, const TempDir& scratch) {
  return testing::RunProgram("TZ=UTC LC_ALL=C", QUORVEL_INDEX_BINARY, args, scratch);
}

// The text of the string value of `key` in the JSON object `line` as it stands there (escapes
// kept), or "" when it has none.
std::string Value(const std::string& line, const std::string& key) {
  const std::string open = "\"" + key + "\":";
  const std::size_t at = line.find(open);
  if (at == std::string::npos) return {};
  std::size_t begin = at + open.size();
  if (line[begin] != '"') {
    const std::size_t end = line.find_first_of(",}", begin);
    return line.substr(begin, end - begin);
  }
  ++begin;
  std::size_t end = begin;
  while (line[end] != '"') end += line[end] == '\\' ? 2 : 1;
  return line.substr(begin, end - begin);
}

// The change records of a JSON Lines comparison as ChangeList in the core's tests writes them,
// with each path's text as JSON spells it.
std::vector<std::string> ChangeLines(const std::string& jsonl) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = jsonl.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = jsonl.substr(at, end - at);
    const std::string type = Value(line, "type");
    if (type == "compare" || type == "summary") continue;
    std::string s = type + " " + Value(line, "kind") + " " + Value(line, "path");
    if (const std::string from = Value(line, "from"); !from.empty()) s += " from " + from;
    if (const std::string within = Value(line, "within"); !within.empty()) {
      s += " within " + within;
    }
    for (const char* fact : {"size", "created", "modified", "attributes"}) {
      const std::size_t changed = line.find("\"changed\":[");
      if (changed != std::string::npos &&
          line.find("\"" + std::string(fact) + "\"", changed) < line.find(']', changed)) {
        s += " [" + std::string(fact) + "]";
      }
    }
    if (Value(line, "kind") == "dir" && type != "modified" && type != "not_listed") {
      s += " (" + Value(line, "files") + " files)";
    }
    lines.push_back(s);
  }
  return lines;
}

// The core's expected changes with paths as JSON spells them.
std::vector<std::string> ExpectedAsJson() {
  std::vector<std::string> expected;
  for (std::string line : testing::kExpectedChanges) {
    for (std::size_t at; (at = line.find('\n')) != std::string::npos;) line.replace(at, 1, "\\n");
    for (std::size_t at; (at = line.find('\xff')) != std::string::npos;) {
      line.replace(at, 1, "\xEF\xBF\xBD");
    }
    expected.push_back(line);
  }
  return expected;
}

TEST(CompareCli, AWalkAndASavedIndexComparedWithTheOldIndexGiveTheSameChanges) {
  TempDir tree;
  TempDir work;
  testing::MakeOldTree(tree);
  const std::string old = work / "old.jsonl";
  const std::string next = work / "next.jsonl";
  ASSERT_EQ(
      Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", old}, work)
          .Exit,
      0);
  testing::ChangeTree(tree);

  // The nightly job: compare the walk with the last index and keep the walk's as the next one.
  const Result byWalk = Index({"--root-dir", tree.Path(), "--compare-with", old, "--save-index",
                               next, "--output-format", "jsonl", "--exit-code"},
                              work);
  EXPECT_EQ(byWalk.Exit, 3) << byWalk.Err;
  EXPECT_EQ(ChangeLines(byWalk.Out), ExpectedAsJson());
  EXPECT_NE(byWalk.Out.find(R"({"type":"summary","added":5,"removed":4,"modified":4,"moved":2,)"),
            std::string::npos);

  const Result bySaved = Index({"--from-index", next, "--compare-with", old, "--output-format",
                                "jsonl", "--output-path", "-"},
                               work);
  EXPECT_EQ(bySaved.Exit, 0) << bySaved.Err;
  EXPECT_EQ(ChangeLines(bySaved.Out), ExpectedAsJson());

  // The saved index is the walk's: compared with itself and with a new walk of the same tree,
  // nothing changed, and --exit-code says so with 0.
  for (const std::vector<std::string>& newSide :
       {std::vector<std::string>{"--from-index", next},
        std::vector<std::string>{"--root-dir", tree.Path()}}) {
    std::vector<std::string> args = newSide;
    args.insert(args.end(), {"--compare-with", next, "--exit-code"});
    const Result same = Index(args, work);
    EXPECT_EQ(same.Exit, 0) << same.Err;
    EXPECT_NE(same.Out.find("没有变化"), std::string::npos) << same.Out;
  }

  // The report in the index's look, saved as a file.
  const Result report = Index({"--root-dir", tree.Path(), "--compare-with", old, "--output-path",
                               work / "report.txt", "--output-format", "txt"},
                              work);
  ASSERT_EQ(report.Exit, 0) << report.Err;
  const std::string txt = ReadFileBytes(work / "report.txt");
  ASSERT_TRUE(txt.starts_with("\xFF\xFE"));  // UTF-16 with its byte-order mark, as an index
}

// Under a limit on processes no thread can start: the old index is then read on the calling
// thread before the new side, and the report is the one made with threads. (RLIMIT_NPROC never
// stops root: the program runs as nobody then.)
TEST(CompareCli, ComparesWithoutThreadsUnderALimitOnProcesses) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's runtime starts threads of its own (LeakSanitizer's at the exit, whatever
  // detect_leaks says), which the limit refuses: the program aborts before the test can see it.
  GTEST_SKIP() << "the sanitizer's runtime needs threads that the limit refuses";
#endif
  std::string limit = "cd / && ";
  if (::geteuid() == 0) limit += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  limit += "prlimit --nproc=1 --";
  // The limit must stop a process of that user from starting another, or the test shows nothing.
  if (std::system((limit + " sh -c 'true & wait' 2>/dev/null").c_str()) == 0) {
    GTEST_SKIP() << "a limit on processes does not stop this user from starting one here";
  }
  TempDir tree;
  TempDir work;
  ::chmod(tree.Path().c_str(), 0755);
  ::chmod(work.Path().c_str(), 0777);
  testing::MakeOldTree(tree);
  const std::string old = work / "old.jsonl";
  const std::string next = work / "next.jsonl";
  ASSERT_EQ(
      Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", old}, work)
          .Exit,
      0);
  testing::ChangeTree(tree);
  ASSERT_EQ(
      Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", next}, work)
          .Exit,
      0);
  // LeakSanitizer needs a thread of its own at the exit.
  const std::string env = "TZ=UTC LC_ALL=C ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"";
  for (const std::vector<std::string>& newSide :
       {std::vector<std::string>{"--root-dir", tree.Path()},
        std::vector<std::string>{"--from-index", next}}) {
    SCOPED_TRACE(newSide[0]);
    for (const char* format : {"jsonl", "txt"}) {
      SCOPED_TRACE(format);
      std::vector<std::string> args = newSide;
      args.insert(args.end(),
                  {"--compare-with", old, "--output-format", format, "--output-path", "-"});
      const Result free = Index(args, work);
      ASSERT_EQ(free.Exit, 0) << free.Err;
      const Result limited =
          testing::RunProgram(env + " " + limit, QUORVEL_INDEX_BINARY, args, work);
      EXPECT_EQ(limited.Exit, 0) << limited.Err;
      EXPECT_EQ(limited.Err, "");
      // The new index's start time is the run's own: the lines after the summary must agree.
      const auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
      ASSERT_NE(free.Out.find('\n'), std::string::npos);
      ASSERT_NE(limited.Out.find('\n'), std::string::npos) << limited.Out;
      EXPECT_EQ(body(limited.Out), body(free.Out));
      if (std::string(format) == "jsonl") {
        EXPECT_EQ(ChangeLines(limited.Out), ExpectedAsJson());
      }
    }
  }
}

TEST(CompareCli, ABadOldIndexFailsWithItsLineAndLeavesTheOutputAlone) {
  TempDir tree;
  TempDir work;
  tree.File("a.txt", 10);
  const std::string old = work / "old.jsonl";
  ASSERT_EQ(
      Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", old}, work)
          .Exit,
      0);
  std::string bytes = ReadFileBytes(old);
  bytes.resize(bytes.find('\n', bytes.find('\n') + 1) + 1);  // the index record and a dir
  bytes += "{\"type\":\"file\"\n";
  {
    std::FILE* f = std::fopen((work / "bad.jsonl").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const std::string report = work / "report.csv";
  {
    std::FILE* f = std::fopen(report.c_str(), "wb");
    std::fputs("keep", f);
    std::fclose(f);
  }
  for (const char* format : {"txt", "csv"}) {
    const Result r = Index({"--root-dir", tree.Path(), "--compare-with", work / "bad.jsonl",
                            "--output-format", format, "--output-path", report},
                           work);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("索引文件无效: '" + (work / "bad.jsonl") + "': 第 3 行: "),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadFileBytes(report), "keep");
  }
}

TEST(CompareCli, OptionsThatDoNotGoTogetherAreUsageErrors) {
  TempDir work;
  const std::vector<std::vector<std::string>> cases = {
      {"--exit-code"},
      {"--save-index", work / "x.jsonl"},
      {"--compare-with", work / "a.jsonl", "--from-index", work / "b.jsonl", "--save-index",
       work / "x.jsonl"},
      {"--compare-with", "-", "--from-index", "-"},
  };
  for (const auto& args : cases) {
    const Result r = Index(args, work);
    EXPECT_EQ(r.Exit, 2) << args[0] << ": " << r.Err;
  }
}

}  // namespace
}  // namespace quorvel
