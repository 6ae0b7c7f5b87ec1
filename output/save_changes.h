#pragma once

#include <functional>
#include <string>

#include "index/change_records.h"
#include "index/feedback.h"
#include "output/record_writers.h"

namespace quorvel {

// Saves the change records of a comparison as `format` (the form MakeChangeWriter writes) to
// RecordFileName(format, outputPath), the way SaveRecords writes (a failed save leaves an existing
// file as it was), then sets the status text "JSON Lines比较结果保存成功" or "CSV比较结果保存成功".
// `compare` runs the comparison into the observer it is given and returns whether it ended whole;
// when it returns false, nothing is saved and the status text is not set. Returns what `compare`
// returned. Raises what SaveRecords and `compare` raise.
bool SaveChanges(RecordFormat format, const std::string& outputPath, RunFeedback& feedback,
                 const std::function<bool(ChangeObserver&)>& compare);

}  // namespace quorvel
