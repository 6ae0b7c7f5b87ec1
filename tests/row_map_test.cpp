#include "editor/row_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/text_selection.h"

namespace quorvel {
namespace {

// Six lines: two directories, each a red header and black file lines.
void Fill(MemoryDocument& doc) {
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(1)/a");  // 0
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─one.txt");  // 1
  doc.AppendLine(u"├─two.iso");  // 2
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(2)/b");  // 3
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─three.iso");  // 4
  doc.AppendLine(u"├─four.txt");   // 5
}

class RowMapTest : public ::testing::Test {
 protected:
  void SetUp() override { Fill(doc_); }
  MemoryDocument doc_;
  RowMap rows_{doc_};
};

TEST_F(RowMapTest, WithoutFilterEveryLineIsItsOwnRow) {
  EXPECT_FALSE(rows_.Filtered());
  EXPECT_EQ(rows_.RowCount(), 6u);
  EXPECT_EQ(rows_.LineOfRow(4), 4u);
  EXPECT_EQ(rows_.RowOfLine(4), 4u);
  EXPECT_TRUE(rows_.Shown(5));
  EXPECT_EQ(rows_.LineMovedBy(2, 2), 4u);
  EXPECT_EQ(rows_.LineMovedBy(2, -9), 0u);
  EXPECT_EQ(rows_.LineMovedBy(2, 9), 5u);
  // Lines appended later are rows at once.
  doc_.AppendLine(u"【txt】");
  EXPECT_EQ(rows_.RowCount(), 7u);
}

TEST_F(RowMapTest, FilterShowsItsLinesAndMovesOverThem) {
  rows_.Show(std::vector<std::uint32_t>{0, 2, 3, 4});
  EXPECT_TRUE(rows_.Filtered());
  EXPECT_EQ(rows_.RowCount(), 4u);
  EXPECT_EQ(rows_.LineOfRow(2), 3u);
  struct Case {
    std::size_t Line;
    std::size_t Row;
    bool Shown;
  };
  // A hidden line belongs to the next shown row; past the last shown line, the last row.
  for (const Case& c : {Case{0, 0, true}, Case{1, 1, false}, Case{2, 1, true}, Case{4, 3, true},
                        Case{5, 3, false}}) {
    EXPECT_EQ(rows_.RowOfLine(c.Line), c.Row) << "line " << c.Line;
    EXPECT_EQ(rows_.Shown(c.Line), c.Shown) << "line " << c.Line;
  }
  EXPECT_EQ(rows_.LineMovedBy(0, 1), 2u);
  EXPECT_EQ(rows_.LineMovedBy(4, -2), 2u);
  EXPECT_EQ(rows_.LineMovedBy(1, -1), 0u);  // from a hidden line: from the row after it
  EXPECT_EQ(rows_.LineMovedBy(0, 10), 4u);

  rows_.Show(std::nullopt);
  EXPECT_FALSE(rows_.Filtered());
  EXPECT_EQ(rows_.RowCount(), 6u);
}

TEST_F(RowMapTest, FilterThatShowsNothingHasNoRowsAndHidesEveryLine) {
  rows_.Show(std::vector<std::uint32_t>{});
  EXPECT_EQ(rows_.RowCount(), 0u);
  EXPECT_EQ(rows_.RowOfLine(3), 0u);
  EXPECT_EQ(rows_.LineMovedBy(3, 1), 0u);
  for (std::size_t i = 0; i < doc_.LineCount(); ++i) EXPECT_FALSE(rows_.Shown(i)) << i;
  // A selection made before the filter still reads as its ends only.
  EXPECT_EQ(rows_.ShownText({{0, 3}, {5, 4}}), u"/a\n├─fo");
}

TEST_F(RowMapTest, ShownTextLeavesHiddenLinesOut) {
  const TextRange range{{0, 3}, {4, 5}};
  EXPECT_EQ(rows_.ShownText(range), u"/a\n├─one.txt\n├─two.iso\n(2)/b\n├─thr");
  rows_.Show(std::vector<std::uint32_t>{2, 4});
  // The range's first and last lines are read whatever the filter; between them, shown lines.
  EXPECT_EQ(rows_.ShownText(range), u"/a\n├─two.iso\n├─thr");
  // Columns past a line's end stand for its end.
  EXPECT_EQ(rows_.ShownText({{2, 99}, {4, 99}}), u"\n├─three.iso");
  EXPECT_EQ(rows_.ShownText({{4, 2}, {4, 2}}), u"");

  MemoryDocument empty;
  EXPECT_EQ(RowMap(empty).ShownText({}), u"");
}

TEST_F(RowMapTest, ShownRichTextKeepsColoursOfShownLines) {
  const TextRange range{{0, 3}, {4, 2}};
  // Not filtered: exactly what the document extracts.
  EXPECT_EQ(rows_.ShownRichText(range), doc_.Extract(range.From, range.To));

  rows_.Show(std::vector<std::uint32_t>{0, 3, 4});
  const RichText shown = rows_.ShownRichText(range);
  EXPECT_EQ(shown.Text, u"/a\n(2)/b\n├─");
  // Each piece's closing unit stands for its line break (and the last line).
  EXPECT_EQ(shown.Runs, (std::vector<ColorRun>{{3, kRed}, {6, kRed}, {3, kBlack}}));
  std::size_t covered = 0;
  for (const ColorRun& run : shown.Runs) covered += run.Length;
  EXPECT_EQ(covered, shown.Text.size() + 1);
}

TEST_F(RowMapTest, SelectionIsClampedIntoTheDocumentAndOntoShownLines) {
  TextSelection selection(doc_, rows_);
  EXPECT_FALSE(selection.HasSelection());
  selection.Select({9, 9}, {1, 99});
  EXPECT_EQ(selection.Range(), (TextRange{{1, 99}, {9, 9}}));  // as given until clamped
  selection.Clamp();
  EXPECT_EQ(selection.Anchor(), (TextPosition{5, 9}));
  EXPECT_EQ(selection.Caret(), (TextPosition{1, 9}));
  EXPECT_EQ(selection.Range(), (TextRange{{1, 9}, {5, 9}}));

  // Under a filter a place on a hidden line goes to the start of the next shown line, past the
  // last shown one to the last.
  rows_.Show(std::vector<std::uint32_t>{0, 2, 3});
  selection.Select({5, 4}, {1, 4});
  selection.Clamp();
  EXPECT_EQ(selection.Caret(), (TextPosition{2, 0}));
  EXPECT_EQ(selection.Anchor(), (TextPosition{3, 0}));
  // A filter that shows nothing leaves the places on their lines.
  rows_.Show(std::vector<std::uint32_t>{});
  selection.Select({5, 4}, {1, 4});
  selection.Clamp();
  EXPECT_EQ(selection.Range(), (TextRange{{1, 4}, {5, 4}}));
  EXPECT_FALSE(selection.AllShown());

  rows_.Show(std::vector<std::uint32_t>{2, 4});
  EXPECT_EQ(selection.AllShown(), (TextRange{{2, 0}, {4, 11}}));
  selection.MoveCaret({4, 1}, true);
  EXPECT_EQ(selection.Anchor(), (TextPosition{5, 4}));
  selection.MoveCaret({4, 1}, false);
  EXPECT_FALSE(selection.HasSelection());

  MemoryDocument empty;
  RowMap none(empty);
  TextSelection nowhere(empty, none);
  nowhere.Select({3, 3}, {2, 2});
  nowhere.Clamp();
  EXPECT_EQ(nowhere.Range(), TextRange{});
  EXPECT_FALSE(nowhere.AllShown());
}

}  // namespace
}  // namespace quorvel
