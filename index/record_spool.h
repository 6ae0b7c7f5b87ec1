#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "index/index_records.h"
#include "platform/scratch_file.h"

namespace quorvel {

// The records of one index kept as they came, for whoever must give them again later (the window
// saves the records of its last run or of the index it opened as JSON Lines or CSV). An
// IndexObserver that keeps every record it receives, in order, in a compact binary form: in a
// write buffer that passes on to a scratch file (ScratchFile, in $TMPDIR or /tmp) once it is full,
// so that its memory stays flat however large the index; a small index never touches the disk.
// Replay gives the records back to another observer exactly as they came.
//
// Keeping is never what ends a walk: when the scratch file cannot be created or written (a full
// disk), the spool notes the system's error, drops what it held and keeps nothing more, and Replay
// raises then. Started forgets whatever the spool held before.
class RecordSpool final : public IndexObserver {
 public:
  explicit RecordSpool(std::size_t bufferBytes = kBufferBytes);

  // Forgets every record (and a failure).
  void Clear();

  void Started(const IndexRecord& index) override;
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Tree(const TreeRecord& tree) override;
  void Kind(const KindRecord& kind) override;
  void Finished(const SummaryRecord& summary) override;

  // True once Finished came (after Started, without a failure): the spool holds a whole index.
  bool Complete() const { return finished_ && failure_ == 0; }
  // The records kept, Started and Finished included.
  std::uint64_t RecordCount() const { return records_; }
  // The root of the index kept (raw bytes), as Started gave it.
  const std::string& Root() const { return root_; }
  // True once records have gone to the scratch file (for tests of the spilling).
  bool Spilled() const { return file_.has_value(); }
  // The system's error number that made the spool give up; 0 when none.
  int Failure() const { return failure_; }

  // Gives every record kept to `observer`, in the order received; the views it passes are valid
  // during the call. `progress`, when given, is called with the number of records given so far
  // every few thousand records. A stop requested through `stop` (asked before each record) ends
  // the replay there: it returns false, and the observer has had the records before it (Finished
  // not among them); otherwise it returns true. Raises IndexError ("Cannot keep the index in a
  // scratch file: " and the system's reason) when the spool gave up or its file cannot be read
  // back; whatever the observer raises. A replay may be repeated.
  bool Replay(IndexObserver& observer, const std::function<void(std::uint64_t)>& progress = {},
              std::stop_token stop = {}) const;

  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20U;

 private:
  // Appends the record encoded in record_ (its length first).
  void Keep();
  void Spill();
  void Fail(int error);

  std::size_t bufferBytes_;
  std::vector<char> buffer_;  // bufferBytes_ once the first record comes
  std::size_t buffered_ = 0;
  std::optional<ScratchFile> file_;
  std::uint64_t fileBytes_ = 0;  // bytes in the scratch file; the buffer follows them
  std::uint64_t records_ = 0;
  std::string record_;  // the record being encoded
  std::string root_;
  std::string lastDirectory_;  // the path of the directory given last
  bool finished_ = false;
  int failure_ = 0;
};

}  // namespace quorvel
