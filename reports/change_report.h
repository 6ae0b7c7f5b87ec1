#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/change_records.h"
#include "index/date_time_text.h"
#include "index/document.h"
#include "platform/regional.h"

namespace quorvel {

// A signed difference of two byte totals (each below 2^126).
__extension__ typedef __int128 ByteDelta;

// Renders a comparison as a change report in the look of the index, into `doc` (which the TXT,
// HTML and RTF writers then save as they save an index):
// - a red summary line on top: both roots with the times of their runs, the counts of added,
//   removed, modified and moved entries (and of directories not listed), and the change of the
//   total size; under it, in red, a note when the selections of the two indexes differ and one
//   when the search for moves stopped at its memory budget;
// - per directory with changes a red header: its number, its path ("/" for the root), its
//   counts and its size change;
// - under it a black line per change, beginning with "├─" as file lines do: "新增 NAME；大小:S",
//   "删除 NAME；大小:S", "修改 NAME；大小:A→B；修改时间:A→B；..." (only what changed),
//   "移动 NAME；自:/OLD/PATH"; a wholly added, removed or moved directory is one line under its
//   own header ("新增目录；文件数:N个；大小:S", "移动目录；自:/OLD"), its files are not listed.
// With no change at all the report says "没有变化" under the summary.
// Times and sizes are written as the index writes them (regional settings). `doc` is cleared when
// the first change or the summary comes, so a comparison that fails or is stopped before it
// reports leaves the document as it was. What `doc` raises passes through.
class ChangeReport final : public ChangeObserver {
 public:
  ChangeReport(IndexDocument& doc, const RegionalSettings& settings);
  ~ChangeReport() override;

  void Started(const CompareStart& start) override;
  void Change(const ChangeRecord& change) override;
  void Finished(const CompareSummary& summary) override;

 private:
  struct Counts {
    std::int64_t Added = 0, Removed = 0, Modified = 0, Moved = 0, NotListed = 0;
    std::int64_t ContentOnly = 0;  // modifications seen only in the content, not in Modified
  };
  void ClearOnce();
  void FlushFolder();
  void AppendCounts(std::u16string& out, const Counts& counts) const;
  void AppendSizeChange(std::u16string& out, ByteDelta delta) const;
  void AppendTime(std::u16string& out, const FileTime& t) const;
  void AppendState(std::u16string& out, std::uint8_t changed, const FileState& a,
                   const FileState& b) const;

  IndexDocument& doc_;
  std::u16string separator_;
  DateTimeText dates_;
  CompareStart start_;
  std::string folder_;
  bool cleared_ = false;
  bool haveFolder_ = false;
  std::vector<std::u16string> lines_;
  Counts counts_;
  ByteDelta delta_ = 0;
  std::int64_t headers_ = 0;
};

}  // namespace quorvel
