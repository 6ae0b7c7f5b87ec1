#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "hashes/duplicate_finder.h"
#include "index/document.h"
#include "output/byte_sink.h"
#include "output/record_writers.h"
#include "platform/file_info.h"
#include "platform/regional.h"

namespace quorvel {

// One saved index a search read, as a report names it.
struct DuplicateIndexInfo {
  std::string File;   // the index's path as given (raw bytes)
  std::string Root;   // the root its walk indexed (raw bytes)
  std::string Label;  // the label of the root's volume; empty when it has none
};

// What a duplicate report says of its run.
struct DuplicateRunInfo {
  std::string_view Root;  // the root walked, raw bytes; with one saved index, its root
  HashAlgorithm Algorithm = HashAlgorithm::Xxh128;
  std::string_view Version;  // the program's version text
  FileTime Started;          // when the run started (UTC)
  // For a search of saved indexes, those read in their order (a file's Index is its place here);
  // empty for a walk. With several, each path is given with its index.
  std::span<const DuplicateIndexInfo> Indexes;
};

// What a duplicate report lists, handed out in its order, so that a search need not hold every
// group in memory. Each call may be repeated; the views passed are valid during the call.
class DuplicateListing {
 public:
  virtual ~DuplicateListing() = default;
  virtual const DuplicateCounts& Counts() const = 0;
  // The files left out of every group because they have no hash (could not be read, or a saved
  // index recorded none).
  virtual std::uint64_t UnhashedCount() const = 0;
  // Each group, largest waste first (then the larger size, then the first path).
  virtual void ForEachGroup(const std::function<void(const DuplicateGroup&)>& each) const = 0;
  // Each file left out, in path order (a saved index's before the next's).
  virtual void ForEachUnhashed(const std::function<void(const UnhashedFile&)>& each) const = 0;
};

// A walk's result, held in memory, as a listing; `result` must outlive it.
class ResultListing final : public DuplicateListing {
 public:
  explicit ResultListing(const DuplicateResult& result) : result_(result) {}
  const DuplicateCounts& Counts() const override { return result_.Counts; }
  std::uint64_t UnhashedCount() const override { return result_.Unhashed.size(); }
  void ForEachGroup(const std::function<void(const DuplicateGroup&)>& each) const override {
    for (const DuplicateGroup& group : result_.Groups) each(group);
  }
  void ForEachUnhashed(const std::function<void(const UnhashedFile&)>& each) const override {
    for (const UnhashedFile& file : result_.Unhashed) each(file);
  }

 private:
  const DuplicateResult& result_;
};

// Renders `listing` into `doc` (cleared first) in the look of the index, for the TXT, HTML and
// RTF writers:
// - a red summary line on top: the root, the groups, the copies beyond each group's first and
//   the bytes they waste, the algorithm, then the files looked at, the empty files (never
//   duplicates), the extra names of hard-linked files, the files never read because no other
//   file has their size, and the files that could not be read;
// - per group, largest waste first, a red header "(N) C个相同文件；大小:S；浪费:W；HASH" and
//   under it a black line per file, "├─/PATH" (from the root), each other name of a hard-linked
//   file on its own line after it: "├─/PATH（硬链接，同一文件）";
// - when some files could not be read, a red header "未能读取:N个" and a black line per file,
//   "├─/PATH；REASON".
// From saved indexes (info.Indexes), nothing was read: the summary names no files left unread
// and counts those the indexes recorded without a hash ("无哈希（不计）:N个"), listed under
// "无哈希:N个" with the reason their index gives. With several indexes the summary begins with
// them, "NAME（LABEL:ROOT）、NAME（ROOT）" (NAME the index's file name), and each path with its
// index, "├─NAME（LABEL）:/PATH" (the root where the volume has no label).
// With no group the report says "没有重复文件" under the summary. Sizes are written as the index
// writes them (regional settings). Raises what `doc` and the listing raise.
void RenderDuplicateReport(IndexDocument& doc, const DuplicateRunInfo& info,
                           const DuplicateListing& listing, const RegionalSettings& settings);
void RenderDuplicateReport(IndexDocument& doc, const DuplicateRunInfo& info,
                           const DuplicateResult& result, const RegionalSettings& settings);

// Writes `listing` to `sink` as JSON Lines (UTF-8, LF) or CSV. Paths are relative to the root
// with "/" (as in the index's records); a path that is not valid UTF-8 shows U+FFFD for its bad
// bytes and its exact bytes follow in base64 (path_bytes; in a group's JSON Lines record
// "paths_bytes" and "hard_links_bytes", arrays beside the texts with null for a valid path).
// JSON Lines:
//   {"type":"duplicates","format":1,"root":ROOT,"algorithm":"xxh128","version":V,"started":T}
//   {"type":"group","count":N,"size":N,"wasted":N,"hash":"xxh128:HEX","paths":[P,...]
//    [,"hard_links":[[P,NAME,...],...]]}    per group, largest waste first; paths: one per file
//                                           (its first name); hard_links: every name of each
//                                           file that has several, its first name first
//   {"type":"unhashed","path":P,"reason":R}   per file that could not be read
//   {"type":"summary","groups":N,"copies":N,"wasted":N,"files":N,"empty":N,"extra_links":N,
//    "unique_size":N,"prefix_read":N,"whole_read":N,"bytes_read":N,"unhashed":N}
// From saved indexes the summary has no unique_size, prefix_read, whole_read or bytes_read
// (nothing was read) and "unhashed" counts the files recorded without a hash. With several
// indexes the first record has "indexes":[{"file":F,"root":R,"label":L},...] instead of "root",
// a group "indexes":[N,...] beside its paths (each path's index, numbered from 1) and an unhashed
// record "index":N.
// CSV (RFC 4180, UTF-8 with a byte-order mark, CR LF): the header row
//   type,group,count,size,wasted,hash,path,link_of,reason,path_bytes
// then a "file" row per name in each group (group: its number from 1; link_of: for another name
// of a hard-linked file, its first name) and an "unhashed" row per file not read (path, reason);
// with several indexes three columns more, index,label,root: the path's index file, its
// volume's label and its root.
// Raises what the sink and the listing raise.
void WriteDuplicateRecords(RecordFormat format, ByteSink& sink, const DuplicateRunInfo& info,
                           const DuplicateListing& listing);
void WriteDuplicateRecords(RecordFormat format, ByteSink& sink, const DuplicateRunInfo& info,
                           const DuplicateResult& result);

}  // namespace quorvel
