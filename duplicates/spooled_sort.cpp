/*
 * Sorts byte records within a memory budget by an external merge sort. Add gathers length-prefixed
 * records in one buffer, and Spill writes the sorted buffer as a run to the scratch file when the
 * budget would be passed. The first ForEach seals the sort: records that never spilled are given
 * from memory, otherwise the rest becomes a last run and a RunReader for each run feeds a merge
 * through a heap.
 */
#include "duplicates/spooled_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>
#include <span>

namespace quorvel {
namespace {

constexpr std::size_t kLengthBytes = 4;
// What each run's reader holds of it while the runs merge.
constexpr std::size_t kReadBytes = std::size_t{256} << 10U;

// Copies the length out because records follow each other without padding, so `at` may not be
// aligned for a 32-bit read.
std::uint32_t LengthAt(const char* at) {
  std::uint32_t length = 0;
  std::memcpy(&length, at, kLengthBytes);
  return length;
}

}  // namespace

// Reads one run back record by record through a buffer of its own.
class SpooledSort::RunReader {
 public:
  RunReader(const ScratchFile& file, Run run) : file_(file), next_(run.Begin), end_(run.End) {}

  // The next record, valid until the next call; nothing at the run's end.
  std::optional<std::string_view> Next() {
    if (!Have(kLengthBytes)) return std::nullopt;
    const std::uint32_t length = LengthAt(buffer_.data() + at_);
    if (!Have(kLengthBytes + length)) throw FileError(FileStep::Write, EIO, "scratch file");
    // The view is made only after Have, which may have moved the bytes and reset at_.
    const std::string_view record(buffer_.data() + at_ + kLengthBytes, length);
    at_ += kLengthBytes + length;
    return record;
  }

 private:
  // True when `bytes` bytes from at_ are in the buffer, reading more of the run when needed.
  bool Have(std::size_t bytes) {
    if (held_ - at_ >= bytes) return true;
    // Dropping the bytes already consumed moves the rest to the front, which is what ends the
    // validity of the record given before.
    buffer_.erase(0, at_);
    held_ -= at_;
    at_ = 0;
    // A record longer than kReadBytes makes the buffer grow to hold it whole.
    if (buffer_.size() < std::max(bytes, kReadBytes)) buffer_.resize(std::max(bytes, kReadBytes));
    while (held_ < bytes && next_ < end_) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - held_, end_ - next_));
      const std::size_t got = file_.ReadAt(next_, std::span(buffer_.data() + held_, want));
      if (got == 0) throw FileError(FileStep::Write, EIO, "scratch file");
      held_ += got;
      next_ += got;
    }
    return held_ >= bytes;
  }

  const ScratchFile& file_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::string buffer_;
  std::size_t at_ = 0;
  std::size_t held_ = 0;
};

SpooledSort::SpooledSort(std::string scratchDirectory, std::size_t budgetBytes)
    : directory_(std::move(scratchDirectory)), budget_(budgetBytes) {}

void SpooledSort::Add(std::string_view record) {
  const std::size_t bytes = kLengthBytes + record.size();
  // The budget also counts 4 bytes of starts_ per record. An empty buffer is not spilled, so a
  // record larger than the budget is still taken and goes out with the next spill.
  if (!starts_.empty() && buffer_.size() + bytes + 4 * starts_.size() > budget_) Spill();
  starts_.push_back(static_cast<std::uint32_t>(buffer_.size()));
  const auto length = static_cast<std::uint32_t>(record.size());
  buffer_.append(reinterpret_cast<const char*>(&length), kLengthBytes);
  buffer_.append(record);
  ++count_;
}

void SpooledSort::SortBuffer() {
  const auto view = [this](std::uint32_t start) {
    return std::string_view(buffer_.data() + start + kLengthBytes,
                            LengthAt(buffer_.data() + start));
  };
  // Only the offsets are reordered; the records stay where they are in buffer_.
  std::sort(starts_.begin(), starts_.end(),
            [&](std::uint32_t a, std::uint32_t b) { return view(a) < view(b); });
}

void SpooledSort::Spill() {
  SortBuffer();
  if (!file_) file_ = ScratchFile::CreateIn(directory_);
  const Run run{fileBytes_, fileBytes_ + buffer_.size()};
  std::string out;
  out.reserve(std::min(buffer_.size(), kReadBytes));
  for (const std::uint32_t start : starts_) {
    out.append(buffer_, start, kLengthBytes + LengthAt(buffer_.data() + start));
    if (out.size() >= kReadBytes) {
      file_->Append(out);
      out.clear();
    }
  }
  file_->Append(out);
  fileBytes_ = run.End;
  runs_.push_back(run);
  buffer_.clear();
  starts_.clear();
}

void SpooledSort::ForEach(const std::function<void(std::string_view)>& each) {
  if (!sealed_) {
    sealed_ = true;
    if (runs_.empty()) {
      SortBuffer();
    } else if (!starts_.empty()) {
      Spill();
    }
    if (!runs_.empty()) {
      // Assigning new objects lets go of the memory, which clear() may keep, before the readers
      // allocate their own buffers.
      buffer_ = std::string();
      starts_ = std::vector<std::uint32_t>();
    }
  }
  if (runs_.empty()) {
    for (const std::uint32_t start : starts_) {
      each(std::string_view(buffer_.data() + start + kLengthBytes,
                            LengthAt(buffer_.data() + start)));
    }
    return;
  }
  // Fresh readers start at the beginning of each run, so a later call gives the same records
  // again.
  std::vector<RunReader> readers;
  // With the room reserved, no reader is relocated while `current` holds views into its buffer.
  readers.reserve(runs_.size());
  std::vector<std::string_view> current(runs_.size());
  // The runs whose current record comes first, on top.
  const auto later = [&](std::size_t a, std::size_t b) { return current[b] < current[a]; };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> next(later);
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    readers.emplace_back(*file_, runs_[r]);
    if (const auto record = readers[r].Next()) {
      current[r] = *record;
      next.push(r);
    }
  }
  while (!next.empty()) {
    const std::size_t r = next.top();
    // The run leaves the heap before current[r] changes, because the heap's order is computed from
    // `current`. Runs "a", "d" and "b", "c" give a, b, c, d.
    next.pop();
    // The record must be given before Next, which may overwrite its bytes.
    each(current[r]);
    if (const auto record = readers[r].Next()) {
      current[r] = *record;
      next.push(r);
    }
  }
}

}  // namespace quorvel
