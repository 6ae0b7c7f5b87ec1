#pragma once

#include <cstddef>
#include <string>

namespace quorvel {

// Settings of a comparison.
struct CompareSettings {
  // Bytes the entries that appear on one side only may take while the comparison waits to see
  // whether they moved. Past it, later ones are reported as added or removed without a search.
  std::size_t MoveBudgetBytes = kDefaultMoveBudget;
  // Bytes the directories on one side only may take while the comparison gathers their subtrees
  // (each is reported at the end, with its subtree's totals). Past it, later ones are reported
  // where they are met, each on its own line with its own files.
  std::size_t DirectoryBudgetBytes = kDefaultDirectoryBudget;
  // Where changes wait that are reported in order after the moves are known: a directory for
  // a scratch file once they pass SpoolBytes in memory ("" for $TMPDIR or /tmp).
  std::string ScratchDirectory;
  std::size_t SpoolBytes = std::size_t{8} << 20;
  // When contents are compared: a file hashed on one side and not on the other (it could not be
  // read) counts as a change of content. An audit wants that; a plain comparison does not know
  // the content changed, so by default only two hashes that differ are a change.
  bool MissingHashIsAChange = false;

  static constexpr std::size_t kDefaultMoveBudget = std::size_t{16} << 20;
  static constexpr std::size_t kDefaultDirectoryBudget = std::size_t{16} << 20;
};

}  // namespace quorvel
