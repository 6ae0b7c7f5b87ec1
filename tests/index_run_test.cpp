/*
 * Runs the directory index end to end on temporary trees and compares the lines, colours, feedback
 * and final run state with exact expectations, then checks the extension table on its own. Most
 * run tests build a tree, adjust an IndexOptions and call RunIndex, which walks into a
 * MemoryDocument and copies its lines into a RunResult. Expected orders come from ListingOrder, so
 * the tests follow the listing's order without fixing it themselves. The error test calls the walk
 * directly because it needs the document after an exception. The FileExtTable tests must call
 * Reset before counting, just as they do between their phases.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ListingOrder;
using testing::RecordingFeedback;
using testing::TempDir;

struct Line {
  std::string Text;  // UTF-8, for readable failures
  Color LineColor;
  // The defaulted comparison covers text and colour, so a line with the right words in the wrong
  // colour fails.
  friend bool operator==(const Line&, const Line&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << '"' << l.Text << "\" colour " << int(l.LineColor.Red) << ','
              << int(l.LineColor.Green) << ',' << int(l.LineColor.Blue)
              << (l.LineColor.Automatic ? " auto" : "");
  }
};

// Feedback and State are filled in place by the walk, while Lines is a copy, because the document
// itself does not outlive RunIndex.
struct RunResult {
  std::vector<Line> Lines;
  RecordingFeedback Feedback;
  RunState State;
};

std::vector<Line> LinesOf(const MemoryDocument& doc) {
  std::vector<Line> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    lines.push_back({TextToUtf8(doc.LineView(i)), doc.LineColor(i)});
  }
  return lines;
}

// The document is local, so its lines are copied out before it is destroyed. If the walk throws,
// Lines is not assigned, although Feedback and State keep what the walk had written to them by
// then.
void RunIndex(const IndexOptions& options, RunResult& result) {
  MemoryDocument doc;
  WalkIntoDocument(options, doc, result.Feedback, result.State,
                   RegionalSettings::ChineseDefaults());
  result.Lines = LinesOf(doc);
}

IndexOptions OptionsFor(const std::string& root) {
  IndexOptions options;
  options.RootDir = root;
  return options;
}

// The tree of the worked example: a.txt (100 bytes), x/b.TXT (200), x/c.doc (50), empty y/.
void MakeExampleTree(const TempDir& tmp) {
  tmp.File("a.txt", 100);
  tmp.File("x/b.TXT", 200);
  tmp.File("x/c.doc", 50);
  tmp.Dir("y");
}

// The subdirectories of `dir`, in listing order.
std::vector<std::string> DirsInOrder(const std::string& dir) {
  std::vector<std::string> dirs;
  for (const std::string& name : ListingOrder(dir)) {
    struct stat st {};
    // ListingOrder returns bare names, so each is joined to its directory before stat. stat
    // follows links, so a link to a directory would count as one here; a name that cannot be
    // examined is dropped.
    if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(name);
  }
  return dirs;
}

// Builds the whole expected document by hand, so a missing, extra, misplaced or wrongly coloured
// line fails. The summary stands first although its totals, 100 + 200 + 50 = 350 bytes, are known
// only after the whole tree has been counted.
TEST(IndexRun, WorkedExampleLineByLine) {
  TempDir tmp;
  MakeExampleTree(tmp);
  IndexOptions options = OptionsFor(tmp.Path());
  options.ShowKindStats = true;
  RunResult r;
  RunIndex(options, r);

  std::vector<Line> expected = {
      {tmp.Path() + "；目录下子目录数:2个；总文件数:3个；文件类型共计:2个；总大小:350B字节", kRed},
      {"(0)；目录中文件数:1个", kRed},
      {"├─(1) a.txt", kBlack},
  };
  // The root's header took directory number 0 and a.txt took file number 1. Hence dirNo is used
  // before it is incremented and fileNo is incremented first: the next header is (1) and the next
  // file (2), and file numbers run on across directories.
  int dirNo = 1;
  int fileNo = 1;
  for (const std::string& dir : DirsInOrder(tmp.Path())) {
    // Only x holds files in this tree; y must still get a header, with a count of 0.
    const std::vector<std::string> files =
        dir == "x" ? ListingOrder(tmp / "x") : std::vector<std::string>{};
    expected.push_back({"(" + std::to_string(dirNo++) + ")/" + dir +
                            "；目录中文件数:" + std::to_string(files.size()) + "个",
                        kRed});
    for (const std::string& f : files) {
      expected.push_back({"├─(" + std::to_string(++fileNo) + ") " + f, kBlack});
    }
  }
  expected.push_back({"", kBlack});
  expected.push_back({"文件类型统计", kBlue});
  expected.push_back({"(1).txt；数量:2个；总大小:300B字节", kBlue});
  expected.push_back({"(2).doc；数量:1个；总大小:50B字节", kBlue});
  EXPECT_EQ(r.Lines, expected);

  EXPECT_EQ(r.Feedback.ProgressMax, (std::vector<int>{2, 3}));
  EXPECT_EQ(r.Feedback.ProgressPosition, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(r.Feedback.Statuses, (std::vector<std::string>{"正在索引", "索引完毕"}));
  EXPECT_TRUE(r.Feedback.Messages.empty());
  EXPECT_TRUE(r.State.DirQueue.empty());
  // Headers are numbered 0, 1 and 2, so DirNo ends one past the last number used.
  EXPECT_EQ(r.State.DirNo, 3);
}

TEST(IndexRun, NumberingModes) {
  TempDir tmp;
  tmp.File("r1");
  tmp.File("s/f1");
  tmp.File("s/f2");
  const auto rootFiles = std::vector<std::string>{"r1"};
  // Taken from the listing so that the second and third prefixes are joined to the files of s in
  // the order the walk meets them.
  const auto subFiles = ListingOrder(tmp / "s");
  struct Case {
    NumberingMode Mode;
    std::vector<std::string> Prefixes;  // of r1, then the two files of s in listing order
  };
  // PerDirectory joins the directory's number to a file count that restarts at 1: r1 in the root
  // is 0.1, and the files of s, directory 1, are 1.1 and 1.2. Continuous carries on from r1 to 2
  // and 3 instead.
  const Case cases[] = {
      {NumberingMode::Continuous, {"├─(1) ", "├─(2) ", "├─(3) "}},
      {NumberingMode::None, {"├─", "├─", "├─"}},
      {NumberingMode::PerDirectory, {"├─(0.1) ", "├─(1.1) ", "├─(1.2) "}},
  };
  for (const Case& c : cases) {
    IndexOptions options = OptionsFor(tmp.Path());
    options.Numbering = c.Mode;
    RunResult r;
    RunIndex(options, r);
    std::vector<std::string> fileLines;
    for (const Line& l : r.Lines) {
      if (l.Text.starts_with("├─")) fileLines.push_back(l.Text);
    }
    const std::vector<std::string> expected = {c.Prefixes[0] + "r1", c.Prefixes[1] + subFiles[0],
                                               c.Prefixes[2] + subFiles[1]};
    EXPECT_EQ(fileLines, expected) << static_cast<int>(c.Mode);
  }
}

// Three runs over one tree, each in its own scope with fresh options and a fresh result, so no
// setting or total carries over from one to the next.
TEST(IndexRun, ShowSizeDirStatsOnlyAndKindStatsOff) {
  TempDir tmp;
  MakeExampleTree(tmp);
  {
    IndexOptions options = OptionsFor(tmp.Path());
    options.ShowSize = true;
    RunResult r;
    RunIndex(options, r);
    const auto has = [&](const std::string& text) {
      return std::any_of(r.Lines.begin(), r.Lines.end(),
                         [&](const Line& l) { return l.Text == text; });
    };
    EXPECT_TRUE(has("(0)；目录中文件数:1个；【大小:100B字节】"));
    EXPECT_TRUE(has("├─(1) a.txt；（大小:100B字节）"));
    // Matching the end of the header leaves its directory number open; the size covers the files
    // of x alone, 200 + 50 = 250 bytes.
    const bool xHeader = std::any_of(r.Lines.begin(), r.Lines.end(), [](const Line& l) {
      return l.Text.ends_with(")/x；目录中文件数:2个；【大小:250B字节】");
    });
    const bool yHeader = std::any_of(r.Lines.begin(), r.Lines.end(), [](const Line& l) {
      return l.Text.ends_with(")/y；目录中文件数:0个；【大小:0B字节】");
    });
    EXPECT_TRUE(xHeader && yHeader);
  }
  {
    IndexOptions options = OptionsFor(tmp.Path());
    options.DirStatsOnly = true;
    options.ShowKindStats = true;
    RunResult r;
    RunIndex(options, r);
    ASSERT_EQ(r.Lines.size(), 8U);  // summary, 3 headers, blank, heading, 2 rows
    for (const Line& l : r.Lines) EXPECT_FALSE(l.Text.starts_with("├─")) << l;
    // The totals still cover the files whose own lines are suppressed.
    EXPECT_TRUE(r.Lines[0].Text.ends_with(
        "；目录下子目录数:2个；总文件数:3个；文件类型共计:2个；总大小:350B字节"));
    EXPECT_EQ(r.Lines[1].Text, "(0)；目录中文件数:1个");
  }
  {
    IndexOptions options = OptionsFor(tmp.Path());  // ShowKindStats is off by default
    RunResult r;
    RunIndex(options, r);
    ASSERT_GE(r.Lines.size(), 2U);
    // Without kind statistics the blank line and the heading are still written; only the rows
    // under it are left out. The summary keeps its count of kinds, so extensions are counted
    // either way.
    EXPECT_EQ(r.Lines.back(), (Line{"文件类型统计", kBlue}));
    EXPECT_EQ(r.Lines[r.Lines.size() - 2], (Line{"", kBlack}));
    EXPECT_TRUE(r.Lines[0].Text.ends_with("；文件类型共计:2个；总大小:350B字节"));
  }
}

TEST(IndexRun, NoFileSelected) {
  TempDir tmp;
  MakeExampleTree(tmp);
  IndexOptions options = OptionsFor(tmp.Path());
  // With every attribute choice off no file qualifies, but directories are walked and get their
  // headers all the same.
  options.AnyAttr = options.AttrNormal = options.AttrArchive = options.AttrReadOnly = false;
  RunResult r;
  RunIndex(options, r);
  ASSERT_EQ(r.Lines.size(), 4U);  // summary and three headers, no statistics block
  EXPECT_EQ(
      r.Lines[0],
      (Line{tmp.Path() + "；目录下子目录数:2个；总文件数:0个；文件类型共计:0个；总大小:0B字节",
            kRed}));
  for (const Line& l : r.Lines) EXPECT_EQ(l.LineColor, kRed);
}

TEST(IndexRun, IncludeSubdirsOffListsOnlyTheRoot) {
  TempDir tmp;
  MakeExampleTree(tmp);
  IndexOptions options = OptionsFor(tmp.Path());
  options.IncludeSubdirs = false;
  RunResult r;
  RunIndex(options, r);
  // Summary, root header, a.txt, blank line and heading. The totals leave out the files of x,
  // giving 100 bytes rather than 350.
  ASSERT_EQ(r.Lines.size(), 5U);
  EXPECT_EQ(r.Lines[0].Text,
            tmp.Path() + "；目录下子目录数:0个；总文件数:1个；文件类型共计:1个；总大小:100B字节");
  EXPECT_EQ(r.Lines[2].Text, "├─(1) a.txt");
  EXPECT_TRUE(r.Feedback.ProgressMax.empty());
}

TEST(IndexRun, GrowsTheStatisticsTableAtTheHundredAndFirstExtension) {
  TempDir tmp;
  for (int i = 0; i < 101; ++i) tmp.File("f." + std::to_string(i));
  // Makes 102 files but 101 extensions: a repeated extension must raise a count without taking
  // another slot.
  tmp.File("g.0");  // a second file of the first extension
  IndexOptions options = OptionsFor(tmp.Path());
  options.ShowKindStats = true;
  RunResult r;
  RunIndex(options, r);
  // The table holds 100 slots until the extra extension needs one, then doubles. Length is the
  // capacity and Used the filled part, so they differ after growth.
  EXPECT_EQ(r.State.FileExtStats.Length(), 200U);
  EXPECT_EQ(r.State.FileExtStats.Used(), 101U);
  // Rows follow the order in which their extensions were first counted: the listing's.
  std::vector<std::string> exts;
  for (const std::string& name : ListingOrder(tmp.Path())) {
    const std::string ext = name.substr(name.rfind('.'));
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) exts.push_back(ext);
  }
  const auto heading = std::find(r.Lines.begin(), r.Lines.end(), Line{"文件类型统计", kBlue});
  ASSERT_NE(heading, r.Lines.end());
  // The distance from the heading to the end includes the heading itself; subtracting 1 leaves the
  // rows, which must be the last lines of the document.
  ASSERT_EQ(r.Lines.end() - heading - 1, 101);
  for (std::size_t i = 0; i < exts.size(); ++i) {
    const std::string count = exts[i] == ".0" ? "2" : "1";
    EXPECT_EQ(
        heading[static_cast<std::ptrdiff_t>(i + 1)].Text,
        "(" + std::to_string(i + 1) + ")" + exts[i] + "；数量:" + count + "个；总大小:0B字节");
  }
  EXPECT_TRUE(r.Lines[0].Text.ends_with("；总文件数:102个；文件类型共计:101个；总大小:0B字节"));
}

TEST(FileExtTable, GrowthCaseAndNoExtension) {
  FileExtTable table;
  table.Reset(100);
  std::vector<std::size_t> lengths;
  // Every name brings a new extension, so each pass fills one slot, and a length is recorded only
  // when it changes. Capacity doubles up to 1600 and then grows by 1000: the 1601st extension
  // gives 2600 and the 2601st gives 3600, which is why the loop runs exactly that far.
  for (int i = 0; i < 2601; ++i) {
    const std::u16string name = u"n." + Utf8ToText(std::to_string(i));
    table.CountFileExt(name, 1);
    if (lengths.empty() || lengths.back() != table.Length()) lengths.push_back(table.Length());
  }
  EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 200, 400, 800, 1600, 2600, 3600}));

  table.Reset(100);
  table.CountFileExt(u"a.TXT", 5);
  table.CountFileExt(u"b.txt", 7);
  table.CountFileExt(u"README", 1);
  table.CountFileExt(u"c.tät", 1);
  table.CountFileExt(u"d.TÄT", 1);  // only A to Z fold: another extension
  table.CountFileExt(u"archive.tar.gz", 3);
  table.CountFileExt(u".profile", 2);
  // The slots are .TXT, no extension, .tät, .TÄT, .gz and .profile. A slot keeps the first
  // spelling met, so b.txt joins .TXT for a count of 2 and a total of 5 + 7 = 12. The extension
  // starts at the last dot, even when that dot opens the name.
  ASSERT_EQ(table.Used(), 6U);
  EXPECT_EQ(table.Slot(0).Ext, u".TXT");
  EXPECT_EQ(table.Slot(0).Count, 2);
  EXPECT_EQ(table.Slot(0).Total, 12);
  EXPECT_EQ(table.Slot(1).Ext, u"无扩展名");
  EXPECT_EQ(table.Slot(4).Ext, u".gz");
  EXPECT_EQ(table.Slot(5).Ext, u".profile");
}

// Counting by a name's bytes keeps each spelling's slot: whether a name meets the last spelling,
// one met before or a new one, the table is the one its texts make.
TEST(FileExtTable, CountingByBytesMatchesCountingTheText) {
  const std::vector<std::string> names = {
      "a.txt",    "b.txt",  "c.TXT",          "d.txt",          "README",  "e.Txt",
      "f.\xff",   "g.\xfe", "h.\xff",         "i.txt",          "LICENSE", ".profile",
      "j.tar.gz", "k.GZ",   "l.\xe4\xb8\xad", "m.\xe4\xb8\xad", "n.TXT"};
  FileExtTable byBytes;
  FileExtTable byText;
  byBytes.Reset(100);
  byText.Reset(100);
  // Sizes are successive powers of three, so different sets of names have different sums. A name
  // counted in the wrong slot therefore shows in Total even where the counts happen to agree.
  std::int64_t size = 1;
  for (const std::string& name : names) {
    byBytes.CountFileExtOfBytes(name, size);
    byText.CountFileExt(BytesToText(name), size);
    size *= 3;
  }
  ASSERT_EQ(byBytes.Used(), byText.Used());
  for (std::size_t i = 0; i < byText.Used(); ++i) {
    EXPECT_EQ(byBytes.Slot(i).Ext, byText.Slot(i).Ext) << i;
    EXPECT_EQ(byBytes.Slot(i).Count, byText.Slot(i).Count) << i;
    EXPECT_EQ(byBytes.Slot(i).Total, byText.Slot(i).Total) << i;
  }
  EXPECT_EQ(byBytes.Slot(0).Count, 7);  // .txt in every case
  // A table reset forgets the spellings with the slots.
  byBytes.Reset(100);
  // The extension was counted before the reset, so a remembered spelling could still point at its
  // old slot. It must take slot 0 with a count of 1.
  byBytes.CountFileExtOfBytes("z.gz", 2);
  ASSERT_EQ(byBytes.Used(), 1U);
  EXPECT_EQ(byBytes.Slot(0).Ext, u".gz");
  EXPECT_EQ(byBytes.Slot(0).Count, 1);
}

TEST(IndexRun, ExactTotalsBeyondFourGiB) {
  TempDir tmp;
  // Widened to 64 bits before the shift, since 3 << 30 does not fit a 32-bit int.
  const std::int64_t threeGiB = std::int64_t{3} << 30;
  tmp.File("big1.img", threeGiB);
  tmp.File("sub/big2.img", threeGiB + 1536);
  IndexOptions options = OptionsFor(tmp.Path());
  options.ShowKindStats = true;
  options.ShowSize = true;
  RunResult r;
  RunIndex(options, r);
  EXPECT_TRUE(r.Lines[0].Text.ends_with("；总大小:6GB字节")) << r.Lines[0];
  EXPECT_EQ(r.Lines.back().Text, "(1).img；数量:2个；总大小:6GB字节");
  // The lines round to 6GB, which would hide the extra 1536 bytes; the state must hold the exact
  // sum, 6442452480, which is beyond 32 bits.
  EXPECT_EQ(r.State.ByteTotal, 2 * threeGiB + 1536);
}

TEST(IndexRun, RootForms) {
  TempDir tmp;
  tmp.File("sub/f");
  {
    RunResult r;
    RunIndex(OptionsFor(tmp.Path()), r);
    ASSERT_EQ(r.Lines.size(), 6U);  // summary, 2 headers, 1 file, blank, heading
    EXPECT_EQ(r.Lines[2].Text, "(1)/sub；目录中文件数:1个");
  }
  {
    RunResult r;
    RunIndex(OptionsFor(tmp.Path() + "/"), r);
    ASSERT_EQ(r.Lines.size(), 6U);
    // The header shows what follows the root as given, so a root ending in a slash leaves no slash
    // before sub.
    EXPECT_EQ(r.Lines[2].Text, "(1)sub；目录中文件数:1个");
    EXPECT_TRUE(r.Lines[0].Text.starts_with(tmp.Path() + "/；目录下子目录数:1个"));
  }
  // The existence check sees the root as typed: blanks around an existing directory name
  // another path, which does not exist.
  for (const std::string& root : {"  " + tmp.Path(), tmp.Path() + " ", std::string(),
                                  std::string("   "), tmp / "sub/f", tmp / "missing"}) {
    RunResult r;
    // A leftover number from an earlier run: a rejected root must still reset it to 0, while
    // writing no lines and reporting no status.
    r.State.DirNo = 7;
    RunIndex(OptionsFor(root), r);
    EXPECT_TRUE(r.Lines.empty()) << root;
    EXPECT_EQ(r.Feedback.Messages, (std::vector<std::string>{"路径非法"})) << root;
    EXPECT_TRUE(r.Feedback.Statuses.empty());
    EXPECT_EQ(r.State.DirNo, 0);
  }
  // Where the name with its blank exists, the walk takes it as typed: the directory checked is
  // the directory walked, not "sp" beside it.
  tmp.Dir("sp ");
  // The sibling holds a file so that the two cannot be confused: walking "sp" by mistake would
  // list inside and add a file line and a statistics block.
  tmp.File("sp/inside");
  {
    RunResult r;
    RunIndex(OptionsFor(tmp / "sp "), r);
    ASSERT_EQ(r.Lines.size(), 2U);  // summary and the header of the empty "sp "
    EXPECT_EQ(r.Lines[1].Text, "(0)；目录中文件数:0个");
    EXPECT_TRUE(r.Lines[0].Text.starts_with(tmp / "sp ；"));
  }
}

TEST(IndexRun, LinksOddNamesAndLoops) {
  TempDir tmp;
  tmp.File("real/file.txt", 10);
  tmp.Link("real/self", ".");          // back to the directory itself
  tmp.Link("real/parent", "..");       // back to the root
  tmp.Link("again", "real");           // another way into real, sorted first: not followed
  tmp.Link("dangling", "nowhere");     // broken: a file with the system attribute
  tmp.File("odd\xFF\x01name.txt", 1);  // not UTF-8, with a control character
  tmp.File("bad\xFE/inner", 2);
  IndexOptions options = OptionsFor(tmp.Path());
  options.ShowAttributes = true;
  // Without numbers a file line depends only on its name and attributes, so the checks below can
  // compare whole lines.
  options.Numbering = NumberingMode::None;
  RunResult r;
  RunIndex(options, r);
  std::vector<std::string> headers;
  std::vector<std::string> files;
  // Everything that is not a file line lands in headers, including the summary, the blank line and
  // the heading; the header checks therefore search for a distinctive part and count the matches.
  for (const Line& l : r.Lines) {
    (l.Text.starts_with("├─") ? files : headers).push_back(l.Text);
  }
  // Root, real, bad\xFE: no header for a link back into the ancestry, and real is entered once,
  // by its real path, although the link to it sorts first.
  EXPECT_EQ(r.State.DirNo, 3);

  const auto hasHeader = [&](const std::string& prefix) {
    return std::count_if(headers.begin(), headers.end(),
                         [&](const std::string& h) { return h.find(prefix) != std::string::npos; });
  };
  EXPECT_EQ(hasHeader(")/real；"), 1);
  EXPECT_EQ(hasHeader(")/again；"), 0);
  EXPECT_EQ(hasHeader(")/bad\uFFFD；（属性:）；目录中文件数:1个"), 1);
  EXPECT_EQ(hasHeader("self"), 0);
  EXPECT_EQ(hasHeader("parent"), 0);
  EXPECT_NE(std::find(files.begin(), files.end(), "├─dangling；（属性:、系统）"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "├─odd\uFFFD\uFFFDname.txt；（属性:、归档）"),
            files.end());
  // Finding inner shows that the directory was opened by its raw bytes, although its header shows
  // U+FFFD in place of the byte that is not UTF-8.
  EXPECT_NE(std::find(files.begin(), files.end(), "├─inner；（属性:、归档）"), files.end());
  // Exactly one line, though real can be reached through three links as well as by its own name.
  EXPECT_EQ(std::count(files.begin(), files.end(), "├─file.txt；（属性:、归档）"), 1);
}

TEST(IndexRun, ErrorMidRunLeavesTheRunWhereItStood) {
  TempDir tmp;
  tmp.File("sub/a.log", 5);
  tmp.File("sub/b.log", 5);
  IndexOptions options = OptionsFor(tmp.Path());
  options.AllKinds = false;
  options.KindOther = true;
  // An unclosed bracket is an invalid mask. It goes unnoticed in the root, which has no file to
  // match, and raises the error at the first file of sub.
  options.FileMask = "[";
  RunResult r;
  MemoryDocument doc;
  try {
    WalkIntoDocument(options, doc, r.Feedback, r.State, RegionalSettings::ChineseDefaults());
    FAIL() << "the invalid mask did not end the run";
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "'[' is an invalid mask at (2)");
  }
  // The root had no file, so its header stands; the run stopped inside sub.
  const std::vector<Line> lines = LinesOf(doc);
  // No summary yet: it is added once the totals are known, so an interrupted run leaves only the
  // lines appended so far.
  EXPECT_EQ(lines, (std::vector<Line>{{"(0)；目录中文件数:0个", kRed}}));
  EXPECT_EQ(r.Feedback.Statuses, (std::vector<std::string>{"正在索引"}));
  // A directory stays at the front of the queue while it is being worked on, so the queue still
  // names the one that failed.
  ASSERT_EQ(r.State.DirQueue.size(), 1U);
  EXPECT_EQ(r.State.DirQueue.front().Path, tmp / "sub");
  EXPECT_EQ(r.State.FileExtStats.Used(), 0U);

  // The next run starts afresh.
  options.FileMask = "*.log";
  WalkIntoDocument(options, doc, r.Feedback, r.State, RegionalSettings::ChineseDefaults());
  // Summary, two headers, two files, blank line and heading. The same document and state are
  // passed again, so the old header and the queued sub must be gone, or there would be more lines.
  EXPECT_EQ(doc.LineCount(), 7U);
  EXPECT_TRUE(r.State.DirQueue.empty());
}

}  // namespace
}  // namespace quorvel
