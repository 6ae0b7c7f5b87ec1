#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "index/document.h"
#include "index/readme_text.h"
#include "index/start_index.h"
#include "index/text.h"
#include "output/save_index.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RecordingFeedback;
using testing::TempDir;

// Runs `work` as an unprivileged user and returns what it returned, or "error: ..." when the
// child could not run. Root passes every permission check, so a test running as root drops its
// rights in a child process.
std::string RunWithoutPrivileges(const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return "error: pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    const std::string out = work();
    const ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "error: child status " + std::to_string(status);
  }
  return out;
}

// The document's lines of an index of `root`, one per line of text, and its messages.
std::string IndexWithoutPrivileges(const std::string& root) {
  return RunWithoutPrivileges([&] {
    IndexOptions options;
    options.RootDir = root;
    MemoryDocument doc;
    RecordingFeedback feedback;
    RunState state;
    StartIndex(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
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

  // A root that exists but cannot be listed: no header, and no negative count of subdirectories.
  ::chmod((tmp / "locked").c_str(), 0111);
  EXPECT_EQ(
      IndexWithoutPrivileges(tmp / "locked"),
      tmp / "locked" + "；目录下子目录数:0个；总文件数:0个；文件类型共计:0个；总大小:0B字节\n");
}

TEST(Save, RefusedAccessIsReportedAndLeavesFilesAlone) {
  TempDir tmp;
  ::chmod(tmp.Path().c_str(), 0755);
  tmp.Dir("out");
  tmp.File("out/list.txt", 5);
  ::chmod((tmp / "out").c_str(), 0555);  // nobody may create files here
  const std::string text = RunWithoutPrivileges([&] {
    MemoryDocument doc;
    doc.AppendLine(u"目录文件：");
    RecordingFeedback feedback;
    std::string out;
    for (const IndexFileFormat format :
         {IndexFileFormat::ofTxt, IndexFileFormat::ofHtml, IndexFileFormat::ofRtf}) {
      try {
        SaveIndex(doc, format, tmp / "out/list.doc", feedback);
        out += "saved\n";
      } catch (const IndexError& e) {
        out += std::string(e.what()) + "\n";
      }
    }
    for (const std::string& status : feedback.Statuses) out += "status: " + status + "\n";
    return out;
  });
  EXPECT_EQ(text, "Cannot create file \"" + tmp / "out/list.txt" + "\". Permission denied\n" +
                      "File access denied\n" + "Cannot create file \"" + tmp / "out/list.rtf" +
                      "\". Permission denied\n");
  EXPECT_EQ(testing::ReadFileBytes(tmp / "out/list.txt"), std::string(5, '\0'));
  EXPECT_EQ(testing::ListingOrder(tmp / "out"), std::vector<std::string>{"list.txt"});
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
