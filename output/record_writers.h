#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "index/files_ahead.h"
#include "index/index_records.h"
#include "output/byte_sink.h"
#include "platform/file_info.h"

namespace quorvel {

// The machine-readable index forms.
enum class RecordFormat { Csv, Jsonl };

// The file extension of a form, with its dot: ".csv" or ".jsonl".
std::string_view RecordFileExtension(RecordFormat format);

// What a record writer says about the run beyond its records.
struct RecordRunInfo {
  std::string Version;  // the program's version text, "1.2.3.4"
  FileTime Started;     // when the run started (UTC)
  FileIdentity Own;     // the file the records go to, left out of them (none when zero)
};

// An IndexObserver that writes the records it receives to a ByteSink as it receives them, through
// a buffer: nothing is held beyond the buffer. It leaves out the file info.Own. Finished flushes
// it, so a run that ends with an error leaves its last bytes unwritten (a file for it is abandoned
// anyway). Raises what the sink raises.
//
// JSON Lines (UTF-8, one object per line, LF), format kIndexFormat:
//   {"type":"index","format":2,"root":R,"version":V,"started":T,"selection":S,"volume":VOL}
//   {"type":"dir","path":P,"files":N,"bytes":N,"created":T,"modified":T,"accessed":T,
//    "attributes":"RHSACE"}                                     per directory, then its files:
//   {"type":"file","path":P,"size":N,"created":T,"modified":T,"accessed":T,"attributes":"RHSACE"}
//   {"type":"tree","path":P,"files":N,"bytes":N}          per directory, after the last one
//   {"type":"kind","extension":".txt","files":N,"bytes":N}  per extension
//   {"type":"summary","dirs":N,"files":N,"bytes":N,"kinds":N}
// The index record's version and start are the record's where it has them (a saved index read
// again), else info's. S is {"attributes":[...],"any_attribute":B,"kinds":[...],"all_kinds":B,
// "mask":M,"subdirectories":B}, with the names of the options set ("read-only", "hidden",
// "system", "archive", "normal", "compressed", "encrypted"; "document", "picture", "video",
// "audio", "archive", "other"); only where the record has a selection. VOL holds "type",
// "label" and "uuid" where known, and is left out when none is. A dir record has its times and
// attributes where the record has details; a directory listed in part adds
// "complete":false,"reason":R, or "complete":false,"stopped":true where a stop cut it short; one
// not listed has "listed":false,"reason":R, or "listed":false,"pseudo":NAME for a pseudo file
// system not entered. A file that is a symbolic link adds "link":TARGET (null when it could not
// be read; "link_bytes" beside it as for paths). The summary of a stopped run adds
// "stopped":true,"not_indexed":N, and of one that left over-long paths out "too_long":N.
// CSV (RFC 4180, UTF-8 with a byte-order mark, CR LF): the header row
//   type,path,size,created,modified,accessed,attributes,path_bytes
// then a "dir" row (path and bytes) per listed directory and a "file" row per file.
// A path is relative to the root with "/" ("" for the root). Where its bytes (or the root's) are
// not valid UTF-8, the text shows U+FFFD for the bad bytes and "path_bytes" ("root_bytes")
// holds all of them in base64 (JSON: only then; CSV: the column is empty otherwise). Times are
// IsoTimeText, with milliseconds in JSON Lines; a time the file system does not keep (a birth
// time) or that lies outside the years 1 to 9999 is null (CSV: empty). Numbers are exact decimal
// integers; totals may pass 2^64.
//
// As a FilesAheadSink, a record writer makes the lines of a directory's files ahead of the walk
// (MakeAhead) and writes them as one block with the directory's record (DirectoryAhead).
class RecordWriter : public IndexObserver, public FilesAheadSink {};
std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, ByteSink& sink,
                                               RecordRunInfo info);

}  // namespace quorvel
