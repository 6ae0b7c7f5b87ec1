#include "output/gbk.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

UConverter* OpenGbk(UConverterFromUCallback callback, const void* context) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("GBK", &status);
  if (U_FAILURE(status)) throw std::runtime_error("GBK converter unavailable");
  ucnv_setFallback(conv, false);
  ucnv_setFromUCallBack(conv, callback, context, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(conv);
    throw std::runtime_error("GBK converter unavailable");
  }
  return conv;
}

}  // namespace

GbkEncoder::GbkEncoder()
    : escaping_(OpenGbk(UCNV_FROM_U_CALLBACK_ESCAPE, UCNV_ESCAPE_XML_DEC), &ucnv_close),
      strict_(OpenGbk(UCNV_FROM_U_CALLBACK_STOP, nullptr), &ucnv_close) {}

GbkEncoder::~GbkEncoder() = default;

void GbkEncoder::PutEscaped(std::u16string_view text, BufferedSink& out) {
  const UChar* source = text.data();
  const UChar* const sourceLimit = text.data() + text.size();
  char chunk[4096];
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    char* target = chunk;
    ucnv_fromUnicode(escaping_.get(), &target, chunk + sizeof chunk, &source, sourceLimit, nullptr,
                     true, &status);
    out.Put(std::string_view(chunk, static_cast<std::size_t>(target - chunk)));
    if (status == U_BUFFER_OVERFLOW_ERROR) continue;
    if (U_FAILURE(status)) {
      ucnv_reset(escaping_.get());
      throw std::runtime_error("GBK conversion failed: " + std::string(u_errorName(status)));
    }
    return;
  }
}

std::string_view GbkEncoder::Encode(char16_t unit) {
  if (cache_.empty()) cache_.resize(0x10000);
  std::array<char, 3>& entry = cache_[unit];
  if (entry[0] == 0) {
    UErrorCode status = U_ZERO_ERROR;
    char bytes[4];
    const int32_t n = ucnv_fromUChars(strict_.get(), bytes, sizeof bytes, &unit, 1, &status);
    if (U_SUCCESS(status) && n >= 1 && n <= 2) {
      entry = {static_cast<char>(n + 1), bytes[0], n == 2 ? bytes[1] : '\0'};
    } else {
      entry = {1, '\0', '\0'};
    }
  }
  return std::string_view(entry.data() + 1, static_cast<std::size_t>(entry[0] - 1));
}

}  // namespace quorvel
