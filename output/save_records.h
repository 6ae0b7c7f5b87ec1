#pragma once

#include <functional>
#include <string>

#include "output/byte_sink.h"
#include "output/record_writers.h"
#include "platform/file_info.h"

namespace quorvel {

// The name of the machine-readable index file of `format` made from the output path as typed:
// its extension replaced by ".csv" or ".jsonl", as the TXT name is made (unless it KeepsItsName).
std::string RecordFileName(RecordFormat format, const std::string& outputPath);

// Raises, before anything is touched, the IndexError that SaveRecords to `path` would raise
// because the directory that is to hold it is missing, not a directory or not writable, or
// because of what is at `path` (see CheckSaveTarget).
void CheckRecordFileDirectory(const std::string& path);

// Writes a machine-readable index to the file `path` while it is made: `produce` writes its bytes
// to the sink it is given (on a second thread they go to a fresh temporary file beside `path`,
// whose identity it is given too, so that an index of a tree that holds that file can leave it
// out) and returns whether the index is complete. Only then does the file replace `path` (see
// ReplacementFile); when `produce` returns false or raises, nothing at `path` changes and no
// temporary file stays. A FIFO or character device at `path` is written into as the bytes come
// (its identity given to `produce` is then the empty one); anything else that is not a regular
// file is refused. Returns what `produce` returned. Raises what `produce` raises, and
// IndexError with the TXT save's texts for the file's own failures: "Cannot create file
// \"<absolute path>\". <system text>" when the file cannot be created or cannot take its name,
// "Failed to Save Stream: <system text>" when writing or forcing it to disk fails.
bool SaveRecords(const std::string& path,
                 const std::function<bool(ByteSink&, const FileIdentity&)>& produce);

}  // namespace quorvel
