#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// An ordered list of text lines kept in one buffer, so that collecting many lines costs no
// allocation per line. Used for the file lines of the directory being listed.
class TextLines {
 public:
  void Clear() {
    text_.clear();
    ends_.clear();
  }
  void Append(std::u16string_view line) {
    text_.append(line);
    ends_.push_back(text_.size());
  }
  std::size_t Count() const { return ends_.size(); }
  bool Empty() const { return ends_.empty(); }
  // The bytes it holds.
  std::size_t MemoryUse() const {
    return text_.capacity() * sizeof(char16_t) + ends_.capacity() * sizeof(std::size_t);
  }
  std::u16string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::u16string_view(text_).substr(begin, ends_[i] - begin);
  }

 private:
  std::u16string text_;
  std::vector<std::size_t> ends_;
};

}  // namespace quorvel
