#include "output/index_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "index/document.h"
#include "index/index_lines.h"
#include "index/text.h"
#include "output/index_line_limit.h"
#include "output/record_writers.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::Decimal;
using testing::ReadFileBytes;
using testing::StringSink;
using testing::TempDir;

using testing::Quote;
using Result = testing::CommandResult;

// quorvel-index with `args` in the time zone `tz`, stdout and stderr captured in `scratch`.
Result Index(const std::vector<std::string>& args, const TempDir& scratch,
             const std::string& tz = "UTC") {
  return testing::RunProgram("LC_ALL=C TZ=" + Quote(tz), QUORVEL_INDEX_BINARY, args, scratch);
}

std::vector<std::string> Split(const std::string& words) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < words.size()) {
    const std::size_t end = std::min(words.find(' ', at), words.size());
    if (end > at) out.push_back(words.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Where two byte strings first differ, for a readable failure.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(i);
}

void SetTimes(const std::string& path, std::time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Local midnight in Shanghai (2026-12-14T00:00:00+08:00) and in New York
// (2026-07-01T00:00:00-04:00): a time a millisecond past it shows the clock, exact midnight not.
constexpr std::time_t kShanghaiMidnight = 1797177600;
constexpr std::time_t kNewYorkMidnight = 1782878400;

// The worked example: a.txt (100 bytes), x/b.TXT (200), x/c.doc (50), an empty y.
void MakeWorkedExample(const TempDir& tree) {
  tree.File("a.txt", 100);
  tree.File("x/b.TXT", 200);
  tree.File("x/c.doc", 50);
  tree.Dir("y");
}

// Sizes in every unit, hidden and read-only files, kinds, names without extension, nesting, links
// (to a file, broken, to a directory of the tree), and times at local midnight with and without
// milliseconds, on files and directories alike.
void MakeMixedTree(const TempDir& tree) {
  tree.File("big.iso", (std::int64_t{5} << 30) + 123);
  tree.File("mid.mp4", (std::int64_t{3} << 20) + 1);
  tree.File("docs/report.doc", 1536);
  tree.File("docs/Notes.TXT", 7);
  tree.File("docs/.hidden.txt", 3);
  tree.File("docs/deep/er/Makefile", 1024);
  tree.File("pics/a.JPG", 2048);
  tree.File("pics/b.jpg", 1025);
  tree.Dir("empty");
  tree.Link("to-report", "docs/report.doc");
  tree.Link("broken", "nowhere");
  tree.Link("pics/up", "../docs");
  ::chmod((tree / "docs/Notes.TXT").c_str(), 0444);
  const struct {
    const char* Path;
    std::time_t Seconds;
    long Nanoseconds;
  } times[] = {
      {"big.iso", kShanghaiMidnight, 0},        {"mid.mp4", kShanghaiMidnight, 250000000},
      {"docs/report.doc", kNewYorkMidnight, 0}, {"docs/Notes.TXT", kNewYorkMidnight, 1000000},
      {"pics/a.JPG", kNewYorkMidnight, 999999}, {"docs/deep/er", kShanghaiMidnight, 7000000},
      {"docs/deep", kNewYorkMidnight, 0},       {"pics", kNewYorkMidnight, 500000000},
  };
  for (const auto& t : times) SetTimes(tree / t.Path, t.Seconds, t.Nanoseconds);
}

// Every byte value but "/" in names (and NUL, which no name holds), names that are not UTF-8 or
// break lines, a directory whose name is not UTF-8.
void MakeHostileTree(const TempDir& tree) {
  for (int b = 1; b < 256; ++b) {
    if (b == '/') continue;
    tree.File("bytes/" + (b == '.' ? std::string("...") : std::string(1, static_cast<char>(b))), b);
  }
  for (const char* name : {"new\nline", "carriage\rreturn", "\xE4\xB8", "\xFF\xFE.t\xFFt",
                           "\xED\xA0\x80surrogate", "amp&<lt>\"quot"}) {
    tree.File(std::string("odd/") + name, 9);
  }
  tree.File("\xC0\xAF dir/inner.txt", 1);
  tree.File("\xC0\xAF dir/\x7F", 2);
}

// Walk to TXT, HTML and RTF with display options D, and walk to JSON Lines then render that index
// with D: the same bytes, for every tree, selection and display options of the table, in two time
// zones. An index walked in the other zone renders in this one as its walk did there: each time
// shows the offset it was recorded with, whoever reads it. The index also renders to JSON Lines
// as itself (in either zone) and to the same CSV as its walk.
TEST(IndexReader, RenderingTheWalksIndexGivesTheWalksFilesByteForByte) {
  const std::vector<std::string> displays = {
      "",
      "--show-size --show-created --show-modified --show-accessed --show-attributes "
      "--show-kind-stats",
      "--numbering per-directory --dir-stats-only --show-size --show-kind-stats",
      "--numbering none --show-modified --show-attributes",
  };
  const std::vector<std::string> zones = {"Asia/Shanghai", "America/New_York"};
  const struct {
    const char* Name;
    void (*Make)(const TempDir&);
    std::vector<std::string> Selections;
    bool RootWithSlash;
  } trees[] = {
      {"worked example", MakeWorkedExample, {""}, false},
      {"worked example, root with /", MakeWorkedExample, {""}, true},
      {"mixed tree",
       MakeMixedTree,
       {"",
        "--attr-hidden --attr-system --kind-document --kind-other --no-all-kinds "
        "--file-mask *.t?t"},
       false},
      {"hostile tree", MakeHostileTree, {"--attr-hidden --attr-system"}, false},
  };
  for (const auto& t : trees) {
    TempDir tree;
    t.Make(tree);
    TempDir scratch;
    const std::string root = t.RootWithSlash ? tree.Path() + "/" : tree.Path();
    // A first walk reads every directory once, so that no later walk changes an access time.
    ASSERT_EQ(Index({"--root-dir", root, "--output-path", "-"}, scratch).Exit, 0);
    for (const std::string& selection : t.Selections) {
      const std::vector<std::string> walk = Join({"--root-dir", root}, Split(selection));
      for (std::size_t z = 0; z < zones.size(); ++z) {
        const std::string& zone = zones[z];
        const std::string& other = zones[1 - z];
        const std::string context = std::string(t.Name) + " [" + selection + "] in " + zone;
        const std::string own = scratch / "own";
        const std::string foreign = scratch / "foreign";
        ASSERT_EQ(
            Index(Join(walk, {"--output-format", "jsonl", "--output-path", own}), scratch, zone)
                .Exit,
            0);
        ASSERT_EQ(Index(Join(walk, {"--output-format", "jsonl", "--output-path", foreign}), scratch,
                        other)
                      .Exit,
                  0);
        // The index renders to itself, and to its walk's CSV.
        for (const std::string& index : {own, foreign}) {
          const Result again = Index(
              {"--from-index", index + ".jsonl", "--output-format", "jsonl", "--output-path", "-"},
              scratch, zone);
          EXPECT_EQ(again.Exit, 0) << again.Err;
          EXPECT_TRUE(again.Out == ReadFileBytes(index + ".jsonl")) << context << " " << index;
        }
        const Result walkCsv =
            Index(Join(walk, {"--output-format", "csv", "--output-path", "-"}), scratch, other);
        const Result readCsv = Index(
            {"--from-index", foreign + ".jsonl", "--output-format", "csv", "--output-path", "-"},
            scratch, zone);
        EXPECT_TRUE(walkCsv.Out == readCsv.Out)
            << context << ": csv, " << FirstDifference(walkCsv.Out, readCsv.Out);
        for (const std::string& display : displays) {
          for (const std::string format : {"txt", "html", "rtf"}) {
            const std::string ext = format == "html" ? ".htm" : "." + format;
            const std::vector<std::string> shown =
                Join({"--output-format", format}, Split(display));
            // The walk's report in each zone: the own index renders as the first, the other
            // zone's index as the second.
            std::string expected[2];
            for (std::size_t w = 0; w < 2; ++w) {
              ASSERT_EQ(Index(Join(Join(walk, shown), {"--output-path", scratch / "walk"}), scratch,
                              w == 0 ? zone : other)
                            .Exit,
                        0);
              expected[w] = ReadFileBytes(scratch / "walk" + ext);
            }
            for (const std::string& index : {own, foreign}) {
              const std::string& walked = expected[index == own ? 0 : 1];
              const Result r =
                  Index(Join({"--from-index", index + ".jsonl", "--output-path", scratch / "read"},
                             shown),
                        scratch, zone);
              ASSERT_EQ(r.Exit, 0) << r.Err;
              const std::string rendered = ReadFileBytes(scratch / "read" + ext);
              EXPECT_TRUE(rendered == walked)
                  << context << " [" << display << "] " << format
                  << (index == own ? "" : " from the other zone's index") << ": "
                  << FirstDifference(rendered, walked);
            }
          }
        }
      }
    }
  }
}

// The walk's index says which entries are links and where they lead, and gives each directory's
// own details and its subtree's totals.
TEST(IndexReader, TheWalksIndexHoldsLinksDetailsAndSubtrees) {
  TempDir tree;
  MakeMixedTree(tree);
  TempDir scratch;
  const Result r = Index({"--root-dir", tree.Path(), "--attr-system", "--output-format", "jsonl",
                          "--output-path", "-"},
                         scratch, "Asia/Shanghai");
  ASSERT_EQ(r.Exit, 0) << r.Err;
  for (const std::string part : {
           R"("path":"to-report","size":1536,)",
           R"("attributes":"A","link":"docs/report.doc"})",
           R"("path":"broken",)",
           R"("attributes":"S","link":"nowhere"})",
           R"({"type":"dir","path":"docs/deep/er","files":1,"bytes":1024,"created":)",
           R"("modified":"2026-12-14T00:00:00.007+08:00",)",
           R"({"type":"tree","path":"docs","files":4,"bytes":2570})",
           R"({"type":"tree","path":"","files":10,)",
       }) {
    EXPECT_NE(r.Out.find(part), std::string::npos) << part << "\n" << r.Out;
  }
  // The link inside the tree to one of its directories is not walked twice.
  EXPECT_EQ(r.Out.find(R"("path":"pics/up")"), std::string::npos);
}

// A format 1 index made before format 2 renders as its walk did: what it lacks (directory details)
// shows as the walk showed it for plain directories, and its kind statistics, which it does not
// hold, are counted.
TEST(IndexReader, AFormatOneIndexRendersAsItsWalkDid) {
  TempDir scratch;
  const Result r = Index({"--from-index", std::string(QUORVEL_TEST_DATA) + "/format1.jsonl",
                          "--output-path", scratch / "out", "--show-size", "--show-kind-stats",
                          "--show-attributes", "--numbering", "per-directory"},
                         scratch);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(ReadFileBytes(scratch / "out.txt"),
            ReadFileBytes(std::string(QUORVEL_TEST_DATA) + "/format1.txt"));
  // Converted to JSON Lines it is format 2, with the subtree totals and kinds computed.
  const Result converted = Index({"--from-index", std::string(QUORVEL_TEST_DATA) + "/format1.jsonl",
                                  "--output-format", "jsonl", "--output-path", "-"},
                                 scratch);
  ASSERT_EQ(converted.Exit, 0) << converted.Err;
  EXPECT_TRUE(converted.Out.starts_with(
      R"({"type":"index","format":2,"root":"/tmp/quorvel-format1/tree","version":"0.1.0.0","started":"2026-12-15T01:39:39+00:00"})"
      "\n"))
      << converted.Out;
  for (const char* line : {R"({"type":"tree","path":"","files":6,"bytes":4848})",
                           R"({"type":"tree","path":"docs","files":3,"bytes":3207})",
                           R"({"type":"kind","extension":"","files":1,"bytes":5})"}) {
    EXPECT_NE(converted.Out.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

// Writes down what a read gives, one line per record.
class RecordingObserver final : public IndexObserver {
 public:
  void Started(const IndexRecord& i) override {
    Calls.push_back("index " + std::to_string(i.Format) + " " + std::string(i.Root));
  }
  void Directory(const DirectoryRecord& d) override {
    Calls.push_back("dir '" + std::string(d.Path) + "' " + std::to_string(d.Files) + " " +
                    Decimal(d.Bytes) + (d.HasDetails ? " details" : "") +
                    (IsListed(d.Listing) ? "" : " not listed"));
  }
  void File(const FileRecord& f) override {
    Calls.push_back("file '" + std::string(f.Directory) + "' '" + std::string(f.Name) + "' " +
                    std::to_string(f.Size) + " " + std::to_string(f.Attributes) +
                    (f.IsLink ? " -> " + std::string(f.LinkTarget) : ""));
  }
  void Tree(const TreeRecord& t) override {
    Calls.push_back("tree '" + std::string(t.Path) + "' " + std::to_string(t.Files) + " " +
                    Decimal(t.Bytes));
  }
  void Kind(const KindRecord& k) override {
    Calls.push_back("kind '" + TextToUtf8(k.Extension) + "' " + std::to_string(k.Files));
  }
  void Finished(const SummaryRecord& s) override {
    Calls.push_back("summary " + std::to_string(s.Directories) + " " + std::to_string(s.Files) +
                    " " + Decimal(s.Bytes) + " " + std::to_string(s.Kinds) +
                    (s.Stopped ? " stopped " + std::to_string(s.NotIndexed) : ""));
  }
  std::vector<std::string> Calls;
};

std::string valid_header() {
  return R"({"type":"index","format":2,"root":"/r","version":"1","started":"2026-12-14T13:25:00+08:00"})";
}

// A small format 2 index, line by line, to be spoiled one way at a time.
std::vector<std::string> ValidLines() {
  return {
      valid_header(),
      R"({"type":"dir","path":"","files":2,"bytes":18446744073709551614,"created":null,"modified":"2026-12-14T00:00:00.250+08:00","accessed":null,"attributes":"H"})",
      R"({"type":"file","path":"a.txt","size":9223372036854775807,"created":null,"modified":"2026-12-14T13:25:00+08:00","accessed":"1970-01-01T00:00:00+00:00","attributes":"RA"})",
      R"({"type":"file","path":"b\ufffd","path_bytes":"Yv8=","size":9223372036854775807,"created":null,"modified":null,"accessed":null,"attributes":"","link":"a.txt"})",
      R"({"type":"dir","path":"x","files":0,"bytes":0,"listed":false,"reason":"Permission denied"})",
      R"({"type":"dir","path":"y","files":0,"bytes":0,"created":null,"modified":null,"accessed":null,"attributes":"","complete":false,"stopped":true})",
      R"({"type":"tree","path":"","files":2,"bytes":18446744073709551614})",
      R"({"type":"tree","path":"x","files":0,"bytes":0})",
      R"({"type":"tree","path":"y","files":0,"bytes":0})",
      R"({"type":"kind","extension":".txt","files":1,"bytes":9223372036854775807})",
      R"({"type":"kind","extension":"","files":1,"bytes":9223372036854775807})",
      R"({"type":"summary","dirs":2,"files":2,"bytes":18446744073709551614,"kinds":2,"stopped":true,"not_indexed":3})",
  };
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

TEST(IndexReader, ReadsEveryRecordExactly) {
  const std::vector<std::string> lines = ValidLines();
  RecordingObserver observer;
  EXPECT_EQ(ReadIndexBytes(Joined(lines), "ok.jsonl", observer), ReadOutcome::Complete);
  EXPECT_EQ(observer.Calls, (std::vector<std::string>{
                                "index 2 /r",
                                "dir '' 2 18446744073709551614 details",
                                "file '' 'a.txt' 9223372036854775807 33",
                                "file '' 'b\xFF' 9223372036854775807 128 -> a.txt",
                                "dir 'x' 0 0 not listed",
                                "dir 'y' 0 0 details",
                                "tree '' 2 18446744073709551614",
                                "tree 'x' 0 0",
                                "tree 'y' 0 0",
                                "kind '.txt' 1",
                                "kind '' 1",
                                "summary 2 2 18446744073709551614 2 stopped 3",
                            }));
  // Without its last line feed it is whole all the same.
  std::string text = Joined(lines);
  text.pop_back();
  RecordingObserver again;
  EXPECT_EQ(ReadIndexBytes(text, "ok.jsonl", again), ReadOutcome::Complete);
  EXPECT_EQ(again.Calls, observer.Calls);
}

// A line reads the same however its keys and strings are written: escaped (unescaped by simdjson)
// or plain (read where they lie), and its keys in any order.
TEST(IndexReader, EscapesAndKeyOrderReadAsThePlainLine) {
  const std::vector<std::string> valid = ValidLines();
  RecordingObserver plain;
  ReadIndexBytes(Joined(valid), "ok.jsonl", plain);
  const std::string file[] = {
      R"({"type":"file","path":"a\u002etxt","\u0073ize":9223372036854775807,"created":null,"modified":"2026-12-14T13:25:00+08:00","accessed":"1970-01-01T00:00:00+00:00","attrib\u0075tes":"\u0052A"})",
      R"({"type":"file","attributes":"RA","accessed":"1970-01-01T00:00:00+00:00","modified":"2026-12-14T13:25:00+08:00","created":null,"size":9223372036854775807,"path":"a.txt"})",
      R"({"\u0074ype":"\u0066ile","size":9223372036854775807,"path":"a.txt","created":null,"modified":"2026-12-14T13:25:00+08:00","accessed":"1970-01-01T00:00:00+00:00","attributes":"RA"})",
      R"({"type":"file" , "path" : "a.txt" ,"size":9223372036854775807 ,"created": null,"modified":"2026-12-14T13:25:00+08:00"	,"accessed":"1970-01-01T00:00:00+00:00","attributes":"RA" })",
  };
  for (const std::string& line : file) {
    std::vector<std::string> lines = valid;
    lines[2] = line;
    RecordingObserver observer;
    EXPECT_EQ(ReadIndexBytes(Joined(lines), "ok.jsonl", observer), ReadOutcome::Complete) << line;
    EXPECT_EQ(observer.Calls, plain.Calls) << line;
  }
}

// The times of one field on one day share the work of their date: each still reads as its own
// text says, and a time of that day with a bad clock, or a bad date after it, is refused.
TEST(IndexReader, TimesOfOneDayReadEachAsWritten) {
  const auto file = [](const std::string& name, const std::string& modified) {
    return R"({"type":"file","path":")" + name + R"(","size":1,"created":null,"modified":")" +
           modified + R"(","accessed":null,"attributes":""})";
  };
  const auto index = [&](const std::vector<std::string>& modified) {
    std::vector<std::string> lines = {
        valid_header(), R"({"type":"dir","path":"","files":)" + std::to_string(modified.size()) +
                            R"(,"bytes":)" + std::to_string(modified.size()) +
                            R"(,"created":null,"modified":null,"accessed":null,"attributes":""})"};
    for (std::size_t i = 0; i < modified.size(); ++i) {
      lines.push_back(file("f" + std::to_string(i), modified[i]));
    }
    lines.push_back(R"({"type":"tree","path":"","files":)" + std::to_string(modified.size()) +
                    R"(,"bytes":)" + std::to_string(modified.size()) + "}");
    lines.push_back(R"({"type":"kind","extension":"","files":)" + std::to_string(modified.size()) +
                    R"(,"bytes":)" + std::to_string(modified.size()) + "}");
    lines.push_back(R"({"type":"summary","dirs":1,"files":)" + std::to_string(modified.size()) +
                    R"(,"bytes":)" + std::to_string(modified.size()) + R"(,"kinds":1})");
    return Joined(lines);
  };
  class Times final : public IndexObserver {
   public:
    void Started(const IndexRecord&) override {}
    void Directory(const DirectoryRecord&) override {}
    void File(const FileRecord& f) override {
      Seen.emplace_back(f.Modified.Seconds, f.Modified.RecordedOffset());
    }
    void Kind(const KindRecord&) override {}
    void Finished(const SummaryRecord&) override {}
    std::vector<std::pair<std::int64_t, std::int32_t>> Seen;
  };
  Times times;
  ReadIndexBytes(
      index({"2026-12-14T13:25:00+08:00", "2026-12-14T00:00:01+08:00", "2026-12-14T23:59:59-05:00",
             "2026-12-15T00:00:00+08:00", "2026-12-14T13:25:00.250+08:00"}),
      "ok.jsonl", times);
  constexpr std::int64_t kDay = 1797177600;  // 2026-12-14T00:00:00+08:00
  EXPECT_EQ(times.Seen, (std::vector<std::pair<std::int64_t, std::int32_t>>{
                            {kDay + 13 * 3600 + 25 * 60, 8 * 3600},
                            {kDay + 1, 8 * 3600},
                            {kDay + 8 * 3600 + 86399 + 5 * 3600, -5 * 3600},
                            {kDay + 86400, 8 * 3600},
                            {kDay + 13 * 3600 + 25 * 60, 8 * 3600},
                        }));
  const struct {
    std::vector<std::string> Modified;
    std::uint64_t Line;
  } bad[] = {
      {{"2026-12-14T13:25:00+08:00", "2026-12-14T24:00:00+08:00"}, 4},
      {{"2026-12-14T13:25:00+08:00", "2026-12-14T13:60:00+08:00"}, 4},
      {{"2026-02-28T13:25:00+08:00", "2026-02-29T13:25:00+08:00"}, 4},
      {{"2026-12-14T13:25:00+08:00", "2026-12-14T13:25:00+24:00"}, 4},
  };
  for (const auto& c : bad) {
    Times observer;
    try {
      ReadIndexBytes(index(c.Modified), "bad.jsonl", observer);
      ADD_FAILURE() << c.Modified.back() << ": read without error";
    } catch (const InvalidIndexFile& e) {
      EXPECT_EQ(e.Line(), c.Line) << e.what();
      EXPECT_EQ(e.Reason(), "\"modified\" 不是时间") << e.what();
    }
  }
}

// Each kind of bad file fails with its line and what is wrong, and nothing but InvalidIndexFile.
TEST(IndexReader, BadFilesFailWithTheirLineAndReason) {
  const std::vector<std::string> valid = ValidLines();
  const auto with = [&](std::size_t line, const std::string& text) {
    std::vector<std::string> lines = valid;
    lines[line - 1] = text;
    return Joined(lines);
  };
  const auto without = [&](std::size_t from, std::size_t to) {
    std::vector<std::string> lines = valid;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from - 1),
                lines.begin() + static_cast<std::ptrdiff_t>(to));
    return Joined(lines);
  };
  // A root holding the files named `names` (1 byte each, no extension) and nothing else.
  const auto files = [](std::initializer_list<std::string> names) {
    std::vector<std::string> lines = {
        valid_header(), R"({"type":"dir","path":"","files":)" + std::to_string(names.size()) +
                            R"(,"bytes":)" + std::to_string(names.size()) +
                            R"(,"created":null,"modified":null,"accessed":null,"attributes":""})"};
    for (const std::string& name : names) {
      lines.push_back(
          R"({"type":"file","path":")" + name +
          R"(","size":1,"created":null,"modified":null,"accessed":null,"attributes":""})");
    }
    return Joined(lines);
  };
  // An empty root with the directories `paths`, in that order.
  const auto dirs = [](std::initializer_list<std::string> paths) {
    std::vector<std::string> lines = {
        valid_header(),
        R"({"type":"dir","path":"","files":0,"bytes":0,"created":null,"modified":null,"accessed":null,"attributes":""})"};
    for (const std::string& path : paths) {
      lines.push_back(
          R"({"type":"dir","path":")" + path +
          R"(","files":0,"bytes":0,"created":null,"modified":null,"accessed":null,"attributes":""})");
    }
    return Joined(lines);
  };
  const auto replaced = [&](std::size_t line, const std::string& from, const std::string& to) {
    std::string text = valid[line - 1];
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    return with(line, text);
  };
  const struct {
    const char* Name;
    std::string Text;
    std::uint64_t Line;
    std::string Reason;  // a part of it
  } cases[] = {
      {"empty", "", 0, "文件是空的"},
      {"words", "hello\n", 1, "不是 JSON 对象"},
      {"not JSON", "{type:index}\n", 1, "不是有效的 JSON"},
      {"a number", "12\n", 1, "不是 JSON 对象"},
      {"binary",
       std::string("\x7F"
                   "ELF\x02\x01\x01\x00\xFF\xFE\n",
                   11),
       1, "不是有效的 JSON：不是有效的 UTF-8"},
      {"an array", "[1,2]\n", 1, "不是 JSON 对象"},
      {"truncated", without(9, 12), 8, "没有 summary 记录（不完整）"},
      {"cut inside a line", Joined(valid).substr(0, Joined(valid).size() - 20), 12,
       "不是有效的 JSON：对象或数组没有结束"},
      {"newer format", replaced(1, R"("format":2)", R"("format":4)"), 1,
       "格式 4 比本程序能读的格式新（最高为 3）"},
      {"format 3 without its algorithm", replaced(1, R"("format":2)", R"("format":3)"), 1,
       "\"hash\" 只在格式 3 的 index 记录中写出，且必须写出"},
      {"a relative absolute root",
       replaced(1, R"("root":"/r")", R"("root":"r","absolute_root":"r")"), 1,
       "\"absolute_root\" 不是绝对路径"},
      {"absolute root bytes without their text",
       replaced(1, R"("root":"/r")", R"("root":"r","absolute_root_bytes":"L3L/")"), 1,
       "index 记录缺少 \"absolute_root\""},
      {"not the index first", without(1, 1), 1, "第一条记录不是 index 记录"},
      {"a file before its directory", without(2, 2), 2, "第一条 dir 记录之前出现 file 记录"},
      {"directory out of order", replaced(5, R"("path":"x")", R"("path":"q/x")"), 5,
       "目录不在遍历的顺序中"},
      {"first directory not the root", replaced(2, R"("path":"")", R"("path":"z")"), 2,
       "第一个目录不是根目录"},
      {"file outside its directory", replaced(3, R"("path":"a.txt")", R"("path":"x/a.txt")"), 3,
       "文件不在它前面的目录中"},
      {"a string for a number", replaced(3, "\"size\":9223372036854775807", "\"size\":\"5\""), 3,
       "\"size\" 不是 0 或更大的整数"},
      {"a negative number", replaced(3, "\"size\":9223372036854775807", "\"size\":-5"), 3,
       "\"size\" 不是 0 或更大的整数"},
      {"a fraction", replaced(3, "\"size\":9223372036854775807", "\"size\":5.0"), 3,
       "\"size\" 不是 0 或更大的整数"},
      {"a size past 2^63",
       replaced(3, "\"size\":9223372036854775807", "\"size\":9223372036854775808"), 3,
       "\"size\" 太大"},
      {"a missing key", replaced(3, R"("size":9223372036854775807,)", ""), 3,
       "file 记录缺少 \"size\""},
      {"an unknown key", replaced(3, R"("size")", R"("extra":1,"size")"), 3,
       "file 记录中有未知的键 \"extra\""},
      {"a key twice", replaced(3, R"("size")", R"("size":1,"size")"), 3, "\"size\" 出现了两次"},
      {"two objects on a line", with(3, valid[2] + " {}"), 3, "一行中有不止一个 JSON 值"},
      {"an unknown record", with(7, R"({"type":"folder","path":""})"), 7,
       "未知的记录类型 \"folder\""},
      {"type not first",
       replaced(3, R"("type":"file","path":"a.txt")", R"("path":"a.txt","type":"file")"), 3,
       "记录不以 \"type\" 开头"},
      {"a bad time", replaced(3, "2026-12-14T13:25:00+08:00", "2026-02-30T13:25:00+08:00"), 3,
       "\"modified\" 不是时间"},
      {"bad attributes", replaced(3, R"("attributes":"RA")", R"("attributes":"AR")"), 3,
       "\"attributes\" 不是按 RHSACE 顺序的属性字母"},
      {"bytes that are not the text's", replaced(4, "Yv8=", "YmL/"), 4,
       "\"path\" 不是其字节的文本"},
      {"bytes of a valid text", replaced(4, "Yv8=", "YmM="), 4, "的文本是有效的 UTF-8，却另有字节"},
      {"a directory's files miscounted", replaced(2, R"("files":2)", R"("files":3)"), 5,
       "的文件数或字节数与其 dir 记录不符"},
      {"files in a directory not listed",
       Joined(
           {valid[0], valid[1], valid[2], valid[3], valid[4],
            R"({"type":"file","path":"x/c","size":1,"created":null,"modified":null,"accessed":null,"attributes":""})"}),
       6, "未列出的目录中有文件"},
      {"wrong subtree totals", replaced(7, R"("files":2)", R"("files":1)"), 7,
       "子树合计与其下各目录的不符"},
      {"tree records missing", without(7, 9), 7, "tree 记录在最后一个目录的之前就结束了"},
      {"a tree for another directory", replaced(8, R"("path":"x")", R"("path":"y")"), 8,
       "tree 记录不是下一个目录的"},
      {"summary total wrong", replaced(12, R"("bytes":18446744073709551614)", R"("bytes":1)"), 12,
       "\"bytes\" 不是各文件大小之和"},
      {"summary directories wrong", replaced(12, R"("dirs":2)", R"("dirs":3)"), 12,
       "\"dirs\" 不是已列出目录的个数"},
      {"a record after the summary", Joined(valid) + valid[11] + "\n", 13,
       "summary 记录之后还有记录"},
      {"an empty line", with(3, ""), 3, "空行"},
      {"format 2 keys in format 1",
       replaced(1, R"("format":2)", R"("format":1,"volume":{"type":"ext4"})"), 1,
       "格式 1 的 index 记录中有格式 2 的键"},
      // The walk's order: files and sibling directories in the listing's order (upper-cased
      // text first, bytes between equal texts), each name once, no "." or "..".
      {"files in byte order, not the listing's", files({"B.txt", "a.txt"}), 4,
       "文件不在目录的名称顺序中"},
      {"names equal but for case, lower case first", files({"a.txt", "A.txt"}), 4,
       "文件不在目录的名称顺序中"},
      {"two files of one name", files({"a.txt", "a.txt"}), 4, "目录中有两个同名文件"},
      {"sibling directories out of order", dirs({"b", "a"}), 4, "同一目录下的子目录不在名称顺序中"},
      {"the same directory twice", dirs({"a", "a"}), 4, "同一目录出现了两次"},
      {"a directory named .", dirs({"."}), 3, "目录名为 \".\" 或 \"..\""},
      {"a directory named ..", dirs({"a", "a/.."}), 4, "目录名为 \".\" 或 \"..\""},
      {"a deeper directory before a shallower one", dirs({"a", "a/x", "b"}), 5,
       "目录不在遍历的顺序中"},
      // Kinds say what the files say.
      {"a kind's bytes wrong", replaced(10, R"("bytes":9223372036854775807)", R"("bytes":1)"), 10,
       "kind 记录的文件数或字节数与这个扩展名的文件不符"},
      {"a kind no file has", replaced(11, R"("extension":"")", R"("extension":".doc")"), 11,
       "没有文件有这个扩展名"},
      {"a kind twice", with(11, valid[9]), 11, "这个扩展名已有 kind 记录"},
      {"kinds in another order",
       Joined({valid[0], valid[1], valid[2], valid[3], valid[4], valid[5], valid[6], valid[7],
               valid[8], valid[10], valid[9], valid[11]}),
       10, "kind 记录不在统计的顺序中"},
      {"a kind spelled otherwise than its first file",
       replaced(10, R"("extension":".txt")", R"("extension":".TXT")"), 10,
       "扩展名的写法与它的第一个文件的不同"},
      {"a kind left out",
       Joined(
           {valid[0], valid[1], valid[2], valid[3], valid[4], valid[5], valid[6], valid[7],
            valid[8], valid[9],
            R"({"type":"summary","dirs":2,"files":2,"bytes":18446744073709551614,"kinds":1,"stopped":true,"not_indexed":3})"}),
       11, "有扩展名没有 kind 记录"},
      // A line the writer cannot write is refused at the same length wherever it lies.
      {"a line past the longest", with(3, std::string(kMaxIndexLineBytes + 1, ' ')), 3,
       "一行长于 16 MiB"},
      // Strings and keys read where they lie in the line are checked as the escaped ones are.
      {"a control character in a string", replaced(3, R"("path":"a.txt")", "\"path\":\"a\t.txt\""),
       3, "不是有效的 JSON：字符串中有未转义的控制字符"},
      {"a control character in a key", replaced(3, R"("size")", "\"si\tze\""), 3,
       "不是有效的 JSON：字符串中有未转义的控制字符"},
      {"an escaped unknown key", replaced(3, R"("size")", R"("\u0065xtra":1,"size")"), 3,
       "file 记录中有未知的键 \"extra\""},
      {"a key twice, once escaped", replaced(3, R"("size")", R"("\u0073ize":1,"size")"), 3,
       "\"size\" 出现了两次"},
      {"a number for a string", replaced(3, R"("attributes":"RA")", R"("attributes":5)"), 3,
       "\"attributes\" 不是字符串"},
      // simdjson's own words never reach the user.
      {"a string never closed", with(3, R"({"type":"file","path":"a.txt)"), 3,
       "不是有效的 JSON：字符串没有结束的引号"},
  };
  for (const auto& c : cases) {
    RecordingObserver observer;
    try {
      ReadIndexBytes(c.Text, "bad.jsonl", observer);
      ADD_FAILURE() << c.Name << ": read without error";
    } catch (const InvalidIndexFile& e) {
      EXPECT_EQ(e.Line(), c.Line) << c.Name << ": " << e.what();
      EXPECT_NE(e.Reason().find(c.Reason), std::string::npos) << c.Name << ": " << e.what();
      EXPECT_EQ(std::string(e.what()),
                "索引文件无效: 'bad.jsonl': " +
                    (c.Line > 0 ? "第 " + std::to_string(c.Line) + " 行: " : std::string()) +
                    e.Reason());
      // Nothing after the faulty line reached the observer, and never a summary.
      EXPECT_TRUE(observer.Calls.empty() || !observer.Calls.back().starts_with("summary"))
          << c.Name;
    }
  }
}

// Times are kept as they were written, whatever zone reads them: past the year 9999 in UTC
// (9999-12-31 at 23:59:59, 23:59 west), before the year 1 in UTC, and local mean time with its
// seconds. Written back, the index is the same bytes, and its TXT report shows each time as its
// text says.
TEST(IndexReader, TimesReadBackExactlyInEveryZone) {
  std::vector<std::string> lines = ValidLines();
  lines[2] =
      R"({"type":"file","path":"a.txt","size":9223372036854775807,"created":"9999-12-31T23:59:59-23:59","modified":"0001-01-01T00:00:00+05:00","accessed":"1890-06-01T12:00:00.500+08:05:43","attributes":"RA"})";
  TempDir scratch;
  std::ofstream(scratch / "times.jsonl") << Joined(lines);
  for (const std::string zone : {"UTC", "America/New_York", "Asia/Shanghai"}) {
    const Result again = Index(
        {"--from-index", scratch / "times.jsonl", "--output-format", "jsonl", "--output-path", "-"},
        scratch, zone);
    ASSERT_EQ(again.Exit, 0) << again.Err;
    // The writer writes U+FFFD itself where the test's line escapes it.
    std::string expected = Joined(lines);
    expected.replace(expected.find("\\ufffd"), 6, "\xEF\xBF\xBD");
    EXPECT_EQ(again.Out, expected) << zone;
    const Result txt = Index({"--from-index", scratch / "times.jsonl", "--show-created",
                              "--show-modified", "--show-accessed", "--output-path", "-"},
                             scratch, zone);
    ASSERT_EQ(txt.Exit, 0) << txt.Err;
    for (const char* shown : {"9999/12/31 23:59:59", "0001/1/1", "1890/6/1 12:00:00"}) {
      EXPECT_NE(txt.Out.find(shown), std::string::npos) << zone << " " << shown << "\n" << txt.Out;
    }
  }
}

// The reader takes every line up to the longest the writer writes, wherever the line falls in its
// buffer: a long line after a short one, after another long one, and one of exactly the longest
// length; the writer refuses a record longer than that rather than write what cannot be read.
TEST(IndexReader, LinesUpToTheLongestReadWhereverTheyLie) {
  // The root with one file of a name `length` bytes long, whose record is a line of
  // `length` + this many bytes.
  const std::string before = R"({"type":"file","path":")";
  const std::string after =
      R"(","size":1,"created":null,"modified":null,"accessed":null,"attributes":""})";
  const auto index = [&](std::vector<std::size_t> lengths) {
    std::vector<std::string> lines = {
        valid_header(), R"({"type":"dir","path":"","files":)" + std::to_string(lengths.size()) +
                            R"(,"bytes":)" + std::to_string(lengths.size()) +
                            R"(,"created":null,"modified":null,"accessed":null,"attributes":""})"};
    char first = 'a';
    for (const std::size_t length : lengths) {
      lines.push_back(before + std::string(length - before.size() - after.size(), first++) + after);
    }
    lines.push_back(R"({"type":"tree","path":"","files":)" + std::to_string(lengths.size()) +
                    R"(,"bytes":)" + std::to_string(lengths.size()) + "}");
    lines.push_back(R"({"type":"kind","extension":"","files":)" + std::to_string(lengths.size()) +
                    R"(,"bytes":)" + std::to_string(lengths.size()) + "}");
    lines.push_back(R"({"type":"summary","dirs":1,"files":)" + std::to_string(lengths.size()) +
                    R"(,"bytes":)" + std::to_string(lengths.size()) + R"(,"kinds":1})");
    return Joined(lines);
  };
  constexpr std::size_t kMiB = std::size_t{1} << 20U;
  TempDir scratch;
  for (const auto& lengths : {std::vector<std::size_t>{200, 1536 * 1024},
                              {700 * 1024, 1536 * 1024},
                              {1536 * 1024, 3 * kMiB, 5 * kMiB},
                              {100, kMaxIndexLineBytes}}) {
    const std::string text = index(lengths);
    RecordingObserver inMemory;
    EXPECT_EQ(ReadIndexBytes(text, "long.jsonl", inMemory), ReadOutcome::Complete);
    std::ofstream(scratch / "long.jsonl") << text;
    RecordingObserver fromFile;
    EXPECT_EQ(ReadIndexFile(scratch / "long.jsonl", fromFile), ReadOutcome::Complete);
    EXPECT_EQ(fromFile.Calls.size(), lengths.size() + 5);
  }

  StringSink sink;
  const auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, {"1", FileTime{}, {}});
  const std::string name(kMaxIndexLineBytes, 'n');
  FileRecord file;
  file.Name = name;
  EXPECT_THROW(writer->File(file), IndexError);
}

// Makes `depth` directories, each inside the one before, named `name`, below `root`: a path far
// longer than the system takes by name, made one directory at a time.
void MakeDeepTree(const std::string& root, const std::string& name, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << i;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  ::close(fd);
}

// Removes what MakeDeepTree made, from the deepest directory up, one descriptor at a time.
void RemoveDeepTree(const std::string& root, const std::string& name, int depth) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd >= 0) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  if (fd >= 0) ::close(fd);
}

// 700 directories of 255 bytes of U+0001 each inside the one before: the deepest directory's
// record is a line of 1.1 MB (each byte escaped as \u0001), past what the reader once took,
// which the walk writes and reads back.
TEST(IndexReader, TheWalksLongestLinesReadBack) {
  TempDir tree;
  const std::string name(255, '\x01');
  constexpr int kDepth = 700;
  MakeDeepTree(tree.Path(), name, kDepth);
  TempDir scratch;
  const Result walk = Index(
      {"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", scratch / "deep"},
      scratch);
  EXPECT_EQ(walk.Exit, 0) << walk.Err;
  const std::string saved = ReadFileBytes(scratch / "deep.jsonl");
  EXPECT_GT(saved.size(), std::size_t{2} * kDepth * 255 * 6);
  const Result again = Index(
      {"--from-index", scratch / "deep.jsonl", "--output-format", "jsonl", "--output-path", "-"},
      scratch);
  EXPECT_EQ(again.Exit, 0) << again.Err;
  EXPECT_TRUE(again.Out == saved) << FirstDifference(again.Out, saved);
  RemoveDeepTree(tree.Path(), name, kDepth);
}

// A bad file on the command line: its message, exit status 1, and an existing output file of any
// form keeps its content.
TEST(IndexReader, ABadFileOnTheCommandLineLeavesTheOutputAlone) {
  TempDir scratch;
  std::vector<std::string> lines = ValidLines();
  lines.resize(4);  // no summary
  std::ofstream(scratch / "old.jsonl") << Joined(lines);
  for (const std::string format : {"txt", "html", "jsonl", "csv"}) {
    const std::string out = scratch / ("kept." + std::string(format == "html" ? "htm" : format));
    std::ofstream(out) << "kept";
    const Result r = Index({"--from-index", scratch / "old.jsonl", "--output-format", format,
                            "--output-path", scratch / "kept"},
                           scratch);
    EXPECT_EQ(r.Exit, 1) << format;
    EXPECT_EQ(r.Err, "quorvel-index: 索引文件无效: '" + scratch / "old.jsonl" +
                         "': 第 4 行: 文件在此结束，没有 summary 记录（不完整）\n");
    EXPECT_EQ(ReadFileBytes(out), "kept") << format;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("."))
          << "a temporary file was left: " << entry.path();
    }
    std::filesystem::remove(out);
  }
  const Result missing = Index({"--from-index", scratch / "none.jsonl"}, scratch);
  EXPECT_EQ(missing.Exit, 1);
  EXPECT_EQ(missing.Err, "quorvel-index: cannot read '" + scratch / "none.jsonl" +
                             "': No such file or directory\n");
}

TEST(IndexReader, WalkOptionsWithAnIndexAreUsageErrors) {
  TempDir scratch;
  std::ofstream(scratch / "i.jsonl") << Joined(ValidLines());
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--attr-hidden"},
                                                {"--no-include-subdirs"},
                                                {"--kind-picture"},
                                                {"--no-all-kinds"},
                                                {"--file-mask", "*.txt"},
                                                {"--root-dir", "/"},
                                                {"--threads", "2"}}) {
    const Result r = Index(Join({"--from-index", scratch / "i.jsonl"}, extra), scratch);
    EXPECT_EQ(r.Exit, 2) << extra[0];
    EXPECT_NE(r.Err.find(extra[0] + " chooses what a walk indexes"), std::string::npos) << r.Err;
  }
  // Display options are what an index is rendered with; the default output is beside the index.
  const Result r = Index({"--from-index", scratch / "i.jsonl", "--show-size", "--numbering", "none",
                          "--dir-stats-only"},
                         scratch);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(std::filesystem::exists(scratch / "i.txt"));
}

TEST(SubtreeTotals, FollowsTheWalksOrderAndAddsUpEveryDirectoryBelow) {
  SubtreeTotals trees;
  const struct {
    const char* Path;
    std::int64_t Files;
    bool Accepted;
  } adds[] = {
      {"a", 1, false},  // the root comes first
      {"", 1, true},      {"a", 2, true},     {"b", 3, true},    {"a/x", 4, true},
      {"a/y", 5, true},   {"b/z", 6, true},   {"a/q", 7, false},  // a's children are past
      {"b//w", 1, false}, {"b/z/d", 8, true},
  };
  for (const auto& a : adds) {
    EXPECT_EQ(trees.Add(a.Path, a.Files, ExactBytes(static_cast<std::uint64_t>(a.Files))),
              a.Accepted)
        << a.Path;
  }
  trees.Total();
  std::string path;
  std::vector<std::string> got;
  for (std::size_t i = 0; i < trees.Count(); ++i) {
    const TreeRecord t = trees.At(i, path);
    got.push_back(std::string(t.Path) + " " + std::to_string(t.Files));
  }
  EXPECT_EQ(got, (std::vector<std::string>{" 29", "a 11", "b 17", "a/x 4", "a/y 5", "b/z 14",
                                           "b/z/d 8"}));
}

// Past the pages it keeps in memory, the totals go to a scratch file and come back the same: on a
// random tree in the walk's order, every directory's path and subtree totals are those a plain
// sum over its ancestors gives, the order is still checked, and after Clear a small tree stays in
// memory.
TEST(SubtreeTotals, TotalsPastTheMemoryItKeepsAreExact) {
  std::mt19937 random(7);
  std::vector<std::string> paths = {""};
  std::vector<std::size_t> parents = {0};
  // Breadth first: the children of each directory in turn, until there are enough.
  for (std::size_t next = 0; next < paths.size() && paths.size() < 150000; ++next) {
    const std::size_t children = random() % 7;
    for (std::size_t c = 0; c < children; ++c) {
      const std::string name = "d" + std::string(random() % 20, 'x') + std::to_string(c);
      paths.push_back(paths[next].empty() ? name : paths[next] + "/" + name);
      parents.push_back(next);
    }
  }
  ASSERT_GT(paths.size(), 100000U);
  std::vector<std::int64_t> files(paths.size(), 0);
  std::vector<std::uint64_t> bytes(paths.size(), 0);
  SubtreeTotals trees;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::int64_t own = static_cast<std::int64_t>(random() % 5);
    const std::uint64_t ownBytes = random() % 1000 + (std::uint64_t{1} << 62U);
    ASSERT_TRUE(trees.Add(paths[i], own, ExactBytes(ownBytes))) << paths[i];
    for (std::size_t j = i;; j = parents[j]) {
      files[j] += own;
      bytes[j] += ownBytes;  // wraps past 2^64: the high part is checked below
      if (j == 0) break;
    }
  }
  // A child of a directory whose children are past, and one of a directory never added.
  EXPECT_FALSE(trees.Add(paths[1] + "/late", 1, ExactBytes(1)));
  EXPECT_FALSE(trees.Add("nowhere/x", 1, ExactBytes(1)));
  EXPECT_TRUE(trees.Spilled());
  EXPECT_LE(trees.MemoryUse(), 2 * SubtreeTotals::kCachedPages * (SubtreeTotals::kPageBytes + 64));
  trees.Total();
  ASSERT_EQ(trees.Count(), paths.size());
  std::string path;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const TreeRecord t = trees.At(i, path);
    ASSERT_EQ(t.Path, paths[i]);
    ASSERT_EQ(t.Files, files[i]) << paths[i];
    ASSERT_EQ(t.Bytes.Low(), bytes[i]) << paths[i];
  }
  EXPECT_EQ(trees.At(0, path).Bytes.High(), paths.size() / 4);  // 2^62 per directory

  trees.Clear();
  EXPECT_TRUE(trees.Add("", 1, ExactBytes(2)));
  EXPECT_TRUE(trees.Add("a", 3, ExactBytes(4)));
  trees.Total();
  EXPECT_FALSE(trees.Spilled());
  EXPECT_EQ(trees.At(0, path).Files, 4);
  EXPECT_EQ(trees.At(1, path).Path, "a");
}

// An index of more directories than the reader keeps in memory: read whole, and a wrong subtree
// total far from the end refused with its line.
TEST(IndexReader, AWrongTreeRecordOfALargeIndexIsRefusedWithItsLine) {
  const std::string none = R"(,"created":null,"modified":null,"accessed":null,"attributes":"")";
  std::vector<std::string> lines = {valid_header(),
                                    R"({"type":"dir","path":"","files":0,"bytes":0)" + none + "}"};
  std::vector<std::string> trees;
  std::int64_t all = 0;
  char name[32];
  for (int a = 0; a < 300; ++a) {
    std::snprintf(name, sizeof name, "a%03d", a);
    lines.push_back(R"({"type":"dir","path":")" + std::string(name) + R"(","files":0,"bytes":0)" +
                    none + "}");
  }
  std::vector<std::string> below;  // the tree records of the second level
  for (int a = 0; a < 300; ++a) {
    std::int64_t sum = 0;
    for (int b = 0; b < 300; ++b) {
      std::snprintf(name, sizeof name, "a%03d/b%03d", a, b);
      const int n = (a + b) % 3 == 0 ? 1 : 0;
      const int size = n * (a + b);
      sum += size;
      lines.push_back(R"({"type":"dir","path":")" + std::string(name) + R"(","files":)" +
                      std::to_string(n) + R"(,"bytes":)" + std::to_string(size) + none + "}");
      if (n == 1) {
        lines.push_back(R"({"type":"file","path":")" + std::string(name) + R"(/f","size":)" +
                        std::to_string(size) + none + "}");
      }
      below.push_back(R"({"type":"tree","path":")" + std::string(name) + R"(","files":)" +
                      std::to_string(n) + R"(,"bytes":)" + std::to_string(size) + "}");
    }
    std::snprintf(name, sizeof name, "a%03d", a);
    trees.push_back(R"({"type":"tree","path":")" + std::string(name) + R"(","files":100,"bytes":)" +
                    std::to_string(sum) + "}");
    all += sum;
  }
  lines.push_back(R"({"type":"tree","path":"","files":30000,"bytes":)" + std::to_string(all) + "}");
  const std::size_t firstTree = lines.size() + 1;  // its line number
  lines.insert(lines.end(), trees.begin(), trees.end());
  lines.insert(lines.end(), below.begin(), below.end());
  lines.push_back(R"({"type":"kind","extension":"","files":30000,"bytes":)" + std::to_string(all) +
                  "}");
  lines.push_back(R"({"type":"summary","dirs":90301,"files":30000,"bytes":)" + std::to_string(all) +
                  R"(,"kinds":1})");

  RecordingObserver observer;
  ReadIndexBytes(Joined(lines), "large.jsonl", observer);
  ASSERT_FALSE(observer.Calls.empty());
  EXPECT_EQ(observer.Calls.back(), "summary 90301 30000 " + std::to_string(all) + " 1");
  EXPECT_EQ(std::count_if(observer.Calls.begin(), observer.Calls.end(),
                          [](const std::string& c) { return c.starts_with("tree "); }),
            90301);

  // a150's total one byte more than its directories hold, and the root's.
  for (const std::size_t line : {firstTree + 151, firstTree}) {
    std::vector<std::string> spoiled = lines;
    std::string& tree = spoiled[line - 1];
    tree.insert(tree.size() - 1, "1");  // ten times the bytes and one more
    RecordingObserver refused;
    try {
      ReadIndexBytes(Joined(spoiled), "large.jsonl", refused);
      ADD_FAILURE() << "read without error";
    } catch (const InvalidIndexFile& e) {
      EXPECT_EQ(e.Line(), line) << e.what();
      EXPECT_NE(e.Reason().find("子树合计与其下各目录的不符"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace quorvel
