/*
 * Turns an index document's lines into bytes, either as UTF-16LE with a leading byte order mark
 * and CR LF line ends, or as UTF-8 with LF and no mark. Both forms pass each line through a
 * buffered sink and flush it last.
 */
#include <bit>
#include <string>

#include "index/text.h"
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
      // Low byte first: the unit 0x20AC goes out as AC, then 20.
      out.Put(static_cast<char>(unit & 0xFFU));
      out.Put(static_cast<char>(unit >> 8U));
    }
  }
}

}  // namespace

void TxtWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  BufferedSink out(sink);
  out.Put(std::string_view("\xFF\xFE", 2));
  doc.ForEachLineText([&out](std::u16string_view line) {
    PutUtf16Le(out, line);
    // The length is given because a zero byte follows the CR: measured as a C string, this would
    // be one byte instead of four.
    out.Put(std::string_view("\r\0\n\0", 4));
  });
  out.Flush();
}

void Utf8TextWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  BufferedSink out(sink);
  doc.ForEachLineText([&out](std::u16string_view line) {
    out.Put(TextToUtf8(line));
    out.Put('\n');
  });
  out.Flush();
}

}  // namespace quorvel
