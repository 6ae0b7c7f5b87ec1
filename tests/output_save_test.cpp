#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "index/feedback.h"
#include "index/memory_document.h"
#include "output/byte_sink.h"
#include "output/index_writers.h"
#include "output/save_index.h"
#include "platform/file_error.h"
#include "platform/replacement_file.h"
#include "platform/save_cleanup.h"
#include "support/fixtures.h"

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

using testing::Written;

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
    {IndexFileFormat::Txt, "list.txt", "txt索引文件保存成功", true},
    {IndexFileFormat::Html, "list.htm", "Html索引文件保存成功", true},
    {IndexFileFormat::Rtf, "list.rtf", "RTF索引文件保存成功", false},
};

std::string Expected(IndexFileFormat format, const IndexDocument& doc) {
  switch (format) {
    case IndexFileFormat::Txt:
      return Written(TxtWriter(), doc);
    case IndexFileFormat::Html:
      return Written(HtmlWriter(), doc);
    case IndexFileFormat::Rtf:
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
    MemoryDocument doc = SampleDocument();
    RecordingFeedback feedback;
    SaveIndex(doc, c.format, Path("list.doc"), feedback);
    EXPECT_EQ(ReadFile(Path(c.fileName)), Expected(c.format, sample));
    EXPECT_EQ(fs::status(Path(c.fileName)).permissions(), fs::perms(0640));
    EXPECT_EQ(Entries(), std::set<std::string>{c.fileName});
    fs::remove(Path(c.fileName));
  }

  // A new file gets 0666 less the umask, like any file the user creates.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  MemoryDocument doc = SampleDocument();
  RecordingFeedback feedback;
  SaveIndex(doc, IndexFileFormat::Txt, Path("new.doc"), feedback);
  EXPECT_EQ(fs::status(Path("new.txt")).permissions(), fs::perms(0666 & ~mask));
}

// Pages of `path` in the page cache, from the first `bytes` (mincore over a mapping of it, which
// reads nothing in); -1 when it cannot be mapped.
long CachedPages(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  long count = -1;
  if (::mincore(map, bytes, resident.data()) == 0) {
    count = static_cast<long>(std::count_if(resident.begin(), resident.end(),
                                            [](unsigned char r) { return (r & 1U) != 0; }));
  }
  ::munmap(map, bytes);
  return count;
}

// A save that is to replace a file drops that file's pages from the page cache as it starts
// (the new file's pages take their place), and changes nothing else: a save that then fails
// leaves the old file as it was.
TEST_F(OutputSave, ReplacingDropsTheOldFilesCachedPagesOnly) {
  const std::size_t size = std::size_t{4} << 20U;
  std::string old(size, '\0');
  for (std::size_t i = 0; i < size; ++i) old[i] = static_cast<char>(i * 31U >> 5U);
  const std::string target = Path("list.rtf");
  WriteFile(target, old);
  {
    // Clean pages, all of them in the cache.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
    ASSERT_EQ(ReadFile(target), old);
  }
  if (CachedPages(target, size) <= 0) GTEST_SKIP() << "this file system shows no cached pages";
  {
    ReplacementFile file = ReplacementFile::Create(target);
    EXPECT_EQ(CachedPages(target, size), 0);
    file.Write(std::span<const char>("new bytes", 9));
  }  // given up without Commit
  EXPECT_EQ(ReadFile(target), old);
  EXPECT_EQ(Entries(), std::set<std::string>{"list.rtf"});
}

// The page used to be written through the fixed name "<name>.temp": a user's own file of that
// name was overwritten and renamed away, and a link planted there was followed.
TEST_F(OutputSave, PageNeverWritesThroughTheOldTemporaryName) {
  fs::create_directory(Path("out"));
  WriteFile(Path("victim.conf"), "setting=1\n");
  fs::create_symlink("../victim.conf", Path("out/list.temp"));
  WriteFile(Path("out/notes.temp"), "the user's notes");
  fs::create_directory(Path("out/d.temp"));
  for (const char* name : {"list", "notes", "d"}) {
    SCOPED_TRACE(name);
    MemoryDocument doc = SampleDocument();
    RecordingFeedback feedback;
    SaveIndex(doc, IndexFileFormat::Html, Path("out/") + name, feedback);
    EXPECT_EQ(feedback.statuses, std::vector<std::string>{"Html索引文件保存成功"});
    const fs::path page = Path("out/") + name + ".htm";
    EXPECT_FALSE(fs::is_symlink(page));
    EXPECT_EQ(ReadFile(page), Written(HtmlWriter(), doc));
  }
  EXPECT_EQ(ReadFile(Path("victim.conf")), "setting=1\n");
  EXPECT_EQ(fs::read_symlink(Path("out/list.temp")), "../victim.conf");
  EXPECT_EQ(ReadFile(Path("out/notes.temp")), "the user's notes");
  EXPECT_TRUE(fs::is_directory(Path("out/d.temp")));
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(Path("out"))) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"list.temp", "list.htm", "notes.temp", "notes.htm",
                                          "d.temp", "d.htm"}));
}

TEST_F(OutputSave, ReplacesTheFileALinkLeadsTo) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    fs::create_directory(Path("real"));
    WriteFile(Path("real/file"), "old");
    fs::create_symlink("real/file", Path(c.fileName));
    MemoryDocument doc = SampleDocument();
    RecordingFeedback feedback;
    SaveIndex(doc, c.format, Path("list.doc"), feedback);
    EXPECT_EQ(feedback.statuses, std::vector<std::string>{c.status});
    EXPECT_EQ(fs::read_symlink(Path(c.fileName)), "real/file");
    EXPECT_EQ(ReadFile(Path("real/file")), Expected(c.format, doc));
    EXPECT_EQ(Entries(), (std::set<std::string>{c.fileName, "real"}));
    fs::remove_all(Path("real"));
    fs::remove(Path(c.fileName));
  }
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
    SaveIndex(doc, IndexFileFormat::Txt, "missing/list", feedback);
    ADD_FAILURE() << "no error";
  } catch (const IndexError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + Path("missing/list.txt") + "\". No such file or directory");
  }
}

// In every failure: the error text, no status, the document unchanged, an existing index file of
// the target name unchanged, and no temporary file left behind.
TEST_F(OutputSave, FailuresLeaveExistingFilesAndReportTheCause) {
  struct Case {
    const char* name;
    IndexFileFormat format;
    std::string outputPath;                // relative to the test directory
    std::vector<std::string> directories;  // made before the save
    std::string error;                     // "%p" stands for the test directory
    rlim_t fileSizeLimit = RLIM_INFINITY;
  };
  const std::string longName(256, 'n');
  const Case cases[] = {
      {"missing directory, TXT",
       IndexFileFormat::Txt,
       "missing/list.doc",
       {},
       "Cannot create file \"%p/missing/list.txt\". No such file or directory"},
      {"missing directory, RTF",
       IndexFileFormat::Rtf,
       "missing/list.doc",
       {},
       "Cannot create file \"%p/missing/list.rtf\". No such file or directory"},
      {"missing directory, HTML",
       IndexFileFormat::Html,
       "missing/list.doc",
       {},
       "Invalid file name \"%p/missing/list.htm\""},
      {"directory in the way, TXT",
       IndexFileFormat::Txt,
       "d.doc",
       {"d.txt"},
       "Cannot create file \"%p/d.txt\". Is a directory"},
      {"directory in the way, RTF",
       IndexFileFormat::Rtf,
       "d.doc",
       {"d.rtf"},
       "Cannot create file \"%p/d.rtf\". Is a directory"},
      {"directory in the way of the page",
       IndexFileFormat::Html,
       "d.doc",
       {"d.htm"},
       "I/O error " + std::to_string(EISDIR) + ": Is a directory"},
      {"name too long, TXT",
       IndexFileFormat::Txt,
       longName,
       {},
       "Cannot create file \"%p/" + longName + ".txt\". File name too long"},
      {"name too long, HTML",
       IndexFileFormat::Html,
       longName,
       {},
       "Invalid file name \"%p/" + longName + ".htm\""},
      {"disk full part-way, TXT",
       IndexFileFormat::Txt,
       "list.doc",
       {},
       "Failed to Save Stream: File too large",
       1000},
      {"disk full part-way, RTF",
       IndexFileFormat::Rtf,
       "list.doc",
       {},
       "Failed to Save Stream: File too large",
       1000},
      {"disk full part-way, HTML",
       IndexFileFormat::Html,
       "list.doc",
       {},
       "I/O error " + std::to_string(EFBIG) + ": File too large",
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
    EXPECT_EQ(Entries(), before);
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

// ---- faults of the file system ----

// Saves `doc` in `format` to `outputPath`: the error text, or "saved: " and the status.
std::string SaveOutcome(IndexDocument& doc, IndexFileFormat format, const std::string& outputPath) {
  RecordingFeedback feedback;
  try {
    SaveIndex(doc, format, outputPath, feedback);
  } catch (const IndexError& e) {
    return std::string(e.what()) + (feedback.statuses.empty() ? "" : " (with a status)");
  }
  std::string outcome = "saved:";
  for (const std::string& status : feedback.statuses) outcome += " " + status;
  return outcome;
}

std::string CannotCreate(const std::string& path, const std::string& cause) {
  return "Cannot create file \"" + path + "\". " + cause;
}

// The error each format gives when the system refuses its file for `cause` (`error`).
std::string RefusalText(const FormatCase& c, const std::string& dir, int error) {
  if (c.format == IndexFileFormat::Html) return HtmlIoErrorText(error);
  return CannotCreate(dir + "/" + c.fileName, std::strerror(error));
}

MemoryDocument LargeDocument() {
  MemoryDocument doc;
  doc.SetCurrentColor(kBlack);
  for (int i = 0; i < 5000; ++i) doc.AppendLine(u"├─(1) 一个相当长的文件名称.txt");
  return doc;
}

TEST_F(OutputSave, FullDiskKeepsTheExistingFile) {
  const std::string disk = Path("disk");
  const testing::TmpfsMount mount(disk, 64 * 1024);
  if (!mount.Mounted()) GTEST_SKIP() << mount.Error();
  for (const FormatCase& c : kFormats) WriteFile(disk + "/" + c.fileName, "an older index");
  const auto before = testing::TreeSnapshot(disk);
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    MemoryDocument doc = LargeDocument();  // far more than the 64 KiB the disk holds
    EXPECT_EQ(SaveOutcome(doc, c.format, disk + "/list.doc"),
              c.format == IndexFileFormat::Html
                  ? "I/O error " + std::to_string(ENOSPC) + ": No space left on device"
                  : "Failed to Save Stream: No space left on device");
    EXPECT_EQ(testing::TreeSnapshot(disk), before);
  }
  // The space the failed saves took is free again: a small index still fits.
  MemoryDocument small = SampleDocument();
  EXPECT_EQ(SaveOutcome(small, IndexFileFormat::Rtf, disk + "/list.doc"),
            "saved: RTF索引文件保存成功");
}

TEST_F(OutputSave, TargetReplacedByADirectoryBetweenSaves) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    MemoryDocument doc = SampleDocument();
    EXPECT_EQ(SaveOutcome(doc, c.format, Path("list.doc")), std::string("saved: ") + c.status);
    fs::remove(Path(c.fileName));
    fs::create_directory(Path(c.fileName));
    WriteFile(Path(c.fileName) + "/inside.txt", "kept");
    const auto before = testing::TreeSnapshot(dir_.string());
    EXPECT_EQ(SaveOutcome(doc, c.format, Path("list.doc")), RefusalText(c, dir_, EISDIR));
    EXPECT_EQ(testing::TreeSnapshot(dir_.string()), before);
    fs::remove_all(Path(c.fileName));
  }
}

// Reads what is written into the FIFO `path` on a thread of its own, until the writer closes it
// or `patience` passes without one (a save that never opens the FIFO must fail the test, not hang
// it). Opened at once, so that a writer never waits for it.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path,
                      std::chrono::seconds patience = std::chrono::seconds(20))
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), thread_([this, patience] {
          const auto end = std::chrono::steady_clock::now() + patience;
          char buffer[65536];
          while (fd_ >= 0 && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
              data_.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 && (p.revents & POLLHUP) != 0) {
              closed_ = true;  // a writer came and went
              return;
            }
          }
        }) {}
  ~FifoReader() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Waits for the writer to close the FIFO; what it wrote, or "(never closed) " and what came.
  std::string Finish() {
    thread_.join();
    return closed_ ? data_ : "(never closed) " + data_;
  }

 private:
  int fd_;
  std::string data_;
  bool closed_ = false;
  std::thread thread_;
};

// What a save meets at its target that is not a regular file: a FIFO or a character device is
// written into, as a shell redirect does ("> /dev/null"), a link to one too; anything else is
// refused. Nothing that is not a regular file is ever replaced.
TEST_F(OutputSave, AFifoOrDeviceIsWrittenIntoAndNothingElseIsReplaced) {
  const bool privileged = ::geteuid() == 0;
  // As root, a node of our own that stands for /dev/null: a save that went wrong would replace
  // the system's otherwise. Without privileges, the link leads to /dev/null itself (whose
  // directory such a user cannot write).
  const std::string null = privileged ? Path("null") : std::string("/dev/null");
  if (privileged && ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
  }
  if (const int fd = ::open(null.c_str(), O_WRONLY | O_CLOEXEC); fd >= 0) {
    ::close(fd);
  } else {
    GTEST_SKIP() << "device nodes cannot be opened here (a nodev mount?)";
  }
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    MemoryDocument doc = SampleDocument();
    const std::string target = Path(c.fileName);
    const std::string saved = std::string("saved: ") + c.status;

    // A FIFO gets the file's bytes and stays a FIFO.
    ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
    {
      FifoReader reader(target);
      EXPECT_EQ(SaveOutcome(doc, c.format, Path("list.doc")), saved);
      EXPECT_EQ(reader.Finish(), Expected(c.format, doc));
    }
    struct stat st {};
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    fs::remove(target);

    // A link to a character device: the link stays, and so does the device.
    fs::create_symlink(null, target);
    EXPECT_EQ(SaveOutcome(doc, c.format, Path("list.doc")), saved);
    EXPECT_EQ(fs::read_symlink(target), null);
    ASSERT_EQ(::stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    fs::remove(target);

    // A socket (and, where one can be made, a block device) is refused and left as it is.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(target.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string refusal = c.format == IndexFileFormat::Html
                                    ? HtmlIoErrorText(EOPNOTSUPP, "Is a socket, not a regular file")
                                    : CannotCreate(target, "Is a socket, not a regular file");
    EXPECT_EQ(SaveOutcome(doc, c.format, Path("list.doc")), refusal);
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ::close(sock);
    fs::remove(target);
    if (privileged) {
      ASSERT_EQ(::mknod(target.c_str(), S_IFBLK | 0600, ::makedev(7, 0)), 0);
      EXPECT_EQ(SaveOutcome(doc, c.format, Path("list.doc")),
                c.format == IndexFileFormat::Html
                    ? "I/O error " + std::to_string(EOPNOTSUPP) +
                          ": Is a block device, not a regular file"
                    : CannotCreate(target, "Is a block device, not a regular file"));
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISBLK(st.st_mode));
      fs::remove(target);
    }
    // No temporary file was left anywhere.
    EXPECT_EQ(Entries(), privileged ? std::set<std::string>{"null"} : std::set<std::string>{});
  }
  // A reader that goes away fails the save, as a full disk does; no SIGPIPE ends the process.
  const std::string fifo = Path("list.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readEnd, 0);
  std::thread leaving([readEnd] {
    pollfd p{readEnd, POLLIN, 0};
    ::poll(&p, 1, 20000);  // the first bytes came: the writer is there
    ::close(readEnd);
  });
  MemoryDocument large = LargeDocument();  // more than a pipe holds
  EXPECT_EQ(SaveOutcome(large, IndexFileFormat::Txt, Path("list.doc")),
            "Failed to Save Stream: Broken pipe");
  leaving.join();
}

// A name of 255 bytes in a path of 4095 bytes is the longest the system takes: such a file is
// replaced like any other (the temporary file beside it must fit as well); one byte more is
// refused before anything is written.
TEST_F(OutputSave, NamesAtTheLengthLimit) {
  // Directories below the test directory up to 4089 bytes, so that "<deep>/l.txt" has 4095.
  std::string deep = dir_.string();
  while (4089 - deep.size() > 201) deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(4089 - deep.size() - 1, 'e');
  ASSERT_EQ(deep.size(), 4089U);
  fs::create_directories(deep);
  const std::string longest(251, 'n');  // with the extension 255 bytes

  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    const std::string ext = std::string(c.fileName).substr(4);
    for (const std::string& target : {deep + "/l" + ext, Path(longest + ext)}) {
      WriteFile(target, "old");
      MemoryDocument doc = SampleDocument();
      const std::string outputPath = target.substr(0, target.size() - ext.size()) + ".doc";
      EXPECT_EQ(SaveOutcome(doc, c.format, outputPath), std::string("saved: ") + c.status);
      EXPECT_EQ(ReadFile(target), Expected(c.format, doc));
    }
  }
  const auto before = testing::TreeSnapshot(dir_.string());
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    const std::string ext = std::string(c.fileName).substr(4);
    for (const std::string& target : {deep + "/lo" + ext, Path(longest + "n" + ext)}) {
      MemoryDocument doc = SampleDocument();
      const std::string outputPath = target.substr(0, target.size() - ext.size()) + ".doc";
      EXPECT_EQ(SaveOutcome(doc, c.format, outputPath),
                c.format == IndexFileFormat::Html
                    ? "Invalid file name \"" + target + "\""
                    : CannotCreate(target, std::strerror(ENAMETOOLONG)));
    }
  }
  EXPECT_EQ(testing::TreeSnapshot(dir_.string()), before);
}

// ---- signals ----

// A document that, when a writer takes line `at`, writes the names in `dir` to `report` and
// raises `signal`: a signal that arrives in the middle of a save.
class InterruptingDocument final : public IndexDocument {
 public:
  InterruptingDocument(MemoryDocument inner, std::size_t at, int signal, std::string dir,
                       int report)
      : inner_(std::move(inner)), at_(at), signal_(signal), dir_(std::move(dir)), report_(report) {}

  void Clear() override { inner_.Clear(); }
  void SetPlainText(bool on) override { inner_.SetPlainText(on); }
  bool PlainText() const override { return inner_.PlainText(); }
  void SetCurrentColor(Color color) override { inner_.SetCurrentColor(color); }
  void AppendLine(std::u16string_view text) override { inner_.AppendLine(text); }
  void AppendLines(const TextLines& lines) override { inner_.AppendLines(lines); }
  void InsertFirstLine(std::u16string_view text) override { inner_.InsertFirstLine(text); }
  std::size_t LineCount() const override { return inner_.LineCount(); }
  std::vector<ColorRun> LineRuns(std::size_t i) const override { return inner_.LineRuns(i); }
  std::u16string LineText(std::size_t i) const override {
    if (i == at_) {
      std::string names;
      for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
        names += e.path().filename().string() + "\n";
      }
      if (::write(report_, names.data(), names.size()) < 0) names.clear();
      ::raise(signal_);
    }
    return inner_.LineText(i);
  }

 private:
  MemoryDocument inner_;
  std::size_t at_;
  int signal_;
  std::string dir_;
  int report_;
};

struct ChildOutcome {
  int status = -1;     // as waitpid reports it
  std::string report;  // what the child wrote to its pipe
};

// Runs `work` in a child process with a pipe to report on; the child ends with status 0 when
// `work` returns.
ChildOutcome RunInChild(const std::function<void(int report)>& work) {
  ChildOutcome outcome;
  int fds[2];
  if (::pipe(fds) != 0) return outcome;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    work(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    outcome.report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::waitpid(pid, &outcome.status, 0);
  return outcome;
}

TEST_F(OutputSave, SignalDuringASaveRemovesTheTemporaryFile) {
  for (const FormatCase& c : kFormats) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(c.fileName) + " " + ::strsignal(signal));
      WriteFile(Path(c.fileName), "an older index");
      const auto before = testing::TreeSnapshot(dir_.string());
      const ChildOutcome outcome = RunInChild([&](int report) {
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        RemoveTempFilesOnSignals();
        InterruptingDocument doc(BigDocument(), 300, signal, dir_.string(), report);
        RecordingFeedback feedback;
        SaveIndex(doc, c.format, Path("list.doc"), feedback);
      });
      EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 128 + signal)
          << "status " << outcome.status;
      // The temporary file was there when the signal came, and is gone now.
      EXPECT_NE(outcome.report.find(".quorvel-save-"), std::string::npos) << outcome.report;
      EXPECT_EQ(testing::TreeSnapshot(dir_.string()), before);
    }
  }
}

TEST_F(OutputSave, HangupIgnoredBeforeStartStaysIgnored) {
  const ChildOutcome outcome = RunInChild([&](int report) {
    ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
    RemoveTempFilesOnSignals();
    InterruptingDocument doc(BigDocument(), 300, SIGHUP, dir_.string(), report);
    RecordingFeedback feedback;
    SaveIndex(doc, IndexFileFormat::Txt, Path("list.doc"), feedback);
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(ReadFile(Path("list.txt")), Written(TxtWriter(), BigDocument()));
  EXPECT_EQ(Entries(), std::set<std::string>{"list.txt"});
}

// A file larger than the process may write (ulimit -f) raises SIGXFSZ on the thread that writes
// it, the save's second thread: the save's temporary file goes with the process.
TEST_F(OutputSave, FileSizeLimitSignalRemovesTheTemporaryFile) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.fileName);
    WriteFile(Path(c.fileName), "an older index");
    const auto before = testing::TreeSnapshot(dir_.string());
    const ChildOutcome outcome = RunInChild([&](int) {
      ::signal(SIGXFSZ, SIG_DFL);
      RemoveTempFilesOnSignals();
      const struct rlimit limit { 64 * 1024, 64 * 1024 };
      ::setrlimit(RLIMIT_FSIZE, &limit);
      MemoryDocument doc = LargeDocument();  // far more than 64 KiB in every format
      RecordingFeedback feedback;
      SaveIndex(doc, c.format, Path("list.doc"), feedback);
    });
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 128 + SIGXFSZ)
        << "status " << outcome.status;
    EXPECT_EQ(testing::TreeSnapshot(dir_.string()), before);
  }
}

// A signal sent to the process may be taken by any thread that does not block it, also while
// another thread has just created its temporary file and not yet registered it for removal: the
// handler waits for the registration. Many rounds, each with a signal at a random moment.
TEST_F(OutputSave, SignalTakenByAnotherThreadWhileAFileIsCreated) {
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    const auto delay = std::chrono::microseconds(random() % 3000);
    const ChildOutcome outcome = RunInChild([&](int) {
      RemoveTempFilesOnSignals();
      std::thread saver([&] {
        for (;;) ReplacementFile file = ReplacementFile::Create(Path("list.txt"));
      });
      std::this_thread::sleep_for(delay);
      ::kill(::getpid(), SIGTERM);
      saver.join();
    });
    ASSERT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 128 + SIGTERM)
        << "status " << outcome.status;
    ASSERT_EQ(Entries(), std::set<std::string>{}) << "round " << round;
  }
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command-line program, interrupted by SIGINT while it forces its finished file to disk
// (strace delivers the signal at that very system call).
TEST_F(OutputSave, CommandLineRemovesItsTemporaryFileWhenInterrupted) {
  if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or may not trace processes here";
  }
  fs::create_directories(Path("tree/sub"));
  WriteFile(Path("tree/a.txt"), "a");
  WriteFile(Path("tree/sub/b.doc"), "b");
  fs::create_directory(Path("out"));
  const char* formatNames[] = {"txt", "html", "rtf"};
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    const FormatCase& c = kFormats[i];
    SCOPED_TRACE(c.fileName);
    WriteFile(Path("out/") + c.fileName, "an older index");
    const auto before = testing::TreeSnapshot(Path("out"));
    const std::string command =
        "strace -qq -o /dev/null -e trace=fsync -e inject=fsync:signal=SIGINT:when=1 " +
        ShellQuote(QUORVEL_INDEX_BINARY) + " --root-dir " + ShellQuote(Path("tree")) +
        " --output-path " + ShellQuote(Path("out/list")) + " --output-format " + formatNames[i] +
        " 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT) << "status " << status;
    EXPECT_EQ(testing::TreeSnapshot(Path("out")), before);
  }
}

// A sink that takes blocks slowly and can fail on one of them.
class FlakySink final : public ByteSink {
 public:
  explicit FlakySink(int failOnCall = -1) : failOnCall_(failOnCall) {}
  void Write(std::span<const char> bytes) override {
    if (calls++ == failOnCall_) throw FileError(FileStep::Write, ENOSPC, "flaky");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    data.append(bytes.data(), bytes.size());
  }
  int calls = 0;
  std::string data;

 private:
  int failOnCall_;
};

// Bytes of `size` that differ from block to block and from byte to byte.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919U) >> 3U);
  return bytes;
}

TEST(BackgroundSink, PassesEveryByteOnInOrder) {
  const std::size_t block = BackgroundSink::kBlockSize;
  // Sizes around the block boundaries and beyond the blocks it holds at once.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1,
                                 3 * block + 12345, (BackgroundSink::kBlocks + 3) * block}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    FlakySink sink;
    BackgroundSink background(sink);
    // Pieces of odd sizes, as a writer's buffer hands them over.
    for (std::size_t at = 0; at < size;) {
      const std::size_t n = std::min<std::size_t>(size - at, 1 + (at % 70001));
      background.Write(std::span<const char>(bytes.data() + at, n));
      at += n;
    }
    background.Finish();
    EXPECT_TRUE(sink.data == bytes) << "got " << sink.data.size() << " bytes";
  }
}

TEST(BackgroundSink, RaisesTheSinksErrorAndPassesNothingAfterIt) {
  const std::size_t block = BackgroundSink::kBlockSize;
  for (const int failOn : {0, 1, 5}) {
    SCOPED_TRACE(failOn);
    const std::string bytes = Pattern(12 * block);
    FlakySink sink(failOn);
    BackgroundSink background(sink);
    int raised = 0;
    try {
      for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        background.Write(std::span<const char>(bytes.data() + at, 4096));
      }
      background.Finish();
    } catch (const FileError& e) {
      ++raised;
      EXPECT_EQ(e.Error(), ENOSPC);
    }
    EXPECT_EQ(raised, 1);
    // What the sink holds is the blocks before the failed one, whole and in order.
    EXPECT_EQ(sink.calls, failOn + 1);
    EXPECT_TRUE(sink.data == bytes.substr(0, static_cast<std::size_t>(failOn) * block));
  }
  // An error in the last, partly filled block is raised by Finish.
  FlakySink sink(0);
  BackgroundSink background(sink);
  background.Write(std::span<const char>("tail", 4));
  EXPECT_THROW(background.Finish(), FileError);
}

TEST(BackgroundSink, AbandonedWithoutFinishEnds) {
  const std::string bytes = Pattern(10 * BackgroundSink::kBlockSize);
  FlakySink sink;
  {
    BackgroundSink background(sink);
    background.Write(bytes);
  }  // the writer failed elsewhere: no Finish, and the blocks still queued are dropped
  EXPECT_TRUE(bytes.compare(0, sink.data.size(), sink.data) == 0);
  // Abandoned after its sink failed, while blocks were still waiting.
  FlakySink failing(2);
  {
    BackgroundSink background(failing);
    EXPECT_THROW(background.Write(bytes), FileError);
  }
  EXPECT_EQ(failing.calls, 3);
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
      {ENOSPC, "I/O error " + std::to_string(ENOSPC) + ": No space left on device"},
      {EIO, "I/O error " + std::to_string(EIO) + ": Input/output error"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlIoErrorText(c.error), c.text) << c.error;
}

}  // namespace
}  // namespace quorvel
