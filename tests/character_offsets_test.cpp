#include "editor/character_offsets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Every place of `doc` with its character offset, counted the slow way: the whole text's code
// points before it (a place inside a pair counts as the pair's start).
void ExpectOffsetsMatch(const MemoryDocument& doc, const CharacterOffsets& offsets) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string text = doc.LineText(i);
    for (std::size_t c = 0; c <= text.size(); ++c) {
      const bool insidePair = c > 0 && c < text.size() && text[c] >= 0xDC00 && text[c] <= 0xDFFF &&
                              text[c - 1] >= 0xD800 && text[c - 1] <= 0xDBFF;
      EXPECT_EQ(offsets.OffsetOf({i, c}), characters) << i << ':' << c;
      if (!insidePair) {
        EXPECT_EQ(offsets.PositionOf(characters), (TextPosition{i, c})) << characters;
      }
      if (c < text.size() && !(c + 1 < text.size() && text[c] >= 0xD800 && text[c] <= 0xDBFF &&
                               text[c + 1] >= 0xDC00 && text[c + 1] <= 0xDFFF)) {
        ++characters;  // a unit that is not the high half of a pair ends a character
      }
    }
    if (i + 1 < doc.LineCount()) ++characters;  // the line feed
  }
  EXPECT_EQ(offsets.Total(), characters);
}

TEST(CharacterOffsets, PairsCountOnceAcrossLinesAppendsAndEdits) {
  MemoryDocument doc;
  doc.AppendLine(u"(1)/\U00020000a");  // a pair at column 4
  doc.AppendLine(u"├─\U0001F600.txt");
  CharacterOffsets offsets(doc);
  EXPECT_EQ(offsets.Total(), 14u);
  EXPECT_EQ(offsets.OffsetOf({0, 5}), 4u);  // between the halves: the pair's character
  EXPECT_EQ(offsets.OffsetOf({0, 6}), 5u);
  EXPECT_EQ(offsets.PositionOf(9), (TextPosition{1, 2}));
  EXPECT_EQ(offsets.PositionOf(10), (TextPosition{1, 4}));
  EXPECT_EQ(offsets.PositionOf(99), (TextPosition{1, 8}));  // clamped to the end
  ExpectOffsetsMatch(doc, offsets);

  // Appended lines are added to what is known without a Forget.
  doc.AppendLine(u"\U0001D11E!\U0001D11E");
  EXPECT_EQ(offsets.Total(), 18u);
  ExpectOffsetsMatch(doc, offsets);

  // Any other change is announced; the count starts again.
  doc.Replace({0, 4}, {0, 6}, RichText::Plain(u"x\U00010000", kBlack));
  offsets.Forget();
  ExpectOffsetsMatch(doc, offsets);
  doc.Clear();
  doc.AppendLine(u"plain");
  offsets.Forget();
  EXPECT_EQ(offsets.Total(), 5u);
  ExpectOffsetsMatch(doc, offsets);
}

TEST(CharacterOffsets, LoneSurrogatesAreCharactersOfTheirOwn) {
  MemoryDocument doc;
  doc.AppendLine(std::u16string{u'a', char16_t(0xDC00), char16_t(0xD800), u'b'});
  doc.AppendLine(std::u16string{char16_t(0xD800)});
  CharacterOffsets offsets(doc);
  EXPECT_EQ(offsets.Total(), 6u);
  ExpectOffsetsMatch(doc, offsets);
}

}  // namespace
}  // namespace quorvel
