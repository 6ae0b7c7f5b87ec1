#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/file_selection.h"

namespace quorvel {

// The entries a walk leaves out by the user's wildcard patterns (find -prune, rsync --exclude).
// Each pattern is matched as the file mask is (WildcardMask: "*", "?", "[...]", the letters A to Z
// without regard to case), against the names as the index shows them (U+FFFD for bytes that are
// not text):
//   - a pattern without "/" ("node_modules", "*.tmp") against the entry's name, at any depth;
//   - a pattern with "/" in it ("build/cache", "/doc/*.pdf") against the entry's path relative to
//     the root, component by component ("*" does not cross "/"): one that begins with "/" against
//     the whole path, any other against the path's last components ("build/cache" leaves out
//     every "cache" whose directory is a "build");
//   - a pattern that ends with "/" ("tmp/") against directories only.
// A directory that matches is not entered (what lies below it is never seen); a file that
// matches is not selected.
class ExcludeFilter {
 public:
  // Compiles `patterns` (UTF-8). Throws IndexError "'<pattern>' is an invalid exclude pattern:
  // <the mask's error>" for a pattern whose wildcards are invalid, and
  // "'<pattern>' is an empty exclude pattern" for one that names nothing ("", "/").
  explicit ExcludeFilter(std::span<const std::string> patterns);

  bool Empty() const { return patterns_.empty(); }

  // Tells the filter the directory whose entries are asked about next: its path relative to the
  // root, raw bytes, "/" between components, "" for the root. Only path patterns read it.
  void EnterDirectory(std::string_view relativePath);

  // True when the entry `name` (its text as the index shows it) of the directory entered last is
  // left out.
  bool Excludes(std::u16string_view name, bool isDirectory) const;

 private:
  struct Pattern {
    std::vector<WildcardMask> Components;  // one for a name pattern
    bool PathPattern = false;
    bool Anchored = false;         // begins with "/": matched against the whole path
    bool DirectoriesOnly = false;  // ends with "/"
  };
  bool MatchesPath(const Pattern& pattern, std::u16string_view name) const;

  std::vector<Pattern> patterns_;
  bool hasPathPatterns_ = false;
  std::vector<std::u16string> directory_;  // the components of the directory entered last
};

}  // namespace quorvel
