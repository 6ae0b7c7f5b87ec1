// The files quorvel-index reads and writes, as the command line names them: a root it cannot
// list, outputs that are one file or an input, devices and pipes as outputs and inputs, and the
// default output where it cannot be created.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;
using Result = testing::CommandResult;
using namespace std::string_literals;

constexpr const char* kEnvironment = "TZ=UTC LC_ALL=C";

Result Index(const std::vector<std::string>& args, const TempDir& scratch) {
  return testing::RunProgram(kEnvironment, QUORVEL_INDEX_BINARY, args, scratch);
}

// As the user nobody when the tests run as root (whose rights pass every permission check),
// otherwise as the user itself.
Result IndexUnprivileged(const std::vector<std::string>& args, const TempDir& scratch) {
  if (::geteuid() != 0) return Index(args, scratch);
  std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                  QUORVEL_INDEX_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return testing::RunProgram(kEnvironment, "setpriv", all, scratch);
}

// Why the tests cannot take a user's rights here, or "" when they can.
std::string CannotDropPrivileges() {
  if (::geteuid() != 0) return {};
  if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0) {
    return {};
  }
  return "setpriv may not change the user here";
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A root that exists but cannot be listed is no index of the tree: a comparison with it fails as
// the walk alone does (exit 1 with the reason), writes no report file and saves no index, and
// the files of yesterday keep their content.
TEST(CliFiles, ARootThatCannotBeListedFailsAComparisonAndSavesNothing) {
  if (const std::string why = CannotDropPrivileges(); !why.empty()) GTEST_SKIP() << why;
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("locked/a.txt", 3);
  tree.File("locked/sub/b.txt", 4);
  TempDir work;
  ::chmod(work.Path().c_str(), 0777);
  const std::string old = work / "old.jsonl";
  ASSERT_EQ(
      Index({"--root-dir", tree / "locked", "--output-format", "jsonl", "--output-path", old}, work)
          .Exit,
      0);
  ::chmod(old.c_str(), 0644);
  ASSERT_EQ(::chmod((tree / "locked").c_str(), 0), 0);
  const std::string next = work / "next.jsonl";
  WriteFile(next, "the index of yesterday");
  WriteFile(work / "report.txt", "keep");
  WriteFile(work / "report.csv", "keep");
  WriteFile(work / "report.jsonl", "keep");
  ::chmod(work.Path().c_str(), 0777);
  for (const char* f : {"next.jsonl", "report.txt", "report.csv", "report.jsonl"}) {
    ::chmod((work / f).c_str(), 0666);
  }
  TempDir scratch;
  const auto before = testing::TreeSnapshot(work.Path());
  for (const std::string format : {"txt", "csv", "jsonl"}) {
    for (const bool toFile : {true, false}) {
      SCOPED_TRACE(format + (toFile ? " to a file" : " to the standard output"));
      const Result r =
          IndexUnprivileged({"--root-dir", tree / "locked", "--compare-with", old, "--save-index",
                             next, "--exit-code", "--output-format", format, "--output-path",
                             toFile ? work / "report" : std::string("-")},
                            scratch);
      EXPECT_EQ(r.Exit, 1) << r.Out;
      EXPECT_EQ(r.Err,
                "quorvel-index: cannot list '" + (tree / "locked") + "': Permission denied\n");
      if (format == "txt") {
        EXPECT_EQ(r.Out, "");
      }
      EXPECT_EQ(testing::TreeSnapshot(work.Path()), before);
    }
  }
  ::chmod((tree / "locked").c_str(), 0755);
}

// Two outputs that are one file, or an output that is one of the indexes read, are usage errors
// before anything is read or written: by the names as typed, by the names the extension rule
// makes, through links and ".." (also to a file not there yet), and by device and inode (a hard
// link, the standard output redirected into the index read). A device both outputs go to is no
// file to lose.
TEST(CliFiles, OutputsThatAreOneFileOrAnInputAreUsageErrors) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir work;
  const std::string last = work / "last.jsonl";
  ASSERT_EQ(
      Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", last}, work)
          .Exit,
      0);
  ASSERT_EQ(::link(last.c_str(), (work / "hard.jsonl").c_str()), 0);
  fs::create_symlink(last, work / "link.jsonl");
  fs::create_symlink(work / "new.jsonl", work / "dangling.jsonl");
  work.Dir("sub");
  const std::string& root = tree.Path();
  const std::string q = "quorvel-index: ";
  const struct {
    std::vector<std::string> Args;
    std::string Err;  // the first line
  } cases[] = {
      {{"--root-dir", root, "--compare-with", last, "--save-index", work / "out.jsonl",
        "--output-path", work / "out", "--output-format", "jsonl"},
       q + "--output-path and --save-index would write one file: '" + (work / "out.jsonl") + "'"},
      {{"--root-dir", root, "--compare-with", last, "--save-index", work / "dangling.jsonl",
        "--output-path", work / "sub/../new.csv", "--output-format", "jsonl"},
       q + "--output-path and --save-index would write one file: '" + (work / "dangling.jsonl") +
           "'"},
      {{"--root-dir", root, "--compare-with", last, "--output-path", last, "--output-format",
        "jsonl"},
       q + "--output-path would overwrite the index that --compare-with reads: '" + last + "'"},
      {{"--root-dir", root, "--compare-with", last, "--save-index", work / "hard.jsonl"},
       q + "--save-index would overwrite the index that --compare-with reads: '" + last + "'"},
      {{"--from-index", last, "--output-format", "jsonl"},
       q + "the default output would overwrite the index that --from-index reads: '" + last + "'"},
      {{"--from-index", work / "link.jsonl", "--compare-with", work / "hard.jsonl", "--output-path",
        work / "sub/../last", "--output-format", "csv"},
       ""},  // csv: last.csv, another file
      {{"--from-index", work / "link.jsonl", "--output-path", work / "sub/../last.txt"}, ""},
      {{"--from-index", work / "hard.jsonl", "--compare-with", tree / "none.jsonl", "--output-path",
        work / "link", "--output-format", "jsonl"},
       q + "--output-path would overwrite the index that --from-index reads: '" +
           (work / "hard.jsonl") + "'"},
  };
  const auto before = testing::TreeSnapshot(work.Path());
  TempDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args[1] + " " + c.Args.back());
    const Result r = Index(c.Args, scratch);
    if (c.Err.empty()) {
      EXPECT_EQ(r.Exit, 0) << r.Err;
      fs::remove(work / "last.csv");
      fs::remove(work / "last.txt");
      continue;
    }
    EXPECT_EQ(r.Exit, 2);
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n')), c.Err);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(testing::TreeSnapshot(work.Path()), before);
  }
  // The standard output redirected into the index that is read, appended to it.
  const std::string command = "{ "s + kEnvironment + " " + testing::Quote(QUORVEL_INDEX_BINARY) +
                              " --compare-with " + testing::Quote(last) + " --root-dir " +
                              testing::Quote(root) + " --output-format jsonl >>" +
                              testing::Quote(last) + "; }";
  const Result appended = testing::RunShell(command, scratch);
  EXPECT_EQ(appended.Exit, 2);
  EXPECT_TRUE(appended.Err.starts_with(
      q + "the standard output would overwrite the index that --compare-with reads: '" + last +
      "'\n"))
      << appended.Err;
  EXPECT_EQ(testing::TreeSnapshot(work.Path()), before);
  // One device for both outputs.
  const Result discarded = Index({"--root-dir", root, "--compare-with", last, "--save-index",
                                  "/dev/null", "--output-path", "/dev/null"},
                                 scratch);
  EXPECT_EQ(discarded.Exit, 0) << discarded.Err;
}

// An output path that names a character device or a FIFO, or a descriptor (/dev/stdout), is
// written as it is in every format: no file named with an extension appears beside it. A device
// that takes nothing (/dev/full) fails the run with the system's reason. A file in a directory
// of /dev (the tmpfs /dev/shm) is a file like any other.
TEST(CliFiles, ADeviceOrAPipeAsTheOutputKeepsItsName) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  TempDir work;
  // As root, a node of our own standing for /dev/full, so that a fault cannot add files to /dev;
  // otherwise /dev/full itself (where a fault cannot create one).
  const bool privileged = ::geteuid() == 0;
  const std::string full = privileged ? work / "full" : std::string("/dev/full");
  if (privileged && ::mknod(full.c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
  }
  const auto before = testing::TreeSnapshot(work.Path());
  for (const std::string format : {"txt", "html", "rtf", "csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const Result r = Index(
        {"--root-dir", tree.Path(), "--output-format", format, "--output-path", full}, scratch);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_NE(r.Err.find("No space left on device"), std::string::npos) << r.Err;
    EXPECT_EQ(testing::TreeSnapshot(work.Path()), before);
    EXPECT_FALSE(fs::exists("/dev/full." + format));

    // The standard output by its name in /dev: the index is what it takes.
    const Result out = Index(
        {"--root-dir", tree.Path(), "--output-format", format, "--output-path", "/dev/stdout"},
        scratch);
    EXPECT_EQ(out.Exit, 0) << out.Err;
    EXPECT_NE(out.Out.find(format == "txt" ? "a\0.\0t\0x\0t\0"s : "a.txt"s), std::string::npos);
    EXPECT_FALSE(fs::exists("/dev/stdout." + format));
  }
  if (fs::is_directory("/dev/shm") && ::access("/dev/shm", W_OK) == 0) {
    const TempDir shm("/dev/shm");
    const Result r = Index({"--root-dir", tree.Path(), "--output-path", shm / "list"}, scratch);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(fs::is_regular_file(shm / "list.txt"));
  }
  // A FIFO without an extension: the reader gets the index, and no pipe.jsonl appears.
  const std::string fifo = work / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string read = scratch / "read";
  ASSERT_EQ(
      std::system(
          ("timeout 20 cat " + testing::Quote(fifo) + " > " + testing::Quote(read) + " &").c_str()),
      0);
  const Result piped = Index(
      {"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", fifo}, scratch);
  EXPECT_EQ(piped.Exit, 0) << piped.Err;
  EXPECT_FALSE(fs::exists(work / "pipe.jsonl"));
  std::string text;
  for (int i = 0; i < 200 && text.find("\"type\":\"summary\"") == std::string::npos; ++i) {
    ::usleep(10000);
    text = ReadFileBytes(read);
  }
  EXPECT_NE(text.find("\"path\":\"a.txt\""), std::string::npos) << text;
}

// An index read from a device or a pipe has no name to make the output's from: without
// --output-path that is a usage error naming it; with one, the index is rendered.
TEST(CliFiles, AnIndexReadFromADeviceOrAPipeNeedsAnOutputPath) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir work;
  const std::string index = work / "i.jsonl";
  ASSERT_EQ(
      Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", index}, work)
          .Exit,
      0);
  TempDir scratch;
  // In the index's directory, the index on the standard input (the braces keep it there against
  // the redirections RunShell adds).
  const auto run = [&](const std::string& args) {
    return testing::RunShell("cd " + testing::Quote(work.Path()) + " && { " + kEnvironment + " " +
                                 testing::Quote(QUORVEL_INDEX_BINARY) + " " + args + " <" +
                                 testing::Quote(index) + "; }",
                             scratch);
  };
  for (const std::string from : {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"}) {
    SCOPED_TRACE(from);
    const auto before = testing::TreeSnapshot(work.Path());
    const Result r = run("--from-index " + from);
    EXPECT_EQ(r.Exit, 2);
    EXPECT_TRUE(r.Err.starts_with("quorvel-index: --from-index '" + from +
                                  "' reads a device or a pipe, which gives no output file name: "
                                  "name one with --output-path\n"))
        << r.Err;
    EXPECT_EQ(testing::TreeSnapshot(work.Path()), before);
    const Result named = run("--from-index " + from + " --output-path -");
    EXPECT_EQ(named.Exit, 0) << named.Err;
    EXPECT_NE(named.Out.find("├─(1) a.txt\n"), std::string::npos) << named.Out;
  }
  // From a pipe.
  const Result piped =
      testing::RunShell("{ cat " + testing::Quote(index) + " | " + kEnvironment + " " +
                            testing::Quote(QUORVEL_INDEX_BINARY) + " --from-index /dev/stdin; }",
                        scratch);
  EXPECT_EQ(piped.Exit, 2);
  EXPECT_NE(piped.Err.find("--from-index '/dev/stdin' reads a device or a pipe"), std::string::npos)
      << piped.Err;
}

// The root is checked before the output: a missing root is named as such, whatever the output
// path (the default one inside it included). A default output that cannot be created (a
// readable root the user may not write) says that it is the default and names --output-path.
TEST(CliFiles, TheRootIsCheckedFirstAndARefusedDefaultOutputNamesTheOption) {
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  TempDir scratch;
  const std::string missing = tree / "nonexist";
  for (const std::string format : {"txt", "html", "jsonl"}) {
    for (const bool compare : {false, true}) {
      SCOPED_TRACE(format + (compare ? " compared" : ""));
      std::vector<std::string> args = {"--root-dir", missing, "--output-format", format};
      if (compare) args.insert(args.end(), {"--compare-with", tree / "none.jsonl"});
      const Result r = Index(args, scratch);
      EXPECT_EQ(r.Exit, 1);
      EXPECT_EQ(r.Err, "quorvel-index: 路径非法: '" + missing + "': No such file or directory\n");
    }
  }

  if (const std::string why = CannotDropPrivileges(); !why.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0) ::chmod(tree.Path().c_str(), 0555);
  const std::string note =
      "quorvel-index: that is the default output file (in the directory indexed); name another "
      "with --output-path\n";
  const struct {
    std::string Format;
    std::string Err;
  } cases[] = {
      {"txt", "quorvel-index: Cannot create file \"" + (tree / "索引文件.txt") +
                  "\". Permission denied\n" + note},
      {"html", "quorvel-index: File access denied\n" + note},
      {"jsonl", "quorvel-index: Cannot create file \"" + (tree / "索引文件.jsonl") +
                    "\". Permission denied\n" + note},
  };
  const auto before = testing::TreeSnapshot(tree.Path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Format);
    const Result r =
        IndexUnprivileged({"--root-dir", tree.Path(), "--output-format", c.Format}, scratch);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(testing::TreeSnapshot(tree.Path()), before);
  }
  // Beside an index read from a directory the user may not write.
  const std::string index = tree / "i.jsonl";
  ::chmod(tree.Path().c_str(), 0755);
  ASSERT_EQ(Index({"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", index},
                  scratch)
                .Exit,
            0);
  ::chmod(index.c_str(), 0644);
  if (::geteuid() != 0) ::chmod(tree.Path().c_str(), 0555);
  const Result r = IndexUnprivileged({"--from-index", index}, scratch);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "quorvel-index: Cannot create file \"" + (tree / "i.txt") +
                       "\". Permission denied\nquorvel-index: that is the default output file "
                       "(beside the index read); name another with --output-path\n");
  // With --output-path given, the error stands alone.
  const Result given =
      IndexUnprivileged({"--root-dir", tree.Path(), "--output-path", tree / "x.txt"}, scratch);
  EXPECT_EQ(given.Exit, 1);
  EXPECT_EQ(given.Err,
            "quorvel-index: Cannot create file \"" + (tree / "x.txt") + "\". Permission denied\n");
  ::chmod(tree.Path().c_str(), 0755);
}

}  // namespace
}  // namespace quorvel
