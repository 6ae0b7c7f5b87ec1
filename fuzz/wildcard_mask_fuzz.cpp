// Any mask against any name: a result or the invalid-mask error, never a crash or a hang; a mask
// without wildcards matches itself, "*" matches every name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "index/feedback.h"
#include "index/file_selection.h"
#include "index/text.h"

namespace {

// Bytes to UTF-16 code units: a byte below 0xF0 is itself (so ASCII wildcards are common); 0xF0
// and above takes the next two bytes as one code unit (surrogates and CJK included).
std::u16string CodeUnits(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 0xF0 || i + 2 >= size) {
      text.push_back(static_cast<char16_t>(data[i]));
    } else {
      text.push_back(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]));
      i += 2;
    }
  }
  return text;
}

bool HasWildcard(std::u16string_view mask) {
  return mask.find_first_of(u"*?[") != std::u16string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte says where the mask ends and the name begins.
  const std::size_t split = size == 1 ? 0 : data[0] % size;
  const std::u16string mask = CodeUnits(data + 1, split);
  const std::u16string name = CodeUnits(data + 1 + split, size - 1 - split);
  try {
    const quorvel::WildcardMask compiled(mask);
    (void)compiled.Matches(name);
    if (!HasWildcard(mask) && !compiled.Matches(mask)) std::abort();
  } catch (const quorvel::IndexError& e) {
    // "'<mask>' is an invalid mask at (<position>)", the position within 1 .. length + 1. The
    // message is a C string: a mask holding U+0000 cuts it short there.
    const std::string full = "'" + quorvel::TextToUtf8(mask) + "' is an invalid mask at (";
    const std::string message = e.what();
    if (const auto nul = full.find('\0'); nul != std::string::npos) {
      if (message != full.substr(0, nul)) std::abort();
    } else {
      if (message.compare(0, full.size(), full) != 0 || message.back() != ')') std::abort();
      const long position = std::strtol(message.c_str() + full.size(), nullptr, 10);
      if (position < 1 || position > static_cast<long>(mask.size()) + 1) std::abort();
    }
  }
  if (!quorvel::WildcardMask(u"*").Matches(name)) std::abort();
  return 0;
}
