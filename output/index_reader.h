#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "index/feedback.h"
#include "index/index_records.h"

namespace quorvel {

// A saved index that cannot be read as one: the file as named, the line (from 1; 0 when the file
// as a whole is at fault) and what is wrong (UTF-8). what() is the whole text the user sees:
//   索引文件无效: 'old.jsonl': 第 12 行: "size" 不是 0 或更大的整数
//   索引文件无效: 'old.jsonl': 文件是空的
class InvalidIndexFile : public IndexError {
 public:
  InvalidIndexFile(std::string path, std::uint64_t line, std::string reason);
  const std::string& Path() const { return path_; }
  std::uint64_t Line() const { return line_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::uint64_t line_;
  std::string reason_;
};

// How a read reports to whoever started it. Every call is made on the reading thread.
class ReadFeedback {
 public:
  virtual ~ReadFeedback() = default;
  // Asked every few thousand lines: true ends the read where it stands (ReadOutcome::Stopped).
  // Asked often, so it answers at once.
  virtual bool StopRequested() { return false; }
  // The bytes read so far and the file's size (0 when it has none, as a pipe), every few thousand
  // lines and once at the end.
  virtual void Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) {
    (void)bytesRead;
    (void)totalBytes;
  }
};

enum class ReadOutcome { Complete, Stopped };

// Reads the JSON Lines index at `path` (raw bytes; "-" for the standard input) line by line, in
// bounded memory (a line and the compact subtree totals), and gives its records to `observer` as
// they are read, in the order IndexObserver describes, whatever the file's format: what a format
// 1 file lacks is given empty (no directory details, no links, no selection) or computed (the
// subtree totals, and the kind statistics when the file has none).
//
// The file is checked strictly: each line one JSON object with the keys and value types its
// record has in that format and no others; the records in their order (index first, a dir before
// its files and in the walk's order, files inside their directory, the subtree totals, kinds,
// summary last, nothing after it), where the walk's order is each directory's files, and the
// directories of one parent, in the listing's name order (CompareListedNames), each name once,
// none "." or ".."; lines up to kMaxIndexLineBytes; exact integers (totals past 2^64 included);
// paths whose text matches their path_bytes; the counts and byte totals of the dir, tree and
// summary records agreeing with the records they count, and the kind records with the kinds of
// the files (each extension once, in the order first met, spelled as its first file). Times keep
// the offset they were written with (FileTime::RecordedOffset), so they show and write back as
// they were recorded. Reasons are in Chinese, like the rest of the interface. A file that fails
// raises InvalidIndexFile at the first fault: an empty file, one that is not JSON or not UTF-8
// (binary), truncated (no summary), out of order, of a format newer than kIndexFormat. The observer
// may then have received records up to that line: whoever shows or saves what it makes keeps its
// old result until the read returns Complete. Never reads past the limits of the bytes given,
// however they are made.
//
// Returns Complete after Finished, or Stopped (no Finished) when feedback.StopRequested() said so.
// Raises InvalidIndexFile; ReadError (platform/shared_read.h) when the file cannot be opened or
// read; whatever the observer raises.
ReadOutcome ReadIndexFile(const std::string& path, IndexObserver& observer,
                          ReadFeedback* feedback = nullptr);

// The same for an index held in memory; `name` stands for the path in errors.
ReadOutcome ReadIndexBytes(std::string_view bytes, const std::string& name, IndexObserver& observer,
                           ReadFeedback* feedback = nullptr);

// A time as an index writes it (ISO 8601 local time with its offset, to the second, as
// "started" is: 2026-12-14T13:05:00+08:00) back to the UTC point, keeping the offset it was
// recorded with; nothing when the text is not such a time.
std::optional<FileTime> ParseRecordedTime(std::string_view text);

}  // namespace quorvel
