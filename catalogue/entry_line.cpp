/*
 * Replays the numbering of the shown lines as records arrive, so a directory's record must precede
 * its files' and the first match is kept.
 */
#include "catalogue/entry_line.h"

#include <utility>

namespace quorvel {

EntryLineFinder::EntryLineFinder(std::string directory, std::string name, bool isDirectory,
                                 bool dirStatsOnly)
    : directory_(std::move(directory)),
      name_(std::move(name)),
      isDirectory_(isDirectory),
      dirStatsOnly_(dirStatsOnly) {
  path_ = directory_;
  if (!path_.empty() && !name_.empty()) path_ += '/';
  path_ += name_;
}

void EntryLineFinder::Directory(const DirectoryRecord& dir) {
  // An unlisted directory gets no header line and no number, so header_ stays that of the last
  // listed one.
  if (!IsListed(dir.Listing)) return;
  header_ = next_++;
  if (isDirectory_ && !found_ && dir.Path == path_) found_ = header_;
}

void EntryLineFinder::File(const FileRecord& file) {
  const std::size_t line = dirStatsOnly_ ? header_ : next_++;
  if (!isDirectory_ && !found_ && file.Directory == directory_ && file.Name == name_) {
    found_ = line;
  }
}

}  // namespace quorvel
