#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "index/index_records.h"
#include "output/byte_sink.h"
#include "output/record_writers.h"

namespace quorvel {

// The name of the browsable page made from the output path as typed: its extension replaced by
// ".html", as the other index files are named.
std::string PageFileName(std::string_view outputPath);

// Collects the records of one or more indexes and writes them as one browsable page: a
// self-contained UTF-8 HTML file that a browser opens from disk without loading anything, with
// the summary and per-extension statistics of each index, its folder tree with each folder's
// subtree totals (from the tree records), each folder's files with their size, modified time and
// attributes, a search over every name and a fragment per folder.
//
// Each index comes as its own records, from Started to Finished, one after the other; each becomes
// a top entry of the page's tree, named by its volume label and root. The page's data is one
// block of typed arrays and string tables (names as UTF-8, every ill-formed byte as U+FFFD),
// compressed with zlib where that makes it smaller, in base64 inside a <script> element of a type
// the browser does not run. Names are never markup: the page's own script (output/page/page.js)
// sets them as text, and the page's Content-Security-Policy runs that script alone (by its
// digest) and lets the page load and send nothing.
//
// Holds every record until Write: about 40 bytes a file and 100 a directory, plus the names.
class PageWriter final : public IndexObserver {
 public:
  // `info` gives the version and start where an index record has none (a walk's), and the file
  // the page is written to, which a walk then leaves out (none when zero).
  explicit PageWriter(RecordRunInfo info);
  ~PageWriter() override;
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  void Started(const IndexRecord& index) override;
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Tree(const TreeRecord& tree) override;
  void Kind(const KindRecord& kind) override;
  void Finished(const SummaryRecord& summary) override;
  bool LeavesOut(const FileIdentity& file) const override;

  // The number of indexes whose records ended with Finished.
  std::size_t IndexesFinished() const;
  // Writes the page of the indexes finished so far to `sink`. Raises what the sink raises.
  void Write(ByteSink& sink) const;

 private:
  struct Tables;
  std::unique_ptr<Tables> tables_;
  RecordRunInfo info_;
};

}  // namespace quorvel
