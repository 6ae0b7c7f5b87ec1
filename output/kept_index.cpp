/*
 * Streams one run's records as JSON Lines into a temporary file and remembers its path; a
 * non-empty path alone marks a file as kept, until Forget, the next write or destruction removes
 * it.
 */
#include "output/kept_index.h"

#include <chrono>
#include <memory>

#include "output/record_writers.h"
#include "output/save_records.h"
#include "platform/files.h"
#include "platform/version_note.h"

namespace quorvel {

KeptIndexFile::~KeptIndexFile() {
  Forget();
}

void KeptIndexFile::Forget() {
  if (Has()) RemoveFile(path_);
  path_.clear();
}

bool KeptIndexFile::Write(const std::function<bool(IndexObserver&)>& produce) {
  const std::string next = ProcessTempPath(".jsonl");
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down keeps the nanosecond part from going negative: -0.25 s gives -1 and 750000000.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const FileTime now{
      seconds.count(),
      static_cast<std::uint32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()),
      true};
  // Clears path_ before the save, so Has() stays false if the save raises or returns false.
  Forget();
  const bool kept = SaveRecords(next, [&](ByteSink& sink, const FileIdentity& own) {
    const std::unique_ptr<IndexObserver> writer =
        MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{OwnFileVersionText(), now, own});
    return produce(*writer);
  });
  if (kept) path_ = next;
  return kept;
}

}  // namespace quorvel
