#include "index/run_state.h"

#include "index/text.h"

namespace quorvel {

void FileExtTable::Reset(std::size_t length) {
  slots_.clear();
  index_.clear();
  lastKey_.clear();
  byBytes_.clear();
  for (RecentBytes& recent : recent_) recent.Used = false;
  length_ = length;
}

void FileExtTable::CountFileExt(std::u16string_view name, std::int64_t size) {
  const auto dot = name.rfind(u'.');
  CountExtension(
      dot == std::u16string_view::npos ? std::u16string_view(u"无扩展名") : name.substr(dot), size);
}

void FileExtTable::CountFileExtOfBytes(std::string_view name, std::int64_t size) {
  const auto dot = name.rfind('.');
  const std::string_view bytes =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::uint32_t hash = 2166136261U;  // FNV-1a
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  RecentBytes& recent = recent_[hash % recent_.size()];
  if (recent.Used && recent.Bytes == bytes) {
    AddToSlot(recent.Slot, size);
    return;
  }
  std::size_t slot = 0;
  if (const auto it = byBytes_.find(bytes); it != byBytes_.end()) {
    slot = it->second;
    AddToSlot(slot, size);
  } else {
    if (bytes.empty()) {
      slot = CountExtension(u"无扩展名", size);
    } else {
      extension_.clear();
      AppendBytesAsText(extension_, bytes);
      slot = CountExtension(extension_, size);
    }
    byBytes_.emplace(bytes, slot);
  }
  recent.Bytes.assign(bytes);
  recent.Slot = slot;
  recent.Used = true;
}

void FileExtTable::AddToSlot(std::size_t i, std::int64_t size) {
  FileExtSlot& slot = slots_[i];
  ++slot.Count;
  slot.Total = AddBytes(slot.Total, size);
  slot.Exact.Add(static_cast<std::uint64_t>(size));
}

std::size_t FileExtTable::CountExtension(std::u16string_view ext, std::int64_t size) {
  key_.assign(ext);
  for (char16_t& c : key_) c = AsciiUpper(c);
  std::size_t found = slots_.size();
  if (!lastKey_.empty() && key_ == lastKey_) {
    found = lastSlot_;
  } else if (const auto it = index_.find(key_); it != index_.end()) {
    found = it->second;
    lastKey_ = key_;
    lastSlot_ = found;
  }
  if (found < slots_.size()) {
    AddToSlot(found, size);
    return found;
  }
  if (slots_.size() == length_)
    length_ = length_ < 1000 ? (length_ == 0 ? 1 : length_ * 2) : length_ + 1000;
  index_.emplace(key_, slots_.size());
  lastKey_ = key_;
  lastSlot_ = slots_.size();
  slots_.push_back(
      FileExtSlot{std::u16string(ext), 1, size, ExactBytes(static_cast<std::uint64_t>(size))});
  return lastSlot_;
}

}  // namespace quorvel
