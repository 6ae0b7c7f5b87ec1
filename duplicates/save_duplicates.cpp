/*
 * Checks the target's directory before writing the listing through SaveRecords. The success text
 * is set last, so an exception from either step leaves the status without it.
 */
#include "duplicates/save_duplicates.h"

#include "output/save_records.h"

namespace quorvel {

void SaveDuplicates(RecordFormat format, const std::string& outputPath,
                    const DuplicateRunInfo& info, const DuplicateListing& listing,
                    RunFeedback& feedback) {
  const std::string path = RecordFileName(format, outputPath);
  CheckRecordFileDirectory(path);
  SaveRecords(path, [&](ByteSink& sink, const FileIdentity&) {
    WriteDuplicateRecords(format, sink, info, listing);
    return true;
  });
  feedback.SetStatusText(format == RecordFormat::Jsonl ? "JSON Lines重复文件保存成功"
                                                       : "CSV重复文件保存成功");
}

}  // namespace quorvel
