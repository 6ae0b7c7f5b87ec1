#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

struct CliResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs quorvel-index with `args` in `cwd`, stdout and stderr captured into files in `scratch`.
// With `unprivileged`, as the user nobody when the tests run as root; `env` is put before the
// command ("NAME=value ..."), `wrapper` right before the program, after the change of user
// ("prlimit --nproc=1 --").
CliResult RunCli(const std::vector<std::string>& args, const TempDir& scratch,
                 const std::string& cwd = "/", bool unprivileged = false,
                 const std::string& env = "", const std::string& wrapper = "") {
  // Built by appending: "literal" + std::string inserts at the front, where g++ 12 at -O3 warns
  // falsely of overlapping copies (-Wrestrict, GCC bug 105329).
  std::string command = "cd ";
  command += Quote(cwd);
  command += " && ";
  command += env;
  command += ' ';
  if (unprivileged && ::geteuid() == 0) {
    command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  if (!wrapper.empty()) {
    command += wrapper;
    command += ' ';
  }
  command += Quote(QUORVEL_INDEX_BINARY);
  for (const std::string& a : args) {
    command += ' ';
    command += Quote(a);
  }
  command += " >";
  command += Quote(scratch / "out");
  command += " 2>";
  command += Quote(scratch / "err");
  command += " </dev/null";
  const int status = std::system(command.c_str());
  CliResult r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = ReadFileBytes(scratch / "out");
  r.Err = ReadFileBytes(scratch / "err");
  return r;
}

// "目录文件" etc. in UTF-16LE, without a byte-order mark.
std::string Utf16Le(const std::u16string& text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

TEST(Cli, IndexesAndSavesEachFormat) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  {
    // Defaults: the current directory as root, the default file name inside it.
    const CliResult r = RunCli({}, scratch, tree.Path());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");
    const std::string bytes = ReadFileBytes(tree / "索引文件.txt");
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_NE(bytes.find(Utf16Le(u"├─(1) a.txt\r\n")), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
  }
  {
    const CliResult r = RunCli({"--root-dir", tree.Path(), "--output-path", scratch / "x.doc",
                                "--output-format=html", "--numbering", "none", "--verbose"},
                               scratch);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, "正在索引\n索引完毕\nHtml索引文件保存成功\n" +
                         std::filesystem::canonical(scratch / "x.htm").string() + "\n");
    const std::string page = ReadFileBytes(scratch / "x.htm");
    EXPECT_NE(page.find("<dd>\xA9\xC0\xA9\xA4"
                        "a.txt</dd>\r\n"),
              std::string::npos);  // GBK
    EXPECT_FALSE(std::filesystem::exists(scratch / "x.temp"));
  }
  {
    const CliResult r = RunCli(
        {"--root-dir", tree.Path(), "--output-path", scratch / "y", "--output-format", "rtf"},
        scratch);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(ReadFileBytes(scratch / "y.rtf").substr(0, 6), "{\\rtf1");
  }
}

TEST(Cli, FailuresAndTheirExitCodes) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  const std::string out = scratch / "index.txt";
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Err;  // exact, or a prefix when it ends with "*"
  } cases[] = {
      {{"--root-dir", tree / "missing", "--output-path", out},
       1,
       "quorvel-index: 路径非法: '" + tree / "missing" + "': No such file or directory\n"},
      {{"--root-dir", "", "--output-path", out},
       1,
       "quorvel-index: 路径非法: '': No such file or directory\n"},
      {{"--root-dir", tree / "a.txt", "--output-path", out},
       1,
       "quorvel-index: 路径非法: '" + tree / "a.txt" + "': Not a directory\n"},
      {{"--root-dir", tree / "a.txt/x", "--output-path", out},
       1,
       "quorvel-index: 路径非法: '" + tree / "a.txt/x" + "': Not a directory\n"},
      {{"--root-dir", tree.Path() + " ", "--output-path", out},  // checked as typed
       1,
       "quorvel-index: 路径非法: '" + tree.Path() + " ': No such file or directory\n"},
      {{"--root-dir", tree.Path(), "--output-path", out, "--no-all-kinds", "--kind-other",
        "--file-mask", " [ "},
       2,
       "quorvel-index: '[' is an invalid mask at (2)\nUsage: *"},
      {{"--root-dir", tree.Path(), "--output-path", tree / "no/such/dir/x.txt"},
       1,
       "quorvel-index: Cannot create file \"" + tree / "no/such/dir/x.txt" +
           "\". No such file or directory\n"},
      {{"--root-dir", tree.Path(), "--output-path", tree / "no/such/dir/x", "--output-format",
        "html"},
       1,
       "quorvel-index: Invalid file name \"" + tree / "no/such/dir/x.htm" + "\"\n"},
      {{"--output-path", ""}, 2, "quorvel-index: --output-path needs a file or directory name*"},
      {{"--bogus"}, 2, "quorvel-index: unknown option '--bogus'\n*"},
      {{"--numbering", "sideways"}, 2, "quorvel-index: invalid value 'sideways'*"},
      {{"--threads", "0"}, 2, "quorvel-index: invalid value '0' for --threads (1 to 64)\n*"},
      {{"--threads=65"}, 2, "quorvel-index: invalid value '65' for --threads (1 to 64)\n*"},
      {{"--threads", "4x"}, 2, "quorvel-index: invalid value '4x' for --threads (1 to 64)\n*"},
      {{"--root-dir"}, 2, "quorvel-index: --root-dir needs a value\n*"},
      {{"--show-size=yes"}, 2, "quorvel-index: --show-size takes no value\n*"},
      {{"stray"}, 2, "quorvel-index: unexpected argument 'stray'\n*"},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli(c.Args, scratch);
    EXPECT_EQ(r.Exit, c.Exit) << c.Args[0] << ": " << r.Err;
    if (c.Err.ends_with("*")) {
      EXPECT_TRUE(r.Err.starts_with(c.Err.substr(0, c.Err.size() - 1))) << r.Err;
    } else {
      EXPECT_EQ(r.Err, c.Err);
    }
    EXPECT_EQ(r.Out, "");
    EXPECT_FALSE(std::filesystem::exists(out)) << c.Args[0];
  }
}

// A file that cannot be written is refused before the walk: no status text of the run comes
// before the save's error.
TEST(Cli, OutputDirectoryIsCheckedBeforeTheWalk) {
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  tree.Dir("closed");
  ::chmod((tree / "closed").c_str(), 0555);
  TempDir scratch;
  ::chmod(scratch.Path().c_str(), 0777);
  const std::string p = "quorvel-index: ";
  const struct {
    std::string Format;
    std::string Output;
    bool Unprivileged;
    std::string Err;
  } cases[] = {
      {"txt", tree / "no/such/x.doc", false,
       p + "Cannot create file \"" + tree / "no/such/x.txt" + "\". No such file or directory\n"},
      {"rtf", tree / "a.txt/x", false,
       p + "Cannot create file \"" + tree / "a.txt/x.rtf" + "\". Not a directory\n"},
      {"html", tree / "no/such/x", false,
       p + "Invalid file name \"" + tree / "no/such/x.htm" + "\"\n"},
      {"txt", tree / "closed/x", true,
       p + "Cannot create file \"" + tree / "closed/x.txt" + "\". Permission denied\n"},
      {"rtf", tree / "closed/x", true,
       p + "Cannot create file \"" + tree / "closed/x.rtf" + "\". Permission denied\n"},
      {"html", tree / "closed/x", true, p + "File access denied\n"},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli({"--root-dir", tree.Path(), "--output-path", c.Output,
                                "--output-format", c.Format, "--verbose"},
                               scratch, "/", c.Unprivileged);
    EXPECT_EQ(r.Exit, 1) << c.Output;
    EXPECT_EQ(r.Err, c.Err) << c.Format;
  }
  EXPECT_EQ(testing::ListingOrder(tree / "closed"), std::vector<std::string>{});
}

// Each directory that cannot be listed is named on stderr, as find and du do; the run goes on
// and the saved index exits 0. Pseudo file systems that are not entered are named with --verbose.
TEST(Cli, NamesDirectoriesThatCannotBeListed) {
  const std::string locked =
      "lo\xFF"
      "cked";  // named in the index's text form: U+FFFD
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  tree.File(locked + "/inner.txt", 1);
  ::chmod((tree / locked).c_str(), 0);
  const bool proc = std::filesystem::exists("/proc/self");
  if (proc) tree.Link("proc", "/proc");
  TempDir scratch;
  ::chmod(scratch.Path().c_str(), 0777);
  const std::string cannot =
      "quorvel-index: cannot list '" + tree / "lo\uFFFDcked" + "': Permission denied\n";
  const std::string pseudo =
      proc ? "quorvel-index: not entering '" + tree / "proc" + "': proc file system\n" : "";
  const std::string saved = scratch / "i.txt\n";
  const struct {
    std::vector<std::string> Switches;
    std::vector<std::string> Lines;  // in any order
  } cases[] = {
      {{}, {cannot}},
      {{"--quiet"}, {}},
      {{"--verbose"}, {"正在索引\n", cannot, pseudo, "索引完毕\n", "txt索引文件保存成功\n", saved}},
      {{"--verbose", "--quiet"}, {"正在索引\n", "索引完毕\n", "txt索引文件保存成功\n", saved}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root-dir", tree.Path(), "--output-path", scratch / "i.txt"};
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    const CliResult r = RunCli(args, scratch, "/", true);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.Err.size();) {
      const std::size_t end = r.Err.find('\n', at);
      lines.push_back(r.Err.substr(at, end - at + 1));
      at = end + 1;
    }
    std::vector<std::string> expected = c.Lines;
    std::erase(expected, std::string());
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << r.Err;
    EXPECT_NE(ReadFileBytes(scratch / "i.txt").find(Utf16Le(u"├─(1) a.txt")), std::string::npos);
  }
}

// A directory whose names can be read only in part (a failing disk, a stale share) is indexed
// with the entries read and named on stderr; the run goes on and exits 0.
TEST(Cli, NamesADirectoryListedOnlyInPart) {
  TempDir tree;
  constexpr int kFiles = 4000;
  for (int i = 0; i < kFiles; ++i)
    tree.File(std::string("big/f").append(std::to_string(10000 + i)));
  tree.File("other/x.txt");
  TempDir scratch;
  const std::string env =
      "LD_PRELOAD=" + Quote(QUORVEL_FAIL_LISTING_SHIM) +
      " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" QUORVEL_FAIL_LISTING=" +
      Quote(std::filesystem::canonical(tree / "big").string());
  const std::string named =
      "quorvel-index: cannot list '" + tree / "big" + "' completely: Input/output error\n";
  const struct {
    int FailAt;  // the read of names that fails first
    bool Quiet;
    std::string Err;
  } cases[] = {{2, false, named}, {1, false, named}, {2, true, ""}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--root-dir", tree.Path(), "--output-path", "-"};
    if (c.Quiet) args.push_back("--quiet");
    const CliResult r = RunCli(args, scratch, "/", false,
                               env + " QUORVEL_FAIL_LISTING_AT=" + std::to_string(c.FailAt));
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(r.Err, c.Err);
    // The entries read are indexed, their count in the header; the other directory is complete.
    long files = 0;
    std::string header;
    for (std::size_t at = 0; at < r.Out.size();) {
      const std::size_t end = r.Out.find('\n', at);
      const std::string line = r.Out.substr(at, end - at);
      at = end + 1;
      if (line.starts_with("├─") && line.find(" f1") != std::string::npos) ++files;
      if (line.find(")/big；") != std::string::npos) header = line;
    }
    if (c.FailAt == 1) {
      EXPECT_EQ(files, 0);
    } else {
      EXPECT_GT(files, 0);
      EXPECT_LT(files, kFiles);
    }
    EXPECT_NE(header.find("；目录中文件数:" + std::to_string(files) + "个"), std::string::npos)
        << header;
    EXPECT_NE(r.Out.find(") x.txt\n"), std::string::npos);
  }
}

// The preloaded shim's environment for a test: LD_PRELOAD and the sanitizer's consent, then
// `settings` ("QUORVEL_FAIL_OPEN=...").
std::string ShimEnvironment(const std::string& settings) {
  return "LD_PRELOAD=" + Quote(QUORVEL_FAIL_LISTING_SHIM) +
         " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " + settings;
}

// A root that exists but cannot be listed fails the run as it fails find and du: exit 1 with the
// reason (even with --quiet), and an existing index file keeps its content. The shim refuses the
// root as its permissions would refuse a user (the tests may run as root, which they do not stop).
TEST(Cli, ARootThatCannotBeListedFailsAndKeepsTheOldIndex) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  const std::string reason =
      "quorvel-index: cannot list '" + tree.Path() + "': Permission denied\n";
  for (const std::string format : {"txt", "csv", "jsonl"}) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(format + (quiet ? " --quiet" : ""));
      const std::string out = scratch / ("old." + format);
      { std::ofstream(out, std::ios::binary) << "the index of yesterday"; }
      std::vector<std::string> args = {"--root-dir", tree.Path(),       "--output-path",
                                       out,          "--output-format", format};
      if (quiet) args.push_back("--quiet");
      const CliResult r = RunCli(args, scratch, "/", false,
                                 ShimEnvironment("QUORVEL_FAIL_OPEN=" + Quote(tree.Path())));
      EXPECT_EQ(r.Exit, 1);
      EXPECT_EQ(r.Err, reason);
      EXPECT_EQ(ReadFileBytes(out), "the index of yesterday");
    }
  }
  // To the standard output nothing is written.
  const CliResult piped = RunCli({"--root-dir", tree.Path(), "--output-path", "-"}, scratch, "/",
                                 false, ShimEnvironment("QUORVEL_FAIL_OPEN=" + Quote(tree.Path())));
  EXPECT_EQ(piped.Exit, 1);
  EXPECT_EQ(piped.Out, "");
  EXPECT_EQ(piped.Err, reason);
}

// A directory whose path the system refuses as too long, even part by part, is left out and
// named like one that cannot be listed; the summary counts it and the run goes on. The shim
// makes the system's limit shorter, so that the refusal can be had on any file system.
TEST(Cli, ADirectoryWhosePathIsTooLongIsNamedAndCounted) {
  TempDir tree;
  const std::string name(200, 'd');
  tree.File(name + "/" + name + "/" + name + "/f");  // the third level passes the limit
  tree.File("side/g");
  const std::size_t limit = (tree / name).size() + 2 * 201 - 1;
  TempDir scratch;
  const CliResult r = RunCli({"--root-dir", tree.Path(), "--output-path", "-"}, scratch, "/", false,
                             ShimEnvironment("QUORVEL_PATH_LIMIT=" + std::to_string(limit)));
  EXPECT_EQ(r.Exit, 0) << r.Err;
  const std::string tooLong = tree / (name + "/" + name + "/" + name);
  EXPECT_EQ(r.Err, "quorvel-index: cannot list '" + tooLong + "': File name too long\n");
  EXPECT_TRUE(
      r.Out.starts_with(tree.Path() +
                        "；目录下子目录数:3个；总文件数:1个；文件类型共计:1个；总大小:0B字节"
                        "（1 个目录路径过长，未索引）\n"))
      << r.Out;
  EXPECT_NE(r.Out.find("├─(1) g\n"), std::string::npos);
}

// The command line writes into a FIFO or a character device at its output path (a link to one
// included) as a shell redirect does, and refuses a socket before the walk; neither is replaced.
TEST(Cli, WritesIntoAFifoOrDeviceAndRefusesASocket) {
  TempDir tree;
  tree.File("a.txt", 3);
  TempDir scratch;
  // As root, a node of our own standing for /dev/null, so that a fault cannot replace the
  // system's; otherwise /dev/null itself.
  const bool privileged = ::geteuid() == 0;
  const std::string null = privileged ? scratch / "null" : std::string("/dev/null");
  if (privileged && ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node: " << std::strerror(errno);
  }
  for (const std::string format : {"txt", "csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const std::string target = scratch / ("index." + format);
    std::filesystem::create_symlink(null, target);
    const CliResult r = RunCli(
        {"--root-dir", tree.Path(), "--output-format", format, "--output-path", scratch / "index"},
        scratch);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(std::filesystem::read_symlink(target), null);
    struct stat st {};
    ASSERT_EQ(::stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    std::filesystem::remove(target);
  }
  // A FIFO: the index goes to whoever reads it, written while the walk goes.
  const std::string fifo = scratch / "pipe.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string read = scratch / "read.jsonl";
  const std::string reader = "timeout 20 cat " + Quote(fifo) + " > " + Quote(read) + " &";
  ASSERT_EQ(std::system(reader.c_str()), 0);
  const CliResult piped = RunCli(
      {"--root-dir", tree.Path(), "--output-format", "jsonl", "--output-path", scratch / "pipe"},
      scratch);
  EXPECT_EQ(piped.Exit, 0) << piped.Err;
  std::string text;
  for (int i = 0; i < 200 && text.find("\"type\":\"summary\"") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = ReadFileBytes(read);
  }
  EXPECT_NE(text.find("{\"type\":\"file\",\"path\":\"a.txt\",\"size\":3,"), std::string::npos)
      << text;
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  // A socket is refused before the walk: no status text comes before the error.
  const std::string socketPath = scratch / "sock.txt";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  for (const std::string format : {"txt", "csv"}) {
    const std::string name = scratch / ("sock." + format);
    if (format == "csv") {
      ASSERT_EQ(::rename(socketPath.c_str(), name.c_str()), 0);
    }
    const CliResult refused = RunCli({"--root-dir", tree.Path(), "--output-format", format,
                                      "--output-path", scratch / "sock", "--verbose"},
                                     scratch);
    EXPECT_EQ(refused.Exit, 1);
    EXPECT_EQ(refused.Err, "quorvel-index: Cannot create file \"" + name +
                               "\". Is a socket, not a regular file\n");
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  ::close(sock);
}

// Under a limit on processes no thread can start: the walk lists on its own thread and the save
// writes there too, and the files are those of a run without the limit. (RLIMIT_NPROC counts
// the processes of the real user and never stops root: the program runs as nobody then.)
TEST(Cli, SavesWithoutThreadsUnderALimitOnProcesses) {
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  tree.File("sub/b.doc", 5000);
  tree.File("sub/deeper/c", 7);
  TempDir scratch;
  ::chmod(scratch.Path().c_str(), 0777);
  // The limit must stop a process of that user from starting another, or the test shows nothing.
  std::string probe = "cd / && ";
  if (::geteuid() == 0) probe += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  probe += "prlimit --nproc=1 -- sh -c 'true & wait' 2>/dev/null";
  if (std::system(probe.c_str()) == 0) {
    GTEST_SKIP() << "a limit on processes does not stop this user from starting one here";
  }
  // LeakSanitizer needs a thread of its own at the exit.
  const std::string env = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"";
  for (const std::string format : {"txt", "html", "rtf", "csv"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> common = {"--root-dir", tree.Path(), "--output-format", format,
                                             "--show-size"};
    std::vector<std::string> free = common;
    free.insert(free.end(), {"--output-path", scratch / "free"});
    std::vector<std::string> limited = common;
    limited.insert(limited.end(), {"--output-path", scratch / "limited"});
    const CliResult a = RunCli(free, scratch, "/", true, env);
    ASSERT_EQ(a.Exit, 0) << a.Err;
    const CliResult b = RunCli(limited, scratch, "/", true, env, "prlimit --nproc=1 --");
    EXPECT_EQ(b.Exit, 0) << b.Err;
    EXPECT_EQ(b.Err, "");
    const std::string extension = format == "html" ? ".htm" : "." + format;
    const std::string expected = ReadFileBytes(scratch / ("free" + extension));
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(ReadFileBytes(scratch / ("limited" + extension)), expected);
  }
}

TEST(Cli, HelpVersionAndSwitches) {
  TempDir scratch;
  const CliResult help = RunCli({"--help"}, scratch);
  EXPECT_EQ(help.Exit, 0);
  EXPECT_TRUE(help.Out.starts_with("Usage: quorvel-index"));
  EXPECT_NE(help.Out.find("--attr-read-only [on]"), std::string::npos);
  EXPECT_NE(help.Out.find("--dir-stats-only [off]"), std::string::npos);
  const CliResult version = RunCli({"--version"}, scratch);
  EXPECT_EQ(version.Exit, 0);
  EXPECT_TRUE(version.Out.starts_with("quorvel-index "));

  // Switches reach the run: sizes shown, per-directory numbering, no archive files selected.
  TempDir tree;
  tree.File("a.txt", 1536);
  const CliResult r = RunCli({"--root-dir", tree.Path(), "--output-path", scratch / "i.txt",
                              "--show-size", "--numbering", "per-directory"},
                             scratch);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(ReadFileBytes(scratch / "i.txt").find(Utf16Le(u"├─(0.1) a.txt；（大小:1.5KB字节）")),
            std::string::npos);
  const CliResult none = RunCli({"--root-dir", tree.Path(), "--output-path", scratch / "j.txt",
                                 "--no-any-attr", "--no-attr-archive"},
                                scratch);
  EXPECT_EQ(none.Exit, 0) << none.Err;
  EXPECT_EQ(ReadFileBytes(scratch / "j.txt").find(Utf16Le(u"a.txt")), std::string::npos);
}

// Runs quorvel-index with stdout and stderr on a terminal and returns what the terminal received.
std::string RunOnTerminal(const std::vector<std::string>& args, int& exitCode) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    std::string binary = QUORVEL_INDEX_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Cli, ProgressLineOnATerminalOnly) {
  TempDir tree;
  for (int i = 0; i < 5; ++i) tree.File(std::string("d").append(std::to_string(i)) + "/f.txt");
  TempDir scratch;
  int exitCode = -1;
  const std::string screen = RunOnTerminal(
      {"--root-dir", tree.Path(), "--output-path", scratch / "p.txt", "--verbose"}, exitCode);
  EXPECT_EQ(exitCode, 0) << screen;
  // The progress line is drawn, then cleared before each status text and at the end.
  EXPECT_NE(screen.find("\r\033[K目录 "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\r\033[K索引完毕"), std::string::npos) << screen;
  EXPECT_TRUE(screen.ends_with("txt索引文件保存成功\r\n" +
                               std::filesystem::canonical(scratch / "p.txt").string() + "\r\n"))
      << screen;
}

TEST(Cli, OutputPathForms) {
  TempDir tree;
  tree.File("a.txt", 3);
  const struct {
    std::string OutputPath;  // relative to the scratch directory, where the command runs
    std::string Format;
    std::string Written;  // the one file that must appear, relative to the scratch directory
  } cases[] = {
      // An existing directory, or a path ending in "/", takes the default name inside it.
      {"out.d", "txt", "out.d/索引文件.txt"},
      {"out.d/", "html", "out.d/索引文件.htm"},
      {"link.d", "rtf", "out.d/索引文件.rtf"},  // a link to a directory counts as one
      {"new.d/", "txt", ""},                    // a missing directory is not made: an error
      // Anything else is a file name whose extension the format replaces.
      {"list", "txt", "list.txt"},
      {"out.d/list.doc", "html", "out.d/list.htm"},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    scratch.Dir("out.d");
    scratch.Link("link.d", "out.d");
    const CliResult r = RunCli(
        {"--root-dir", tree.Path(), "--output-path", c.OutputPath, "--output-format", c.Format},
        scratch, scratch.Path());
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch.Path())) {
      const std::string name = std::filesystem::relative(e.path(), scratch.Path()).string();
      if (e.is_regular_file() && name != "out" && name != "err") files.push_back(name);
    }
    if (c.Written.empty()) {
      EXPECT_EQ(r.Exit, 1) << c.OutputPath;
      EXPECT_EQ(r.Err, "quorvel-index: Cannot create file \"" + scratch / "new.d/索引文件.txt" +
                           "\". No such file or directory\n");
      EXPECT_EQ(files, std::vector<std::string>{}) << c.OutputPath;
    } else {
      EXPECT_EQ(r.Exit, 0) << c.OutputPath << ": " << r.Err;
      EXPECT_EQ(files, std::vector<std::string>{c.Written}) << c.OutputPath;
    }
  }
}

// The first bad byte of `bytes` as UTF-8, or npos when all of it is valid.
std::size_t FirstInvalidUtf8(const std::string& bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return std::string::npos;
}

// Runs `command` through the shell in `cwd` and returns what it writes to the pipe.
std::string ReadPipe(const std::string& command, const std::string& cwd, int& exitCode) {
  const std::string line = "cd " + Quote(cwd) + " && " + command;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = ::pclose(pipe);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(Cli, IndexToStandardOutput) {
  TempDir tree;
  tree.File("b.txt", 3);
  tree.File("A.doc", 1);
  tree.File("bad\xFFname");
  tree.File("sub/c");
  TempDir scratch;
  const std::string bin = Quote(QUORVEL_INDEX_BINARY);

  // Text: UTF-8 without a byte-order mark, LF after each line, one line per document line; the
  // status texts stay on stderr.
  int exitCode = -1;
  const std::string text =
      ReadPipe(bin + " --root-dir . --output-path - --verbose 2>" + Quote(scratch / "err"),
               tree.Path(), exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(FirstInvalidUtf8(text), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text,
            ".；目录下子目录数:1个；总文件数:4个；文件类型共计:3个；总大小:4B字节\n"
            "(0)；目录中文件数:3个\n"
            "├─(1) A.doc\n"
            "├─(2) b.txt\n"
            "├─(3) bad\uFFFDname\n"
            "(1)/sub；目录中文件数:1个\n"
            "├─(4) c\n"
            "\n"
            "文件类型统计\n");
  EXPECT_EQ(ReadFileBytes(scratch / "err"), "正在索引\n索引完毕\n");
  EXPECT_FALSE(std::filesystem::exists(tree / "-"));

  // A line tool downstream sees the lines.
  const std::string counted =
      ReadPipe(bin + " --output-path - | grep -c '├─'", tree.Path(), exitCode);
  EXPECT_EQ(counted, "4\n");

  // HTML and RTF: the bytes of the file the save writes.
  for (const std::string format : {"html", "rtf"}) {
    const CliResult saved =
        RunCli({"--root-dir", ".", "--output-path", scratch / "saved", "--output-format", format},
               scratch, tree.Path());
    ASSERT_EQ(saved.Exit, 0) << saved.Err;
    const std::string piped = ReadPipe(
        bin + " --root-dir . --output-path - --output-format " + format, tree.Path(), exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(piped, ReadFileBytes(scratch / (format == "html" ? "saved.htm" : "saved.rtf")));
  }

  // A standard output that takes nothing is an error, not a silent success.
  const CliResult full = RunCli({"--output-path", "-"}, scratch, tree.Path());
  ASSERT_EQ(full.Exit, 0);  // the same command into a file works
  const int status = std::system(("cd " + Quote(tree.Path()) + " && " + bin +
                                  " --output-path - >/dev/full 2>" + Quote(scratch / "err"))
                                     .c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_EQ(ReadFileBytes(scratch / "err"),
            "quorvel-index: cannot write to standard output: No space left on device\n");
}

TEST(Cli, MaskIsCheckedBeforeTheRunAndWarnedAboutWhereIgnored) {
  TempDir tree;
  tree.File("a.h");
  tree.File("b.c");
  const std::string warning =
      "quorvel-index: warning: --file-mask has no effect without --kind-other --no-all-kinds\n";
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Err;
    std::vector<std::string> Files;  // the file lines expected in the index
  } cases[] = {
      {{"--file-mask", "*.h"}, 0, warning, {"a.h", "b.c"}},
      {{"--file-mask", "[a"}, 0, warning, {"a.h", "b.c"}},  // not used, so not checked
      {{"--file-mask", "*.h", "--kind-other"}, 0, warning, {"a.h", "b.c"}},
      {{"--file-mask", "*.h", "--no-all-kinds"}, 0, warning, {}},
      {{"--file-mask", "*.h", "--kind-other", "--no-all-kinds"}, 0, "", {"a.h"}},
      {{"--kind-other", "--no-all-kinds"}, 0, "", {"a.h", "b.c"}},  // the default mask "*"
      {{"--file-mask", "[a", "--kind-other", "--no-all-kinds"},
       2,
       "quorvel-index: '[a' is an invalid mask at (3)\n",
       {}},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    std::vector<std::string> args = {"--root-dir", tree.Path(), "--output-path", "-"};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const CliResult r = RunCli(args, scratch);
    const std::string label = c.Args[0] + " " + c.Args[1];
    EXPECT_EQ(r.Exit, c.Exit) << label;
    if (c.Exit == 2) {
      EXPECT_TRUE(r.Err.starts_with(c.Err)) << r.Err;
      EXPECT_EQ(r.Out, "") << label;  // refused before the walk: no index at all
      continue;
    }
    EXPECT_EQ(r.Err, c.Err) << label;
    std::vector<std::string> files;
    std::size_t at = 0;
    while ((at = r.Out.find("├─(", at)) != std::string::npos) {
      const std::size_t start = r.Out.find(") ", at) + 2;
      at = r.Out.find('\n', start);
      files.push_back(r.Out.substr(start, at - start));
    }
    EXPECT_EQ(files, c.Files) << label;
  }
}

TEST(Cli, VerboseEndsWithTheSavedFilesFullPath) {
  TempDir tree;
  tree.File("a.txt");
  tree.Dir("out");
  const std::string full = std::filesystem::canonical(tree.Path()).string();
  const struct {
    std::string OutputPath;  // relative to the tree, where the command runs
    std::string Format;
    std::string Last;  // the last line on stderr
  } cases[] = {
      {"out/../list", "txt", full + "/list.txt"},
      {"./out", "html", full + "/out/索引文件.htm"},
      {"out/x.doc", "rtf", full + "/out/x.rtf"},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    const CliResult r =
        RunCli({"--output-path", c.OutputPath, "--output-format", c.Format, "--verbose"}, scratch,
               tree.Path());
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_TRUE(r.Err.ends_with("索引文件保存成功\n" + c.Last + "\n")) << r.Err;
    EXPECT_TRUE(std::filesystem::exists(c.Last)) << c.Last;
  }
}

// A tmpfs mounted for one test and unmounted when it ends.
class TmpfsMount {
 public:
  explicit TmpfsMount(const std::string& dir) : dir_(dir) {
    if (::mount("quorvel-test", dir.c_str(), "tmpfs", 0, "size=16m") == 0) {
      mounted_ = true;
    } else {
      error_ = errno;
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool Mounted() const { return mounted_; }
  int Error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  int error_ = 0;
};

long FileSystemType(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

TEST(Cli, SameTreeOnAnotherFileSystemGivesTheSameBytes) {
  TempDir disk;  // the system's temporary directory: a disk file system here
  TempDir mountPoint;
  const TmpfsMount tmpfs(mountPoint.Path());
  if (!tmpfs.Mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs the right to mount): "
                 << std::strerror(tmpfs.Error());
  }
  if (FileSystemType(disk.Path()) == FileSystemType(mountPoint.Path())) {
    GTEST_SKIP() << "the temporary directory is itself a tmpfs; no second file system to compare";
  }
  // The same tree, its entries created in opposite orders on the two file systems.
  std::vector<std::string> entries = {"Zeta.txt",
                                      "alpha.TXT",
                                      "Alpha.txt",
                                      "beta/b2.doc",
                                      "beta/B1.doc",
                                      "\xE4\xB8\xAD/x",
                                      "\xFF.bin",
                                      "_u",
                                      "10",
                                      "9",
                                      "beta/sub/deep.c",
                                      "\xC3\xA9t\xC3\xA9.mp3"};
  for (const std::string& e : entries) disk.File(e, static_cast<std::int64_t>(e.size()));
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    mountPoint.File(*it, static_cast<std::int64_t>(it->size()));
  }

  TempDir scratch;
  for (const std::string format : {"txt", "html", "rtf"}) {
    std::string files[2];
    int n = 0;
    for (const std::string& root : {disk.Path(), mountPoint.Path()}) {
      const std::string out = scratch / ("index" + std::to_string(n));
      const CliResult r = RunCli({"--root-dir", ".", "--output-path", out, "--output-format",
                                  format, "--show-size", "--show-attributes", "--show-kind-stats",
                                  "--attr-hidden", "--numbering", "per-directory"},
                                 scratch, root);
      ASSERT_EQ(r.Exit, 0) << r.Err;
      const std::string ext = format == "html" ? ".htm" : "." + format;
      files[n++] = ReadFileBytes(out + ext);
    }
    EXPECT_EQ(files[0], files[1]) << format;
    EXPECT_FALSE(files[0].empty());
  }
}

// The index's lines beyond the first megabyte wait in a scratch file beside the index. On a
// disk with room for the index but not for index and scratch, the scratch file moves to $TMPDIR
// and the save goes on; on a disk without room for the index, the error says why.
TEST(Cli, ScratchFileLeavesTheIndexItsRoom) {
  TempDir tree;
  const std::string longName(100, 'n');
  for (int i = 0; i < 12000; ++i) {
    tree.File(std::string("d").append(std::to_string(i % 10)).append("/") + longName +
              std::to_string(i));
  }
  TempDir scratch;
  TempDir temporary;
  const std::string env = "TMPDIR=" + Quote(temporary.Path());
  // The index as saved to a disk with room to spare.
  const CliResult reference =
      RunCli({"--root-dir", tree.Path(), "--output-path", scratch / "ref.txt"}, scratch, "/");
  ASSERT_EQ(reference.Exit, 0) << reference.Err;
  const std::string expected = ReadFileBytes(scratch / "ref.txt");
  ASSERT_GT(expected.size(), std::size_t{2} << 20U);  // the scratch file holds over a megabyte
  const struct {
    const char* Name;
    std::size_t DiskBytes;
    std::string Format;
    int Exit;
    std::string Err;
  } cases[] = {
      {"room for the index only", expected.size() + (256U << 10U), "txt", 0, ""},
      {"no room for the index, TXT", 512U << 10U, "txt", 1,
       "quorvel-index: Failed to Save Stream: No space left on device\n"},
      {"no room for the index, RTF", 512U << 10U, "rtf", 1,
       "quorvel-index: Failed to Save Stream: No space left on device\n"},
      {"no room for the index, HTML", 512U << 10U, "html", 1,
       "quorvel-index: I/O error 28: No space left on device\n"},
  };
  for (const auto& c : cases) {
    const std::string disk = scratch / "disk";
    const testing::TmpfsMount mount(disk, c.DiskBytes);
    if (!mount.Mounted()) GTEST_SKIP() << mount.Error();
    const CliResult r = RunCli(
        {"--root-dir", tree.Path(), "--output-path", disk + "/list", "--output-format", c.Format},
        scratch, "/", false, env);
    EXPECT_EQ(r.Exit, c.Exit) << c.Name;
    EXPECT_EQ(r.Err, c.Err) << c.Name;
    if (c.Exit == 0) {
      EXPECT_EQ(ReadFileBytes(disk + "/list.txt"), expected) << c.Name;
    }
    // Nothing is left on either disk but a saved index.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(disk)) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, c.Exit == 0 ? std::vector<std::string>{"list.txt"} : std::vector<std::string>{})
        << c.Name;
    EXPECT_TRUE(std::filesystem::is_empty(temporary.Path())) << c.Name;
  }
}

}  // namespace
}  // namespace quorvel
