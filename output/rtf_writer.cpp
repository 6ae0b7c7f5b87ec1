#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output/gbk.h"
#include "output/index_writers.h"

namespace quorvel {
namespace {

constexpr std::u16string_view kFontName = u"宋体";

std::uint32_t Key(Color c) {
  return (std::uint32_t{c.Red} << 16U) | (std::uint32_t{c.Green} << 8U) | std::uint32_t{c.Blue};
}

// The colour table: every RGB colour the runs use, in order of first use. Entry 0 is the empty
// entry that stands for the automatic colour, so the first RGB colour is \cf1.
class ColorTable {
 public:
  explicit ColorTable(const IndexDocument& doc) {
    const std::size_t count = doc.LineCount();
    for (std::size_t i = 0; i < count; ++i) {
      for (const ColorRun& run : doc.LineRuns(i)) {
        if (run.RunColor.Automatic) continue;
        if (index_.emplace(Key(run.RunColor), static_cast<int>(colors_.size()) + 1).second) {
          colors_.push_back(run.RunColor);
        }
      }
    }
  }
  int IndexOf(Color c) const { return c.Automatic ? 0 : index_.at(Key(c)); }
  const std::vector<Color>& Colors() const { return colors_; }

 private:
  std::map<std::uint32_t, int> index_;
  std::vector<Color> colors_;
};

// Appends \'hh for one byte.
void AppendHexByte(std::string& out, char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto b = static_cast<unsigned char>(byte);
  out += "\\'";
  out += kHex[b >> 4U];
  out += kHex[b & 0xFU];
}

bool IsHigh(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

class RtfEmitter {
 public:
  RtfEmitter(BufferedSink& out, GbkEncoder& gbk) : out_(out), gbk_(gbk) {}

  void Put(std::string_view s) { out_.Put(s); }
  void PutNumber(long long n) { out_.Put(std::to_string(n)); }

  // \'hh for one byte.
  void PutHexByte(char byte) {
    std::string hex;
    AppendHexByte(hex, byte);
    out_.Put(hex);
  }

  // Body text: ASCII as it is (with \, { and } escaped), tab as \tab, other controls as \'hh,
  // everything else as \uN followed by its fallback.
  void PutText(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c == u'\\' || c == u'{' || c == u'}') {
        out_.Put('\\');
        out_.Put(static_cast<char>(c));
      } else if (c == u'\t') {
        out_.Put("\\tab ");
      } else if (c < 0x20 || c == 0x7F) {
        PutHexByte(static_cast<char>(c));
      } else if (c < 0x80) {
        out_.Put(static_cast<char>(c));
      } else if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
        // Outside the BMP: the two halves of the surrogate pair, each with "?" for old readers.
        out_.Put("{\\uc1");
        PutSurrogateHalf(c);
        PutSurrogateHalf(text[++i]);
        out_.Put('}');
      } else {
        // An unpaired surrogate is no character: it is written as U+FFFD.
        out_.Put(Escaped(IsHigh(c) || IsLow(c) ? u'\uFFFD' : c));
      }
    }
  }

  // The font name in the font table, as GBK bytes (the table's \fcharset134 says so).
  void PutAnsiName(std::u16string_view name) {
    for (const char16_t c : name) {
      const std::string_view bytes = gbk_.Encode(c);
      if (bytes.empty()) {
        out_.Put('?');
      } else {
        for (const char b : bytes) PutHexByte(b);
      }
    }
  }

 private:
  // \uN with N the surrogate half as a signed 16-bit number, and "?" for old readers.
  void PutSurrogateHalf(char16_t unit) {
    out_.Put("\\u");
    PutNumber(static_cast<long long>(unit) - 0x10000);
    out_.Put('?');
  }

  // The whole escape of a BMP character: \uN (N as a signed 16-bit number) and its GBK bytes as
  // the fallback, or "?" where GBK lacks it. Each character goes into a group of its own that
  // sets \ucN to the number of fallback bytes, so the skip count never leaks into the text that
  // follows, even in readers that count it loosely. Made once per distinct character and kept
  // in one pool, so a writer costs one small table however few characters it meets.
  std::string_view Escaped(char16_t unit) {
    std::uint32_t& at = escapeAt_[unit];
    if (at == 0) {
      const std::string_view fallback = gbk_.Encode(unit);
      std::string sequence =
          "{\\uc" + std::to_string(fallback.empty() ? 1 : fallback.size()) + "\\u" +
          std::to_string(unit >= 0x8000 ? static_cast<long>(unit) - 0x10000 : long{unit});
      if (fallback.empty()) {
        sequence += '?';
      } else {
        for (const char b : fallback) AppendHexByte(sequence, b);
      }
      sequence += '}';
      at = static_cast<std::uint32_t>(pool_.size()) + 1;
      pool_ += static_cast<char>(sequence.size());
      pool_ += sequence;
    }
    const auto length = static_cast<unsigned char>(pool_[at - 1]);
    return std::string_view(pool_).substr(at, length);
  }

  BufferedSink& out_;
  GbkEncoder& gbk_;
  // Per BMP unit: 1 + where its escape starts in pool_, or 0 before it is made.
  std::unique_ptr<std::uint32_t[]> escapeAt_ = std::make_unique<std::uint32_t[]>(0x10000);
  std::string pool_;  // per escape: its length in one byte, then its bytes
};

}  // namespace

void RtfWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  const ColorTable colors(doc);
  GbkEncoder gbk;
  BufferedSink out(sink);
  RtfEmitter rtf(out, gbk);

  rtf.Put(
      "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang2052\\uc1\r\n{\\fonttbl{\\f0\\fnil\\fcharset134 ");
  rtf.PutAnsiName(kFontName);
  rtf.Put(";}}\r\n{\\colortbl ;");
  for (const Color& c : colors.Colors()) {
    rtf.Put("\\red");
    rtf.PutNumber(c.Red);
    rtf.Put("\\green");
    rtf.PutNumber(c.Green);
    rtf.Put("\\blue");
    rtf.PutNumber(c.Blue);
    rtf.Put(";");
  }
  rtf.Put("}\r\n\\viewkind4\\pard\\plain\\f0\\fs");
  rtf.PutNumber(fontHalfPoints_);
  rtf.Put("\r\n");

  int current = -1;
  const std::size_t count = doc.LineCount();
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string text = doc.LineText(i);
    const std::u16string_view view(text);
    std::size_t pos = 0;  // units written
    std::size_t end = 0;  // where the current run ends in the document
    const std::vector<ColorRun> runs = doc.LineRuns(i);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      end += runs[r].Length;
      const int index = colors.IndexOf(runs[r].RunColor);
      if (index != current) {
        rtf.Put("\\cf");
        rtf.PutNumber(index);
        rtf.Put(" ");
        current = index;
      }
      // The last run takes whatever is left, should the runs fall short of the text. A run
      // whose start was taken by the one before (below) is shorter by that much.
      std::size_t stop = r + 1 == runs.size() ? view.size() : std::min(end, view.size());
      // A colour change never splits a surrogate pair: the pair goes with its first half.
      if (stop > pos && stop < view.size() && IsHigh(view[stop - 1]) && IsLow(view[stop])) {
        ++stop;
      }
      if (stop <= pos) continue;
      rtf.PutText(view.substr(pos, stop - pos));
      pos = stop;
    }
    if (pos < view.size()) rtf.PutText(view.substr(pos));
    rtf.Put("\\par\r\n");
  }
  rtf.Put("}");
  out.Flush();
}

}  // namespace quorvel
