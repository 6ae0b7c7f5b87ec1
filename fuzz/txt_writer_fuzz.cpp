// The plain text writer over arbitrary lines: the file must give back every line's UTF-16 code
// units exactly, each line followed by CR LF, after the byte-order mark.
#include <cstddef>
#include <cstdint>

#include "fuzz/writer_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const fuzz::LineDocument doc = fuzz::DocumentFrom(data, size);
  const std::string bytes = fuzz::Written(TxtWriter(), doc);
  if (bytes.size() % 2 != 0) fuzz::Fail("odd number of bytes");
  if (bytes.substr(0, 2) != "\xFF\xFE") fuzz::Fail("no byte-order mark");
  std::u16string units;
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                   (static_cast<unsigned char>(bytes[i + 1]) << 8U));
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string line = doc.LineText(i) + u"\r\n";
    if (units.compare(pos, line.size(), line) != 0) fuzz::Fail("line not read back", i);
    pos += line.size();
  }
  if (pos != units.size()) fuzz::Fail("bytes after the last line");
  return 0;
}
