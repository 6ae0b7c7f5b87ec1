#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "index/index_records.h"
#include "output/byte_sink.h"
#include "platform/file_info.h"

namespace quorvel {

// The machine-readable index forms.
enum class RecordFormat { Csv, Jsonl };

// The file extension of a form, with its dot: ".csv" or ".jsonl".
std::string_view RecordFileExtension(RecordFormat format);

// What a record writer says about the run beyond its facts.
struct RecordRunInfo {
  std::string Version;     // the program's version text, "1.2.3.4"
  FileTime Started;        // when the run started (UTC)
  bool WithKinds = false;  // write the per-extension records (JSON Lines only)
  FileIdentity Own;        // the file the records go to, left out of them (none when zero)
};

// An IndexObserver that writes the facts it receives to a ByteSink as it receives them, through
// a buffer: nothing is held beyond the buffer. It leaves out the file info.Own. Finished flushes
// it, so a run that ends with an error leaves its last bytes unwritten (a file for it is abandoned
// anyway). Raises what the sink raises.
//
// JSON Lines (UTF-8, one object per line, LF):
//   {"type":"index","format":1,"root":R,"version":V,"started":T}
//   {"type":"dir","path":P,"files":N,"bytes":N}            per directory, then its files:
//   {"type":"file","path":P,"size":N,"created":T,"modified":T,"accessed":T,"attributes":"RHSACE"}
//   {"type":"kind","extension":".txt","files":N,"bytes":N}  with WithKinds, per extension
//   {"type":"summary","dirs":N,"files":N,"bytes":N,"kinds":N}
// CSV (RFC 4180, UTF-8 with a byte-order mark, CR LF): the header row
//   type,path,size,created,modified,accessed,attributes,path_bytes
// then a "dir" row (path and bytes) per directory and a "file" row per file.
// A path is relative to the root with "/" ("" for the root). Where its bytes (or the root's) are
// not valid UTF-8, the text shows U+FFFD for the bad bytes and "path_bytes" ("root_bytes") holds
// all of them in base64 (JSON: only then; CSV: the column is empty otherwise). Times are
// IsoTimeText; a time the file system does not keep (a birth time) or that lies outside the
// years 1 to 9999 is null (CSV: empty). Numbers are exact decimal integers; totals may pass 2^64.
std::unique_ptr<IndexObserver> MakeRecordWriter(RecordFormat format, ByteSink& sink,
                                                RecordRunInfo info);

}  // namespace quorvel
