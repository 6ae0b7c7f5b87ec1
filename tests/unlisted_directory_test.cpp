#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "index/index_lines.h"
#include "index/index_records.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "output/gbk.h"
#include "platform/regional.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// The summary line of records given to the line renderer: the root, one listed directory, and
// the directories in `others`, with `tooLong` counted by the walk as too long.
std::string SummaryOf(const std::vector<ListingExtent>& others, std::int64_t tooLong,
                      bool stopped = false) {
  IndexOptions options;
  MemoryDocument doc;
  IndexLineRenderer lines(doc, options, RegionalSettings::ChineseDefaults());
  IndexRecord index;
  index.Root = "/r";
  lines.Started(index);
  DirectoryRecord root;
  lines.Directory(root);
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < others.size(); ++i) paths.push_back("d" + std::to_string(i));
  for (std::size_t i = 0; i < others.size(); ++i) {
    DirectoryRecord dir;
    dir.Path = paths[i];
    dir.Listing = others[i];
    if (!IsListed(others[i])) dir.Reason = "Permission denied";
    lines.Directory(dir);
  }
  SummaryRecord summary;
  summary.TooLong = tooLong;
  summary.Stopped = stopped;
  summary.NotIndexed = stopped ? 2 : 0;
  lines.Finished(summary);
  return TextToUtf8(doc.LineText(0));
}

// The summary counts the directories the system would not list; pseudo file systems (not entered
// on purpose) and paths too long (noted on their own) are not counted again, and without any the
// line is as it always was.
TEST(UnlistedDirectories, TheSummaryCountsThem) {
  using L = ListingExtent;
  const std::string head = "/r；目录下子目录数:";
  const std::string tail = "个；总文件数:0个；文件类型共计:0个；总大小:0B字节";
  const struct {
    std::vector<ListingExtent> Others;
    std::int64_t TooLong;
    bool Stopped;
    std::string Summary;
  } cases[] = {
      {{L::Complete, L::Partial}, 0, false, head + "2" + tail},
      {{L::NotEntered}, 0, false, head + "0" + tail},
      {{L::NotListed}, 0, false, head + "0" + tail + "（1 个目录无法列出）"},
      {{L::NotListed, L::Complete, L::NotListed, L::NotEntered},
       0,
       false,
       head + "1" + tail + "（2 个目录无法列出）"},
      {{L::NotListed}, 1, false, head + "0" + tail + "（1 个目录路径过长，未索引）"},
      {{L::NotListed, L::NotListed, L::NotListed},
       1,
       true,
       head + "0" + tail + "（1 个目录路径过长，未索引）（2 个目录无法列出）" +
           "（已停止，2 个目录及其子目录未索引）"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SummaryOf(c.Others, c.TooLong, c.Stopped), c.Summary);
  }
}

// A directory nobody may list, walked as an unprivileged user: every index people read notes it
// in its summary, and so does an index read back from JSON Lines.
TEST(UnlistedDirectories, EveryIndexAndTheSavedIndexNoteThem) {
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  tree.File("locked/inner.txt", 1);
  tree.File("open/b.txt", 2);
  ::chmod((tree / "locked").c_str(), 0);
  TempDir scratch;
  ::chmod(scratch.Path().c_str(), 0777);
  const std::string asNobody =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const auto run = [&](const std::string& args) {
    return testing::RunShell(asNobody + testing::Quote(QUORVEL_INDEX_BINARY) + " " + args, scratch);
  };
  const std::string summary =
      tree.Path() + "；目录下子目录数:1个；总文件数:2个；文件类型共计:1个；总大小:5B字节" +
      "（1 个目录无法列出）";
  const std::string root = testing::Quote(tree.Path());

  const testing::CommandResult piped = run("--root-dir " + root + " --output-path -");
  EXPECT_EQ(piped.Exit, 0) << piped.Err;
  EXPECT_TRUE(piped.Out.starts_with(summary + "\n")) << piped.Out;

  const std::string saved = scratch / "i.jsonl";
  const testing::CommandResult jsonl =
      run("--root-dir " + root + " --output-format jsonl --output-path " + testing::Quote(saved));
  ASSERT_EQ(jsonl.Exit, 0) << jsonl.Err;
  // The record of the directory says why; the summary record stays as it was.
  const std::string records = ReadFileBytes(saved);
  EXPECT_NE(records.find(R"({"type":"dir","path":"locked","files":0,"bytes":0,"listed":false,)"
                         R"("reason":"Permission denied"})"),
            std::string::npos);
  EXPECT_NE(records.find("{\"type\":\"summary\",\"dirs\":2,\"files\":2,\"bytes\":5,\"kinds\":1}\n"),
            std::string::npos);
  const testing::CommandResult read =
      run("--from-index " + testing::Quote(saved) + " --output-path -");
  EXPECT_EQ(read.Exit, 0) << read.Err;
  EXPECT_TRUE(read.Out.starts_with(summary + "\n")) << read.Out;

  // The saved forms: UTF-16 text, a GBK page (the note's characters are all in GBK) and RTF.
  const testing::CommandResult txt =
      run("--root-dir " + root + " --output-path " + testing::Quote(scratch / "i.txt"));
  ASSERT_EQ(txt.Exit, 0) << txt.Err;
  std::string utf16;
  for (const char16_t unit : Utf8ToText(summary + "\r\n")) {
    utf16.push_back(static_cast<char>(unit & 0xFF));
    utf16.push_back(static_cast<char>(unit >> 8));
  }
  EXPECT_NE(ReadFileBytes(scratch / "i.txt").find(utf16), std::string::npos);
  const testing::CommandResult html =
      run("--root-dir " + root + " --output-format html --output-path " +
          testing::Quote(scratch / "i.htm"));
  ASSERT_EQ(html.Exit, 0) << html.Err;
  GbkEncoder gbk;
  std::string note;
  for (const char16_t unit : std::u16string_view(u"1 个目录无法列出）")) note += gbk.Encode(unit);
  EXPECT_NE(ReadFileBytes(scratch / "i.htm").find(note), std::string::npos);
  const testing::CommandResult rtf =
      run("--root-dir " + root + " --output-format rtf --output-path " +
          testing::Quote(scratch / "i.rtf"));
  ASSERT_EQ(rtf.Exit, 0) << rtf.Err;
  // 无法列出, each character as \\uN? in RTF.
  EXPECT_NE(ReadFileBytes(scratch / "i.rtf").find(R"(\u26080?\u27861?\u21015?\u20986?)"),
            std::string::npos);
  ::chmod((tree / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace quorvel
