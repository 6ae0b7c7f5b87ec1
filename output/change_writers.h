#pragma once

#include <memory>

#include "index/change_records.h"
#include "output/byte_sink.h"
#include "output/record_writers.h"

namespace quorvel {

// A ChangeObserver that writes the changes to a ByteSink as they come, through a buffer; Finished
// flushes it. Raises what the sink raises.
//
// JSON Lines (UTF-8, LF), with the texts of the index's own records (paths, times, attributes,
// exact numbers, "path_bytes" where a path is not valid UTF-8, "from_bytes" and "within_bytes"
// likewise):
//   {"type":"compare","format":1,"old":INDEX,"new":INDEX}   INDEX as the index's first record
//   {"type":"added"|"removed","kind":"file","path":P,"size":N,"created":T,"modified":T,
//    "attributes":"RHSACE"[,"within":D]}                    within: the added or removed directory
//   {"type":"added"|"removed","kind":"dir","path":P,"files":N,"bytes":N}   subtree totals
//   {"type":"modified","kind":"file","path":P,"changed":["size","created","modified",
//    "attributes"],"old":{FACTS},"new":{FACTS}}             FACTS: size, created, modified,
//    attributes
//   {"type":"modified","kind":"dir","path":P,"changed":["attributes"],"old":{"attributes":A},
//    "new":{"attributes":A}}
//   {"type":"moved","kind":"file","path":P,"from":F,"size":N,"created":T,"modified":T,
//    "attributes":A}
//   {"type":"moved","kind":"dir","path":P,"from":F,"files":N,"bytes":N}
//   {"type":"not_listed","kind":"dir","path":P,"index":"old"|"new","listed":false}
//                                                           ("complete":false when listed in part)
//   {"type":"summary","added":N,"removed":N,"modified":N,"moved":N,"not_listed":N,
//    "old_files":N,"new_files":N,"old_bytes":N,"new_bytes":N,"moves_searched":true|false,
//    "complete":true|false}                                 complete: false when a run was stopped
// CSV (RFC 4180, UTF-8 with a byte-order mark, CR LF): the header row
//   type,kind,path,from,within,changed,size,created,modified,attributes,old_size,old_created,
//   old_modified,old_attributes,files,path_bytes,from_bytes
// then a row per change: size to attributes are the entry's facts (the old ones for a removed
// entry, the new ones otherwise; a directory's subtree bytes in size), old_* the old facts of a
// modification, changed its facts separated by "|". No summary row.
std::unique_ptr<ChangeObserver> MakeChangeWriter(RecordFormat format, ByteSink& sink);

}  // namespace quorvel
