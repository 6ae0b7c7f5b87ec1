#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "index/document.h"
#include "index/entry_texts.h"
#include "index/files_ahead.h"
#include "index/index_records.h"
#include "index/options.h"
#include "index/text_lines.h"
#include "platform/regional.h"

namespace quorvel {

// Makes the lines of the index from its records, whoever feeds them (a walk as it goes, or a
// saved index as it is read), into `doc`: Started clears it; each listed directory gets its red
// header line (its number, its path relative to the root, its own details, its file count and,
// with ShowSize, its byte total), followed by the black lines of its files unless DirStatsOnly;
// the first kind record opens the blank line and the blue statistics heading, each kind its row
// with ShowKindStats; Finished inserts the red summary line at the top. Directories that were not
// listed and subtree totals make no line; the summary notes how many the system would not list
// (pseudo file systems, which are not entered, are not counted, nor those its note on paths too
// long already counts) and, in an index that hashed its files, how many it could not hash; with
// ShowHash each file line of such an index ends with its hash or the reason it has none. Only the
// display options of `options` (numbering,
// show-*, dir-stats-only, show-kind-stats) and `settings` shape the lines; `options` and `doc`
// must outlive it. Raises what `doc` raises.
//
// As a FilesAheadSink it makes the file lines of a directory ahead of the walk, on the walk's
// workers, all but their numbering; DirectoryAhead gives the directory its header and its lines
// (numbered there, in the run's order) as Directory and File would.
class IndexLineRenderer final : public IndexObserver, public FilesAheadSink {
 public:
  IndexLineRenderer(IndexDocument& doc, const IndexOptions& options,
                    const RegionalSettings& settings);

  void Started(const IndexRecord& index) override;
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Kind(const KindRecord& kind) override;
  void Finished(const SummaryRecord& summary) override;

  std::unique_ptr<FilesAheadPart> MakeAhead(std::span<const FileRecord> files) const override;
  void DirectoryAhead(const DirectoryRecord& dir, const FilesAheadPart& part,
                      std::span<const std::uint32_t> kept) override;

  // Appends the file lines held back for the current directory (they go to the document in
  // batches of up to kHeldLines, the rest as the next record comes). A walk calls it after each
  // directory, so that a walk ended by an error leaves every directory it gave in the document.
  void FlushFiles();

 private:
  // Appends the hash part of a file's line, where asked and where the index hashed.
  void AppendHash(std::u16string& line, const FileRecord& file) const;

  IndexDocument& doc_;
  const IndexOptions& options_;
  const RegionalSettings settings_;
  EntryTexts texts_;
  // Entry texts for MakeAhead, one per worker at a time (their time conversions keep a cache).
  mutable std::mutex spareTextsMutex_;
  mutable std::vector<std::unique_ptr<EntryTexts>> spareTexts_;
  std::string root_;
  bool rootEndsWithDelimiter_ = false;
  std::int64_t dirNo_ = 0;      // header lines made so far
  std::int64_t fileNo_ = 0;     // the number of the last file line
  std::int64_t kinds_ = 0;      // kind records met
  std::int64_t notListed_ = 0;  // directories the system would not list
  bool hashing_ = false;        // the index names a hash algorithm
  static constexpr std::size_t kHeldLines = 1024;
  TextLines files_;  // file lines of the current directory, not yet appended (up to kHeldLines)
  std::u16string line_;
  std::string path_;
  std::u16string excludeNote_;     // the selection's exclude patterns, for the summary
  std::u16string selectionNotes_;  // the summary's notes of the other limits the walk kept
};

}  // namespace quorvel
