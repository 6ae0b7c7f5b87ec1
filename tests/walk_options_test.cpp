// The walk's own selection options beyond the window's (exclude patterns, a depth limit, one
// file system, a list of masks) and the UTF-8 encoding of the TXT and HTML files: each against
// find, through the command line, and in the JSON Lines index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/exclude_filter.h"
#include "index/feedback.h"
#include "index/mask_list.h"
#include "index/text.h"
#include "support/fixtures.h"
#include "support/walk_find.h"

namespace quorvel {
namespace {

using testing::CommandResult;
using testing::ReadFileBytes;
using testing::TempDir;

// A tree with what people leave out: version-control and package directories, build output,
// caches in two spellings, temporary files, a deep chain, and files of every depth.
void MakeMixedTree(const TempDir& t) {
  // Several names differ by little: docs/cache and docs/Cache only in case, links/a is a prefix of
  // links/ab, and "bytes" and "src" occur at two depths. All of it lies under "root/", so tests
  // can keep saved files beside the tree without walking them.
  for (const char* file : {"README",
                           "zeta.txt",
                           "x.tmp",
                           "a.c",
                           ".git/HEAD",
                           ".git/objects/ab/cdef",
                           "node_modules/pkg/index.js",
                           "node_modules/.bin/tool",
                           "src/main.c",
                           "src/util.TXT",
                           "src/build/main.o",
                           "src/build/keep.c",
                           "src/notes.tmp",
                           "build/top.o",
                           "build/top.c",
                           "docs/guide.md",
                           "docs/cache/page.tmp",
                           "docs/Cache/old.txt",
                           "Cache/keep.txt",
                           "bytes/b1",
                           "deep/1/2/3/4/bottom.c",
                           "deep/1/y.c",
                           "links/a/fa",
                           "links/ab/fb",
                           "beta/inner/z.c",
                           "other/bytes/b2",
                           "other/src/s.c"}) {
    t.File(std::string("root/") + file, 3);
  }
  // A directory without files, which no path in the list above would create.
  t.Dir("root/empty");
}

TEST(WalkOptions, AgreeWithFindOnAMixedTree) {
  TempDir t;
  MakeMixedTree(t);
  // The expected files come from running find on the same tree, so the tree can grow without a
  // list of results to keep up.
  testing::ExpectWalksAgreeWithFind(t / "root", testing::WalkOptionFindCases(), true);
}

TEST(WalkOptions, OneFileSystemDoesNotEnterAMountedTmpfs) {
  TempDir t;
  t.File("root/here.txt", 1);
  t.File("root/sub/below.txt", 1);
  testing::TmpfsMount mount(t / "root/sub/mnt", 1 << 20);
  // Mounting needs rights that the user running the test may lack; that is a reason to skip, not a
  // failure.
  if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.Error();
  // Written after the mount, so these files lie in the tmpfs. Written before it, they would be
  // hidden beneath the mount point.
  t.File("root/sub/mnt/inside.txt", 1);
  t.File("root/sub/mnt/deeper/more.txt", 1);
  // "zz" sorts after "mnt": the walk has to go on with the siblings that follow a directory it
  // does not enter.
  t.File("root/sub/zz/after.txt", 1);

  IndexOptions options;
  options.RootDir = t / "root";
  options.OneFileSystem = true;
  TempDir scratch;
  // -mindepth 1 leaves out the root itself, -xdev stays on one file system, and %P prints paths
  // relative to the root, each ended by NUL so that any file name survives.
  const std::set<std::string> found = testing::FoundFiles(
      testing::WithRoot("find ROOT -mindepth 1 -xdev ! -type d -printf '%P\\0'", options.RootDir),
      scratch);
  EXPECT_EQ(testing::WalkFiles(options).Files, found);
  // The fixed list guards against the walk and find agreeing on a wrong result, such as two empty
  // sets.
  EXPECT_EQ(found, (std::set<std::string>{"here.txt", "sub/below.txt", "sub/zz/after.txt"}));
  options.OneFileSystem = false;
  // The same tree without the option reaches the mounted files, so it is the option that kept them
  // out above.
  EXPECT_TRUE(testing::WalkFiles(options).Files.contains("sub/mnt/deeper/more.txt"));

  // The mount point has its record in its place, not entered, naming the file system; the
  // command line names it with --verbose only, and the summary does not count it as listed.
  const auto run = [&](std::vector<std::string> args) {
    // The common arguments go in front of those of the call; args is a copy, so the caller's list
    // stays as it was.
    args.insert(args.begin(), {"--root-dir", t / "root", "--output-path", "-"});
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch);
  };
  const CommandResult jsonl = run({"--output-format", "jsonl", "--one-file-system", "--verbose"});
  ASSERT_EQ(jsonl.Exit, 0) << jsonl.Err;
  EXPECT_NE(jsonl.Out.find(R"({"type":"dir","path":"sub/mnt","files":0,"bytes":0,)"
                           R"("listed":false,"other_file_system":"tmpfs"})"),
            std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find(R"("subdirectories":true,"one_file_system":true})"), std::string::npos);
  // The three directories are the root, sub and sub/zz; the mount point is not among them. The
  // text summary further down says 2 because it counts subdirectories, without the root.
  EXPECT_NE(jsonl.Out.find(R"({"type":"summary","dirs":3,"files":3,)"), std::string::npos);
  EXPECT_NE(
      jsonl.Err.find("not entering '" + t / "root/sub/mnt" + "': another file system (tmpfs)"),
      std::string::npos)
      << jsonl.Err;
  // Without --verbose the mount point is passed over silently, and the error output is empty.
  const CommandResult quiet = run({"--one-file-system"});
  EXPECT_EQ(quiet.Err, "");
  EXPECT_TRUE(quiet.Out.starts_with(t / "root" + "；目录下子目录数:2个；总文件数:3个"))
      << quiet.Out;

  // Read back, the index gives the same records again.
  const std::string saved = t / "saved.jsonl";
  ASSERT_EQ(run({"--output-format", "jsonl", "--one-file-system"}).Exit, 0);
  // The index went to standard output, which the helper leaves in the file "out". It is read now,
  // before the next run writes that file again.
  std::string index = ReadFileBytes(scratch / "out");
  {
    FILE* f = std::fopen(saved.c_str(), "w");
    std::fwrite(index.data(), 1, index.size(), f);
    std::fclose(f);
  }
  const CommandResult again = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--from-index", saved, "--output-format", "jsonl", "--output-path", "-"}, scratch);
  ASSERT_EQ(again.Exit, 0) << again.Err;
  // The copy must match byte for byte, so the reader has to keep the mount point's record and the
  // selection as well as the files.
  EXPECT_EQ(again.Out, index);
}

TEST(WalkOptions, InvalidPatternsAreRefusedWithTheirReason) {
  // The number in parentheses is the position just after the bracket, counted from 1 within the
  // quoted component: "a/[]/b" gives 2 because "[]" is judged on its own. A valid pattern such as
  // "ok" does not save the list it stands in.
  const struct {
    std::vector<std::string> Patterns;
    std::string Error;
  } cases[] = {
      {{"ok", "["}, "'[' is an invalid exclude pattern: '[' is an invalid mask at (2)"},
      {{"a/[]/b"}, "'a/[]/b' is an invalid exclude pattern: '[]' is an invalid mask at (2)"},
      {{""}, "'' is an empty exclude pattern"},
      {{"/"}, "'/' is an empty exclude pattern"},
      {{"//"}, "'//' is an empty exclude pattern"},
  };
  for (const auto& c : cases) {
    try {
      const ExcludeFilter filter(c.Patterns);
      // Reached only if the constructor accepted the patterns.
      ADD_FAILURE() << c.Error << ": accepted";
    } catch (const IndexError& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
  }
  try {
    const MaskList masks("*.c;[;*.md");
    ADD_FAILURE() << "an invalid mask in the list was accepted";
  } catch (const IndexError& e) {
    // The position counts within the one mask, not the list; in the whole string the bracket is
    // the fifth character.
    EXPECT_EQ(std::string(e.what()), "'[' is an invalid mask at (2)");
  }
}

TEST(WalkOptions, PatternsMatchNamesAsTheIndexShowsThem) {
  // A name that is not UTF-8 is matched as its text, U+FFFD for the bad byte.
  ExcludeFilter filter(std::vector<std::string>{"bad\xEF\xBF\xBDname", "dir/*/x", "/top"});
  // Excludes judges a name against the directory entered last, so EnterDirectory has to come
  // before each group of checks.
  filter.EnterDirectory("");
  // The byte FF becomes U+FFFD, whose UTF-8 form EF BF BD is what the pattern spells out.
  EXPECT_TRUE(filter.Excludes(BytesToText("bad\xFFname"), false));
  // Letter case does not matter: "/top" takes "TOP" in the root.
  EXPECT_TRUE(filter.Excludes(u"TOP", true));
  filter.EnterDirectory("a/dir/\xFE");
  EXPECT_TRUE(filter.Excludes(u"x", false));
  EXPECT_FALSE(filter.Excludes(u"top", true));  // anchored: only below the root itself
  filter.EnterDirectory("a/dir/b/c");
  EXPECT_FALSE(filter.Excludes(u"x", false));  // "*" takes one component
}

// The command line: the summary's notes, the selection, the count, and the options' errors.
class WalkOptionsCli : public ::testing::Test {
 protected:
  // Each test gets a newly made tree, so files one test adds are not seen by the next.
  void SetUp() override { MakeMixedTree(t_); }
  CommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root-dir", t_ / "root"});
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch_);
  }
  // Holds the tree under root and, beside it, the indexes the tests save.
  TempDir t_;
  TempDir scratch_;
};

TEST_F(WalkOptionsCli, SummaryAndIndexSayWhatWasLeftOut) {
  const CommandResult txt = Run({"--output-path", "-", "--exclude", ".git", "--exclude", "*.tmp",
                                 "--exclude", "node_modules/", "--max-depth", "2"});
  ASSERT_EQ(txt.Exit, 0) << txt.Err;
  // The notes belong to the summary, which is the first line of the text, so only that line is
  // looked at.
  const std::string summary = txt.Out.substr(0, txt.Out.find('\n'));
  // .git, node_modules, x.tmp, src/notes.tmp, docs/cache/page.tmp: five entries.
  EXPECT_TRUE(
      summary.ends_with("（5 项符合排除模式 .git、*.tmp、node_modules/，未索引）"
                        "（子目录深度限 2 层）"))
      << summary;

  const CommandResult jsonl =
      Run({"--output-path", "-", "--output-format", "jsonl", "--exclude", ".git", "--exclude",
           "*.tmp", "--exclude", "node_modules/", "--max-depth", "2"});
  ASSERT_EQ(jsonl.Exit, 0) << jsonl.Err;
  EXPECT_NE(jsonl.Out.find(R"("subdirectories":true,"exclude":[".git","*.tmp","node_modules/"],)"
                           R"("max_depth":2})"),
            std::string::npos)
      << jsonl.Out;
  // An excluded directory counts as one entry whatever it holds: .git has two files below it and
  // adds one to the five.
  EXPECT_NE(jsonl.Out.find(R"(,"excluded":5})"), std::string::npos);
  // deep/1 is at depth 2 and still listed; deep/1/2 is at depth 3, past the limit.
  EXPECT_EQ(jsonl.Out.find("deep/1/2"), std::string::npos);

  // Rendered from the saved index, the text is the walk's, notes included.
  const std::string saved = t_ / "saved.jsonl";
  ASSERT_EQ(Run({"--output-path", saved, "--output-format", "jsonl", "--exclude", ".git",
                 "--exclude", "*.tmp", "--exclude", "node_modules/", "--max-depth", "2"})
                .Exit,
            0);
  const CommandResult rendered = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY, {"--from-index", saved, "--output-path", "-"}, scratch_);
  ASSERT_EQ(rendered.Exit, 0) << rendered.Err;
  // The saved index has to carry the patterns, the count and the depth limit, since the second run
  // is given none of them.
  EXPECT_EQ(rendered.Out, txt.Out);
}

TEST_F(WalkOptionsCli, MasksRepeatAndSeparate) {
  const CommandResult repeated = Run({"--output-path", "-", "--kind-other", "--no-all-kinds",
                                      "--file-mask", "*.md", "--file-mask", "readme"});
  const CommandResult joined =
      Run({"--output-path", "-", "--kind-other", "--no-all-kinds", "--file-mask", "*.md;readme"});
  ASSERT_EQ(repeated.Exit, 0) << repeated.Err;
  EXPECT_EQ(repeated.Out, joined.Out);
  // The two files are docs/guide.md and README, the latter found by "readme" because masks ignore
  // case.
  EXPECT_NE(joined.Out.find("总文件数:2个"), std::string::npos) << joined.Out;
}

TEST_F(WalkOptionsCli, OptionErrorsAreUsageErrors) {
  const std::string saved = t_ / "i.jsonl";
  // A valid index is saved first, so the refusals at the end can come only from the added option.
  ASSERT_EQ(Run({"--output-format", "jsonl", "--output-path", saved}).Exit, 0);
  const struct {
    std::vector<std::string> Args;
    std::string Error;
  } cases[] = {
      {{"--exclude", "a["}, "'a[' is an invalid exclude pattern: 'a[' is an invalid mask at (3)"},
      {{"--max-depth", "-1"}, "invalid value '-1' for --max-depth (0 or more)"},
      {{"--max-depth", "2x"}, "invalid value '2x' for --max-depth (0 or more)"},
      {{"--encoding", "latin1"}, "invalid value 'latin1' for --encoding"},
      {{"--encoding", "utf-8", "--output-format", "rtf"},
       "--encoding applies to the txt and html formats"},
      {{"--encoding", "utf-8", "--output-format", "jsonl"},
       "--encoding applies to the txt and html formats"},
      {{"--encoding", "gbk"}, "--encoding gbk is for html pages"},
      {{"--encoding", "utf-16", "--output-format", "html"}, "--encoding utf-16 is for txt files"},
      {{"--kind-other", "--no-all-kinds", "--file-mask", "*.c;["}, "'[' is an invalid mask at (2)"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Run(c.Args);
    // Usage errors exit with 2, while an index whose content is refused exits with 1.
    EXPECT_EQ(r.Exit, 2) << c.Error;
    EXPECT_NE(r.Err.find(c.Error), std::string::npos) << r.Err;
  }
  for (const char* option : {"--exclude=x", "--max-depth=1", "--one-file-system"}) {
    // Called directly and not through Run, which would add --root-dir to the arguments.
    const CommandResult r = testing::RunProgram(
        "", QUORVEL_INDEX_BINARY, {"--from-index", saved, "--output-path", "-", option}, scratch_);
    EXPECT_EQ(r.Exit, 2) << option;
    EXPECT_NE(r.Err.find("with --from-index the index's own selection holds"), std::string::npos)
        << r.Err;
  }
}

// The reader takes the new selection keys only as the writer writes them.
TEST_F(WalkOptionsCli, ReaderRefusesSelectionKeysNotAsWritten) {
  // All three *.tmp files lie within depth 3, the deepest being docs/cache/page.tmp, so this index
  // ends with "excluded":3, which the edits below rely on.
  const CommandResult walked = Run({"--output-path", "-", "--output-format", "jsonl", "--exclude",
                                    "*.tmp", "--max-depth", "3", "--one-file-system"});
  ASSERT_EQ(walked.Exit, 0) << walked.Err;
  // Changes the first occurrence in a copy of the index. If the text is not found, the test is
  // marked failed and the copy comes back unedited, because replace at npos would throw.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = walked.Out;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // An empty reason marks the untouched index, which must be accepted. It shows that the other
  // cases are refused for their one edit and not for something common to all. Removing either
  // "exclude" or "excluded" breaks the pair, so both edits give the same message.
  const struct {
    std::string Index;
    std::string Reason;
  } cases[] = {
      {walked.Out, ""},
      {replaced(R"(,"exclude":["*.tmp"])", ""), "\"excluded\" 只在选择有排除模式时写出"},
      {replaced(R"(,"excluded":3})", "}"), "\"excluded\" 只在选择有排除模式时写出"},
      {replaced(R"("max_depth":3)", R"("max_depth":-3)"), "\"max_depth\" 不是 0 或更大的整数"},
      {replaced(R"("one_file_system":true)", R"("one_file_system":false)"),
       "\"one_file_system\" 只在为 true 时写出"},
      {replaced(R"("exclude":["*.tmp"])", R"("exclude":[])"), "\"exclude\" 只在列出模式时写出"},
  };
  for (const auto& c : cases) {
    const std::string saved = t_ / "edited.jsonl";
    FILE* f = std::fopen(saved.c_str(), "w");
    std::fwrite(c.Index.data(), 1, c.Index.size(), f);
    // Closed before the program starts, so that the buffered bytes are in the file it reads.
    std::fclose(f);
    const CommandResult r = testing::RunProgram(
        "", QUORVEL_INDEX_BINARY,
        {"--from-index", saved, "--output-format", "jsonl", "--output-path", "-"}, scratch_);
    if (c.Reason.empty()) {
      EXPECT_EQ(r.Exit, 0) << r.Err;
      // Accepting the index is not enough: written out again, it must give the same bytes.
      EXPECT_EQ(r.Out, walked.Out);
    } else {
      EXPECT_EQ(r.Exit, 1) << c.Reason;
      EXPECT_NE(r.Err.find(c.Reason), std::string::npos) << r.Err;
    }
  }
}

// A UTF-8 text file and page, read by Python and by grep as any UTF-8 file is.
TEST_F(WalkOptionsCli, Utf8TextAndPageReadAsUtf8) {
  t_.File("root/中文名称.txt", 1);
  // The name holds characters HTML reserves, so the page has to write them as entities while the
  // text file keeps them.
  t_.File("root/amp&<b>.md", 1);
  // Beside the root, not in it, so the second run does not list the file written by the first.
  t_.Dir("out");
  // Given without an extension; the program adds .txt or .htm by the format.
  const std::string out = t_ / "out/list";
  ASSERT_EQ(Run({"--output-path", out, "--encoding", "utf-8"}).Exit, 0);
  ASSERT_EQ(Run({"--output-path", out, "--encoding", "utf-8", "--output-format", "html"}).Exit, 0);
  // The defaults are the Part's forms.
  ASSERT_EQ(Run({"--output-path", t_ / "out/native"}).Exit, 0);
  ASSERT_EQ(Run({"--output-path", t_ / "out/native", "--output-format", "html"}).Exit, 0);
  // FF FE is the byte order mark of little-endian UTF-16.
  EXPECT_TRUE(ReadFileBytes(t_ / "out/native.txt").starts_with("\xFF\xFE"));
  EXPECT_NE(ReadFileBytes(t_ / "out/native.htm").find("charset=gb2312"), std::string::npos);

  const std::string txt = ReadFileBytes(out + ".txt");
  // With UTF-8 the lines end in LF alone and the file starts without a byte order mark, unlike the
  // native text.
  EXPECT_EQ(txt.find('\r'), std::string::npos);
  EXPECT_FALSE(txt.starts_with("\xEF\xBB\xBF"));
  // newline='' stops Python from translating line ends, so they are seen as written, and decoding
  // is strict, so a byte that is not UTF-8 raises. The '&#' check proves that the Chinese name
  // stands in the page as itself and not as a numeric reference.
  const std::string script =
      "import sys\n"
      "txt = open(sys.argv[1], encoding='utf-8', newline='').read()\n"
      "lines = txt.split('\\n')\n"
      "assert lines[-1] == '', 'the last line ends with LF'\n"
      "assert lines[0].startswith(sys.argv[3] + '；目录下子目录数:'), lines[0]\n"
      "assert '├─(1) 中文名称.txt' in lines or any(l.endswith(' 中文名称.txt') for l in lines)\n"
      "html = open(sys.argv[2], 'rb').read().decode('utf-8')\n"
      "assert 'charset=utf-8' in html and 'gb2312' not in html\n"
      "assert '<dd>' in html and '中文名称.txt</dd>' in html, html\n"
      "assert 'amp&amp;&lt;b&gt;.md</dd>' in html\n"
      "assert '&#' not in html\n"
      "assert html.endswith('</dl></body></html>')\n"
      "print('read')\n";
  const CommandResult python = testing::RunProgram(
      "", "python3", {"-c", script, out + ".txt", out + ".htm", t_ / "root"}, scratch_);
  // "read" is printed after the last assertion, so this one comparison covers them all, and
  // Python's own error text explains a failure.
  EXPECT_EQ(python.Out, "read\n") << python.Err;
  const CommandResult grep = testing::RunShell(
      "grep -c '中文名称' " + testing::Quote(out + ".txt") + " " + testing::Quote(out + ".htm"),
      scratch_);
  // grep -c counts matching lines and, given two files, puts each name before its count: the name
  // must be on exactly one line of each.
  EXPECT_EQ(grep.Out, out + ".txt:1\n" + out + ".htm:1\n");
  // The same page on standard output.
  const CommandResult piped =
      Run({"--output-path", "-", "--encoding", "utf-8", "--output-format", "html"});
  EXPECT_EQ(piped.Out, ReadFileBytes(out + ".htm"));
}

}  // namespace
}  // namespace quorvel
