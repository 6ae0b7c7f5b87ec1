#pragma once

// Shared by the writer fuzz targets: the document an input describes, the text a reader should
// see for a line, and a failure report that stops the fuzzer with the reason.

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/document.h"
#include "index/text_lines.h"
#include "output/byte_sink.h"
#include "output/index_writers.h"

namespace quorvel::fuzz {

[[noreturn]] inline void Fail(const char* what, std::size_t line = 0) {
  std::fprintf(stderr, "writer check failed: %s (line %zu)\n", what, line);
  std::abort();
}

class StringSink final : public ByteSink {
 public:
  void Write(std::span<const char> bytes) override { data.append(bytes.data(), bytes.size()); }
  std::string data;
};

inline std::string Written(const IndexWriter& writer, const IndexDocument& doc) {
  StringSink sink;
  writer.Write(doc, sink);
  return sink.data;
}

// A document of plain lines, light enough to build anew for every input.
class LineDocument final : public IndexDocument {
 public:
  void Clear() override { lines_.clear(); }
  void SetPlainText(bool on) override { plainText_ = on; }
  bool PlainText() const override { return plainText_; }
  void SetCurrentColor(Color color) override { current_ = color; }
  void AppendLine(std::u16string_view text) override {
    lines_.push_back({std::u16string(text), {{text.size(), current_}}});
  }
  void AppendLines(const TextLines& lines) override {
    for (std::size_t i = 0; i < lines.Count(); ++i) AppendLine(lines[i]);
  }
  void InsertFirstLine(std::u16string_view text) override {
    lines_.insert(lines_.begin(), {std::u16string(text), {{text.size(), current_}}});
  }
  std::size_t LineCount() const override { return lines_.size(); }
  std::u16string LineText(std::size_t i) const override { return lines_[i].text; }
  std::vector<ColorRun> LineRuns(std::size_t i) const override { return lines_[i].runs; }
  // Gives the last line the colours `runs` (their lengths add up to its length).
  void SetLastRuns(std::vector<ColorRun> runs) { lines_.back().runs = std::move(runs); }

 private:
  struct Line {
    std::u16string text;
    std::vector<ColorRun> runs;
  };
  std::vector<Line> lines_;
  Color current_ = kAutomaticColor;
  bool plainText_ = false;
};

// Reads the input byte by byte; past the end it yields zeros and Done() turns true.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return pos_ >= size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

inline Color ColorFrom(std::uint8_t kind, Reader& in) {
  switch (kind % 5) {
    case 0:
      return kAutomaticColor;
    case 1:
      return kRed;
    case 2:
      return kBlack;
    case 3:
      return kBlue;
    default: {
      const std::uint8_t r = in.Byte();
      const std::uint8_t g = in.Byte();
      return Color::Rgb(r, g, in.Byte());
    }
  }
}

// The document an input describes, line after line until the input ends:
//   one byte k: the line's colour (k % 5: automatic, red, black, blue, or an RGB colour from the
//     next three bytes) and the number of further colour runs (k / 5 % 4);
//   one byte n: the line's length in UTF-16 code units, then n units of two bytes each
//     (little-endian; any value, unpaired surrogates included);
//   per further run: one byte, its length in units, and one colour as above.
// The first run takes the units the further runs leave; runs may be empty.
inline LineDocument DocumentFrom(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  LineDocument doc;
  while (!in.Done()) {
    const std::uint8_t kind = in.Byte();
    const Color first = ColorFrom(kind, in);
    const std::size_t units = in.Byte();
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
      const std::uint8_t low = in.Byte();
      text += static_cast<char16_t>(low | (in.Byte() << 8U));
    }
    std::vector<ColorRun> runs = {{0, first}};
    std::size_t left = text.size();
    for (int r = 0; r < kind / 5 % 4; ++r) {
      const std::size_t length = std::min<std::size_t>(in.Byte(), left);
      const std::uint8_t colorKind = in.Byte();
      runs.push_back({length, ColorFrom(colorKind, in)});
      left -= length;
    }
    runs[0].Length = left;
    doc.SetCurrentColor(first);
    doc.AppendLine(text);
    doc.SetLastRuns(std::move(runs));
  }
  return doc;
}

inline bool IsLead(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
inline bool IsTrail(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// A line as a reader of the HTML or RTF file must see it: a surrogate without its other half is
// no character and stands as U+FFFD.
inline std::u16string AsShown(std::u16string_view text) {
  std::u16string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsLead(text[i]) && i + 1 < text.size() && IsTrail(text[i + 1])) {
      shown += text[i];
      shown += text[++i];
    } else if (IsLead(text[i]) || IsTrail(text[i])) {
      shown += u'\uFFFD';
    } else {
      shown += text[i];
    }
  }
  return shown;
}

// Code page 936 both ways, strictly: no substitutes, no fallbacks.
class Gbk {
 public:
  Gbk() {
    UErrorCode status = U_ZERO_ERROR;
    conv_ = ucnv_open("GBK", &status);
    if (U_FAILURE(status)) Fail("no GBK converter");
    ucnv_setFallback(conv_, false);
    ucnv_setFromUCallBack(conv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setToUCallBack(conv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  ~Gbk() { ucnv_close(conv_); }
  Gbk(const Gbk&) = delete;
  Gbk& operator=(const Gbk&) = delete;

  // True when code page 936 holds the code point.
  bool Holds(char32_t c) {
    char16_t units[2];
    const int n = c > 0xFFFF ? 2 : 1;
    if (n == 2) {
      units[0] = static_cast<char16_t>(0xD7C0 + (c >> 10U));
      units[1] = static_cast<char16_t>(0xDC00 | (c & 0x3FFU));
    } else {
      units[0] = static_cast<char16_t>(c);
    }
    UErrorCode status = U_ZERO_ERROR;
    char bytes[8];
    const int32_t written = ucnv_fromUChars(conv_, bytes, sizeof bytes, units, n, &status);
    return U_SUCCESS(status) && written > 0;
  }

  // The text of GBK bytes; fails on bytes that are no GBK text.
  std::u16string Decode(std::string_view bytes, std::size_t line) {
    std::u16string out(bytes.size() + 1, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv_, out.data(), static_cast<int32_t>(out.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) Fail("bytes that are no GBK text", line);
    out.resize(static_cast<std::size_t>(n));
    return out;
  }

 private:
  UConverter* conv_ = nullptr;
};

}  // namespace quorvel::fuzz
