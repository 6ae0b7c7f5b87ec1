#include "reports/directory_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

TEST(IndexCompare, DirectoryPathsCompareInTheIndexOrder) {
  // Depth first, then component by component by the listing's keys (case folded), then bytes.
  const std::vector<std::string> ordered = {"",    "a",   "B",     "b",     "c d",   "A/z",
                                            "a/z", "b/a", "a/b/c", "a/b/d", "ab/a/a"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(CompareDirectoryPaths(ordered[i], ordered[j]), expected)
          << ordered[i] << " vs " << ordered[j];
    }
  }
}

}  // namespace
}  // namespace quorvel
