#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "index/entry_texts.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "platform/listing.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RecordingFeedback;
using testing::TempDir;

struct Walk {
  std::vector<std::string> Lines;  // UTF-8
  RecordingFeedback Feedback;
  RunState State;
  std::string Error;  // the message of an error that ended the run
};

std::vector<std::string> LinesOf(const MemoryDocument& doc) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) lines.push_back(TextToUtf8(doc.LineView(i)));
  return lines;
}

void RunWalk(const IndexOptions& options, Walk& walk, RunFeedback* feedback = nullptr) {
  MemoryDocument doc;
  try {
    WalkIntoDocument(options, doc, feedback != nullptr ? *feedback : walk.Feedback, walk.State,
                     RegionalSettings::ChineseDefaults());
  } catch (const IndexError& e) {
    walk.Error = e.what();
  }
  walk.Lines = LinesOf(doc);
}

IndexOptions OptionsFor(const std::string& root) {
  IndexOptions options;
  options.RootDir = root;
  return options;
}

// The relative paths of the header lines, in order ("(3)/a/b；目录中文件数:..." gives "/a/b").
std::vector<std::string> HeaderPaths(const Walk& walk) {
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < walk.Lines.size(); ++i) {
    const std::string& l = walk.Lines[i];
    if (!l.starts_with("(") || l.find("；目录中文件数:") == std::string::npos) continue;
    const std::size_t close = l.find(')');
    paths.push_back(l.substr(close + 1, l.find("；") - close - 1));
  }
  return paths;
}

bool OnFileSystem(const char* path, long magic) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && static_cast<long>(fs.f_type) == magic;
}
constexpr long kProcMagic = 0x9fa0;
constexpr long kSysfsMagic = 0x62656572;

TEST(Walk, LinksOutOfTheTreeAreNotFollowed) {
  TempDir tmp;
  tmp.File("outside/o.txt");
  tmp.File("root/r.txt");
  tmp.File("root/a/a.txt");
  tmp.Link("root/a/up1", "..");     // the root
  tmp.Link("root/a/up2", "../..");  // the root's parent
  tmp.Link("root/a/self", ".");     // the directory itself
  tmp.Link("root/top", "/");        // the file-system root
  tmp.Link("root/procroot", "/proc/self/root");
  tmp.Link("root/out", "../outside");  // a directory outside the tree: followed
  for (const std::string& root : {tmp / "root", tmp / "root/", tmp / "root/a/.."}) {
    Walk walk;
    RunWalk(OptionsFor(root), walk);
    ASSERT_EQ(walk.Error, "") << root;
    std::vector<std::string> headers = HeaderPaths(walk);
    std::sort(headers.begin(), headers.end());
    const std::string sep = root.ends_with("/") ? "" : "/";
    EXPECT_EQ(headers, (std::vector<std::string>{"", sep + "a", sep + "out"})) << root;
    EXPECT_TRUE(walk.Lines[0].find("；目录下子目录数:2个；总文件数:3个；") != std::string::npos)
        << walk.Lines[0];
  }
}

// Each directory is entered once per run. A link to a directory inside the tree is not
// followed: the directory is indexed under its real path, also where the link sorts before it or
// lies nearer the root. A link to a directory outside the tree is followed, once.
TEST(Walk, EachDirectoryIsEnteredOnceUnderItsRealPath) {
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links;  // link -> target, below the root
    std::vector<std::string> Headers;                        // sorted
  } cases[] = {
      {"link to a sibling queued before it", {{"a/tob", "../b"}}, {"", "/a", "/b", "/b/c"}},
      {"link to a sibling listed before it", {{"b/toa", "../a"}}, {"", "/a", "/b", "/b/c"}},
      {"two links to one directory", {{"a/x", "../b"}, {"a/y", "../b"}}, {"", "/a", "/b", "/b/c"}},
      // The link is one level nearer the root than the directory it leads to.
      {"link met before the directory", {{"a/deep", "../b/c"}}, {"", "/a", "/b", "/b/c"}},
      // As local/cuda -> cuda-13.0 in /usr: the link sorts first in the same directory.
      {"link sorted before the directory", {{"b/Alias", "c"}}, {"", "/a", "/b", "/b/c"}},
      {"link to the directory of a link",
       {{"a/x", "../b"}, {"b/y", "../a/x/c"}},
       {"", "/a", "/b", "/b/c"}},
      // Outside the tree: followed, and under the link's path; a link from there back into the
      // tree is not.
      {"link out of the tree and back",
       {{"a/out", "../../outside"}},
       {"", "/a", "/a/out", "/a/out/o", "/b", "/b/c"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    tmp.Dir("root/a");
    tmp.Dir("root/b/c");
    tmp.Dir("outside/o");
    tmp.Link("outside/back", "../root/b");
    for (const auto& [link, target] : c.Links) tmp.Link("root/" + link, target);
    Walk walk;
    RunWalk(OptionsFor(tmp / "root"), walk);
    ASSERT_EQ(walk.Error, "") << c.Name;
    std::vector<std::string> headers = HeaderPaths(walk);
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers, c.Headers) << c.Name;
  }

  // Twelve directories that each hold a link to every other one: each is listed once (before,
  // every level multiplied the walk about tenfold, and it never ended).
  TempDir tmp;
  constexpr int kDirs = 12;
  for (int i = 0; i < kDirs; ++i) tmp.Dir("root/d" + std::to_string(i));
  for (int i = 0; i < kDirs; ++i) {
    for (int j = 0; j < kDirs; ++j) {
      if (i != j)
        tmp.Link("root/d" + std::to_string(i) + "/to" + std::to_string(j),
                 "../d" + std::to_string(j));
    }
  }
  IndexOptions options = OptionsFor(tmp / "root");
  options.DirStatsOnly = true;
  Walk walk;
  RunWalk(options, walk);
  ASSERT_EQ(walk.Error, "");
  std::vector<std::string> headers = HeaderPaths(walk);
  std::sort(headers.begin(), headers.end());
  std::vector<std::string> expected = {""};
  for (int i = 0; i < kDirs; ++i) expected.push_back("/d" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(walk.State.DirNo, kDirs + 1);
}

TEST(Walk, PseudoFileSystemsBelowTheRootAreNotEntered) {
  if (!OnFileSystem("/proc", kProcMagic)) GTEST_SKIP() << "no proc file system at /proc";
  TempDir tmp;
  tmp.File("root/f.txt");
  tmp.Link("root/proc", "/proc");
  tmp.Link("root/self", "/proc/self");
  const bool sysfs = OnFileSystem("/sys", kSysfsMagic);
  if (sysfs) tmp.Link("root/bus", "/sys/bus");
  Walk walk;
  RunWalk(OptionsFor(tmp / "root"), walk);
  ASSERT_EQ(walk.Error, "");
  EXPECT_EQ(HeaderPaths(walk), (std::vector<std::string>{""}));
  std::vector<std::string> notListed = walk.Feedback.NotListedDirs;
  std::sort(notListed.begin(), notListed.end());
  std::vector<std::string> expected = {"not entering " + tmp / "root/proc" + ": proc",
                                       "not entering " + tmp / "root/self" + ": proc"};
  if (sysfs) expected.insert(expected.begin(), "not entering " + tmp / "root/bus" + ": sysfs");
  EXPECT_EQ(notListed, expected);
}

// A root on a pseudo file system is listed, and each of its directories once, however many
// links lead to it.
TEST(Walk, RootOnAPseudoFileSystemListsEachDirectoryOnce) {
  if (!OnFileSystem("/sys", kSysfsMagic)) GTEST_SKIP() << "no sysfs at /sys";
  Walk walk;
  IndexOptions options = OptionsFor("/sys/bus");
  options.DirStatsOnly = true;
  RunWalk(options, walk);
  ASSERT_EQ(walk.Error, "");
  const std::vector<std::string> headers = HeaderPaths(walk);
  ASSERT_GT(headers.size(), 1U);
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& h : headers) {
    struct stat st {};
    if (::stat(("/sys/bus" + h).c_str(), &st) != 0) continue;  // gone meanwhile
    EXPECT_TRUE(seen.insert({st.st_dev, st.st_ino}).second) << "listed twice: " << h;
  }
}

// Makes `levels` nested directories of 200-byte names below `base`, each holding a file "f", by
// descriptors (a path past 4096 bytes cannot be made by name). Returns the path of the deepest.
std::string MakeDeepTree(const std::string& base, int levels) {
  const std::string name(200, 'd');
  std::string path = base;
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    if (fd >= 0) ::close(::openat(fd, "f", O_WRONLY | O_CREAT, 0644));
    path += "/" + name;
  }
  if (fd >= 0) ::close(fd);
  return path;
}

// A tree deeper than the longest path the system takes by name is indexed to its bottom, as find
// lists it: each directory past the limit is opened part by part.
TEST(Walk, DirectoriesPastThePathLimitAreIndexed) {
  TempDir tmp;
  tmp.Dir("deep");
  constexpr int kLevels = 25;
  const std::string deepest = MakeDeepTree(tmp / "deep", kLevels);
  ASSERT_GT(deepest.size(), 4096U);
  IndexOptions options = OptionsFor(tmp / "deep");
  options.ShowAttributes = true;
  Walk walk;
  RunWalk(options, walk);
  ASSERT_EQ(walk.Error, "");
  EXPECT_EQ(walk.State.DirNo, kLevels + 1);
  EXPECT_EQ(walk.Feedback.NotListedDirs, std::vector<std::string>{});
  EXPECT_EQ(walk.Feedback.Statuses, (std::vector<std::string>{"正在索引", "索引完毕"}));
  EXPECT_EQ(walk.Lines[0],
            tmp / "deep" + "；目录下子目录数:25个；总文件数:25个；文件类型共计:1个；总大小:0B字节");
  // The deepest directory's header, described from its listing, and its file.
  const std::string relative = deepest.substr((tmp / "deep").size());
  const auto header = std::find_if(walk.Lines.begin(), walk.Lines.end(), [&](const std::string& l) {
    return l.starts_with("(25)" + relative + "；");
  });
  ASSERT_NE(header, walk.Lines.end());
  EXPECT_EQ(*header, "(25)" + relative + "；（属性:）；目录中文件数:1个");
  ASSERT_NE(header + 1, walk.Lines.end());
  EXPECT_TRUE((header + 1)->starts_with("├─(25) f；（属性:")) << *(header + 1);
}

// Calls `onQueued` with the path of each directory just queued, while its parent is listed.
class LiveTreeFeedback final : public RunFeedback {
 public:
  LiveTreeFeedback(const RunState& state, std::function<void(const std::string&)> onQueued)
      : state_(state), onQueued_(std::move(onQueued)) {}
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view) override {}
  void SetProgressMax(int) override { onQueued_(state_.DirQueue.back().Path); }
  void SetProgressPosition(int) override {}
  void DirectoryNotListed(std::string_view path, NotListed, std::string_view reason) override {
    NotListedDirs.push_back(std::string(path) + ": " + std::string(reason));
  }
  std::vector<std::string> NotListedDirs;

 private:
  const RunState& state_;
  std::function<void(const std::string&)> onQueued_;
};

TEST(Walk, DirectoriesRenamedOrRemovedWhileTheRunGoesOn) {
  TempDir tmp;
  tmp.File("root/d/f1.txt", 7);
  tmp.Dir("root/d/e");   // queued while d is listed: d is renamed right then
  tmp.Dir("root/gone");  // removed after it was queued, before it is listed
  IndexOptions options = OptionsFor(tmp / "root");
  options.ShowAttributes = true;
  options.Numbering = NumberingMode::None;
  Walk walk;
  LiveTreeFeedback feedback(walk.State, [&](const std::string& queued) {
    if (queued == tmp / "root/d/e") std::rename((tmp / "root/d").c_str(), (tmp / "moved").c_str());
    if (queued == tmp / "root/gone") ::rmdir(queued.c_str());
  });
  RunWalk(options, walk, &feedback);
  ASSERT_EQ(walk.Error, "");
  EXPECT_NE(std::find(walk.Lines.begin(), walk.Lines.end(), "(1)/d；（属性:）；目录中文件数:1个"),
            walk.Lines.end())
      << walk.Lines.size();
  EXPECT_NE(std::find(walk.Lines.begin(), walk.Lines.end(), "├─f1.txt；（属性:、归档）"),
            walk.Lines.end());
  EXPECT_EQ(HeaderPaths(walk).size(), 2U);
  std::vector<std::string> notListed = feedback.NotListedDirs;
  std::sort(notListed.begin(), notListed.end());
  EXPECT_EQ(notListed, (std::vector<std::string>{tmp / "root/d/e: No such file or directory",
                                                 tmp / "root/gone: No such file or directory"}));
  EXPECT_TRUE(walk.Lines[0].ends_with(
      "；目录下子目录数:1个；总文件数:1个；文件类型共计:1个；总大小:7B字节（2 个目录无法列出）"))
      << walk.Lines[0];
}

TEST(Walk, ARootNamedByDotsIsNamedByItsResolvedPath) {
  TempDir tmp;
  tmp.File("plain/p");
  tmp.File("plain/sub/f");
  tmp.File(".hid/f");
  const struct {
    std::string Root;
    std::string Attributes;
  } cases[] = {
      {tmp / "plain/.", ""},       {tmp / "plain/./", ""},     {tmp / "plain/sub/..", ""},
      {tmp / "plain/sub/../", ""}, {tmp / ".hid/.", "隐藏、"}, {tmp / ".hid", "隐藏、"},
  };
  for (const auto& c : cases) {
    IndexOptions options = OptionsFor(c.Root);
    options.ShowAttributes = true;
    options.IncludeSubdirs = false;
    Walk walk;
    RunWalk(options, walk);
    ASSERT_GE(walk.Lines.size(), 2U) << c.Root;
    EXPECT_EQ(walk.Lines[1], "(0)；（属性:" + c.Attributes + "）；目录中文件数:1个") << c.Root;
  }
  // The same through the path forms of the working directory.
  const std::string cwd = CurrentDirectory();
  ASSERT_EQ(::chdir((tmp / "plain/sub").c_str()), 0);
  IndexOptions attributes;
  attributes.ShowAttributes = true;
  const EntryTexts texts(attributes, RegionalSettings::ChineseDefaults());
  // The header's details of the directory at `path`, checked and described as the walk does.
  const auto details = [&texts](const std::string& path) {
    CheckDirectoryPath(path);
    const PathInfo described = DescribePath(path);
    std::u16string out;
    texts.AppendDirectoryDetails(out, &described.Details);
    return out;
  };
  const std::u16string dot = details(".");
  const std::u16string dotDot = details("..");
  ASSERT_EQ(::chdir((tmp / ".hid").c_str()), 0);
  const std::u16string hiddenDot = details(".");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(TextToUtf8(dot), "；（属性:）");
  EXPECT_EQ(TextToUtf8(dotDot), "；（属性:）");
  EXPECT_EQ(TextToUtf8(hiddenDot), "；（属性:隐藏、）");
}

// The directory checked is the directory walked: a root typed with blanks around it that names
// an existing directory is indexed as it is, not the directory named without them beside it.
TEST(Walk, ARootWithBlanksAroundItIsTheDirectoryOfThatName) {
  TempDir tmp;
  tmp.File("photos/plain.jpg");
  tmp.File("photos /trailing.jpg");
  tmp.File(" photos/leading.jpg");
  const struct {
    std::string Root;  // relative to tmp, so that the blanks begin and end it
    std::string File;
  } cases[] = {
      {"photos", "plain.jpg"},
      {"photos ", "trailing.jpg"},
      {" photos", "leading.jpg"},
  };
  const std::string cwd = CurrentDirectory();
  ASSERT_EQ(::chdir(tmp.Path().c_str()), 0);
  std::vector<Walk> walks(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) RunWalk(OptionsFor(cases[i].Root), walks[i]);
  // Blanks around a name that does not exist still refuse the root, whatever exists without them.
  Walk refused;
  RunWalk(OptionsFor(" photos "), refused);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Walk& walk = walks[i];
    ASSERT_EQ(walk.Error, "") << i;
    ASSERT_EQ(walk.Lines.size(), 5U) << i;  // summary, header, file, blank, statistics
    EXPECT_EQ(
        walk.Lines[0],
        cases[i].Root + "；目录下子目录数:0个；总文件数:1个；文件类型共计:1个；总大小:0B字节");
    EXPECT_EQ(walk.Lines[2], "├─(1) " + cases[i].File);
    EXPECT_EQ(walk.Feedback.Messages, std::vector<std::string>{});
  }
  EXPECT_EQ(refused.Feedback.Messages, std::vector<std::string>{"路径非法"});
  EXPECT_TRUE(refused.Lines.empty());
}

TEST(Totals, HeldAtTheLargestCountInsteadOfWrapping) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t Total, Bytes, Sum;
  } sums[] = {
      {0, 0, 0},
      {kMax - 1, 1, kMax},
      {kMax, 1, kMax},
      {kMax, kMax, kMax},
      {std::int64_t{1} << 62, std::int64_t{1} << 62, kMax},
      {std::int64_t{1} << 53, 1, (std::int64_t{1} << 53) + 1},  // exact past 2^53
  };
  for (const auto& s : sums) EXPECT_EQ(AddBytes(s.Total, s.Bytes), s.Sum) << s.Total;

  // Two files of the largest size: directory total, statistics row and run total.
  IndexOptions options;
  options.ShowSize = true;
  const EntryTexts texts(options, RegionalSettings::ChineseDefaults());
  RunState state;
  ListedEntry rec;
  rec.Name = "huge.img";
  rec.Size = kMax;
  rec.Attr = rec.Details.Attributes = Attribute::Archive;
  for (int i = 0; i < 2; ++i) {
    std::u16string line;
    texts.AppendFileLine(line, state.FileNo, state.DirNo, rec.Name, rec.Size, rec.Details);
    state.DirSize = AddBytes(state.DirSize, rec.Size);
  }
  EXPECT_EQ(state.DirSize, kMax);
  FileExtTable table;
  table.Reset(100);
  table.CountFileExt(u"a.img", kMax);
  table.CountFileExt(u"b.img", kMax);
  EXPECT_EQ(table.Slot(0).Total, kMax);
}

// Two sparse files of the largest size a file can have, where a file system takes them (tmpfs).
TEST(Totals, ARunOverFilesOfTheLargestSize) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  char pattern[] = "/dev/shm/quorvel-huge-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string root = pattern;
  bool made = true;
  for (const char* name : {"/a.img", "/sub/b.img"}) {
    if (std::string(name).starts_with("/sub")) ::mkdir((root + "/sub").c_str(), 0755);
    const int fd = ::open((root + name).c_str(), O_WRONLY | O_CREAT, 0644);
    made = made && fd >= 0 && ::ftruncate(fd, kMax) == 0;
    if (fd >= 0) ::close(fd);
  }
  if (!made) {
    testing::RemoveTree(root);
    GTEST_SKIP() << "the file system of /dev/shm refuses files of 2^63-1 bytes";
  }
  IndexOptions options = OptionsFor(root);
  options.ShowSize = true;
  options.ShowKindStats = true;
  Walk walk;
  RunWalk(options, walk);
  testing::RemoveTree(root);
  ASSERT_EQ(walk.Error, "");
  EXPECT_EQ(walk.State.ByteTotal, kMax);
  const std::string largest = "8589934592GB字节";
  EXPECT_TRUE(walk.Lines[0].ends_with("；总大小:" + largest)) << walk.Lines[0];
  EXPECT_EQ(walk.Lines.back(), "(1).img；数量:2个；总大小:" + largest);
  for (const std::string& l : walk.Lines) EXPECT_EQ(l.find(":-"), std::string::npos) << l;
}

}  // namespace
}  // namespace quorvel
