#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "index/exact_bytes.h"
#include "platform/file_info.h"

namespace quorvel {

// `total` plus `bytes` (both never negative), held at the largest 64-bit count instead of wrapping:
// a byte total never turns negative, however many huge (sparse) files it counts.
constexpr std::int64_t AddBytes(std::int64_t total, std::int64_t bytes) {
  std::int64_t sum = 0;
  return __builtin_add_overflow(total, bytes, &sum) ? std::numeric_limits<std::int64_t>::max()
                                                    : sum;
}

// One row of the per-extension statistics.
struct FileExtSlot {
  std::u16string Ext;  // as spelled by the first file counted, e.g. u".txt" or u"无扩展名"
  std::int32_t Count = 0;
  std::int64_t Total = 0;  // exact byte total, held at the largest 64-bit count
  ExactBytes Exact;        // the same total without the hold, for machine-readable indexes
};

// The per-extension statistics table. Slots are filled from index 0 in the order in which
// their extensions are first counted and are never freed, so the slots in use are always a
// prefix. Its length grows like a table that is scanned slot by slot: doubling below 1000 slots,
// by 1000 slots from there on (100, 200, 400, 800, 1600, 2600, ...).
class FileExtTable {
 public:
  // Empties the table and gives it `length` free slots.
  void Reset(std::size_t length);

  // Counts one file: its extension (from the last "." of `name`, the dot included; "无扩展名"
  // when there is none) gains one file and `size` bytes. Extensions that differ only in the case
  // of A to Z share a slot.
  void CountFileExt(std::u16string_view name, std::int64_t size);
  // The two steps of CountFileExt: the slot of the extension of `name` (a new one, counting
  // nothing yet, when it is not there), and a file of `size` bytes counted in slot `slot`.
  std::size_t SlotOf(std::u16string_view name);
  void Count(std::size_t slot, std::int64_t size);
  // Counts one file by the raw bytes of its name, as CountFileExt counts the name's text. Only
  // the extension is made text: a "." byte is never part of a longer UTF-8 sequence, so the text
  // of the bytes from the last "." is the end of the name's text from its last ".". The slot of
  // each byte spelling is kept, so an extension's bytes are made text only when first met.
  void CountFileExtOfBytes(std::string_view name, std::int64_t size);

  // Number of slots, free ones included.
  std::size_t Length() const { return length_; }
  // Number of slots in use.
  std::size_t Used() const { return slots_.size(); }
  // Slot `i` in use (i < Used()).
  const FileExtSlot& Slot(std::size_t i) const { return slots_[i]; }

 private:
  // Finds the slot of the upper-cased extension `ext` (hash `hash`) in index_, or the empty
  // place of index_ where it goes.
  std::size_t Probe(std::u16string_view ext, std::uint64_t hash) const;

  std::vector<FileExtSlot> slots_;    // the slots in use
  std::vector<std::u16string> keys_;  // their extensions, upper-cased
  // Open addressing over the keys: slot number + 1 by the key's hash, 0 for an empty place; a
  // power of two long, at most half full.
  std::vector<std::uint32_t> index_;
  std::u16string extension_;  // reused text of an extension counted by its bytes
  std::size_t length_ = 0;
  // The slots of the extensions counted by their bytes, by those bytes as the names have them
  // (the dot included; "" for none).
  struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const {
      return std::hash<std::string_view>{}(bytes);
    }
  };
  std::unordered_map<std::string, std::size_t, BytesHash, std::equal_to<>> byBytes_;
  // The spellings met lately, each in the place a quick hash of its bytes chooses: most files
  // find theirs here, without the map's hashing and buckets.
  struct RecentBytes {
    std::string Bytes;
    std::size_t Slot = 0;
    bool Used = false;
  };
  std::array<RecentBytes, 256> recent_;
};

// A directory waiting to be listed: its full path (raw bytes). Small, as a run may queue
// millions.
struct QueuedDir {
  std::string Path;
};

// The state of the index run, owned by whoever starts runs and kept between them. Every run
// resets it at its start; after a run (complete, stopped or ended by an error) it shows where the
// run stood: after a stopped run, DirQueue holds the directories that were not indexed.
struct RunState {
  std::deque<QueuedDir> DirQueue;
  std::int32_t DirNo = 0;
  std::int32_t FileNo = 0;
  std::int64_t DirSize = 0;    // held at the largest 64-bit count (AddBytes)
  std::int64_t FileTotal = 0;  // files selected in the directories listed so far
  std::int64_t ByteTotal = 0;  // their bytes, held like DirSize
  FileExtTable FileExtStats;
};

}  // namespace quorvel
