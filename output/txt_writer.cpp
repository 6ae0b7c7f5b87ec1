#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <bit>
#include <cstdint>
#include <string>

#include "output/index_writers.h"

namespace quorvel {
namespace {

// Puts `text` as UTF-16LE: on a little-endian machine the units' own bytes, in one block.
void PutUtf16Le(BufferedSink& out, std::u16string_view text) {
  if constexpr (std::endian::native == std::endian::little) {
    out.Put(std::string_view(reinterpret_cast<const char*>(text.data()),
                             text.size() * sizeof(char16_t)));
  } else {
    for (const char16_t unit : text) {
      out.Put(static_cast<char>(unit & 0xFFU));
      out.Put(static_cast<char>(unit >> 8U));
    }
  }
}

}  // namespace

void TxtWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  BufferedSink out(sink);
  out.Put(std::string_view("\xFF\xFE", 2));
  const std::size_t count = doc.LineCount();
  for (std::size_t i = 0; i < count; ++i) {
    PutUtf16Le(out, doc.LineText(i));
    out.Put(std::string_view("\r\0\n\0", 4));
  }
  out.Flush();
}

void Utf8TextWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  BufferedSink out(sink);
  const std::size_t count = doc.LineCount();
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string line = doc.LineText(i);
    const auto length = static_cast<std::int32_t>(line.size());
    std::int32_t k = 0;
    while (k < length) {
      UChar32 c;
      U16_NEXT(line.data(), k, length, c);
      if (U_IS_SURROGATE(c)) c = 0xFFFD;
      std::uint8_t bytes[4];
      std::int32_t n = 0;
      U8_APPEND_UNSAFE(bytes, n, c);
      out.Put(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n)));
    }
    out.Put('\n');
  }
  out.Flush();
}

}  // namespace quorvel
