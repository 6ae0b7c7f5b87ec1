/*
 * Encodes UTF-16 text as GBK and writes characters the table lacks as decimal references.
 * PutEscaped sorts the units: ASCII passes straight through, surrogate pairs go to ICU each time,
 * and the rest go through Encode and its cache. Converter and cache are used without a lock, so an
 * encoder must not be shared by threads working at the same time.
 */
#include "output/gbk.h"

#include <unicode/utf16.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/icu_functions.h"

namespace quorvel {
namespace {

UConverter* OpenGbk(UConverterFromUCallback callback, const void* context) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = Icu().ConverterOpen("GBK", &status);
  if (U_FAILURE(status)) throw std::runtime_error("GBK converter unavailable");
  Icu().SetFallback(conv, false);
  Icu().SetFromUCallBack(conv, callback, context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    // No owner holds the converter yet, so it is closed by hand before the throw.
    Icu().ConverterClose(conv);
    throw std::runtime_error("GBK converter unavailable");
  }
  return conv;
}

}  // namespace

GbkEncoder::GbkEncoder()
    : strict_(OpenGbk(Icu().FromUCallbackStop, nullptr), Icu().ConverterClose) {}

GbkEncoder::~GbkEncoder() = default;

void GbkEncoder::PutReference(char32_t codePoint, BufferedSink& out) {
  out.Put("&#");
  out.Put(std::to_string(static_cast<std::uint32_t>(codePoint)));
  out.Put(';');
}

void GbkEncoder::PutEscaped(std::u16string_view text, BufferedSink& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      out.Put(static_cast<char>(c));  // GBK keeps ASCII as it is
    } else if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      // Both halves must be converted together, as neither is a character alone. D83D DE00 is
      // U+1F600, which GBK lacks, and becomes "&#128512;".
      const char16_t pair[2] = {c, text[i + 1]};
      ++i;
      UErrorCode status = U_ZERO_ERROR;
      char bytes[8];
      const int32_t n = Icu().FromUChars(strict_.get(), bytes, sizeof bytes, pair, 2, &status);
      if (U_SUCCESS(status) && n > 0) {
        out.Put(std::string_view(bytes, static_cast<std::size_t>(n)));
      } else {
        PutReference(static_cast<char32_t>(U16_GET_SUPPLEMENTARY(pair[0], pair[1])), out);
      }
    } else if (U16_IS_SURROGATE(c)) {
      PutReference(0xFFFD, out);
    } else if (const std::string_view bytes = Encode(c); !bytes.empty()) {
      out.Put(bytes);
    } else {
      PutReference(c, out);
    }
  }
}

std::string_view GbkEncoder::Encode(char16_t unit) {
  if (!cache_) cache_ = std::make_unique<std::array<char, 3>[]>(0x10000);
  std::array<char, 3>& entry = cache_[unit];
  if (entry[0] == 0) {
    UErrorCode status = U_ZERO_ERROR;
    char bytes[4];
    const int32_t n = Icu().FromUChars(strict_.get(), bytes, sizeof bytes, &unit, 1, &status);
    if (U_SUCCESS(status) && n >= 1 && n <= 2) {
      entry = {static_cast<char>(n + 1), bytes[0], n == 2 ? bytes[1] : '\0'};
    } else {
      // A miss is stored as count 0 plus 1, so ICU is not asked again for that unit.
      entry = {1, '\0', '\0'};
    }
  }
  // Points into the cache, whose entries do not change once filled, so the view lasts as long as
  // the encoder.
  return std::string_view(entry.data() + 1, static_cast<std::size_t>(entry[0] - 1));
}

}  // namespace quorvel
