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

// The longest escape of one UTF-16 unit in body text that is no surrogate: \u-32768? ...
constexpr std::size_t kLongestEscape = 9;
// ... which grows by three bytes where its "?" is written as \'3f (see PutText).
constexpr std::size_t kHexFallbackGrowth = 3;
// The bytes that stand for one UTF-16 unit in body text that is no surrogate.
struct Escape {
  char Bytes[15];
  std::uint8_t Length;  // 0 until made
};
static_assert(sizeof Escape::Bytes >= kLongestEscape + kHexFallbackGrowth);
// Room kept free in the buffer per unit of text: an escape is copied whole (all its bytes) and
// then only its length is kept, and a surrogate pair (two units) takes at most twice the longest
// and the longer fallback.
constexpr std::size_t kUnitRoom =
    std::max(sizeof Escape::Bytes, 2 * kLongestEscape + kHexFallbackGrowth);
// Units escaped per look at the buffer's free room.
constexpr std::size_t kBatch = 1024;
static_assert(kBatch * kUnitRoom <= BufferedSink::kDefaultCapacity);

// Writes \uN? for one UTF-16 unit at `at` and returns the end. The header's \uc1 holds for the
// whole document, so a reader that knows \u skips exactly the one "?" after it, and an old
// reader shows the "?".
char* PutUnicode(char* at, char16_t unit) {
  *at++ = '\\';
  *at++ = 'u';
  at = std::to_chars(at, at + 6, SignedUnit(unit)).ptr;
  *at++ = '?';
  return at;
}

// True for a unit written as its own byte that is no space: a "?" fallback right before it
// would run into it.
bool IsLiteral(char16_t c) {
  return c > 0x20 && c < 0x7F && c != u'\\' && c != u'{' && c != u'}';
}

// Rewrites the "?" that ends the escape before `end` as \'3f: the same fallback, "?", as a hex
// escape, so that it stands apart from the text after it. Returns the new end.
char* HexFallback(char* end) {
  end[-1] = '\\';
  *end++ = '\'';
  *end++ = '3';
  *end++ = 'f';
  return end;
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

  // Body text, units [from, to) of `line`: ASCII as it is (with \, { and } escaped), tab as
  // \tab, other controls as \'hh, everything else as \uN followed by its fallback "?". This is
  // the hot loop of the writer: every unit's escape comes from a table and is copied straight
  // into the buffer.
  //
  // The fallback is written \'3f where a unit of the line that is written as itself (not a
  // space) follows: RTF skips one character after \uN either way, but some readers (unrtf) skip
  // the whole run of text after a \uN up to the next space, brace or control word, which would
  // lose the "?" and the text after it. A "?" before a space, a control word, another \uN or
  // the line's end stands alone for them too.
  void PutText(std::u16string_view line, std::size_t from, std::size_t to) {
    std::size_t i = from;
    while (i < to) {
      const std::size_t stop = i + std::min(to - i, kBatch);
      char* const start = out_.Room((stop - i) * kUnitRoom);
      char* at = start;
      for (; i < stop; ++i) {
        char16_t c = line[i];
        if (IsSurrogate(c)) {
          if (IsHigh(c) && i + 1 < to && IsLow(line[i + 1])) {
            // The pair may end one unit past `stop`: its bytes fit the room of its first half.
            at = PutSurrogatePair(at, c, line[i + 1]);
            ++i;
            if (i + 1 < line.size() && IsLiteral(line[i + 1])) at = HexFallback(at);
            continue;
          }
          // An unpaired surrogate is no character: it is written as U+FFFD.
          c = u'\uFFFD';
        }
        const Escape& e = EscapeOf(c);
        std::memcpy(at, e.Bytes, sizeof e.Bytes);
        at += e.Length;
        if (c >= 0x80 && i + 1 < line.size() && IsLiteral(line[i + 1])) at = HexFallback(at);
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
  // Outside the BMP: the two halves of the surrogate pair, each as \uN?. Writes at most
  // 2 * kLongestEscape bytes at `at` and returns their end.
  static char* PutSurrogatePair(char* at, char16_t high, char16_t low) {
    return PutUnicode(PutUnicode(at, high), low);
  }

  // The escape of a BMP unit that is no surrogate, made on first use.
  const Escape& EscapeOf(char16_t unit) {
    Escape& e = escapes_[unit];
    if (e.Length == 0) Make(unit, e);
    return e;
  }

  // Printable ASCII as it is, \, { and } escaped, tab as \tab, other controls as \'hh, and
  // everything beyond ASCII as \uN? (no group and no \ucN: the document's \uc1 holds).
  // The table keeps the "?" form; PutText makes the other where it must.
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
      char bytes[kLongestEscape];
      sequence.assign(bytes, PutUnicode(bytes, unit));
    }
    if (sequence.size() > sizeof e.Bytes) throw std::logic_error("RTF escape too long");
    std::copy(sequence.begin(), sequence.end(), e.Bytes);
    e.Length = static_cast<std::uint8_t>(sequence.size());
  }

  BufferedSink& out_;
  GbkEncoder& gbk_;
  // Per BMP unit, its escape (1 MB, zeroed at once and filled as units turn up).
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
      rtf.PutText(view, pos, stop);
      pos = stop;
    }
    if (pos < view.size()) rtf.PutText(view, pos, view.size());
    rtf.Put("\\par\r\n");
  }
  rtf.Put("}");
  out.Flush();
}

}  // namespace quorvel
