#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "index/index_records.h"

namespace quorvel {

// What a sink made ahead of the walk of one directory's files (their texts, say).
class FilesAheadPart {
 public:
  virtual ~FilesAheadPart() = default;
  // The bytes it holds: the walk's work ahead is bounded in memory.
  virtual std::size_t MemoryUse() const = 0;
};

// A sink whose work on a directory's files can be done ahead of the walk, on the walk's worker
// threads, so that the walk's own thread only hands finished directories on in order (see
// StartIndex). What depends on the run's order (numbering, totals, the summary) stays in
// DirectoryAhead, on the walk's thread.
class FilesAheadSink {
 public:
  virtual ~FilesAheadSink() = default;
  // The sink's work on `files`, the selected files of one directory in the walk's order (their
  // Directory the directory's path), as its File would do it for each; nothing of the run's
  // order is known yet. Called on several threads at once, for different directories, while the
  // walk's thread calls the sink's other members: it must read only what those do not change.
  // Raises std::bad_alloc (the walk then gives the directory through Directory and File).
  virtual std::unique_ptr<FilesAheadPart> MakeAhead(std::span<const FileRecord> files) const = 0;
  // On the walk's thread, in the walk's order, in place of Directory(`dir`) and File for each of
  // its files: `part` is what MakeAhead made of the files the walk met, and `kept` the places
  // in them of the files given (ascending: those the walk selected, short of the ones a sink left
  // out or a stop cut off). `dir` counts the files kept. Raises what Directory and File raise.
  virtual void DirectoryAhead(const DirectoryRecord& dir, const FilesAheadPart& part,
                              std::span<const std::uint32_t> kept) = 0;
};

}  // namespace quorvel
