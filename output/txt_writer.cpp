#include "output/index_writers.h"

namespace quorvel {

void TxtWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  BufferedSink out(sink);
  out.Put(std::string_view("\xFF\xFE", 2));
  const std::size_t count = doc.LineCount();
  for (std::size_t i = 0; i < count; ++i) {
    for (const char16_t unit : doc.LineText(i)) {
      out.Put(static_cast<char>(unit & 0xFFU));
      out.Put(static_cast<char>(unit >> 8U));
    }
    out.Put(std::string_view("\r\0\n\0", 4));
  }
  out.Flush();
}

}  // namespace quorvel
