#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "index/feedback.h"
#include "index/record_spool.h"
#include "output/record_writers.h"

namespace quorvel {

// The machine-readable form an output path asks for by its extension: ".jsonl" for JSON Lines,
// ".csv" for CSV (ASCII letters in either case), nothing for any other name. Only the last
// component counts: "/data.csv/list.txt" asks for none.
std::optional<RecordFormat> RecordFormatOfPath(std::string_view outputPath);

// Saves the records `records` keeps (the records of a walk, or of an index read) as `format` to
// RecordFileName(format, outputPath), the way SaveRecords writes (a failed save leaves an existing
// file as it was), then sets the status text: "JSON Lines索引文件保存成功" or
// "CSV索引文件保存成功". When `records` holds no whole index (no walk has ended, or it ended with
// an error), sets "无内容，未保存" and writes nothing. `info` gives the version and the start where
// the index record has none (a walk's). `step`, when given, is called every few thousand records.
// Raises what SaveRecords raises and what records.Replay raises (a spool that could not keep the
// records).
void SaveKeptRecords(const RecordSpool& records, RecordFormat format, const std::string& outputPath,
                     const RecordRunInfo& info, RunFeedback& feedback,
                     const std::function<void()>& step = {});

// True for an output path whose last component ends in ".html" (ASCII letters in either case),
// the name a browsable page takes.
bool IsPagePath(std::string_view outputPath);

// Saves the records `records` keeps as the browsable page (PageWriter) to PageFileName(outputPath),
// the way SaveKeptRecords saves, then sets the status text "网页索引文件保存成功"; "无内容，未保存"
// and nothing written when `records` holds no whole index. Raises what SaveKeptRecords raises.
void SaveKeptRecordsAsPage(const RecordSpool& records, const std::string& outputPath,
                           const RecordRunInfo& info, RunFeedback& feedback,
                           const std::function<void()>& step = {});

}  // namespace quorvel
