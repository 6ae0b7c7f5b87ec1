#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/entry_texts.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "output/save_index.h"
#include "support/fixtures.h"
#include "support/walk_find.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::RunWithoutPrivileges;
using testing::TempDir;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr int kBigDirectoryFiles = 200000;
constexpr int kSparseFiles = 1025;  // of 2^43 bytes each: past 2^53 together
constexpr std::int64_t kSparseSize = std::int64_t{1} << 43;

// A file the walk must list: the relative path of its directory's header and its name, both as
// the index writes them.
using Listed = std::pair<std::string, std::string>;

std::string AsText(std::string_view bytes) {
  return TextToUtf8(ShownText(bytes));
}

// A tree built to break a walk: every byte in names, names that are not UTF-8 or hold line
// breaks and markup, long and astral names, a directory with a non-UTF-8 name, links of every
// shape (loops, up and out of the tree, to "/", broken, to a file), an unreadable directory, one
// that vanishes while queued, huge sparse files and a directory of 200,000 entries. Made once
// for all tests here, readable by an unprivileged user.
class HostileTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = std::make_unique<TempDir>(TreeBase());
    ::chmod(tmp_->Path().c_str(), 0755);
    root_ = *tmp_ / "root";
    expected_.clear();
    const auto file = [](const std::string& dir, const std::string& name, std::int64_t size = 0) {
      tmp_->File("root/" + dir + (dir.empty() ? "" : "/") + name, size);
      // Appended, not "/" + text: g++ 12 at -O3 warns falsely of an overlapping copy when a
      // string is inserted at the front of another (-Wrestrict, GCC bug 105329).
      expected_.push_back({dir.empty() ? "" : std::string("/").append(AsText(dir)), AsText(name)});
    };
    file("", "plain.txt", 10);

    // Every byte from 1 to 255 but "/", one file each ("." alone names the directory itself).
    for (int b = 1; b < 256; ++b) {
      if (b == '/') continue;
      file("bytes", b == '.' ? std::string("...") : std::string(1, static_cast<char>(b)));
    }
    for (const char* name : {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xE4\xB8",
                             "\xEF\xBB\xBF"
                             "bom",
                             "\xED\xA0\x80"
                             "surrogate",
                             "\xF4\x90\x80\x80", "\xFF\xFE"}) {
      file("not-utf8", name);
    }
    for (const char* name : {"new\nline", "carriage\rreturn", "tab\there", "\r\n", "\x7F"}) {
      file("breaks", name);
    }
    for (const char* name : {"amp&amp;", "<lt", "gt>", "quot\"", "apos'", "{brace}", "back\\slash",
                             "<script>alert(1)<\\script>", "{\\rtf1 \\par}", "&#65;"}) {
      file("markup", name);
    }
    file("long", std::string(251, 'a') + ".txt");
    std::string han;
    for (int i = 0; i < 85; ++i) han += "中";
    file("long", han);  // 255 bytes
    for (const char* name :
         {"\U0001F600.txt", "\U00020000.txt", "\u0E20\u0E32\u0E29\u0E32", "\uD55C\uAE00",
          "zero\u200Bwidth", "soft\u00ADhyphen", "bom\uFEFFinside", "rtl\u202Eoverride",
          "tag\U000E0041", "nbsp\u00A0x"}) {
      file("unicode", name);
    }
    file(
        "bad\xFF\xFE"
        "dir",
        "inside1");
    file(
        "bad\xFF\xFE"
        "dir",
        "inside2");

    // Links. Loops, links up the tree and links to a directory already met (the siblings a and
    // b, each linked from the other) are not followed; the others are, and their files are
    // listed under the link's path.
    file("links/a", "fa");
    file("links/b", "fb");
    tmp_->Link("root/links/self", ".");
    tmp_->Link("root/links/up", "..");
    tmp_->Link("root/links/above", "../..");
    tmp_->Link("root/links/slash", "/");
    tmp_->Link("root/links/a/tob", "../b");
    tmp_->Link("root/links/b/toa", "../a");
    tmp_->Link("root/links/broken", "nowhere");
    tmp_->Link("root/links/tofile", "a/fa");
    expected_.push_back({"/links", "broken"});
    expected_.push_back({"/links", "tofile"});
    // A directory outside the tree, on tmpfs where it takes files of the largest size.
    outside_ = MakeOutside();
    tmp_->Link("root/links/outside", outside_);

    tmp_->File("root/locked/secret.txt", 1);
    ::chmod((root_ + "/locked").c_str(), 0);
    tmp_->Dir("root/vanish/gone");
    ::chmod((root_ + "/vanish").c_str(), 0777);

    file("sparse", "four-gib.big", (std::int64_t{1} << 32) + 1);
    for (int i = 0; i < kSparseFiles; ++i) {
      file("sparse", std::string("s").append(std::to_string(i)) + ".sparse", kSparseSize);
    }

    // 200,000 names, each a new link to one of a few files (a file takes at most 65,000 links
    // on ext4), which is much quicker to make than 200,000 files.
    tmp_->Dir("root/big");
    const int dir = ::open((root_ + "/big").c_str(), O_RDONLY | O_DIRECTORY);
    std::string first;
    for (int i = 0; i < kBigDirectoryFiles; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      if (i % 50000 == 0) {
        first = name;
        ::close(::openat(dir, name.c_str(), O_WRONLY | O_CREAT, 0644));
      } else {
        ASSERT_EQ(::linkat(dir, first.c_str(), dir, name.c_str(), 0), 0) << name;
      }
      expected_.push_back({"/big", name});
    }
    ::close(dir);
    std::sort(expected_.begin(), expected_.end());
  }

  static void TearDownTestSuite() { tmp_.reset(); }

  // Makes the directory the link "outside" leads to, beside the root, with two files of the
  // largest size where the file system takes them (tmpfs), else of 5 bytes.
  static std::string MakeOutside() {
    const std::string dir = *tmp_ / "outside";
    tmp_->Dir("outside");
    outsideSize_ = kMax;
    for (const char* name : {"/h1.huge", "/h2.huge"}) {
      const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd < 0 || ::ftruncate(fd, kMax) != 0) outsideSize_ = 5;
      if (fd >= 0) ::close(fd);
    }
    if (outsideSize_ != kMax) {
      tmp_->File("outside/h1.huge", outsideSize_);
      tmp_->File("outside/h2.huge", outsideSize_);
    }
    expected_.push_back({"/links/outside", "h1.huge"});
    expected_.push_back({"/links/outside", "h2.huge"});
    return dir;
  }

  // Where the tree is made: tmpfs when /dev/shm offers it (quick to fill with 200,000 names, and
  // it takes files of the largest size), else the temporary directory.
  static std::string TreeBase() {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
      return "/dev/shm";
    }
    return std::filesystem::temp_directory_path().string();
  }

  static std::unique_ptr<TempDir> tmp_;
  static std::string root_;
  static std::string outside_;
  static std::int64_t outsideSize_;
  static std::vector<Listed> expected_;
};

std::unique_ptr<TempDir> HostileTree::tmp_;
std::string HostileTree::root_;
std::string HostileTree::outside_;
std::int64_t HostileTree::outsideSize_ = 0;
std::vector<Listed> HostileTree::expected_;

// Problems of one line: a line break or other control character, an unpaired surrogate.
std::string LineFaults(std::u16string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c < 0x20 || c == 0x7F) return "control character " + std::to_string(c);
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && (i + 1 == line.size() || line[i + 1] < 0xDC00 || line[i + 1] > 0xDFFF)) {
      return "unpaired surrogate";
    }
    if (high) ++i;
    if (low) return "unpaired surrogate";
  }
  return {};
}

// The files an index lists, as (header path, name), from its lines (no detail options, numbering
// continuous), sorted.
std::vector<Listed> ListedFiles(const std::vector<std::string>& lines) {
  std::vector<Listed> listed;
  std::string dir;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.starts_with("├─(")) {
      listed.push_back({dir, l.substr(l.find(") ") + 2)});
    } else if (l.starts_with("(") && l.find("；目录中文件数:") != std::string::npos) {
      const std::size_t close = l.find(')');
      dir = l.substr(close + 1, l.rfind("；目录中文件数:") - close - 1);
    }
  }
  std::sort(listed.begin(), listed.end());
  return listed;
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t next = text.find(end, at);
    lines.push_back(text.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + end.size();
  }
  return lines;
}

// The first entries in which two listings differ, for a readable failure.
std::string FirstDifferences(const std::vector<Listed>& got, const std::vector<Listed>& want) {
  std::vector<Listed> extra;
  std::vector<Listed> missing;
  std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  std::string text;
  for (std::size_t i = 0; i < std::min<std::size_t>(extra.size(), 5); ++i) {
    text += "unexpected: " + extra[i].first + " | " + extra[i].second + "\n";
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(missing.size(), 5); ++i) {
    text += "missing: " + missing[i].first + " | " + missing[i].second + "\n";
  }
  return text;
}

// UTF-16LE bytes (after a byte-order mark) to UTF-8.
std::string FromUtf16Le(std::string_view bytes) {
  std::u16string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return TextToUtf8(text);
}

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// RTF groups open and close in pairs: escaped braces and backslashes aside.
bool BracesBalance(const std::string& rtf) {
  long depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

// Checks the three index files saved from `lines` (UTF-8, in order) at `base`.txt/.htm/.rtf.
void CheckSavedFiles(const std::string& base, const std::vector<std::string>& lines) {
  const std::string txt = ReadFileBytes(base + ".txt");
  ASSERT_TRUE(txt.ends_with(std::string("\r\0\n\0", 4)));
  const std::string txtText = FromUtf16Le(txt.substr(0, txt.size() - 4));
  EXPECT_TRUE(SplitLines(txtText, "\r\n") == lines) << "the TXT file differs from the document";

  std::size_t fileLines = 0;
  for (const std::string& l : lines) fileLines += l.starts_with("├─") ? 1 : 0;
  const std::string html = ReadFileBytes(base + ".htm");
  EXPECT_EQ(Count(html, "<dd>"), fileLines);
  EXPECT_EQ(Count(html, "<dt>"), lines.size() - fileLines);
  EXPECT_EQ(Count(html, "<script"), 0U);
  EXPECT_EQ(Count(html, "\r\n"), lines.size() + 1);  // no line break from a name

  const std::string rtf = ReadFileBytes(base + ".rtf");
  EXPECT_EQ(Count(rtf, "\\par\r\n"), lines.size());
  EXPECT_TRUE(BracesBalance(rtf));
}

// What the unprivileged child reports of its run: the document's lines, then tagged lines.
struct ChildReport {
  std::vector<std::string> Lines;
  std::vector<std::string> Tagged;  // "notlisted: ...", "fault: ...", "total: ...", ...
};

ChildReport ParseReport(const std::string& out) {
  ChildReport r;
  bool tags = false;
  for (const std::string& l : SplitLines(out, "\n")) {
    if (l == "--") {
      tags = true;
    } else {
      (tags ? r.Tagged : r.Lines).push_back(l);
    }
  }
  if (!r.Lines.empty() && r.Lines.back().empty()) r.Lines.pop_back();
  if (!r.Tagged.empty() && r.Tagged.back().empty()) r.Tagged.pop_back();
  return r;
}

TEST_F(HostileTree, IndexAndSavesListEveryFileOnce) {
  TempDir out;
  ::chmod(out.Path().c_str(), 0777);
  const std::string root = root_;
  const std::string report = RunWithoutPrivileges([&] {
    IndexOptions options;
    options.RootDir = root;
    options.ShowKindStats = true;
    MemoryDocument doc;
    RunState state;
    // Removes vanish/gone right after it is queued, before it is listed.
    class Feedback final : public RunFeedback {
     public:
      explicit Feedback(const RunState& s) : state_(s) {}
      void ShowMessage(std::string_view text) override {
        Tagged += "message: " + std::string(text) + "\n";
      }
      void SetStatusText(std::string_view) override {}
      void SetProgressMax(int) override {
        const std::string& queued = state_.DirQueue.back().Path;
        if (queued.ends_with("/vanish/gone")) ::rmdir(queued.c_str());
      }
      void SetProgressPosition(int) override {}
      void DirectoryNotListed(std::string_view path, NotListed, std::string_view reason) override {
        Tagged += "notlisted: " + std::string(path) + ": " + std::string(reason) + "\n";
      }
      std::string Tagged;

     private:
      const RunState& state_;
    } feedback(state);
    std::string text;
    try {
      WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
      for (const auto format :
           {IndexFileFormat::Txt, IndexFileFormat::Html, IndexFileFormat::Rtf}) {
        SaveIndex(doc, format, out / "index", feedback);
      }
    } catch (const std::exception& e) {
      feedback.Tagged += std::string("error: ") + e.what() + "\n";
    }
    for (std::size_t i = 0; i < doc.LineCount(); ++i) {
      text += TextToUtf8(doc.LineView(i)) + "\n";
      if (const std::string fault = LineFaults(doc.LineView(i)); !fault.empty()) {
        feedback.Tagged += "fault: line " + std::to_string(i) + ": " + fault + "\n";
      }
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    text += "--\n" + feedback.Tagged;
    text += "total: " + std::to_string(state.ByteTotal) + "\n";
    for (std::size_t i = 0; i < state.FileExtStats.Used(); ++i) {
      const FileExtSlot& slot = state.FileExtStats.Slot(i);
      text += "ext: " + TextToUtf8(slot.Ext) + " " + std::to_string(slot.Count) + " " +
              std::to_string(slot.Total) + "\n";
    }
    text += "peak-kib: " + std::to_string(usage.ru_maxrss) + "\n";
    return text;
  });
  ASSERT_FALSE(report.starts_with("error:")) << report;
  const ChildReport r = ParseReport(report);

  // Every listable file once, nothing else; no line holds a break or broken text.
  const std::vector<Listed> listed = ListedFiles(r.Lines);
  EXPECT_EQ(listed.size(), expected_.size());
  EXPECT_TRUE(listed == expected_) << FirstDifferences(listed, expected_);
  std::vector<std::string> tagged = r.Tagged;
  const auto peak = std::find_if(tagged.begin(), tagged.end(),
                                 [](const std::string& t) { return t.starts_with("peak-kib: "); });
  ASSERT_NE(peak, tagged.end());
  // Bounded memory: the index of this tree, not of the machine behind its links.
  EXPECT_LT(std::stol(peak->substr(10)), 1024L * 1024) << *peak;
  tagged.erase(peak);
  std::sort(tagged.begin(), tagged.end());
  const std::int64_t sparseTotal = kSparseFiles * kSparseSize;
  std::vector<std::string> expectedTags = {
      "ext: .big 1 4294967297",
      "ext: .huge 2 " + std::to_string(AddBytes(outsideSize_, outsideSize_)),
      "ext: .sparse " + std::to_string(kSparseFiles) + " " + std::to_string(sparseTotal),
      "notlisted: " + root_ + "/locked: Permission denied",
      "notlisted: " + root_ + "/vanish/gone: No such file or directory",
  };
  std::vector<std::string> otherTags;
  for (const std::string& t : tagged) {
    if (t.starts_with("ext: .big") || t.starts_with("ext: .huge") ||
        t.starts_with("ext: .sparse") || t.starts_with("notlisted: ")) {
      otherTags.push_back(t);
    } else if (!t.starts_with("ext: ") && !t.starts_with("total: ")) {
      ADD_FAILURE() << t;  // an error, a message or a faulty line
    }
  }
  EXPECT_EQ(otherTags, expectedTags);
  if (outsideSize_ == kMax) {
    EXPECT_NE(std::find(tagged.begin(), tagged.end(), "total: " + std::to_string(kMax)),
              tagged.end());
    EXPECT_TRUE(r.Lines[0].ends_with("；总大小:8589934592GB字节（2 个目录无法列出）"))
        << r.Lines[0];
  } else {
    std::cout << "note: /dev/shm takes no file of 2^63-1 bytes; totals stay below 2^63\n";
  }
  EXPECT_GT(sparseTotal, std::int64_t{1} << 53);
  CheckSavedFiles(out / "index", r.Lines);
}

// The exclude patterns, the depth limit and the mask lists select on this tree what find's
// equivalent expressions select: names of every byte, names that are not text, links.
TEST_F(HostileTree, WalkOptionsAgreeWithFind) {
  testing::ExpectWalksAgreeWithFind(root_, testing::WalkOptionFindCases(), false);
}

TEST_F(HostileTree, CommandLineSavesEachFormat) {
  TempDir out;
  ::chmod(out.Path().c_str(), 0777);
  for (const std::string format : {"txt", "html", "rtf"}) {
    const std::string command = std::string(::geteuid() == 0 ? "setpriv --reuid=65534 "
                                                               "--regid=65534 --clear-groups "
                                                             : "") +
                                QUORVEL_INDEX_BINARY + " --root-dir '" + root_ +
                                "' --output-path '" + out / "cli" + "' --output-format " + format +
                                " 2>'" + out / "err" + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << format;
    EXPECT_EQ(ReadFileBytes(out / "err"),
              "quorvel-index: cannot list '" + root_ + "/locked': Permission denied\n")
        << format;
  }
  const std::string txt = ReadFileBytes(out / "cli.txt");
  const std::vector<std::string> lines =
      SplitLines(FromUtf16Le(txt.substr(0, txt.size() - 4)), "\r\n");
  EXPECT_TRUE(ListedFiles(lines) == expected_) << FirstDifferences(ListedFiles(lines), expected_);
  CheckSavedFiles(out / "cli", lines);
}

// However many threads list the tree ahead of the index, the files are those of a single one,
// byte for byte, in every format.
TEST_F(HostileTree, ManyWorkersSaveTheFilesOfOne) {
  TempDir out;
  for (const std::string format : {"txt", "html", "rtf"}) {
    std::string single;
    for (const std::string threads : {"1", "5", "64"}) {
      const std::string command = std::string(QUORVEL_INDEX_BINARY) + " --root-dir '" + root_ +
                                  "' --output-path '" + out / "cli" + "' --output-format " +
                                  format + " --threads " + threads +
                                  " --show-size --show-created --show-modified --show-attributes"
                                  " --show-kind-stats --attr-hidden --attr-system --quiet";
      ASSERT_EQ(std::system(command.c_str()), 0) << format << " " << threads;
      const std::string saved =
          ReadFileBytes(out / ("cli." + std::string(format == "html" ? "htm" : format)));
      ASSERT_GT(saved.size(), 1000000U) << format;
      if (threads == "1") {
        single = saved;
      } else {
        EXPECT_TRUE(saved == single) << format << " with " << threads << " threads";
      }
    }
  }
}

// Both machine-readable forms, read back by Python's json and csv modules: every file once, each
// path decoded (from path_bytes where it is not UTF-8) to a name that is on disk with the size the
// record gives, totals exact past 2^63.
TEST_F(HostileTree, MachineReadableIndexesKeepEveryNameByteForByte) {
  TempDir out;
  ::chmod(out.Path().c_str(), 0777);
  for (const std::string format : {"jsonl", "csv"}) {
    const std::string command = std::string(::geteuid() == 0 ? "setpriv --reuid=65534 "
                                                               "--regid=65534 --clear-groups "
                                                             : "") +
                                QUORVEL_INDEX_BINARY + " --root-dir '" + root_ +
                                "' --output-path '" + out / "cli" + "' --output-format " + format +
                                " --show-kind-stats 2>'" + out / "err" + "'";
    const int status = std::system(command.c_str());
    ASSERT_EQ(WEXITSTATUS(status), 0) << format;
    EXPECT_EQ(ReadFileBytes(out / "err"),
              "quorvel-index: cannot list '" + root_ + "/locked': Permission denied\n")
        << format;
    const std::string read = std::string("python3 '") + QUORVEL_READ_RECORDS + "' " + format +
                             " '" + out / ("cli." + format) + "' '" + root_ + "' >'" +
                             out / "read" + "'";
    ASSERT_EQ(std::system(read.c_str()), 0) << format;
    std::vector<Listed> listed;
    std::vector<std::string> rawPaths;
    std::string summary;
    for (const std::string& line : SplitLines(ReadFileBytes(out / "read"), "\n")) {
      if (line.starts_with("F ")) {
        const std::string hex = line.substr(2, line.find(' ', 2) - 2);
        std::string raw;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
          raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        rawPaths.push_back(raw);
        const std::size_t slash = raw.rfind('/');
        listed.push_back({slash == std::string::npos ? "" : "/" + AsText(raw.substr(0, slash)),
                          AsText(slash == std::string::npos ? raw : raw.substr(slash + 1))});
      } else if (line.starts_with("S ")) {
        summary = line;
      } else if (line.starts_with("error: ")) {
        ADD_FAILURE() << format << ": " << line;
      }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_TRUE(listed == expected_) << format << "\n" << FirstDifferences(listed, expected_);
    // Names that show alike (U+FFFD) are still told apart by their bytes.
    std::sort(rawPaths.begin(), rawPaths.end());
    EXPECT_EQ(std::adjacent_find(rawPaths.begin(), rawPaths.end()), rawPaths.end()) << format;
    if (format == "jsonl") {
      // S dirs files bytes kinds; the reader checked the bytes against the sum of the sizes.
      ASSERT_TRUE(summary.starts_with("S ")) << summary;
      const std::string bytes = summary.substr(summary.find(' ', summary.find(' ', 2) + 1) + 1);
      if (outsideSize_ == kMax) {
        EXPECT_GE(bytes.find(' '), 20U) << summary;  // past 2^64: two files of 2^63 - 1 bytes
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
