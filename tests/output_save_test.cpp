#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "index/document.h"
#include "index/feedback.h"
#include "output/byte_sink.h"
#include "output/index_writers.h"
#include "output/save_index.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class RecordingFeedback final : public RunFeedback {
 public:
  void ShowMessage(std::string_view text) override { messages.emplace_back(text); }
  void SetStatusText(std::string_view text) override { statuses.emplace_back(text); }
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  std::vector<std::string> messages;
  std::vector<std::string> statuses;
};

class StringSink final : public ByteSink {
 public:
  void Write(std::span<const char> bytes) override { data.append(bytes.data(), bytes.size()); }
  std::string data;
};

std::string Written(const IndexWriter& writer, const IndexDocument& doc) {
  StringSink sink;
  writer.Write(doc, sink);
  return sink.data;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

MemoryDocument SampleDocument() {
  MemoryDocument doc;
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(0)；目录中文件数:2个");
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─(1) a&b.txt");
  doc.AppendLine(u"├─(2) 가\U0001F600.doc");
  doc.AppendLine(u"");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"文件总数:2个");
  doc.AppendLine(u"abc");
  doc.SetLineRuns(5, {{1, kRed}, {2, kAutomaticColor}});
  return doc;
}

MemoryDocument BigDocument() {
  MemoryDocument doc;
  doc.SetCurrentColor(kBlack);
  for (int i = 0; i < 500; ++i) doc.AppendLine(u"├─(1) 一个相当长的文件名称.txt");
  return doc;
}

struct Snapshot {
  std::vector<std::u16string> texts;
  std::vector<std::vector<ColorRun>> runs;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

Snapshot Take(const IndexDocument& doc) {
  Snapshot s;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    s.texts.push_back(doc.LineText(i));
    s.runs.push_back(doc.LineRuns(i));
  }
  return s;
}

// A fresh directory per test, removed with everything in it afterwards.
class OutputSave : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvel-save-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// Runs a test body with the working directory switched, and restores it.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& dir) : old_(fs::current_path()) {
    fs::current_path(dir);
  }
  ~WorkingDirectory() { fs::current_path(old_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path old_;
};

// Limits the size of files this process may write, with SIGXFSZ ignored so that a write past the
// limit fails with EFBIG instead of ending the process. Restores both when destroyed.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  struct sigaction oldAction_ {};
};

struct FormatCase {
  IndexFileFormat format;
  const char* fileName;  // for the output path "list.doc"
  const char* status;
  bool plainTextAfter;
};

const FormatCase kFormats[] = {
    {IndexFileFormat::ofTxt, "list.txt", "txt索引文件保存成功", true},
    {IndexFileFormat::ofHtml, "list.htm", "Html索引文件保存成功", true},
    {IndexFileFormat::ofRtf, "list.rtf", "RTF索引文件保存成功", false},
};

std::string Expected(IndexFileFormat format, const IndexDocument& doc) {
  switch (format) {
    case IndexFileFormat::ofTxt:
      return Written(TxtWriter(), doc);
    case IndexFileFormat::ofHtml:
      return Written(HtmlWriter(), doc);
    case IndexFileFormat::ofRtf:
      return Written(RtfWriter(24), doc);
  }
  return {};
}

TEST_F(OutputSave, WritesEachFormatAndReportsIt) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    MemoryDocument doc = SampleDocument();
    doc.SetPlainText(!c.plainTextAfter);
    RecordingFeedback feedback;
    SaveIndex(doc, c.format, Path("list.doc"), feedback);
    EXPECT_EQ(feedback.statuses, std::vector<std::string>{c.status});
    EXPECT_EQ(doc.PlainText(), c.plainTextAfter);
    EXPECT_EQ(ReadFile(Path(c.fileName)), Expected(c.format, doc));
    // Only the index file is left: no temporary file.
    EXPECT_EQ(Entries(), std::set<std::string>{c.fileName});
    fs::remove(Path(c.fileName));
  }
}

TEST_F(OutputSave, ReplacesExistingFilesKeepingTheirMode) {
  const MemoryDocument sample = SampleDocument();
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    WriteFile(Path(c.fileName), "an older index, longer than nothing");
    fs::permissions(Path(c.fileName), fs::perms(0640));
    if (c.format == IndexFileFormat::ofHtml) WriteFile(Path("list.temp"), "stale temp");
    MemoryDocument doc = SampleDocument();
    RecordingFeedback feedback;
    SaveIndex(doc, c.format, Path("list.doc"), feedback);
    EXPECT_EQ(ReadFile(Path(c.fileName)), Expected(c.format, sample));
    if (c.format != IndexFileFormat::ofHtml) {
      EXPECT_EQ(fs::status(Path(c.fileName)).permissions(), fs::perms(0640));
    }
    EXPECT_EQ(Entries(), std::set<std::string>{c.fileName});
    fs::remove(Path(c.fileName));
  }

  // A new file gets 0666 less the umask, like any file the user creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  MemoryDocument doc = SampleDocument();
  RecordingFeedback feedback;
  SaveIndex(doc, IndexFileFormat::ofTxt, Path("new.doc"), feedback);
  EXPECT_EQ(fs::status(Path("new.txt")).permissions(), fs::perms(0666 & ~mask));
}

TEST_F(OutputSave, ReplacesTheFileALinkLeadsTo) {
  WriteFile(Path("real.txt"), "old");
  fs::create_symlink("real.txt", Path("list.txt"));
  MemoryDocument doc = SampleDocument();
  RecordingFeedback feedback;
  SaveIndex(doc, IndexFileFormat::ofTxt, Path("list.txt"), feedback);
  EXPECT_TRUE(fs::is_symlink(Path("list.txt")));
  EXPECT_EQ(ReadFile(Path("real.txt")), Written(TxtWriter(), doc));
  EXPECT_EQ(Entries(), (std::set<std::string>{"list.txt", "real.txt"}));
}

TEST_F(OutputSave, EmptyDocumentWritesNothing) {
  WriteFile(Path("list.txt"), "kept");
  for (const FormatCase& c : kFormats) {
    MemoryDocument doc;
    RecordingFeedback feedback;
    SaveIndex(doc, c.format, Path("list.doc"), feedback);
    EXPECT_EQ(feedback.statuses, std::vector<std::string>{"无内容，未保存"});
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"list.txt"});
  EXPECT_EQ(ReadFile(Path("list.txt")), "kept");
}

TEST_F(OutputSave, RelativeAndBlankPathsUseTheWorkingDirectory) {
  const WorkingDirectory cwd(dir_);
  MemoryDocument doc = SampleDocument();
  RecordingFeedback feedback;
  for (const FormatCase& c : kFormats) SaveIndex(doc, c.format, "", feedback);
  EXPECT_EQ(Entries(), (std::set<std::string>{".txt", ".htm", ".rtf"}));

  // Blanks in front stay in the TXT and RTF names; the HTML name is trimmed.
  for (const FormatCase& c : kFormats) SaveIndex(doc, c.format, "  list.doc", feedback);
  EXPECT_EQ(Entries(), (std::set<std::string>{".txt", ".htm", ".rtf", "  list.txt", "list.htm",
                                              "  list.rtf"}));

  // Errors name the full path.
  try {
    SaveIndex(doc, IndexFileFormat::ofTxt, "missing/list", feedback);
    ADD_FAILURE() << "no error";
  } catch (const IndexError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + Path("missing/list.txt") + "\". No such file or directory");
  }
}

// In every failure: the error text, no status, the document unchanged, an existing index file of
// the target name unchanged, and for TXT and RTF no temporary file left behind.
TEST_F(OutputSave, FailuresLeaveExistingFilesAndReportTheCause) {
  struct Case {
    const char* name;
    IndexFileFormat format;
    std::string outputPath;                // relative to the test directory
    std::vector<std::string> directories;  // made before the save
    std::string error;                     // "%p" stands for the test directory
    std::set<std::string> leftOver = {};   // new entries besides the prepared ones
    rlim_t fileSizeLimit = RLIM_INFINITY;
  };
  const std::string longName(256, 'n');
  const Case cases[] = {
      {"missing directory, TXT",
       IndexFileFormat::ofTxt,
       "missing/list.doc",
       {},
       "Cannot create file \"%p/missing/list.txt\". No such file or directory"},
      {"missing directory, RTF",
       IndexFileFormat::ofRtf,
       "missing/list.doc",
       {},
       "Cannot create file \"%p/missing/list.rtf\". No such file or directory"},
      {"missing directory, HTML",
       IndexFileFormat::ofHtml,
       "missing/list.doc",
       {},
       "Invalid file name \"%p/missing/list.temp\""},
      {"directory in the way, TXT",
       IndexFileFormat::ofTxt,
       "d.doc",
       {"d.txt"},
       "Cannot create file \"%p/d.txt\". Is a directory"},
      {"directory in the way, RTF",
       IndexFileFormat::ofRtf,
       "d.doc",
       {"d.rtf"},
       "Cannot create file \"%p/d.rtf\". Is a directory"},
      {"directory in the way of the temporary page",
       IndexFileFormat::ofHtml,
       "d.doc",
       {"d.temp"},
       "I/O error " + std::to_string(EISDIR)},
      // The page is complete but cannot take its name: it stays under the temporary name.
      {"directory in the way of the page",
       IndexFileFormat::ofHtml,
       "d.doc",
       {"d.htm"},
       "I/O error " + std::to_string(EISDIR),
       {"d.temp"}},
      {"name too long, TXT",
       IndexFileFormat::ofTxt,
       longName,
       {},
       "Cannot create file \"%p/" + longName + ".txt\". File name too long"},
      {"name too long, HTML",
       IndexFileFormat::ofHtml,
       longName,
       {},
       "Invalid file name \"%p/" + longName + ".temp\""},
      {"disk full part-way, TXT",
       IndexFileFormat::ofTxt,
       "list.doc",
       {},
       "Failed to Save Stream",
       {},
       1000},
      {"disk full part-way, RTF",
       IndexFileFormat::ofRtf,
       "list.doc",
       {},
       "Failed to Save Stream",
       {},
       1000},
      {"disk full part-way, HTML",
       IndexFileFormat::ofHtml,
       "list.doc",
       {},
       "I/O error " + std::to_string(EFBIG),
       {"list.temp"},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    // Every index file the save could touch exists with old content.
    for (const char* ext : {".txt", ".rtf", ".htm"})
      WriteFile(Path("list" + std::string(ext)), "old");
    for (const std::string& d : c.directories) fs::create_directory(Path(d));
    const std::set<std::string> before = Entries();

    MemoryDocument doc = BigDocument();
    const Snapshot snapshot = Take(doc);
    RecordingFeedback feedback;
    std::string error = "no error";
    {
      const FileSizeLimit limit(c.fileSizeLimit);
      try {
        SaveIndex(doc, c.format, Path(c.outputPath), feedback);
      } catch (const IndexError& e) {
        error = e.what();
      }
    }
    std::string expected = c.error;
    if (const std::size_t at = expected.find("%p"); at != std::string::npos) {
      expected.replace(at, 2, dir_.string());
    }
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(feedback.statuses.empty());
    EXPECT_TRUE(Take(doc) == snapshot);
    for (const char* ext : {".txt", ".rtf", ".htm"}) {
      EXPECT_EQ(ReadFile(Path("list" + std::string(ext))), "old") << ext;
    }
    std::set<std::string> after = before;
    after.insert(c.leftOver.begin(), c.leftOver.end());
    EXPECT_EQ(Entries(), after);
    if (c.fileSizeLimit != RLIM_INFINITY && c.format == IndexFileFormat::ofHtml) {
      // The temporary page keeps what was written before the failure.
      EXPECT_EQ(ReadFile(Path("list.temp")), Written(HtmlWriter(), doc).substr(0, 1000));
    }
  }
}

TEST_F(OutputSave, ThreeSavesInARowLeaveTheDocumentAsItWas) {
  MemoryDocument doc = SampleDocument();
  const Snapshot before = Take(doc);
  RecordingFeedback feedback;
  for (const FormatCase& c : kFormats) SaveIndex(doc, c.format, Path("list"), feedback);
  EXPECT_TRUE(Take(doc) == before);
  EXPECT_EQ(feedback.statuses,
            (std::vector<std::string>{"txt索引文件保存成功", "Html索引文件保存成功",
                                      "RTF索引文件保存成功"}));
  // The RTF written after the plain saves still carries the colours.
  const std::string rtf = ReadFile(Path("list.rtf"));
  EXPECT_NE(rtf.find("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue0;"
                     "\\red0\\green0\\blue255;}"),
            std::string::npos);
  EXPECT_EQ(rtf, Written(RtfWriter(), doc));
}

TEST(OutputHtmlErrors, TextsForSystemErrors) {
  struct Case {
    int error;
    std::string text;
  };
  const Case cases[] = {
      {EACCES, "File access denied"},
      {EPERM, "File access denied"},
      {EROFS, "File access denied"},
      {EMFILE, "Too many open files"},
      {ENFILE, "Too many open files"},
      {ENOSPC, "I/O error " + std::to_string(ENOSPC)},
      {EIO, "I/O error " + std::to_string(EIO)},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlIoErrorText(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace quorvel
