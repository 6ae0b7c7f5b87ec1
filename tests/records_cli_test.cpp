#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

using testing::Quote;
using Result = testing::CommandResult;

using testing::RunShell;

// quorvel-index with `args`, in the time zone `tz`, with `env` ("NAME=value ...") besides.
Result Index(const std::vector<std::string>& args, const TempDir& scratch,
             const std::string& tz = "UTC", const std::string& env = "") {
  return testing::RunProgram(env + " TZ=" + Quote(tz), QUORVEL_INDEX_BINARY, args, scratch);
}

// What read_records.py makes of the index file `file` of `format` over the tree at `root`:
// one line per record, and "error: ..." lines for every fault it found.
std::vector<std::string> ReadBack(const std::string& format, const std::string& file,
                                  const std::string& root, const TempDir& scratch,
                                  const std::string& tz = "UTC", bool times = false) {
  const Result r =
      RunShell("TZ=" + Quote(tz) + " python3 " + Quote(QUORVEL_READ_RECORDS) + " " + format + " " +
                   Quote(file) + " " + Quote(root) + (times ? " --times" : ""),
               scratch);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = r.Out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.Out.substr(at, end - at));
  }
  if (r.Exit != 0) lines.push_back("error: the reader failed: " + r.Err);
  return lines;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4U]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 15U]);
  }
  return hex;
}

std::vector<std::string> Errors(const std::vector<std::string>& lines) {
  std::vector<std::string> errors;
  for (const std::string& l : lines) {
    if (l.starts_with("error: ")) errors.push_back(l);
  }
  return errors;
}

// The worked example's tree: a.txt (100 bytes), x/b.TXT (200), x/c.doc (50), an empty y.
void MakeExampleTree(const TempDir& tree) {
  tree.File("a.txt", 100);
  tree.File("x/b.TXT", 200);
  tree.File("x/c.doc", 50);
  tree.Dir("y");
}

TEST(RecordsCli, WorkedExampleInBothFormsToFilesAndStandardOutput) {
  TempDir tree;
  MakeExampleTree(tree);
  TempDir scratch;
  const std::vector<std::string> jsonl = {
      "D  1 100",
      "F " + Hex("a.txt") + " 100 A",
      "D " + Hex("x") + " 2 250",
      "F " + Hex("x/b.TXT") + " 200 A",
      "F " + Hex("x/c.doc") + " 50 A",
      "D " + Hex("y") + " 0 0",
      "T  3 350",
      "T " + Hex("x") + " 2 250",
      "T " + Hex("y") + " 0 0",
      "K .txt 2 300",
      "K .doc 1 50",
      "S 3 3 350 2",
  };
  // The display switches change nothing in the records.
  const Result toFile = Index(
      {"--root-dir", tree.Path(), "--output-path", scratch / "idx.txt", "--output-format", "jsonl",
       "--show-kind-stats", "--show-size", "--dir-stats-only", "--numbering", "none"},
      scratch);
  EXPECT_EQ(toFile.Exit, 0) << toFile.Err;
  EXPECT_EQ(toFile.Out + toFile.Err, "");
  EXPECT_EQ(ReadBack("jsonl", scratch / "idx.jsonl", tree.Path(), scratch), jsonl);
  EXPECT_FALSE(std::filesystem::exists(scratch / "idx.txt"));

  const Result toOut = Index({"--root-dir", tree.Path(), "--output-path", "-", "--output-format",
                              "jsonl", "--show-kind-stats"},
                             scratch);
  EXPECT_EQ(toOut.Exit, 0) << toOut.Err;
  // The same records, but for the time the run started.
  const std::string saved = ReadFileBytes(scratch / "idx.jsonl");
  ASSERT_NE(toOut.Out.find('\n'), std::string::npos);
  EXPECT_EQ(toOut.Out.substr(toOut.Out.find('\n')), saved.substr(saved.find('\n')));
  EXPECT_TRUE(toOut.Out.starts_with(R"({"type":"index","format":2,"root":")" + tree.Path() +
                                    R"(","version":")" + QUORVEL_VERSION_TEXT + R"(","started":")"))
      << toOut.Out;

  // Saved inside the tree it indexes: the file being written is not among its own records.
  const Result inside = Index({"--root-dir", tree.Path(), "--output-path", tree / "y/self",
                               "--output-format", "jsonl", "--show-kind-stats"},
                              scratch);
  EXPECT_EQ(inside.Exit, 0) << inside.Err;
  EXPECT_EQ(ReadBack("jsonl", tree / "y/self.jsonl", tree.Path(), scratch), jsonl);
  std::filesystem::remove(tree / "y/self.jsonl");

  // CSV into a directory: 索引文件.csv inside it. Rows for directories and files only.
  const Result csv = Index({"--root-dir", tree.Path(), "--output-path", scratch.Path(),
                            "--output-format", "csv", "--verbose"},
                           scratch);
  EXPECT_EQ(csv.Exit, 0) << csv.Err;
  EXPECT_TRUE(csv.Err.ends_with("\n" + scratch / "索引文件.csv\n")) << csv.Err;
  EXPECT_EQ(ReadBack("csv", scratch / "索引文件.csv", tree.Path(), scratch),
            (std::vector<std::string>{"D  - 100", "F " + Hex("a.txt") + " 100 A",
                                      "D " + Hex("x") + " - 250", "F " + Hex("x/b.TXT") + " 200 A",
                                      "F " + Hex("x/c.doc") + " 50 A", "D " + Hex("y") + " - 0"}));
}

TEST(RecordsCli, TimesAgainstStatInTwoZones) {
  TempDir tree;
  // A July and a December time: New York's offset differs between them, Shanghai's does not.
  const struct {
    const char* Name;
    std::time_t Modified;
    std::time_t Accessed;
  } files[] = {
      {"july.txt", 1782907200, 1782907259},       // 2026-07-01T12:00:00Z and 12:00:59Z
      {"december.txt", 1797225900, 1797225900},   // 2026-12-14T05:25:00Z
      {"old,name.txt", 946684799, 0},             // 1999-12-31T23:59:59Z, the epoch
      {"past midnight", 1798761600, 1798761599},  // 2027-01-01T00:00:00Z, a second before
  };
  for (const auto& f : files) {
    tree.File(f.Name, 1);
    const timespec times[2] = {{f.Accessed, 500000000}, {f.Modified, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree / f.Name).c_str(), times, 0), 0);
  }
  TempDir scratch;
  for (const std::string tz : {"Asia/Shanghai", "America/New_York"}) {
    for (const std::string format : {"jsonl", "csv"}) {
      const Result r = Index(
          {"--root-dir", tree.Path(), "--output-path", scratch / "t", "--output-format", format},
          scratch, tz);
      ASSERT_EQ(r.Exit, 0) << r.Err;
      const std::vector<std::string> lines =
          ReadBack(format, scratch / ("t." + format), tree.Path(), scratch, tz, true);
      EXPECT_EQ(Errors(lines), std::vector<std::string>{}) << tz << " " << format;
      // jsonl: the directory, four files, its tree record, two kinds and the summary.
      EXPECT_EQ(lines.size(), format == "jsonl" ? 9U : 5U);
    }
  }
  // And one by hand: the July file in New York in summer time, in December in standard time; the
  // milliseconds cut, not rounded.
  const Result r =
      Index({"--root-dir", tree.Path(), "--output-path", "-", "--output-format", "jsonl"}, scratch,
            "America/New_York");
  EXPECT_NE(
      r.Out.find(
          R"("modified":"2026-07-01T08:00:00.999-04:00","accessed":"2026-07-01T08:00:59.500-04:00")"),
      std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find(R"("modified":"2026-12-14T00:25:00.999-05:00")"), std::string::npos);
}

// Makes `levels` nested directories of 200-byte names below `base` by descriptors (a path past
// 4096 bytes cannot be made by name), each with a file "f".
void MakeDeepTree(const std::string& base, int levels) {
  const std::string name(200, 'd');
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    if (fd >= 0) ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
  }
  if (fd >= 0) ::close(fd);
}

TEST(RecordsCli, ARunThatFailsLeavesNoFile) {
  TempDir tree;
  TempDir scratch;
  TempDir out;
  // An earlier index stays as it was.
  {
    const int fd = ::open((out / "old.jsonl").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(fd, "old\n", 4), 4);
    ::close(fd);
  }
  const std::string p = "quorvel-index: ";
  // A root that exists but cannot be listed (refused by the preloaded shim, as its permissions
  // would refuse a user; the tests may run as root).
  const std::string unlisted =
      "LD_PRELOAD=" + Quote(QUORVEL_FAIL_LISTING_SHIM) +
      " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" QUORVEL_FAIL_OPEN=" +
      Quote(tree.Path());
  const std::string cannotList = p + "cannot list '" + tree.Path() + "': Permission denied\n";
  const struct {
    std::string Root;
    std::string Output;
    std::string Format;
    std::string Env;
    int Exit;
    std::string Err;
  } cases[] = {
      {tree.Path(), out / "old", "jsonl", unlisted, 1, cannotList},
      {tree.Path(), out / "new", "csv", unlisted, 1, cannotList},
      {tree.Path(), "-", "jsonl", unlisted, 1, cannotList},
      {tree / "missing", out / "old", "jsonl", "", 1,
       p + "路径非法: '" + tree / "missing" + "': No such file or directory\n"},
      {tree / "missing", "-", "csv", "", 1,
       p + "路径非法: '" + tree / "missing" + "': No such file or directory\n"},
      {tree.Path(), out / "no/such/x", "csv", "", 1,
       p + "Cannot create file \"" + out / "no/such/x.csv" + "\". No such file or directory\n"},
      {tree.Path(), out / "x", "xml", "", 2, p + "invalid value 'xml' for --output-format\n"},
  };
  for (const auto& c : cases) {
    const Result r =
        Index({"--root-dir", c.Root, "--output-path", c.Output, "--output-format", c.Format},
              scratch, "UTC", c.Env);
    EXPECT_EQ(r.Exit, c.Exit) << c.Root << " " << c.Format;
    EXPECT_TRUE(r.Err.starts_with(c.Err)) << r.Err;
    EXPECT_EQ(testing::ListingOrder(out.Path()), std::vector<std::string>{"old.jsonl"});
    EXPECT_EQ(ReadFileBytes(out / "old.jsonl"), "old\n");
  }
  // Standard output that takes nothing (a full disk behind a redirection).
  const Result full =
      RunShell("{ " + Quote(QUORVEL_INDEX_BINARY) + " --root-dir " + Quote(out.Path()) +
                   " --output-format jsonl --output-path - >/dev/full; }",
               scratch);
  EXPECT_EQ(full.Exit, 1);
  EXPECT_EQ(full.Err, p + "cannot write to standard output: No space left on device\n");
}

// A tree deeper than the longest path the system takes by name is written whole: a dir record
// and a file record for every level.
TEST(RecordsCli, ATreePastThePathLimitIsWrittenWhole) {
  TempDir tree;
  tree.Dir("deep");
  MakeDeepTree(tree / "deep", 25);
  TempDir scratch;
  const Result r = Index(
      {"--root-dir", tree / "deep", "--output-path", "-", "--output-format", "jsonl"}, scratch);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  std::string deepest;
  for (int i = 0; i < 25; ++i) deepest += (i == 0 ? "" : "/") + std::string(200, 'd');
  EXPECT_NE(r.Out.find("{\"type\":\"file\",\"path\":\"" + deepest + "/f\","), std::string::npos);
  EXPECT_NE(r.Out.find("{\"type\":\"summary\",\"dirs\":26,\"files\":25,"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
