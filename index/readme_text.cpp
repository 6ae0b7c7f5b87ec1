#include "index/readme_text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "index/feedback.h"
#include "platform/file_error.h"
#include "platform/icu_functions.h"
#include "platform/paths.h"
#include "platform/shared_read.h"

namespace quorvel {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';

// Every invalid or unmappable sequence becomes one U+FFFD (ICU's own substitution would give
// U+001A for a single bad byte in some code pages).
void SubstituteReplacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* status) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  *status = U_ZERO_ERROR;
  const UChar replacement = kReplacement;
  Icu().CallbackWriteUChars(args, &replacement, 1, 0, status);
}

using Converter = std::unique_ptr<UConverter, void (*)(UConverter*)>;

// `strict`: stop at the first invalid sequence instead of substituting.
Converter OpenConverter(const char* name, bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(Icu().ConverterOpen(name, &status), Icu().ConverterClose);
  if (U_FAILURE(status)) throw std::runtime_error(std::string(name) + " converter unavailable");
  if (strict) {
    Icu().SetToUCallBack(conv.get(), Icu().ToUCallbackStop, nullptr, nullptr, nullptr, &status);
  } else {
    Icu().SetToUCallBack(conv.get(), &SubstituteReplacement, nullptr, nullptr, nullptr, &status);
  }
  if (U_FAILURE(status)) throw std::runtime_error(std::string(name) + " converter unavailable");
  return conv;
}

// Decodes all of `bytes` with `name`; nothing when a strict conversion meets an invalid sequence.
std::optional<std::u16string> Convert(const char* name, std::string_view bytes, bool strict) {
  const Converter conv = OpenConverter(name, strict);
  // UTF-8 and GBK never give more UTF-16 units than bytes (a substitution replaces at least one).
  std::u16string out(bytes.size() + 1, u'\0');
  const char* source = bytes.data();
  const char* const sourceLimit = bytes.data() + bytes.size();
  std::size_t used = 0;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UChar* target = out.data() + used;
    Icu().ToUnicode(conv.get(), &target, out.data() + out.size(), &source, sourceLimit, nullptr,
                    true, &status);
    used = static_cast<std::size_t>(target - out.data());
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(out.size() * 2);
      continue;
    }
    if (U_FAILURE(status)) {
      if (strict) return std::nullopt;
      throw std::runtime_error(std::string(name) + " conversion failed");
    }
    break;
  }
  out.resize(used);
  return out;
}

// UTF-8 through ICU's direct conversion, several times faster than a converter object. `strict`:
// nothing at the first invalid sequence; otherwise each becomes U+FFFD (maximal subparts).
std::optional<std::u16string> DecodeUtf8(std::string_view bytes, bool strict) {
  if (bytes.size() >= static_cast<std::size_t>(INT32_MAX)) return Convert("UTF-8", bytes, strict);
  std::u16string out(bytes.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  Icu().StrFromUtf8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, bytes.data(),
                           static_cast<int32_t>(bytes.size()), strict ? U_SENTINEL : 0xFFFD,
                           nullptr, &status);
  if (status == U_INVALID_CHAR_FOUND && strict) return std::nullopt;
  // A string of exactly the output's length is not terminated, which is fine here.
  if (U_FAILURE(status)) throw std::runtime_error("UTF-8 conversion failed");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// UTF-16 in the given byte order; unpaired surrogates and an odd last byte become U+FFFD.
std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string out(bytes.size() / 2 + 1, u'\0');
  std::size_t used = 0;
  const auto unitAt = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(bigEndian ? (first << 8U) | second : (second << 8U) | first);
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t unit = unitAt(2 * i);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
      const char16_t next = unitAt(2 * i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out[used++] = unit;
        out[used++] = next;
        ++i;
        continue;
      }
    }
    out[used++] = unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit;
  }
  if (bytes.size() % 2 != 0) out[used++] = kReplacement;
  out.resize(used);
  return out;
}

// CR LF and a lone CR become LF, in place.
void UnifyLineBreaks(std::u16string& text) {
  std::size_t write = 0;
  const std::size_t size = text.size();
  for (std::size_t read = 0; read < size; ++read) {
    const char16_t c = text[read];
    if (c == u'\r') {
      if (read + 1 < size && text[read + 1] == u'\n') ++read;
      text[write++] = u'\n';
    } else {
      text[write++] = c;
    }
  }
  text.resize(write);
}

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

std::string ReadmePath(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  return path + "Readme.txt";
}

std::u16string DecodeReadmeText(std::string_view bytes) {
  std::u16string text;
  if (StartsWith(bytes, "\xEF\xBB\xBF")) {
    text = *DecodeUtf8(bytes.substr(3), false);
  } else if (StartsWith(bytes, "\xFF\xFE")) {
    text = DecodeUtf16(bytes.substr(2), false);
  } else if (StartsWith(bytes, "\xFE\xFF")) {
    text = DecodeUtf16(bytes.substr(2), true);
  } else if (auto utf8 = DecodeUtf8(bytes, true)) {
    text = std::move(*utf8);
  } else {
    text = *Convert("GBK", bytes, false);
  }
  UnifyLineBreaks(text);
  return text;
}

std::u16string LoadReadmeText(std::string_view dir) {
  const std::string path = AbsolutePath(ReadmePath(dir));
  std::optional<std::string> bytes;
  try {
    bytes = ReadRegularFileShared(path);
  } catch (const ReadError& e) {
    const std::string reason = e.Error() == EWOULDBLOCK
                                   ? "Another program holds an exclusive lock on the file (" +
                                         SystemErrorText(EWOULDBLOCK) + ")"
                                   : SystemErrorText(e.Error());
    throw IndexError("Cannot open file \"" + path + "\". " + reason);
  }
  return bytes ? DecodeReadmeText(*bytes) : std::u16string();
}

}  // namespace quorvel
