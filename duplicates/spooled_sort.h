#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scratch_file.h"

namespace quorvel {

// Sorts byte records too many to hold in memory, in the order of their bytes (as std::string_view
// compares them): a record whose sort key comes first, encoded so that its bytes compare as the
// key should (big-endian integers, names ended by a NUL), sorts by that key. Add copies records
// into a buffer of about `budgetBytes`; a full buffer is sorted and written as one run to a
// scratch file (ScratchFile in `scratchDirectory`, created when first needed), so memory stays
// flat however many records come; a sort that fits the buffer never touches the disk.
class SpooledSort {
 public:
  explicit SpooledSort(std::string scratchDirectory, std::size_t budgetBytes = kBudgetBytes);

  // Keeps a copy of `record`. Raises FileError when a run cannot be written (a full disk).
  void Add(std::string_view record);
  std::uint64_t Count() const { return count_; }

  // Gives every record added, in order (equal records in any order), each view valid during its
  // call; the first call ends the adding (Add may not be called after it). May be called again.
  // Raises FileError when the runs cannot be read back; whatever `each` raises.
  void ForEach(const std::function<void(std::string_view)>& each);

  static constexpr std::size_t kBudgetBytes = std::size_t{16} << 20U;

 private:
  struct Run {
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;
  };
  class RunReader;
  void SortBuffer();
  void Spill();

  std::string directory_;
  std::size_t budget_;
  std::string buffer_;                 // the records held, each its 4-byte length then its bytes
  std::vector<std::uint32_t> starts_;  // where each record held begins in buffer_
  std::optional<ScratchFile> file_;
  std::uint64_t fileBytes_ = 0;
  std::vector<Run> runs_;
  std::uint64_t count_ = 0;
  bool sealed_ = false;
};

}  // namespace quorvel
