#pragma once

#include <string>

#include "duplicates/duplicate_report.h"
#include "index/feedback.h"
#include "output/record_writers.h"

namespace quorvel {

// Saves a duplicate report's records as `format` (WriteDuplicateRecords: those `quorvel-index
// --duplicates --output-format jsonl|csv` writes) to RecordFileName(format, outputPath), the way
// SaveRecords writes (a failed save leaves an existing file as it was), then sets the status text
// "JSON Lines重复文件保存成功" or "CSV重复文件保存成功". Raises what CheckRecordFileDirectory and
// SaveRecords raise.
void SaveDuplicates(RecordFormat format, const std::string& outputPath,
                    const DuplicateRunInfo& info, const DuplicateListing& listing,
                    RunFeedback& feedback);

}  // namespace quorvel
