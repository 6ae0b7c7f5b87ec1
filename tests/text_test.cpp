#include "index/text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(BytesToText, ReplacesInvalidBytesAndControls) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"plain.txt", u"plain.txt"},
      {"\xE4\xB8\xAD.doc", u"中.doc"},  // valid UTF-8
      {"a\xFF"
       "b",
       u"a\uFFFDb"},                                          // one invalid byte
      {"\xC3", u"\uFFFD"},                                    // truncated sequence at the end
      {"x\xE4\xB8", u"x\uFFFD\uFFFD"},                        // truncated three-byte sequence
      {"tab\there\nnl\x7F", u"tab\uFFFDhere\uFFFDnl\uFFFD"},  // controls and DEL
      {"\xF0\x9F\x98\x80", u"\U0001F600"},                    // outside the BMP: a surrogate pair
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                // an encoded surrogate is invalid
  };
  for (const Case& c : cases) EXPECT_EQ(BytesToText(c.bytes), c.text) << c.bytes;
}

TEST(TextHelpers, TrimDecimalAndCase) {
  EXPECT_EQ(TrimControls(std::string_view(" \t/tmp/x \n")), "/tmp/x");
  EXPECT_EQ(TrimControls(std::u16string_view(u"  ")), u"");
  std::u16string s;
  AppendDecimal(s, 0);
  s += u' ';
  AppendDecimal(s, -1);
  s += u' ';
  AppendDecimal(s, 9223372036854775807LL);
  EXPECT_EQ(s, u"0 -1 9223372036854775807");
  EXPECT_TRUE(AsciiCaseEqual(u".TXT", u".txt"));
  EXPECT_FALSE(AsciiCaseEqual(u".Ä", u".ä"));  // only A to Z fold
  EXPECT_EQ(TextToUtf8(u"中\U0001F600"), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quorvel
