#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "index/document.h"
#include "index/index_records.h"
#include "index/options.h"
#include "index/run_state.h"
#include "index/start_index.h"
#include "platform/regional.h"
#include "support/fixtures.h"

namespace quorvel::testing {

// A walk option beside the find expression that selects the same files. In `find`, "ROOT"
// stands for the quoted root; the expression prints each file's path relative to the root
// followed by a NUL (-printf '%P\0'). `count`, where given, prints one character per entry the
// option leaves out.
struct FindCase {
  std::string Name;
  std::vector<std::string> Patterns;  // ExcludePatterns
  int MaxDepth = -1;
  std::string FileMasks;  // with --kind-other --no-all-kinds when not empty
  std::string Find;
  std::string Count;
};

// What a walk gave: the paths of its files relative to the root (raw bytes), and its summary.
struct WalkedFiles {
  std::set<std::string> Files;
  SummaryRecord Summary;
};

inline WalkedFiles WalkFiles(const IndexOptions& options) {
  class Collect final : public IndexObserver {
   public:
    void Started(const IndexRecord&) override {}
    void Directory(const DirectoryRecord&) override {}
    void File(const FileRecord& file) override {
      std::string path(file.Directory);
      if (!path.empty()) path.push_back('/');
      path.append(file.Name);
      Walked.Files.insert(std::move(path));
    }
    void Kind(const KindRecord&) override {}
    void Finished(const SummaryRecord& summary) override { Walked.Summary = summary; }
    WalkedFiles Walked;
  } collect;
  RunState state;
  RecordingFeedback feedback;
  StartIndex(options, collect, feedback, state);
  return collect.Walked;
}

// The NUL-separated paths `command` prints (through the shell, in the C locale).
inline std::set<std::string> FoundFiles(const std::string& command, const TempDir& scratch) {
  const CommandResult found = RunShell("LC_ALL=C " + command + " 2>/dev/null", scratch);
  std::set<std::string> paths;
  std::size_t start = 0;
  for (std::size_t end; (end = found.Out.find('\0', start)) != std::string::npos; start = end + 1) {
    paths.insert(found.Out.substr(start, end - start));
  }
  return paths;
}

inline std::string WithRoot(std::string command, const std::string& root) {
  for (std::size_t at; (at = command.find("ROOT")) != std::string::npos;) {
    command.replace(at, 4, Quote(root));
  }
  return command;
}

// Checks each case's walk of `root` against find: the walk lists a subset of the files of the
// walk without the option, and of the files both find and that walk know (find follows no link
// to a directory, the walk follows those leading out of the tree), exactly those find selects.
// With `counts`, the entries left out are find's count too.
inline void ExpectWalksAgreeWithFind(const std::string& root, const std::vector<FindCase>& cases,
                                     bool counts) {
  TempDir scratch;
  IndexOptions base;
  base.RootDir = root;
  const WalkedFiles all = WalkFiles(base);
  const std::set<std::string> known =
      FoundFiles(WithRoot("find ROOT -mindepth 1 ! -type d -printf '%P\\0'", root), scratch);
  ASSERT_FALSE(all.Files.empty());
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.Name);
    IndexOptions options = base;
    options.ExcludePatterns = c.Patterns;
    options.MaxDepth = c.MaxDepth;
    if (!c.FileMasks.empty()) {
      options.KindOther = true;
      options.AllKinds = false;
      options.FileMask = c.FileMasks;
    }
    const WalkedFiles walked = WalkFiles(options);
    const std::set<std::string> found = FoundFiles(WithRoot(c.Find, root), scratch);
    std::size_t compared = 0;
    for (const std::string& path : walked.Files) {
      EXPECT_TRUE(all.Files.contains(path)) << "not in the whole walk: " << path;
    }
    for (const std::string& path : all.Files) {
      if (!known.contains(path)) continue;
      ++compared;
      EXPECT_EQ(walked.Files.contains(path), found.contains(path)) << path;
    }
    EXPECT_GT(compared, 0U);
    if (counts && !c.Count.empty()) {
      const CommandResult count = RunShell("LC_ALL=C " + WithRoot(c.Count, root), scratch);
      EXPECT_EQ(walked.Summary.Excluded, static_cast<std::int64_t>(count.Out.size()));
    }
  }
}

// The cases, for any tree: names, sets and paths relative to the root, anchored or not, a
// pattern for directories only, several patterns, the depth and mask lists. find's -iname and
// -iregex stand for the masks' letters A to Z without regard to case (in the C locale).
inline std::vector<FindCase> WalkOptionFindCases() {
  const std::string print = " -o ! -type d -printf '%P\\0'";
  return {
      {"a name",
       {"node_modules"},
       -1,
       "",
       "find ROOT -mindepth 1 -iname node_modules -prune" + print,
       "find ROOT -mindepth 1 -iname node_modules -prune -printf x"},
      {"names with wildcards and a set",
       {"*.tmp", "[a-c]*", ".git"},
       -1,
       "",
       "find ROOT -mindepth 1 \\( -iname '*.tmp' -o -iname '[a-c]*' -o -iname .git \\) -prune" +
           print,
       "find ROOT -mindepth 1 \\( -iname '*.tmp' -o -iname '[a-c]*' -o -iname .git \\) -prune "
       "-printf x"},
      {"directories only",
       {"cache/", "b*/"},
       -1,
       "",
       "find ROOT -mindepth 1 -type d \\( -iname cache -o -iname 'b*' \\) -prune" + print,
       "find ROOT -mindepth 1 -type d \\( -iname cache -o -iname 'b*' \\) -prune -printf x"},
      {"a path at any depth, * not crossing /",
       {"build/*.o", "links/a"},
       -1,
       "",
       "find ROOT -mindepth 1 \\( -iregex '.*/build/[^/]*\\.o' -o -iregex '.*/links/a' \\) -prune" +
           print,
       "find ROOT -mindepth 1 \\( -iregex '.*/build/[^/]*\\.o' -o -iregex '.*/links/a' \\) -prune "
       "-printf x"},
      {"a path anchored at the root",
       {"/src/*", "/bytes"},
       -1,
       "",
       "find ROOT -mindepth 1 \\( -iregex ROOT'/src/[^/]*' -o -iregex ROOT'/bytes' \\) -prune" +
           print,
       "find ROOT -mindepth 1 \\( -iregex ROOT'/src/[^/]*' -o -iregex ROOT'/bytes' \\) -prune "
       "-printf x"},
      {"depth 0", {}, 0, "", "find ROOT -mindepth 1 -maxdepth 1 ! -type d -printf '%P\\0'", ""},
      {"depth 1", {}, 1, "", "find ROOT -mindepth 1 -maxdepth 2 ! -type d -printf '%P\\0'", ""},
      {"depth 2", {}, 2, "", "find ROOT -mindepth 1 -maxdepth 3 ! -type d -printf '%P\\0'", ""},
      {"a list of masks",
       {},
       -1,
       "*.c; *.TXT;[x-z]*;;README",
       "find ROOT -mindepth 1 ! -type d \\( -iname '*.c' -o -iname '*.txt' -o -iname '[x-z]*' -o "
       "-iname README \\) -printf '%P\\0'",
       ""},
  };
}

}  // namespace quorvel::testing
