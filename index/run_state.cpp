/*
 * Counts files and bytes per extension, finding the slot of each extension through a hash index
 * over its upper-cased form. Names that come as text go through SlotOf each time; names that come
 * as bytes first try a small array of recent spellings, then a map, and reach SlotOf only for a
 * new spelling. Slot numbers stay valid until Reset, which therefore empties the slots and
 * everything that refers to them together.
 */
#include "index/run_state.h"

#include <iterator>

#include "index/text.h"

namespace quorvel {

namespace {

// Must be a power of two, since Probe uses the length minus one as a mask; doubling keeps it so.
constexpr std::size_t kFirstIndexLength = 64;

// FNV-1a over the units of an upper-cased extension.
std::uint64_t KeyHash(std::u16string_view key) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  for (const char16_t unit : key) hash = (hash ^ unit) * 0x100000001B3ULL;
  return hash;
}

}  // namespace

void FileExtTable::Reset(std::size_t length) {
  slots_.clear();
  keys_.clear();
  index_.assign(kFirstIndexLength, 0);
  byBytes_.clear();
  for (RecentBytes& recent : recent_) recent.Used = false;
  length_ = length;
}

// Needs an index that is not empty, and ends because at least half the places are free. In 64
// places, hash 130 starts at 2 and tries 3 next if another key is there; after 63 comes 0.
std::size_t FileExtTable::Probe(std::u16string_view ext, std::uint64_t hash) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = index_[at];
    if (slot == 0 || keys_[slot - 1] == ext) return at;
  }
}

void FileExtTable::CountFileExt(std::u16string_view name, std::int64_t size) {
  Count(SlotOf(name), size);
}

void FileExtTable::CountFileExtOfBytes(std::string_view name, std::int64_t size) {
  const auto dot = name.rfind('.');
  const std::string_view bytes =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  RecentBytes& recent = recent_[hash % recent_.size()];
  // Different spellings can share a place, so the bytes are compared; Used tells an untouched
  // place from the empty spelling.
  if (recent.Used && recent.Bytes == bytes) {
    Count(recent.Slot, size);
    return;
  }
  std::size_t slot = 0;
  if (const auto it = byBytes_.find(bytes); it != byBytes_.end()) {
    slot = it->second;
  } else {
    if (bytes.empty()) {
      slot = SlotOf(u"无扩展名");
    } else {
      extension_.clear();
      AppendBytesAsText(extension_, bytes);
      slot = SlotOf(extension_);
    }
    // ".TXT" and ".txt" get an entry each here, both with the same slot.
    byBytes_.emplace(bytes, slot);
  }
  Count(slot, size);
  recent.Bytes.assign(bytes);
  recent.Slot = slot;
  recent.Used = true;
}

void FileExtTable::Count(std::size_t slot, std::int64_t size) {
  FileExtSlot& counted = slots_[slot];
  ++counted.Count;
  counted.Total = AddBytes(counted.Total, size);
  counted.Exact.Add(static_cast<std::uint64_t>(size));
}

std::size_t FileExtTable::SlotOf(std::u16string_view name) {
  const auto dot = name.rfind(u'.');
  const std::u16string_view ext =
      dot == std::u16string_view::npos ? std::u16string_view(u"无扩展名") : name.substr(dot);
  // The extension upper-cased, on the stack for the short ones nearly all are.
  char16_t shortKey[16];
  std::u16string longKey;
  char16_t* key = shortKey;
  if (ext.size() > std::size(shortKey)) {
    longKey.resize(ext.size());
    key = longKey.data();
  }
  for (std::size_t i = 0; i < ext.size(); ++i) key[i] = AsciiUpper(ext[i]);
  const std::u16string_view upper(key, ext.size());
  if (index_.empty()) index_.assign(kFirstIndexLength, 0);
  const std::size_t at = Probe(upper, KeyHash(upper));
  if (index_[at] != 0) return index_[at] - 1;
  // A full table of 800 grows to 1600, one of 1600 to 2600, and one of 0 to 1.
  if (slots_.size() == length_)
    length_ = length_ < 1000 ? (length_ == 0 ? 1 : length_ * 2) : length_ + 1000;
  keys_.emplace_back(upper);
  slots_.push_back(FileExtSlot{std::u16string(ext), 0, 0, ExactBytes()});
  index_[at] = static_cast<std::uint32_t>(slots_.size());
  // The 33rd extension makes 66 > 64, so the index grows to 128 places.
  if (slots_.size() * 2 > index_.size()) {
    // Twice as long, every key placed again.
    std::vector<std::uint32_t> old(index_.size() * 2, 0);
    old.swap(index_);
    for (const std::uint32_t slot : old) {
      if (slot != 0) index_[Probe(keys_[slot - 1], KeyHash(keys_[slot - 1]))] = slot;
    }
  }
  return slots_.size() - 1;
}

}  // namespace quorvel
