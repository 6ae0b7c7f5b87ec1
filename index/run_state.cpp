#include "index/run_state.h"

#include "index/text.h"

namespace quorvel {

void FileExtTable::Reset(std::size_t length) {
  slots_.clear();
  index_.clear();
  lastKey_.clear();
  length_ = length;
}

void FileExtTable::CountFileExt(std::u16string_view name, std::int64_t size) {
  const auto dot = name.rfind(u'.');
  CountExtension(
      dot == std::u16string_view::npos ? std::u16string_view(u"无扩展名") : name.substr(dot), size);
}

void FileExtTable::CountFileExtOfBytes(std::string_view name, std::int64_t size) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    CountExtension(u"无扩展名", size);
    return;
  }
  extension_.clear();
  AppendBytesAsText(extension_, name.substr(dot));
  CountExtension(extension_, size);
}

void FileExtTable::CountExtension(std::u16string_view ext, std::int64_t size) {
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
    FileExtSlot& slot = slots_[found];
    ++slot.Count;
    slot.Total = AddBytes(slot.Total, size);
    slot.Exact.Add(static_cast<std::uint64_t>(size));
    return;
  }
  if (slots_.size() == length_)
    length_ = length_ < 1000 ? (length_ == 0 ? 1 : length_ * 2) : length_ + 1000;
  index_.emplace(key_, slots_.size());
  lastKey_ = key_;
  lastSlot_ = slots_.size();
  slots_.push_back(
      FileExtSlot{std::u16string(ext), 1, size, ExactBytes(static_cast<std::uint64_t>(size))});
}

}  // namespace quorvel
