#pragma once

#include <algorithm>
#include <string_view>

namespace quorvel {

// How deep a walk goes (find -maxdepth, tree -L): directories deeper than the limit below the
// root are not listed. The root is at depth 0, so a limit of 0 lists the root alone; a negative
// limit is none.
class DepthLimit {
 public:
  explicit DepthLimit(int maxDepth) : max_(maxDepth) {}

  // The depth of the directory at `relativePath` (raw bytes, "/" between components, "" for the
  // root).
  static int DepthOf(std::string_view relativePath) {
    if (relativePath.empty()) return 0;
    return 1 + static_cast<int>(std::count(relativePath.begin(), relativePath.end(), '/'));
  }

  // True when the subdirectories of a directory at `depth` are listed.
  bool ListsBelow(int depth) const { return max_ < 0 || depth < max_; }

 private:
  int max_;
};

}  // namespace quorvel
