/*
 * Runs a comparison straight into a change writer on the sink that SaveRecords provides, so the
 * records are written as they come and the file is committed only when `compare` returns true.
 */
#include "output/save_changes.h"

#include <memory>

#include "output/change_writers.h"
#include "output/save_records.h"

namespace quorvel {

bool SaveChanges(RecordFormat format, const std::string& outputPath, RunFeedback& feedback,
                 const std::function<bool(ChangeObserver&)>& compare) {
  const std::string path = RecordFileName(format, outputPath);
  // Raises IndexError for an unusable target before `compare` has run.
  CheckRecordFileDirectory(path);
  const bool saved = SaveRecords(path, [&](ByteSink& sink, const FileIdentity&) {
    const std::unique_ptr<ChangeObserver> writer = MakeChangeWriter(format, sink);
    return compare(*writer);
  });
  if (saved) {
    feedback.SetStatusText(format == RecordFormat::Jsonl ? "JSON Lines比较结果保存成功"
                                                         : "CSV比较结果保存成功");
  }
  return saved;
}

}  // namespace quorvel
