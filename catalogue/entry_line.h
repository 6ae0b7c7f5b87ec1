#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "index/index_records.h"

namespace quorvel {

// Finds the line that shows one entry when an index's records are shown as lines (the summary
// line first, then each listed directory's header followed by its file lines, which
// `dirStatsOnly` leaves out): fed the same records as the lines' renderer, Line() is then the
// entry's line. A directory is found at its header; a file, with dirStatsOnly, at its
// directory's header.
class EntryLineFinder final : public IndexObserver {
 public:
  // `directory` is the relative path of the directory holding the entry, `name` its name (raw
  // bytes).
  EntryLineFinder(std::string directory, std::string name, bool isDirectory, bool dirStatsOnly);

  void Started(const IndexRecord&) override { next_ = 1; }
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Tree(const TreeRecord&) override {}
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

  std::optional<std::size_t> Line() const { return found_; }

 private:
  std::string directory_;
  std::string name_;
  std::string path_;  // directory_ and name_ joined: a directory's own path
  bool isDirectory_;
  bool dirStatsOnly_;
  std::size_t next_ = 1;
  std::size_t header_ = 0;  // the header line of the directory being given
  std::optional<std::size_t> found_;
};

}  // namespace quorvel
