#include <cstddef>
#include <cstdint>
#include <string_view>

#include "index/readme_text.h"

// Any bytes decode to well-formed UTF-16 with "\n" as the only line break and at most one
// UTF-16 unit per input byte (plus one for an odd trailing UTF-16 byte).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string text = quorvel::DecodeReadmeText(bytes);
  if (text.size() > size + 1) __builtin_trap();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r') __builtin_trap();
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) __builtin_trap();
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      __builtin_trap();
    }
  }
  return 0;
}
