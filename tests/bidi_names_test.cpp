#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "index/text.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::Quote;
using testing::ReadFileBytes;
using testing::TempDir;

// Exactly the bidirectional controls become U+FFFD in the shown text, the characters around
// each range stay; the name's own text (for sorting, kinds and the machine-readable indexes)
// keeps them.
TEST(BidiNames, ShownTextMasksExactlyTheControls) {
  const struct {
    char16_t Unit;
    bool Masked;
  } cases[] = {
      {u'\u061B', false}, {u'\u061C', true},  {u'\u061D', false}, {u'\u200D', false},
      {u'\u200E', true},  {u'\u200F', true},  {u'\u2010', false}, {u'\u2029', false},
      {u'\u202A', true},  {u'\u202B', true},  {u'\u202C', true},  {u'\u202D', true},
      {u'\u202E', true},  {u'\u202F', false}, {u'\u2065', false}, {u'\u2066', true},
      {u'\u2067', true},  {u'\u2068', true},  {u'\u2069', true},  {u'\u206A', false},
  };
  for (const auto& c : cases) {
    const std::u16string name = std::u16string(u"a") + c.Unit + u"b";
    const std::string bytes = TextToUtf8(name);
    const std::u16string shown = c.Masked ? u"a\uFFFDb" : name;
    EXPECT_EQ(ShownText(bytes), shown) << static_cast<int>(c.Unit);
    EXPECT_EQ(BytesToText(bytes), name) << static_cast<int>(c.Unit);
    std::u16string appended = u"\u202E";  // what was there before is not looked at
    AppendShownText(appended, bytes);
    EXPECT_EQ(appended, u"\u202E" + shown);
  }
  // Invalid bytes and control characters are replaced as before.
  EXPECT_EQ(ShownText("x\xFF\n\xE2\x80\xAEy"), u"x\uFFFD\uFFFD\uFFFDy");
}

// A name with a right-to-left override (in a directory whose name isolates, with an extension
// that embeds) through every writer: the texts people read show U+FFFD in its place, CSV and
// JSON Lines keep every byte; so do the change report and the change records.
TEST(BidiNames, ReadableIndexesMaskThemAndRecordsKeepThem) {
  TempDir tree;
  const std::string rlo = "\xE2\x80\xAE";  // U+202E
  const std::string lri = "\xE2\x81\xA6";  // U+2066
  const std::string lre = "\xE2\x80\xAA";  // U+202A
  const std::string dir = "in" + lri + "side";
  const std::string name = "photo" + rlo + "gpj.exe";
  const std::string kind = "a." + lre + "doc";
  tree.File(dir + "/" + name, 7);
  tree.File(dir + "/" + kind, 1);
  TempDir scratch;
  const auto run = [&](const std::string& args) {
    const testing::CommandResult r =
        testing::RunShell(Quote(QUORVEL_INDEX_BINARY) + " " + args, scratch);
    EXPECT_EQ(r.Exit, 0) << args << ": " << r.Err;
    return r;
  };
  const std::string root = "--root-dir " + Quote(tree.Path());
  const std::string shownName = "photo\uFFFDgpj.exe";

  // TXT on the standard output (UTF-8) and as a file (UTF-16).
  const std::string piped = run(root + " --show-kind-stats --output-path -").Out;
  EXPECT_NE(piped.find("(1)/in\uFFFDside"), std::string::npos) << piped;
  EXPECT_NE(piped.find("├─(1) a.\uFFFDdoc\n"), std::string::npos) << piped;
  EXPECT_NE(piped.find("├─(2) " + shownName + "\n"), std::string::npos) << piped;
  EXPECT_NE(piped.find("(1).\uFFFDdoc；数量:1个"), std::string::npos) << piped;
  for (const std::string& control : {rlo, lri, lre}) {
    EXPECT_EQ(piped.find(control), std::string::npos);
  }
  run(root + " --output-path " + Quote(scratch / "i.txt"));
  std::string utf16;
  for (const char16_t unit : Utf8ToText("├─(2) " + shownName + "\r\n")) {
    utf16.push_back(static_cast<char>(unit & 0xFF));
    utf16.push_back(static_cast<char>(unit >> 8));
  }
  const std::string txt = ReadFileBytes(scratch / "i.txt");
  EXPECT_NE(txt.find(utf16), std::string::npos);
  for (std::size_t i = 2; i + 1 < txt.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(txt[i]) |
                                            static_cast<unsigned char>(txt[i + 1]) << 8U);
    EXPECT_TRUE(unit != u'\u202E' && unit != u'\u2066' && unit != u'\u202A') << "at byte " << i;
  }

  // HTML (GBK, other characters as references) and RTF (\uN).
  run(root + " --output-format html --output-path " + Quote(scratch / "i"));
  const std::string html = ReadFileBytes(scratch / "i.htm");
  EXPECT_NE(html.find("photo&#65533;gpj.exe"), std::string::npos);
  for (const std::string_view reference : {"&#8238;", "&#8294;", "&#8234;"}) {
    EXPECT_EQ(html.find(reference), std::string::npos) << reference;
  }
  run(root + " --output-format rtf --output-path " + Quote(scratch / "i"));
  const std::string rtf = ReadFileBytes(scratch / "i.rtf");
  EXPECT_NE(rtf.find(R"(photo\u-3\'3fgpj.exe)"), std::string::npos) << rtf;
  for (const std::string_view escape : {"\\u8238?", "\\u8294?", "\\u8234?"}) {
    EXPECT_EQ(rtf.find(escape), std::string::npos) << escape;
  }

  // CSV and JSON Lines: the exact name, and the kind as the name spells it.
  const std::string csv = run(root + " --output-format csv --output-path -").Out;
  EXPECT_NE(csv.find("file," + dir + "/" + name + ","), std::string::npos) << csv;
  const std::string jsonl = run(root + " --output-format jsonl --output-path -").Out;
  EXPECT_NE(jsonl.find("\"path\":\"" + dir + "/" + name + "\""), std::string::npos) << jsonl;
  EXPECT_NE(jsonl.find("{\"type\":\"kind\",\"extension\":\"." + lre + "doc\""), std::string::npos)
      << jsonl;

  // A comparison with an index made before the file came: the report shows the mark, the
  // change records the name.
  { std::ofstream(scratch / "old.jsonl", std::ios::binary) << jsonl; }
  tree.File(dir + "/new" + rlo + "txt.sh", 2);
  const std::string old = " --compare-with " + Quote(scratch / "old.jsonl");
  const std::string report = run(root + old + " --output-path -").Out;
  EXPECT_NE(report.find("├─新增 new\uFFFDtxt.sh"), std::string::npos) << report;
  EXPECT_NE(report.find("/in\uFFFDside"), std::string::npos) << report;
  EXPECT_EQ(report.find(rlo), std::string::npos);
  const std::string changes = run(root + old + " --output-format jsonl --output-path -").Out;
  EXPECT_NE(changes.find("\"path\":\"" + dir + "/new" + rlo + "txt.sh\""), std::string::npos)
      << changes;
}

}  // namespace
}  // namespace quorvel
