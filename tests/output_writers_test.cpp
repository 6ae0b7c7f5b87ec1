#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/text.h"
#include "output/file_names.h"
#include "output/index_writers.h"

namespace quorvel {
namespace {

using namespace std::string_literals;

// Collects everything written, optionally failing once `failAfter` bytes have been taken (the
// call that crosses the limit takes the bytes up to it, then throws), and records every call.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::size_t failAfter = std::string::npos) : failAfter_(failAfter) {}
  void Write(std::span<const char> bytes) override {
    callSizes.push_back(bytes.size());
    const std::size_t room = failAfter_ - data.size();
    if (bytes.size() > room) {
      data.append(bytes.data(), room);
      throw std::runtime_error("sink full");
    }
    data.append(bytes.data(), bytes.size());
  }
  std::string data;
  std::vector<std::size_t> callSizes;

 private:
  std::size_t failAfter_;
};

struct Line {
  std::u16string Text;
  Color LineColor;
};

MemoryDocument MakeDocument(const std::vector<Line>& lines) {
  MemoryDocument doc;
  for (const Line& line : lines) {
    doc.SetCurrentColor(line.LineColor);
    doc.AppendLine(line.Text);
  }
  return doc;
}

// An index in small: a red header, file lines in black (one with markup characters, one with
// characters GBK cannot hold), the empty line, a term that begins with "├" only, blue statistics.
const std::vector<Line> kSampleLines = {
    {u"(0)；目录中文件数:2个", kRed},
    {u"├─(1) a&b<c>.txt", kBlack},
    {u"├─(2) 가\U0001F600€.doc", kBlack},
    {u"", kBlack},
    {u"├ 非文件行", kBlue},
    {u"文件总数:2个", kBlue},
};

std::string Written(const IndexWriter& writer, const IndexDocument& doc) {
  MemorySink sink;
  writer.Write(doc, sink);
  return sink.data;
}

TEST(OutputTxtWriter, GoldenBytes) {
  struct Case {
    std::vector<Line> lines;
    std::string bytes;
  };
  const Case cases[] = {
      {{}, "\xFF\xFE"s},
      {{{u"├─a", kBlack}, {u"", kBlack}, {u"中\U0001F600", kBlue}},
       "\xFF\xFE"
       "\x1C\x25\x00\x25\x61\x00\x0D\x00\x0A\x00"
       "\x0D\x00\x0A\x00"
       "\x2D\x4E\x3D\xD8\x00\xDE\x0D\x00\x0A\x00"s},
      // An unpaired surrogate keeps its value; colours play no part.
      {{{u"\xD800"
         u"&",
         kAutomaticColor}},
       "\xFF\xFE\x00\xD8\x26\x00\x0D\x00\x0A\x00"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(TxtWriter(), MakeDocument(c.lines)), c.bytes);
  }
}

TEST(OutputTxtWriter, WritesLongLinesWhole) {
  const std::u16string longLine(5000, u'x');
  const std::string bytes = Written(TxtWriter(), MakeDocument({{longLine, kBlack}}));
  ASSERT_EQ(bytes.size(), 2 + 2 * 5000 + 4);
  EXPECT_EQ(bytes.substr(bytes.size() - 6), "x\0\r\0\n\0"s);
}

const std::string kHtmlHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
    "<title>\xcb\xf7\xd2\xfd\xce\xc4\xbc\xfe</title></head><body bgcolor=#87f082><dl>\r\n";
const std::string kHtmlTail = "</dl></body></html>";
const std::string kTermOpen = "<dt><font color=\"#0000FF\">";

TEST(OutputHtmlWriter, GoldenPages) {
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::string items;  // between the head and the tail
  };
  const Case cases[] = {
      {"start-up document",
       {{u"目录文件：", kAutomaticColor}},
       kTermOpen + "\xc4\xbf\xc2\xbc\xce\xc4\xbc\xfe\xa3\xba</font>\r\n"},
      {"sample index", kSampleLines,
       kTermOpen +
           "(0)\xa3\xbb\xc4\xbf\xc2\xbc\xd6\xd0\xce\xc4\xbc\xfe\xca\xfd:2\xb8\xf6</font>\r\n" +
           "<dd>\xa9\xc0\xa9\xa4(1) a&amp;b&lt;c&gt;.txt</dd>\r\n" +
           "<dd>\xa9\xc0\xa9\xa4(2) &#44032;&#128512;\x80.doc</dd>\r\n" +  //
           kTermOpen + "</font>\r\n" +                                     //
           kTermOpen + "\xa9\xc0 \xb7\xc7\xce\xc4\xbc\xfe\xd0\xd0</font>\r\n" + kTermOpen +
           "\xce\xc4\xbc\xfe\xd7\xdc\xca\xfd:2\xb8\xf6</font>\r\n"},
      {"no lines", {}, ""},
      {"unpaired surrogate and a lone first character",
       {{u"\xDC00x", kBlack}, {u"├", kBlack}, {u"─├", kBlack}},
       kTermOpen + "&#65533;x</font>\r\n" + kTermOpen + "\xa9\xc0</font>\r\n" + kTermOpen +
           "\xa9\xa4\xa9\xc0</font>\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(HtmlWriter(), MakeDocument(c.lines)), kHtmlHead + c.items + kHtmlTail)
        << c.name;
  }
}

// Default-ignorable characters that GBK lacks (direction overrides, byte-order mark, zero-width
// characters, joiners, variation selectors, tags) are part of names too: each reaches the page
// as a character reference, exactly like any other character GBK cannot hold.
TEST(OutputHtmlWriter, KeepsDefaultIgnorableCharacters) {
  struct Case {
    std::u16string line;
    std::string item;
  };
  const Case cases[] = {
      {u"├─(1) \u202Eevil.txt", "<dd>\xa9\xc0\xa9\xa4(1) &#8238;evil.txt</dd>"},
      {u"\uFEFFa\u200Bb", kTermOpen + "&#65279;a&#8203;b</font>"},
      {u"\u00AD\u034F\u180E\u2060\u2066\uFE0F",
       kTermOpen + "&#173;&#847;&#6158;&#8288;&#8294;&#65039;</font>"},
      {u"t\U000E0041\U0001D173", kTermOpen + "t&#917569;&#119155;</font>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(HtmlWriter(), MakeDocument({{c.line, kBlack}})),
              kHtmlHead + c.item + "\r\n" + kHtmlTail)
        << TextToUtf8(c.line);
  }
}

TEST(OutputHtmlWriter, WritesLongLinesWhole) {
  const std::u16string longLine = u"├─" + std::u16string(6000, u'&');
  const std::string page = Written(HtmlWriter(), MakeDocument({{longLine, kBlack}}));
  std::string amps;
  for (int i = 0; i < 6000; ++i) amps += "&amp;";
  EXPECT_EQ(page, kHtmlHead + "<dd>\xa9\xc0\xa9\xa4" + amps + "</dd>\r\n" + kHtmlTail);
}

// ---- RTF read back with unrtf ----

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  result.status = ::pclose(pipe);
  return result;
}

class RtfFile {
 public:
  explicit RtfFile(const std::string& bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-rtf-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~RtfFile() { std::filesystem::remove(path_); }
  RtfFile(const RtfFile&) = delete;
  RtfFile& operator=(const RtfFile&) = delete;

  CommandResult Unrtf(const char* mode) const {
    return RunCommand("unrtf " + std::string(mode) + " '" + path_ + "' 2>/dev/null");
  }

 private:
  std::string path_;
};

// One line as unrtf's HTML shows it: its characters (UTF-16) and each character's colour as
// "#rrggbb" ("" where no colour is set).
struct ShownLine {
  std::u16string text;
  std::vector<std::string> colors;
};

// Reads the body of unrtf's HTML output: <font color=...> nests, <br> ends a line, entities are
// decoded (numeric references give UTF-16 code units, as unrtf writes surrogates one by one).
std::vector<ShownLine> ParseUnrtfHtml(const std::string& html) {
  static const std::map<std::string, std::u16string> kNamed = {
      {"amp", u"&"}, {"lt", u"<"}, {"gt", u">"}, {"quot", u"\""}, {"euro", u"€"}, {"Eacute", u"É"}};
  std::vector<ShownLine> lines;
  const std::size_t body = html.find("<body>");
  const std::size_t end = html.find("</body>");
  if (body == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no body in unrtf output: " << html;
    return lines;
  }
  std::vector<std::string> stack;
  ShownLine current;
  auto add = [&](std::u16string_view units) {
    for (const char16_t u : units) {
      current.text += u;
      std::string color;
      for (const std::string& c : stack) {
        if (!c.empty()) color = c;
      }
      current.colors.push_back(color);
    }
  };
  std::size_t i = body + 6;
  while (i < end) {
    const char ch = html[i];
    if (ch == '<') {
      const std::size_t close = html.find('>', i);
      const std::string tag = html.substr(i + 1, close - i - 1);
      i = close + 1;
      if (tag == "br") {
        lines.push_back(current);
        current = ShownLine{};
      } else if (tag.rfind("font", 0) == 0) {
        const std::size_t at = tag.find("color=\"");
        stack.push_back(at == std::string::npos ? "" : tag.substr(at + 7, 7));
      } else if (tag == "/font") {
        if (!stack.empty()) stack.pop_back();
      } else {
        ADD_FAILURE() << "unexpected tag <" << tag << ">";
      }
    } else if (ch == '&') {
      const std::size_t semi = html.find(';', i);
      const std::string name = html.substr(i + 1, semi - i - 1);
      i = semi + 1;
      if (!name.empty() && name[0] == '#') {
        add(std::u16string(1, static_cast<char16_t>(std::stoul(name.substr(1)))));
      } else if (const auto it = kNamed.find(name); it != kNamed.end()) {
        add(it->second);
      } else {
        ADD_FAILURE() << "unknown entity &" << name << ";";
      }
    } else if (ch == '\n') {
      ++i;
    } else {
      const std::size_t next = html.find_first_of("<&\n", i);
      add(Utf8ToText(html.substr(i, std::min(next, end) - i)));
      i = std::min(next, end);
    }
  }
  if (!current.text.empty()) lines.push_back(current);
  return lines;
}

// True when every "{" has its "}" and the first group is closed by the last byte.
bool BracesBalance(const std::string& rtf) {
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;  // an escaped brace or backslash is text
    } else if (rtf[i] == '{') {
      ++depth;
    } else if (rtf[i] == '}') {
      if (--depth < 0) return false;
      if (depth == 0 && i + 1 != rtf.size()) return false;
    }
  }
  return depth == 0;
}

// A line's text as a reader shows it: an unpaired surrogate as U+FFFD.
std::u16string AsShown(std::u16string_view text) {
  std::u16string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      shown += c;
      shown += text[++i];
    } else if (high || low) {
      shown += u'\uFFFD';
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ColorName(Color c) {
  if (c.Automatic) return "#000000";  // unrtf shows the automatic colour as black
  char name[8];
  std::snprintf(name, sizeof name, "#%02x%02x%02x", c.Red, c.Green, c.Blue);
  return name;
}

TEST(OutputRtfWriter, ReadsBackWithTextAndColours) {
  std::vector<Line> lines = kSampleLines;
  lines.push_back({u"braces {x} and \\ backslash", kAutomaticColor});
  lines.push_back({u"É\xD800!", kBlack});       // no GBK byte for É, an unpaired surrogate
  lines.push_back({u"目?1目1\u8000?", kBlue});  // a "?" and a digit right after a fallback
  lines.push_back({u"", kRed});
  MemoryDocument doc = MakeDocument(lines);
  doc.AppendLine(u"abcdef");
  doc.SetLineRuns(doc.LineCount() - 1, {{2, kRed}, {2, kBlue}, {2, kBlack}});
  doc.AppendLine(u"x😀y");  // a colour change right after the surrogate pair
  doc.SetLineRuns(doc.LineCount() - 1, {{2, kBlue}, {2, kRed}});
  // Runs after one that ends inside a surrogate pair keep their own places.
  doc.AppendLine(u"a😀bcd");
  doc.SetLineRuns(doc.LineCount() - 1, {{2, kRed}, {2, kBlue}, {2, kBlack}});
  // Text right after a character beyond ASCII, in a run of its own of the same colour.
  doc.AppendLine(u"目ab目");
  doc.SetLineRuns(doc.LineCount() - 1, {{1, kBlue}, {3, kBlue}});

  const std::string rtf = Written(RtfWriter(), doc);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0U);
  EXPECT_TRUE(BracesBalance(rtf));

  const RtfFile file(rtf);
  const CommandResult html = file.Unrtf("--html");
  ASSERT_EQ(html.status, 0);
  const std::vector<ShownLine> shown = ParseUnrtfHtml(html.output);
  ASSERT_EQ(shown.size(), doc.LineCount()) << html.output;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string expected = AsShown(doc.LineText(i));
    EXPECT_EQ(shown[i].text, expected) << "line " << i;
    std::vector<std::string> colors;
    for (const ColorRun& run : doc.LineRuns(i)) {
      colors.insert(colors.end(), run.Length, ColorName(run.RunColor));
    }
    // A surrogate pair is one character, in the colour of its first half.
    const std::u16string text = doc.LineText(i);
    for (std::size_t u = 1; u < text.size(); ++u) {
      if (text[u - 1] >= 0xD800 && text[u - 1] <= 0xDBFF && text[u] >= 0xDC00 &&
          text[u] <= 0xDFFF) {
        colors[u] = colors[u - 1];
      }
    }
    EXPECT_EQ(shown[i].colors, colors) << "line " << i;
  }
}

TEST(OutputRtfWriter, DeclaresFontColoursAndSize) {
  const MemoryDocument doc =
      MakeDocument({{u"auto", kAutomaticColor}, {u"red", kRed}, {u"blue", kBlue}, {u"r\tb", kRed}});
  const std::string rtf = Written(RtfWriter(), doc);
  EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"),
            std::string::npos);
  // The automatic colour is the empty first entry; every RGB colour appears once.
  EXPECT_NE(rtf.find("{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"),
            std::string::npos);
  EXPECT_NE(rtf.find("\\cf0 auto\\par"), std::string::npos);
  EXPECT_NE(rtf.find("\\cf1 r\\tab b\\par"), std::string::npos);
  EXPECT_NE(rtf.find("\\fs24"), std::string::npos);
  EXPECT_NE(Written(RtfWriter(20), doc).find("\\fs20"), std::string::npos);

  // Every line is a paragraph, the empty ones included.
  const RtfFile file(Written(RtfWriter(), MakeDocument({{u"a", kRed}, {u"", kRed}, {u"b", kRed}})));
  const CommandResult text = file.Unrtf("--text");
  ASSERT_EQ(text.status, 0);
  const std::size_t rule = text.output.find("-----------------\n");
  ASSERT_NE(rule, std::string::npos) << text.output;
  EXPECT_EQ(text.output.substr(rule + 18), "a\n\nb\n");
}

// The bytes of the stored RTF form: the head with the colour table in order of first use, then
// per line the colour switches and the text, each UTF-16 unit beyond ASCII as \uN (N signed)
// followed by the one fallback character that the header's \uc1 asks for, with no group: "?",
// or the same as \'3f where text of the line that is written as itself follows.
TEST(OutputRtfWriter, GoldenBytes) {
  const auto head = [](const std::string& colors) {
    return "{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang2052\\uc1\r\n"
           "{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\r\n{\\colortbl ;" +
           colors + "}\r\n\\viewkind4\\pard\\plain\\f0\\fs24\r\n";
  };
  const std::string red = "\\red255\\green0\\blue0;";
  const std::string blue = "\\red0\\green0\\blue255;";
  const std::string black = "\\red0\\green0\\blue0;";
  const std::string smiley = "\\u-10179?\\u-8704?";          // U+1F600 as its surrogate D83D DE00
  const std::string smileyText = "\\u-10179?\\u-8704\\'3f";  // the same before text
  const std::string mu = "\\u30446?";                        // 目 U+76EE
  // Colour changes inside lines, across lines and inside a surrogate pair (the pair keeps the
  // colour of its first half; the next run starts where it would have).
  const auto colored = [] {
    MemoryDocument doc = MakeDocument(
        {{u"abcdef", kBlue}, {u"a\U0001F600bcd", kBlue}, {u"", kBlue}, {u"目a", kRed}});
    doc.SetLineRuns(0, {{2, kRed}, {2, kBlue}, {2, kBlack}});
    doc.SetLineRuns(1, {{2, kBlack}, {2, kRed}, {2, kAutomaticColor}});
    doc.SetLineRuns(3, {{1, kRed}, {1, kRed}});  // two runs, one colour: no switch between
    return doc;
  };
  struct Case {
    const char* name;
    MemoryDocument doc;
    std::string bytes;
  };
  const Case cases[] = {
      {"no lines", MakeDocument({}), head("") + "}"},
      {"colour changes", colored(),
       head(red + blue + black) + "\\cf1 ab\\cf2 cd\\cf3 ef\\par\r\na" + smileyText +
           "\\cf1 b\\cf0 cd\\par\r\n\\cf2 \\par\r\n\\cf1 \\u30446\\'3fa\\par\r\n}"},
      {"CJK, markup, tab and controls", MakeDocument({{u"目录{a}\\b\t\x01\x7F~", kRed}}),
       head(red) + "\\cf1 " + mu + "\\u24405?\\{a\\}\\\\b\\tab \\'01\\'7f~\\par\r\n}"},
      // N runs from 128 up to 32767, then from -32768 up to -1. Before a digit or a "?" the
      // fallback is \'3f, before a space or the line's end "?".
      {"\\u values at the ends of the signed range, text after the fallback",
       MakeDocument({{u"\u0080É€\u7FFF\u8000；\uFFFF目1目?目 目", kAutomaticColor}}),
       head("") + "\\cf0 \\u128?\\u201?\\u8364?\\u32767?\\u-32768?\\u-229?\\u-1?\\u30446\\'3f1"
                  "\\u30446\\'3f?\\u30446? \\u30446?\\par\r\n}"},
      {"surrogate pair, unpaired halves",
       MakeDocument({{u"x\U0001F600y\xD800", kBlue}, {u"\U0001F600 \xDC00", kBlue}}),
       head(blue) + "\\cf1 x" + smileyText + "y\\u-3?\\par\r\n" + smiley + " \\u-3?\\par\r\n}"},
      // The pair straddles the end of the writer's batch of 1024 units; the long line of CJK
      // fills its buffer of 64 KiB several times.
      {"long lines",
       MakeDocument({{std::u16string(1023, u'a') + u"\U0001F600z", kRed},
                     {std::u16string(5000, u'目'), kRed}}),
       head(red) + "\\cf1 " + std::string(1023, 'a') + smileyText + "z\\par\r\n" +
           [&] {
             std::string many;
             for (int i = 0; i < 5000; ++i) many += mu;
             return many;
           }() +
           "\\par\r\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(RtfWriter(), c.doc), c.bytes) << c.name;
  }
}

// ---- streaming and failures ----

TEST(OutputWriters, StreamInBlocksAndStopAtAFailingSink) {
  MemoryDocument big;
  big.SetCurrentColor(kBlack);
  for (int i = 0; i < 6000; ++i)
    big.AppendLine(u"├─(" + Utf8ToText(std::to_string(i)) + u") 文件名称.txt");
  const TxtWriter txt;
  const HtmlWriter html;
  const RtfWriter rtf;
  const IndexWriter* writers[] = {&txt, &html, &rtf};
  for (const IndexWriter* writer : writers) {
    MemorySink whole;
    writer->Write(big, whole);
    ASSERT_GT(whole.data.size(), 2U * 64 * 1024);
    // Blocks of at most 64 KiB, never the whole file at once.
    for (const std::size_t size : whole.callSizes) EXPECT_LE(size, 64U * 1024);

    MemorySink failing(70000);
    EXPECT_THROW(writer->Write(big, failing), std::runtime_error);
    EXPECT_EQ(failing.data, whole.data.substr(0, 70000));
    EXPECT_EQ(failing.callSizes.size(), 2U);  // nothing more is written after the failure
  }
}

// ---- file names ----

TEST(FileNames, ReplaceExtensionAndIndexFileNames) {
  struct Case {
    std::string outputPath;
    std::string txt, rtf, htmlTemp, htmlFinal;
  };
  const Case cases[] = {
      {"/out/list.doc", "/out/list.txt", "/out/list.rtf", "/out/list.temp", "/out/list.htm"},
      {"/out/list", "/out/list.txt", "/out/list.rtf", "/out/list.temp", "/out/list.htm"},
      {"/data.old/list", "/data.old/list.txt", "/data.old/list.rtf", "/data.old/list.temp",
       "/data.old/list.htm"},
      {"/out/", "/out/.txt", "/out/.rtf", "/out/.temp", "/out/.htm"},
      {"", ".txt", ".rtf", ".temp", ".htm"},
      {"a.b.c", "a.b.txt", "a.b.rtf", "a.b.temp", "a.b.htm"},
      {"/out/list.", "/out/list.txt", "/out/list.rtf", "/out/list.temp", "/out/list.htm"},
      // A colon is an ordinary character, never the end of a drive or extension.
      {"/out/d:list", "/out/d:list.txt", "/out/d:list.rtf", "/out/d:list.temp", "/out/d:list.htm"},
      {"/out/a.b:c", "/out/a.txt", "/out/a.rtf", "/out/a.temp", "/out/a.htm"},
      // A backslash is an ordinary character too.
      {"/out/a.b\\c", "/out/a.txt", "/out/a.rtf", "/out/a.temp", "/out/a.htm"},
      // Blanks in front: kept for TXT and RTF, trimmed for HTML.
      {"  /out/list.doc", "  /out/list.txt", "  /out/list.rtf", "/out/list.temp", "/out/list.htm"},
      // Blanks at the end go with the old extension; without one, HTML trims them.
      {"/out/list.doc  ", "/out/list.txt", "/out/list.rtf", "/out/list.temp", "/out/list.htm"},
      {"/out/list \t", "/out/list \t.txt", "/out/list \t.rtf", "/out/list.temp", "/out/list.htm"},
      {"/out/索引文件.txt", "/out/索引文件.txt", "/out/索引文件.rtf", "/out/索引文件.temp",
       "/out/索引文件.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TxtFileName(c.outputPath), c.txt) << '"' << c.outputPath << '"';
    EXPECT_EQ(RtfFileName(c.outputPath), c.rtf) << '"' << c.outputPath << '"';
    EXPECT_EQ(HtmlTempFileName(c.outputPath), c.htmlTemp) << '"' << c.outputPath << '"';
    EXPECT_EQ(HtmlFinalFileName(c.outputPath), c.htmlFinal) << '"' << c.outputPath << '"';
  }
  EXPECT_EQ(ReplaceExtension("/a.b/c", ".x"), "/a.b/c.x");
}

}  // namespace
}  // namespace quorvel
