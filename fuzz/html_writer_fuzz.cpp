// The web page writer over arbitrary lines. The page is read back item by item: each line is a
// description when it begins with "├─" and a term otherwise; inside an item no raw "<" or ">"
// and no "&" that does not start a reference; every character is there as itself in GBK, or as
// "&#N;" when GBK cannot hold it (markup characters as &amp; &lt; &gt;), and nothing is lost.
#include <cstddef>
#include <cstdint>

#include "fuzz/writer_fuzz_support.h"

namespace {

using quorvel::fuzz::Fail;

const std::string kHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
    "<title>\xcb\xf7\xd2\xfd\xce\xc4\xbc\xfe</title></head><body bgcolor=#87f082><dl>\r\n";
const std::string kTail = "</dl></body></html>";

bool Consume(std::string_view& page, std::string_view expected) {
  if (!page.starts_with(expected)) return false;
  page.remove_prefix(expected.size());
  return true;
}

// The text of one item's content, references resolved.
std::u16string ReadContent(std::string_view content, quorvel::fuzz::Gbk& gbk, std::size_t line) {
  std::u16string text;
  std::size_t i = 0;
  while (i < content.size()) {
    const std::size_t amp = content.find('&', i);
    const std::string_view plain = content.substr(i, amp - i);
    if (plain.find_first_of("<>") != std::string_view::npos) Fail("raw markup in an item", line);
    text += gbk.Decode(plain, line);
    if (amp == std::string_view::npos) break;
    const std::size_t semi = content.find(';', amp);
    if (semi == std::string_view::npos) Fail("an & that starts no reference", line);
    const std::string_view ref = content.substr(amp + 1, semi - amp - 1);
    if (ref == "amp") {
      text += u'&';
    } else if (ref == "lt") {
      text += u'<';
    } else if (ref == "gt") {
      text += u'>';
    } else if (ref.size() >= 2 && ref.size() <= 8 && ref[0] == '#' &&
               ref.find_first_not_of("0123456789", 1) == std::string_view::npos) {
      const auto c = static_cast<char32_t>(std::stoul(std::string(ref.substr(1))));
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) Fail("reference to no character", line);
      if (c != 0xFFFD && gbk.Holds(c)) Fail("a GBK character written as a reference", line);
      if (c > 0xFFFF) {
        text += static_cast<char16_t>(0xD7C0 + (c >> 10U));
        text += static_cast<char16_t>(0xDC00 | (c & 0x3FFU));
      } else {
        text += static_cast<char16_t>(c);
      }
    } else {
      Fail("an & that starts no reference", line);
    }
    i = semi + 1;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  static fuzz::Gbk gbk;
  const fuzz::LineDocument doc = fuzz::DocumentFrom(data, size);
  const std::string bytes = fuzz::Written(HtmlWriter(), doc);
  std::string_view page(bytes);
  if (!Consume(page, kHead)) Fail("no head");
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string line = doc.LineText(i);
    const bool fileLine = line.size() >= 2 && line[0] == u'\u251C' && line[1] == u'\u2500';
    if (!Consume(page, fileLine ? "<dd>" : "<dt><font color=\"#0000FF\">")) {
      Fail("item of the wrong kind", i);
    }
    const std::size_t close = page.find('<');
    if (close == std::string_view::npos) Fail("item not closed", i);
    if (ReadContent(page.substr(0, close), gbk, i) != fuzz::AsShown(line)) {
      Fail("line not read back", i);
    }
    page.remove_prefix(close);
    if (!Consume(page, fileLine ? "</dd>\r\n" : "</font>\r\n")) Fail("item wrongly closed", i);
  }
  if (page != kTail) Fail("no tail, or bytes after it");
  return 0;
}
