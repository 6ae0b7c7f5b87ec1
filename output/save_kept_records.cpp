/*
 * Replays the records kept in a spool into a writer and saves the result through SaveRecords,
 * either as CSV or JSON Lines or as a browsable page. Two helpers tell from the last component of
 * an output path which of these it asks for. An exception during the replay passes through
 * SaveRecords before its commit.
 */
#include "output/save_kept_records.h"

#include "output/page_writer.h"
#include "output/save_records.h"

namespace quorvel {
namespace {

// Folds only `text`, so `lower` must already be in lower case; bytes outside A to Z are compared
// as they are.
bool SameAsciiLetters(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<RecordFormat> RecordFormatOfPath(std::string_view outputPath) {
  const std::size_t slash = outputPath.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? outputPath : outputPath.substr(slash + 1);
  // The last dot decides: "a.csv.txt" gives ".txt" and no format, while a name that is just ".csv"
  // counts as CSV.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = name.substr(dot);
  for (const RecordFormat format : {RecordFormat::Jsonl, RecordFormat::Csv}) {
    if (SameAsciiLetters(extension, RecordFileExtension(format))) return format;
  }
  return std::nullopt;
}

void SaveKeptRecords(const RecordSpool& records, RecordFormat format, const std::string& outputPath,
                     const RecordRunInfo& info, RunFeedback& feedback,
                     const std::function<void()>& step) {
  // An incomplete spool with a failure recorded goes on, so that Replay raises the error instead
  // of the status hiding it.
  if (!records.Complete() && records.Failure() == 0) {
    feedback.SetStatusText("无内容，未保存");
    return;
  }
  SaveRecords(RecordFileName(format, outputPath), [&](ByteSink& sink, const FileIdentity&) {
    // The records are fixed: the file being written is not among them, whatever its place.
    const std::unique_ptr<IndexObserver> writer = MakeRecordWriter(format, sink, info);
    // The wrapper drops the record count and guards against an empty `step`, whose call would
    // throw std::bad_function_call.
    records.Replay(*writer, [&step](std::uint64_t) {
      if (step) step();
    });
    return true;
  });
  feedback.SetStatusText(format == RecordFormat::Jsonl ? "JSON Lines索引文件保存成功"
                                                       : "CSV索引文件保存成功");
}

bool IsPagePath(std::string_view outputPath) {
  const std::size_t slash = outputPath.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? outputPath : outputPath.substr(slash + 1);
  // More than five bytes are required, so ".html" alone is no page path but "a.html" is.
  return name.size() > 5 && SameAsciiLetters(name.substr(name.size() - 5), ".html");
}

void SaveKeptRecordsAsPage(const RecordSpool& records, const std::string& outputPath,
                           const RecordRunInfo& info, RunFeedback& feedback,
                           const std::function<void()>& step) {
  if (!records.Complete() && records.Failure() == 0) {
    feedback.SetStatusText("无内容，未保存");
    return;
  }
  SaveRecords(PageFileName(outputPath), [&](ByteSink& sink, const FileIdentity&) {
    // The page holds every fact until the last record, then is written at once.
    PageWriter page(info);
    records.Replay(page, [&step](std::uint64_t) {
      if (step) step();
    });
    // Must follow Replay, since the page is built from all the records it received.
    page.Write(sink);
    return true;
  });
  feedback.SetStatusText("网页索引文件保存成功");
}

}  // namespace quorvel
