/*
 * Writes an index as an HTML definition list, in GBK or UTF-8, with one item for each line of the
 * document. Each line is classified, escaped, encoded and wrapped, in that order. Escaping has to
 * precede the GBK encoding, because the encoder adds "&#N;" references whose "&" must stay as it
 * is. The two encodings have separate loops, so a change to the page's layout belongs in both.
 */
#include <string>

#include "index/text.h"
#include "output/gbk.h"
#include "output/index_writers.h"

namespace quorvel {
namespace {

// Browsers treat the label gb2312 as GBK, so characters beyond GB 2312 are read correctly too.
constexpr std::u16string_view kHead =
    u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
    u"<title>索引文件</title></head><body bgcolor=#87f082><dl>";
constexpr std::string_view kTail = "</dl></body></html>";
constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kTermOpen = "<dt><font color=\"#0000FF\">";
// Closes only the font element; HTML allows the end tag of <dt> to be left out.
constexpr std::string_view kTermClose = "</font>";
constexpr std::string_view kDescriptionOpen = "<dd>";
constexpr std::string_view kDescriptionClose = "</dd>";

constexpr std::u16string_view kUtf8Head =
    u"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
    u"<title>索引文件</title></head><body bgcolor=#87f082><dl>";

bool IsFileLine(std::u16string_view line) {
  // The length test comes first, so an empty line or a lone U+251C counts as a term and not as a
  // file.
  return line.size() >= 2 && line[0] == u'\u251C' && line[1] == u'\u2500';
}

// `line` with "&", "<" and ">" escaped. Reuses the storage of `out`.
void EscapeMarkup(std::u16string_view line, std::u16string& out) {
  out.clear();
  for (const char16_t c : line) {
    switch (c) {
      case u'&':
        out += u"&amp;";
        break;
      case u'<':
        out += u"&lt;";
        break;
      case u'>':
        out += u"&gt;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

void HtmlWriter::Write(const IndexDocument& doc, ByteSink& sink) const {
  if (encoding_ == TextEncoding::Utf8) {
    WriteUtf8(doc, sink);
    return;
  }
  GbkEncoder gbk;
  BufferedSink out(sink);
  gbk.PutEscaped(kHead, out);
  out.Put(kLineBreak);
  std::u16string escaped;
  const std::size_t count = doc.LineCount();
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string line = doc.LineText(i);
    const bool fileLine = IsFileLine(line);
    out.Put(fileLine ? kDescriptionOpen : kTermOpen);
    EscapeMarkup(line, escaped);
    gbk.PutEscaped(escaped, out);
    out.Put(fileLine ? kDescriptionClose : kTermClose);
    out.Put(kLineBreak);
  }
  out.Put(kTail);
  // Needed because the buffer's destructor drops what it still holds.
  out.Flush();
}

// Needs no character references, since UTF-8 can hold every code point.
void HtmlWriter::WriteUtf8(const IndexDocument& doc, ByteSink& sink) {
  BufferedSink out(sink);
  out.Put(TextToUtf8(kUtf8Head));
  out.Put(kLineBreak);
  std::u16string escaped;
  const std::size_t count = doc.LineCount();
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string line = doc.LineText(i);
    const bool fileLine = IsFileLine(line);
    out.Put(fileLine ? kDescriptionOpen : kTermOpen);
    EscapeMarkup(line, escaped);
    out.Put(TextToUtf8(escaped));
    out.Put(fileLine ? kDescriptionClose : kTermClose);
    out.Put(kLineBreak);
  }
  out.Put(kTail);
  out.Flush();
}

}  // namespace quorvel
