#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "output/byte_sink.h"

struct UConverter;

namespace quorvel {

// UTF-16 to GBK (code page 936, ICU's "GBK" table) with round-trip mappings only. Owns its ICU
// converter. The constructor throws std::runtime_error when ICU has no GBK table.
//
// Characters are converted one by one and looked up in the table strictly: ICU's own escaping
// and substituting converters pass over default-ignorable characters the table lacks (U+200B,
// U+202E, U+FEFF ...) without a trace, which would take characters out of a file name.
class GbkEncoder {
 public:
  GbkEncoder();
  ~GbkEncoder();
  GbkEncoder(const GbkEncoder&) = delete;
  GbkEncoder& operator=(const GbkEncoder&) = delete;

  // Converts `text` and puts the bytes into `out`: every character as its GBK bytes, or, where
  // GBK cannot hold it, as "&#N;" with its code point in decimal. A surrogate without its other
  // half is no character and becomes "&#65533;" (U+FFFD). Markup characters are not escaped.
  void PutEscaped(std::u16string_view text, BufferedSink& out);

  // The GBK bytes of the BMP character `unit` (not a surrogate): one or two bytes, or none when
  // GBK cannot hold it. Results are remembered, so repeated characters cost a table look-up.
  std::string_view Encode(char16_t unit);

 private:
  void PutReference(char32_t codePoint, BufferedSink& out);

  std::unique_ptr<UConverter, void (*)(UConverter*)> strict_;
  // Per BMP unit: byte count + 1 (0 = not yet looked up), then the bytes.
  // Zeroed in one piece when first needed (value-initialised, so a plain memset).
  std::unique_ptr<std::array<char, 3>[]> cache_;
};

}  // namespace quorvel
