#include "index/walk_into_document.h"

#include <cstdint>

#include "index/index_lines.h"
#include "index/start_index.h"

namespace quorvel {
namespace {

// The last sink of a walk into a document: once a directory's files have all been given (its
// record counts them), the renderer's held file lines go to the document.
class FlushAfterEachDirectory final : public IndexObserver {
 public:
  explicit FlushAfterEachDirectory(IndexLineRenderer& lines) : lines_(lines) {}

  void Started(const IndexRecord&) override {}
  void Directory(const DirectoryRecord& dir) override {
    remaining_ = dir.Files;
    if (remaining_ == 0) lines_.FlushFiles();
  }
  void File(const FileRecord&) override {
    if (--remaining_ == 0) lines_.FlushFiles();
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

 private:
  IndexLineRenderer& lines_;
  std::int64_t remaining_ = 0;  // files of the current directory not yet given
};

}  // namespace

void WalkIntoDocument(const IndexOptions& options, IndexDocument& doc, RunFeedback& feedback,
                      RunState& state, const RegionalSettings& settings, IndexObserver* also,
                      const RecordFilterMaker& filter) {
  doc.Clear();
  doc.SetPlainText(false);
  IndexLineRenderer lines(doc, options, settings);
  FlushAfterEachDirectory flush(lines);
  ObserverFan records;
  records.Add(lines);
  if (also != nullptr) records.Add(*also);
  records.Add(flush);
  if (filter) {
    const std::unique_ptr<IndexObserver> filtered = filter(records);
    StartIndex(options, *filtered, feedback, state, WalkRecords::All);
    return;
  }
  if (also != nullptr) {
    StartIndex(options, records, feedback, state, WalkRecords::All);
    return;
  }
  // The lines alone: the walk's workers make each directory's file lines ahead, and the renderer
  // puts each directory's lines in the document whole (no flush needed).
  StartIndex(options, records, feedback, state, WalkRecords::LinesOnly, &lines);
}

}  // namespace quorvel
