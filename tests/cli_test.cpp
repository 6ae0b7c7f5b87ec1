#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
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
// With `unprivileged`, as the user nobody when the tests run as root.
CliResult RunCli(const std::vector<std::string>& args, const TempDir& scratch,
                 const std::string& cwd = "/", bool unprivileged = false) {
  std::string command = "cd " + Quote(cwd) + " && ";
  if (unprivileged && ::geteuid() == 0) {
    command += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  command += Quote(QUORVEL_INDEX_BINARY);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " >" + Quote(scratch / "out") + " 2>" + Quote(scratch / "err") + " </dev/null";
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
    EXPECT_EQ(r.Err, "正在索引\n索引完毕\nHtml索引文件保存成功\n");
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
      {{"--root-dir", tree / "missing", "--output-path", out}, 1, "路径非法\n"},
      {{"--root-dir", "", "--output-path", out}, 1, "路径非法\n"},
      {{"--root-dir", tree / "a.txt", "--output-path", out}, 1, "路径非法\n"},
      {{"--root-dir", tree.Path(), "--output-path", out, "--no-all-kinds", "--kind-other",
        "--file-mask", " [ "},
       1,
       "'[' is an invalid mask at (2)\n"},
      {{"--root-dir", tree.Path(), "--output-path", tree / "no/such/dir/x.txt"},
       1,
       "Cannot create file \"" + tree / "no/such/dir/x.txt" + "\". No such file or directory\n"},
      {{"--bogus"}, 2, "quorvel-index: unknown option '--bogus'\n*"},
      {{"--numbering", "sideways"}, 2, "quorvel-index: invalid value 'sideways'*"},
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

// A file that cannot be written is refused before the walk: the run would fail on its invalid
// mask, so the save's error shows that the walk never began.
TEST(Cli, OutputDirectoryIsCheckedBeforeTheWalk) {
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  tree.Dir("closed");
  ::chmod((tree / "closed").c_str(), 0555);
  TempDir scratch;
  ::chmod(scratch.Path().c_str(), 0777);
  const struct {
    std::string Format;
    std::string Output;
    bool Unprivileged;
    std::string Err;
  } cases[] = {
      {"txt", tree / "no/such/x.doc", false,
       "Cannot create file \"" + tree / "no/such/x.txt" + "\". No such file or directory\n"},
      {"rtf", tree / "a.txt/x", false,
       "Cannot create file \"" + tree / "a.txt/x.rtf" + "\". Not a directory\n"},
      {"html", tree / "no/such/x", false,
       "Invalid file name \"" + tree / "no/such/x.temp" + "\"\n"},
      {"txt", tree / "closed/x", true,
       "Cannot create file \"" + tree / "closed/x.txt" + "\". Permission denied\n"},
      {"rtf", tree / "closed/x", true,
       "Cannot create file \"" + tree / "closed/x.rtf" + "\". Permission denied\n"},
      {"html", tree / "closed/x", true, "File access denied\n"},
  };
  for (const auto& c : cases) {
    const CliResult r =
        RunCli({"--root-dir", tree.Path(), "--output-path", c.Output, "--output-format", c.Format,
                "--no-all-kinds", "--kind-other", "--file-mask", "[", "--verbose"},
               scratch, "/", c.Unprivileged);
    EXPECT_EQ(r.Exit, 1) << c.Output;
    EXPECT_EQ(r.Err, c.Err) << c.Format;
  }
  EXPECT_EQ(testing::ListingOrder(tree / "closed"), std::vector<std::string>{});
}

// Each directory that cannot be listed is named on stderr, as find and du do; the run goes on
// and the saved index exits 0. Pseudo file systems that are not entered are named with --verbose.
TEST(Cli, NamesDirectoriesThatCannotBeListed) {
  TempDir tree;
  ::chmod(tree.Path().c_str(), 0755);
  tree.File("a.txt", 3);
  tree.File(
      "lo\xFF"
      "cked/inner.txt",
      1);
  ::chmod((tree / "lo\xFF"
                  "cked")
              .c_str(),
          0);
  const bool proc = std::filesystem::exists("/proc/self");
  if (proc) tree.Link("proc", "/proc");
  TempDir scratch;
  ::chmod(scratch.Path().c_str(), 0777);
  const std::string cannot = "quorvel-index: cannot list '" +
                             tree /
                                 "lo\uFFFD"
                                 "cked" +
                             "': Permission denied\n";
  const std::string pseudo =
      proc ? "quorvel-index: not entering '" + tree / "proc" + "': proc file system\n" : "";
  const struct {
    std::vector<std::string> Switches;
    std::vector<std::string> Lines;  // in any order
  } cases[] = {
      {{}, {cannot}},
      {{"--quiet"}, {}},
      {{"--verbose"}, {"正在索引\n", cannot, pseudo, "索引完毕\n", "txt索引文件保存成功\n"}},
      {{"--verbose", "--quiet"}, {"正在索引\n", "索引完毕\n", "txt索引文件保存成功\n"}},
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
  for (int i = 0; i < 5; ++i) tree.File("d" + std::to_string(i) + "/f.txt");
  TempDir scratch;
  int exitCode = -1;
  const std::string screen = RunOnTerminal(
      {"--root-dir", tree.Path(), "--output-path", scratch / "p.txt", "--verbose"}, exitCode);
  EXPECT_EQ(exitCode, 0) << screen;
  // The progress line is drawn, then cleared before each status text and at the end.
  EXPECT_NE(screen.find("\r\033[K目录 "), std::string::npos) << screen;
  EXPECT_NE(screen.find("\r\033[K索引完毕"), std::string::npos) << screen;
  EXPECT_TRUE(screen.ends_with("txt索引文件保存成功\r\n")) << screen;
}

}  // namespace
}  // namespace quorvel
