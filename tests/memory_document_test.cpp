/*
 * Fills a document with enough text to span its storage blocks, then checks that lines, colours
 * and colour runs are found at the right indexes. Lines take the colour current when they are
 * added, so the order of SetCurrentColor and the adding calls matters.
 */
#include "index/memory_document.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quorvel {
namespace {

TEST(MemoryDocument, LinesColoursAndRuns) {
  MemoryDocument doc;
  EXPECT_FALSE(doc.PlainText());
  // Enough text to fill several blocks, with one line longer than a block.
  const std::u16string longLine(3'000'000, u'長');
  doc.SetCurrentColor(kBlack);
  for (int i = 0; i < 200'000; ++i) doc.AppendLine(u"├─(" + std::u16string(10, u'x') + u")");
  doc.AppendLine(longLine);
  doc.AppendLine(u"");
  doc.SetCurrentColor(kRed);
  doc.InsertFirstLine(u"summary");
  TextLines batch;
  batch.Append(u"a");
  batch.Append(u"");
  batch.Append(u"c");
  // Set after the batch is filled but before it is appended; its lines come out blue, not red.
  doc.SetCurrentColor(kBlue);
  doc.AppendLines(batch);

  // 1 + 200,000 + 1 + 1 + 3 lines. The inserted summary moves earlier lines down by one, so the
  // long line is at 200,001.
  ASSERT_EQ(doc.LineCount(), 200'006U);
  EXPECT_EQ(doc.LineText(0), u"summary");
  EXPECT_EQ(doc.LineColor(0), kRed);
  EXPECT_EQ(doc.LineText(1), u"├─(xxxxxxxxxx)");
  EXPECT_EQ(doc.LineText(200'000), u"├─(xxxxxxxxxx)");
  EXPECT_EQ(doc.LineColor(200'000), kBlack);
  EXPECT_EQ(doc.LineText(200'001), longLine);
  EXPECT_EQ(doc.LineText(200'002), u"");
  // An empty line still has one run, of length 0, to hold its colour.
  EXPECT_EQ(doc.LineRuns(200'002), (std::vector<ColorRun>{{0, kBlack}}));
  EXPECT_EQ(doc.LineText(200'004), u"");
  EXPECT_EQ(doc.LineText(200'005), u"c");
  EXPECT_EQ(doc.LineColor(200'005), kBlue);

  // Text edited in the window may carry several colours in one line.
  doc.SetLineRuns(0, {{3, kRed}, {4, kAutomaticColor}});
  // Run lengths must add up to the line's length: 3 + 4 covers "summary", while 3 alone is
  // refused.
  EXPECT_EQ(doc.LineRuns(0), (std::vector<ColorRun>{{3, kRed}, {4, kAutomaticColor}}));
  EXPECT_THROW(doc.SetLineRuns(0, {{3, kRed}}), std::invalid_argument);

  doc.Clear();
  EXPECT_EQ(doc.LineCount(), 0U);
  doc.AppendLine(u"again");
  EXPECT_EQ(doc.LineText(0), u"again");
}

}  // namespace
}  // namespace quorvel
