#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/readme_text.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "output/save_index.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RecordingFeedback;
using testing::RunWithoutPrivileges;
using testing::TempDir;

// The document's lines of an index of `root`, one per line of text, and its messages.
std::string IndexWithoutPrivileges(const std::string& root) {
  return RunWithoutPrivileges([&] {
    IndexOptions options;
    options.RootDir = root;
    MemoryDocument doc;
    RecordingFeedback feedback;
    RunState state;
    WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
    std::string out;
    for (std::size_t i = 0; i < doc.LineCount(); ++i) out += TextToUtf8(doc.LineView(i)) + "\n";
    for (const std::string& m : feedback.Messages) out += "message: " + m + "\n";
    return out;
  });
}

TEST(IndexRun, DirectoriesThatCannotBeListed) {
  TempDir tmp;
  ::chmod(tmp.Path().c_str(), 0755);
  tmp.File("a.txt", 1);
  tmp.File("locked/inner.txt", 2);  // no rights at all: skipped without a message
  tmp.File("blind/seen.txt", 3);    // readable but not searchable: names without details
  tmp.Dir("blind/deeper");
  ::chmod((tmp / "locked").c_str(), 0);
  ::chmod((tmp / "blind").c_str(), 0444);

  const std::string text = IndexWithoutPrivileges(tmp.Path());
  EXPECT_EQ(text.find("error:"), std::string::npos) << text;
  EXPECT_EQ(text.find("message:"), std::string::npos) << text;
  EXPECT_EQ(text.find("locked"), std::string::npos) << text;
  EXPECT_EQ(text.find("inner.txt"), std::string::npos) << text;
  EXPECT_NE(text.find(")/blind；目录中文件数:1个\n├─(2) seen.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("deeper"), std::string::npos) << text;
  // Root and blind have headers; locked and blind/deeper were queued but never listed.
  EXPECT_TRUE(text.starts_with(tmp.Path() + "；目录下子目录数:1个；总文件数:2个；")) << text;
  EXPECT_NE(text.find("（2 个目录无法列出）\n"), std::string::npos) << text;

  // A root that exists but cannot be listed: no header, and no negative count of subdirectories.
  ::chmod((tmp / "locked").c_str(), 0111);
  EXPECT_EQ(IndexWithoutPrivileges(tmp / "locked"),
            tmp / "locked" +
                "；目录下子目录数:0个；总文件数:0个；文件类型共计:0个；总大小:0B字节（1 "
                "个目录无法列出）\n");
}

// Saves a one-line document in each format to `outputPath` as an unprivileged user: per format
// the error text or "saved", then the status texts.
std::string SaveEachFormatWithoutPrivileges(const std::string& outputPath) {
  return RunWithoutPrivileges([&] {
    MemoryDocument doc;
    doc.AppendLine(u"目录文件：");
    RecordingFeedback feedback;
    std::string out;
    for (const IndexFileFormat format :
         {IndexFileFormat::Txt, IndexFileFormat::Html, IndexFileFormat::Rtf}) {
      try {
        SaveIndex(doc, format, outputPath, feedback);
        out += "saved\n";
      } catch (const IndexError& e) {
        out += std::string(e.what()) + "\n";
      }
    }
    for (const std::string& status : feedback.Statuses) out += "status: " + status + "\n";
    return out;
  });
}

// What SaveEachFormatWithoutPrivileges returns when the system refuses each file in `dir` with
// the text `cause`.
std::string RefusedInEachFormat(const std::string& dir, const std::string& cause) {
  return "Cannot create file \"" + dir + "/list.txt\". " + cause + "\nFile access denied\n" +
         "Cannot create file \"" + dir + "/list.rtf\". " + cause + "\n";
}

constexpr const char* kIndexFiles[] = {"list.txt", "list.htm", "list.rtf"};

// Protected places and files: each format gives its error, and nothing in the tree changes (the
// existing index files keep their bytes, no temporary file is left).
TEST(Save, ProtectedTargetsAreRefusedAndLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> protect;  // on "out", which holds the index files
    const char* cause;
  };
  const Case cases[] = {
      {"read-only directory", [](const TempDir& tmp) { ::chmod((tmp / "out").c_str(), 0555); },
       "Permission denied"},
      // A write-protected file in a directory the user may write: replacing it would be allowed
      // by the directory, but whoever protected the file meant it.
      {"write-protected files",
       [](const TempDir& tmp) {
         ::chmod((tmp / "out").c_str(), 0777);
         for (const char* name : kIndexFiles) ::chmod((tmp / "out/" + name).c_str(), 0444);
       },
       "Permission denied"},
      {"links to write-protected files",
       [](const TempDir& tmp) {
         ::chmod((tmp / "out").c_str(), 0777);
         tmp.Dir("kept");
         for (const char* name : kIndexFiles) {
           std::filesystem::rename(tmp / "out/" + name, tmp / "kept/" + name);
           ::chmod((tmp / "kept/" + name).c_str(), 0444);
           tmp.Link("out/" + std::string(name), "../kept/" + std::string(name));
         }
       },
       "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ::chmod(tmp.Path().c_str(), 0755);
    for (const char* name : kIndexFiles) tmp.File("out/" + std::string(name), 5);
    c.protect(tmp);
    const auto before = testing::TreeSnapshot(tmp.Path());
    // The error names the file as the user named it, also where a link leads elsewhere.
    EXPECT_EQ(SaveEachFormatWithoutPrivileges(tmp / "out/list.doc"),
              RefusedInEachFormat(tmp / "out", c.cause));
    EXPECT_EQ(testing::TreeSnapshot(tmp.Path()), before);
  }
}

TEST(Save, ReadOnlyFileSystemIsRefusedAndLeftAlone) {
  TempDir tmp;
  ::chmod(tmp.Path().c_str(), 0755);
  testing::TmpfsMount mount(tmp / "out", 1 << 20);
  if (!mount.Mounted()) GTEST_SKIP() << mount.Error();
  for (const char* name : kIndexFiles) tmp.File("out/" + std::string(name), 5);
  if (!mount.RemountReadOnly()) GTEST_SKIP() << mount.Error();
  const auto before = testing::TreeSnapshot(tmp.Path());
  EXPECT_EQ(SaveEachFormatWithoutPrivileges(tmp / "out/list.doc"),
            RefusedInEachFormat(tmp / "out", "Read-only file system"));
  EXPECT_EQ(testing::TreeSnapshot(tmp.Path()), before);
}

TEST(ReadmeText, UnreadableFileNamesPathAndReason) {
  TempDir tmp;
  ::chmod(tmp.Path().c_str(), 0755);
  tmp.File("Readme.txt", 4);
  ::chmod((tmp / "Readme.txt").c_str(), 0200);  // may be written, not read
  const std::string text = RunWithoutPrivileges([&] {
    try {
      return "read: " + TextToUtf8(LoadReadmeText(tmp.Path()));
    } catch (const IndexError& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(text, "Cannot open file \"" + tmp / "Readme.txt" + "\". Permission denied");
}

}  // namespace
}  // namespace quorvel
