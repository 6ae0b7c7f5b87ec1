#pragma once

#include <string_view>

#include "hashes/duplicate_finder.h"
#include "index/document.h"
#include "output/byte_sink.h"
#include "output/record_writers.h"
#include "platform/file_info.h"
#include "platform/regional.h"

namespace quorvel {

// What a duplicate report says of its run.
struct DuplicateRunInfo {
  std::string_view Root;  // the root walked, raw bytes
  HashAlgorithm Algorithm = HashAlgorithm::Xxh128;
  std::string_view Version;  // the program's version text
  FileTime Started;          // when the run started (UTC)
};

// Renders `result` into `doc` (cleared first) in the look of the index, for the TXT, HTML and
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
// With no group the report says "没有重复文件" under the summary. Sizes are written as the index
// writes them (regional settings). Raises what `doc` raises.
void RenderDuplicateReport(IndexDocument& doc, const DuplicateRunInfo& info,
                           const DuplicateResult& result, const RegionalSettings& settings);

// Writes `result` to `sink` as JSON Lines (UTF-8, LF) or CSV. Paths are relative to the root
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
// CSV (RFC 4180, UTF-8 with a byte-order mark, CR LF): the header row
//   type,group,count,size,wasted,hash,path,link_of,reason,path_bytes
// then a "file" row per name in each group (group: its number from 1; link_of: for another name
// of a hard-linked file, its first name) and an "unhashed" row per file not read (path, reason).
// Raises what the sink raises.
void WriteDuplicateRecords(RecordFormat format, ByteSink& sink, const DuplicateRunInfo& info,
                           const DuplicateResult& result);

}  // namespace quorvel
