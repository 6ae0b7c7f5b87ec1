#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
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
bool IsSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// N of \uN: the unit as a signed 16-bit number, as RTF wants it.
long SignedUnit(char16_t unit) {
  return unit >= 0x8000 ? static_cast<long>(unit) - 0x10000 : long{unit};
}

// The bytes that stand for one UTF-16 unit in body text. The longest is a CJK character with a
// two-byte fallback, {\uc2\u-32768\'hh\'hh}: 22 bytes.
struct Escape {
  char Bytes[23];
  std::uint8_t Length;  // 0 until made
};
// Room kept free in the buffer per unit of text: an escape is copied whole (all 23 bytes) and
// then only its length is kept, and a surrogate pair (two units) takes at most 24 bytes.
constexpr std::size_t kUnitRoom = sizeof(Escape);
// Units escaped per look at the buffer's free room.
constexpr std::size_t kBatch = 1024;
static_assert(kBatch * kUnitRoom <= BufferedSink::kDefaultCapacity);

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
  // everything else as \uN followed by its fallback. This is the hot loop of the writer: every
  // unit's escape comes from a table and is copied straight into the buffer.
  void PutText(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t stop = i + std::min(text.size() - i, kBatch);
      char* const start = out_.Room((stop - i) * kUnitRoom);
      char* at = start;
      for (; i < stop; ++i) {
        char16_t c = text[i];
        if (IsSurrogate(c)) {
          if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // The pair may end one unit past `stop`: its 24 bytes fit the room of its first half.
            at = PutSurrogatePair(at, c, text[i + 1]);
            ++i;
            continue;
          }
          // An unpaired surrogate is no character: it is written as U+FFFD.
          c = u'\uFFFD';
        }
        const Escape& e = EscapeOf(c);
        std::memcpy(at, e.Bytes, sizeof e.Bytes);
        at += e.Length;
      }
      out_.Advance(static_cast<std::size_t>(at - start));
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
  // Outside the BMP: the two halves of the surrogate pair, each as \uN with "?" for old readers,
  // in a group that sets \uc1. Writes at most 24 bytes at `at` and returns their end.
  static char* PutSurrogatePair(char* at, char16_t high, char16_t low) {
    constexpr std::string_view kOpen = "{\\uc1";
    at = std::copy(kOpen.begin(), kOpen.end(), at);
    for (const char16_t half : {high, low}) {
      *at++ = '\\';
      *at++ = 'u';
      at = std::to_chars(at, at + 6, SignedUnit(half)).ptr;
      *at++ = '?';
    }
    *at++ = '}';
    return at;
  }

  // The escape of a BMP unit that is no surrogate, made on first use.
  const Escape& EscapeOf(char16_t unit) {
    Escape& e = escapes_[unit];
    if (e.Length == 0) Make(unit, e);
    return e;
  }

  // Non-ASCII characters go into a group of their own that sets \ucN to the number of fallback
  // bytes (their GBK bytes, or "?" where GBK lacks them), so the skip count never leaks into the
  // text that follows, even in readers that count it loosely.
  void Make(char16_t unit, Escape& e) {
    std::string sequence;
    if (unit == u'\\' || unit == u'{' || unit == u'}') {
      sequence = {'\\', static_cast<char>(unit)};
    } else if (unit == u'\t') {
      sequence = "\\tab ";
    } else if (unit < 0x20 || unit == 0x7F) {
      AppendHexByte(sequence, static_cast<char>(unit));
    } else if (unit < 0x80) {
      sequence = std::string(1, static_cast<char>(unit));
    } else {
      const std::string_view fallback = gbk_.Encode(unit);
      sequence = "{\\uc" + std::to_string(fallback.empty() ? 1 : fallback.size()) + "\\u" +
                 std::to_string(SignedUnit(unit));
      if (fallback.empty()) {
        sequence += '?';
      } else {
        for (const char b : fallback) AppendHexByte(sequence, b);
      }
      sequence += '}';
    }
    if (sequence.size() > sizeof e.Bytes) throw std::logic_error("RTF escape too long");
    std::copy(sequence.begin(), sequence.end(), e.Bytes);
    e.Length = static_cast<std::uint8_t>(sequence.size());
  }

  BufferedSink& out_;
  GbkEncoder& gbk_;
  // Per BMP unit, its escape (1.5 MB, zeroed at once and filled as units turn up).
  std::unique_ptr<Escape[]> escapes_ = std::make_unique<Escape[]>(0x10000);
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
