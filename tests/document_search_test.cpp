/*
 * Checks text search at three levels: a finder on one line, steps through a document, and a count
 * over a whole document. A TextFinder is built from a needle and a match-case flag and is then
 * handed to FindNext, FindPrevious, CountMatches or MatchCount, which search the document's lines
 * with it. Positions and spans are in UTF-16 units, and a span's end is exclusive. A MatchCount
 * has to be run to its end, with Finish or repeated Step calls, before its total and filter lines
 * are compared.
 */
#include "editor/document_search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "editor/undo_history.h"
#include "index/text.h"

namespace quorvel {
namespace {

using Span = TextFinder::Span;

// Expected counts UTF-16 units: the {1, 3} of the emoji row is one character stored as two units.
struct LineCase {
  const char* Name;
  std::u16string Line;
  std::u16string Needle;
  bool MatchCase;
  std::vector<Span> Expected;  // every match of the line, in order
};

TEST(TextFinder, MatchesInOneLine) {
  // Half of a surrogate pair must not match inside a whole pair, with or without folding, yet a
  // lone half in the line is found as a span of one unit.
  const std::vector<LineCase> cases = {
      {"latin folded", u"README.TXT", u"readme.txt", false, {{0, 10}}},
      {"latin with match case", u"README.TXT", u"readme", true, {}},
      {"match case exact", u"a.iso A.ISO", u"A.ISO", true, {{6, 11}}},
      // Simple folding: ß stays ß (full folding would make it "ss"), capital ẞ folds to ß.
      {"sharp s is not ss", u"Straße", u"STRASSE", false, {}},
      {"capital sharp s", u"Straße", u"STRAẞE", false, {{0, 6}}},
      {"greek final sigma", u"ΣΟΦΟΣ σοφος", u"σοφος", false, {{0, 5}, {6, 11}}},
      {"greek needle folded too", u"σοφός", u"ΣΟΦΌς", false, {{0, 5}}},
      {"full-width latin", u"ＡＢＣ.iso", u"ａｂｃ", false, {{0, 3}}},
      {"kelvin sign", u"5\u212A 5k", u"5K", false, {{0, 2}, {3, 5}}},
      {"cjk", u"目录下子目录数", u"目录", false, {{0, 2}, {4, 6}}},
      {"at start and end", u"abcXabc", u"abc", false, {{0, 3}, {4, 7}}},
      {"not overlapping", u"aaaaa", u"aa", false, {{0, 2}, {2, 4}}},
      {"longer than the line", u"ab", u"abc", false, {}},
      {"whole line", u"abc", u"ABC", false, {{0, 3}}},
      {"empty needle", u"abc", u"", false, {}},
      // Deseret: both cases lie outside the basic plane.
      {"surrogate pair folded", u"x\U00010428y", u"\U00010400", false, {{1, 3}}},
      {"surrogate pair with match case", u"x\U00010428y", u"\U00010400", true, {}},
      {"emoji", u"a\U0001F600b\U0001F600", u"\U0001F600", false, {{1, 3}, {4, 6}}},
      {"emoji then letter", u"a\U0001F600B", u"\U0001F600b", false, {{1, 4}}},
      {"high half alone", u"a\U0001F600", u"\xD83D", false, {}},
      {"low half alone", u"a\U0001F600", u"\xDE00", true, {}},
      {"high half alone with match case", u"a\U0001F600", u"\xD83D", true, {}},
      {"lone surrogate in the line",
       u"a\xD83D"
       u"b",
       u"\xD83D",
       false,
       {{1, 2}}},
      {"folded needle longer than a line's tail",
       u"xx\U00010428",
       u"\U00010400\U00010400",
       false,
       {}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TextFinder finder(c.Needle, c.MatchCase);
    std::vector<Span> found;
    // Restarts at the end of the last match, so matches cannot overlap: "aaaaa" gives {0, 2} and
    // {2, 4}, and the fifth letter is left over. The empty needle must find nothing, since a match
    // of no length would keep this loop in one place.
    for (auto m = finder.FirstIn(c.Line); m; m = finder.FirstIn(c.Line, m->End)) {
      found.push_back(*m);
    }
    std::vector<Span> stepped;
    // NextAfter takes the previous match itself in place of a start column and has to give the
    // same sequence.
    for (auto m = finder.FirstIn(c.Line); m; m = finder.NextAfter(c.Line, *m)) {
      stepped.push_back(*m);
    }
    EXPECT_EQ(stepped, c.Expected);
    EXPECT_EQ(found, c.Expected);
    EXPECT_EQ(finder.CountIn(c.Line), c.Expected.size());
    EXPECT_EQ(finder.AnyIn(c.Line), !c.Expected.empty());
    // Backwards from the line's end, the same matches in reverse.
    std::vector<Span> back;
    // The limit is exclusive for a match's beginning, or passing m->Begin would return the same
    // match again. A start one past the line's size must be accepted. In "aaaaa" the last match is
    // {2, 4} and not {3, 5}, because the backward search keeps to the matches that the forward
    // search finds.
    for (auto m = finder.LastIn(c.Line, c.Line.size() + 1); m;
         m = finder.LastIn(c.Line, m->Begin)) {
      back.insert(back.begin(), *m);
    }
    EXPECT_EQ(back, c.Expected);
  }
}

TEST(TextFinder, CasePairsFindEachOther) {
  // The fold table must not lose a pair of cases: upper and lower case of each letter that folds
  // find each other, in both directions.
  const std::vector<std::pair<char16_t, char16_t>> pairs = {
      {u'A', u'a'}, {u'Z', u'z'},   {u'Ä', u'ä'}, {u'Ω', u'ω'},
      {u'Д', u'д'}, {u'Ａ', u'ａ'}, {u'Ǆ', u'ǆ'}, {u'ǅ', u'ǆ'}};
  for (const auto& [upper, lower] : pairs) {
    const std::u16string u(1, upper);
    const std::u16string l(1, lower);
    EXPECT_TRUE(TextFinder(u, false).AnyIn(l)) << static_cast<int>(upper);
    EXPECT_TRUE(TextFinder(l, false).AnyIn(u)) << static_cast<int>(upper);
  }
  // Each letter of this pair needs two UTF-16 units, so it does not fit the table of single units
  // above and is folded directly.
  EXPECT_EQ(FoldCodePoint(U'\U00010400'), U'\U00010428');
  EXPECT_EQ(FoldCodePoint(U'ẞ'), U'ß');
  // A lone surrogate has no other case and folds to itself.
  EXPECT_EQ(FoldCodePoint(0xD800), 0xD800U);
}

MemoryDocument MakeDocument(const std::vector<std::u16string>& lines) {
  MemoryDocument doc;
  for (const auto& line : lines) doc.AppendLine(line);
  return doc;
}

// Next and Previous hold only where the match begins. The two flags also give the results without
// wrapping: a row marked as wrapped expects nothing then.
struct StepCase {
  TextPosition At;
  std::optional<TextPosition> Next;  // with wrap
  bool NextWraps;
  std::optional<TextPosition> Previous;
  bool PreviousWraps;
};

// A forward search accepts a match that begins at the start position, while a backward search
// takes only those that begin before it: from (1,1) the next is (1,1) itself and the previous is
// (0,0). The beginning decides, not the end, so from (0,1), inside the first match, the previous
// match is still (0,0).
TEST(FindInDocument, NextAndPreviousWrapFromEveryEdge) {
  // Matches begin at (0,0), (1,1) and (3,0); line 2 is empty.
  const MemoryDocument doc = MakeDocument({u"abc", u"xAbcx", u"", u"abc"});
  const TextFinder finder(u"abc", false);
  const std::vector<StepCase> cases = {
      {{0, 0}, TextPosition{0, 0}, false, TextPosition{3, 0}, true},
      {{0, 1}, TextPosition{1, 1}, false, TextPosition{0, 0}, false},
      {{0, 3}, TextPosition{1, 1}, false, TextPosition{0, 0}, false},
      {{1, 0}, TextPosition{1, 1}, false, TextPosition{0, 0}, false},
      {{1, 1}, TextPosition{1, 1}, false, TextPosition{0, 0}, false},
      {{1, 2}, TextPosition{3, 0}, false, TextPosition{1, 1}, false},
      {{1, 5}, TextPosition{3, 0}, false, TextPosition{1, 1}, false},
      {{2, 0}, TextPosition{3, 0}, false, TextPosition{1, 1}, false},
      {{3, 0}, TextPosition{3, 0}, false, TextPosition{1, 1}, false},
      {{3, 1}, TextPosition{0, 0}, true, TextPosition{3, 0}, false},
      {{3, 3}, TextPosition{0, 0}, true, TextPosition{3, 0}, false},
      // Past the end: treated as the document's end.
      {{9, 0}, TextPosition{0, 0}, true, TextPosition{3, 0}, false},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "at " << c.At.Line << "," << c.At.Column);
    // Starts as true, so a row that expects false also shows that FindNext writes the flag when it
    // does not wrap.
    bool wrapped = true;
    const auto next = FindNext(doc, finder, c.At, true, &wrapped);
    // Ends the test on a mismatch, since the lines below read c.Next whenever next is set.
    ASSERT_EQ(next.has_value(), c.Next.has_value());
    if (next) {
      EXPECT_EQ(next->From, *c.Next);
      // The needle has three units and its folded match has as many, so the match ends three
      // columns on.
      EXPECT_EQ(next->To, (TextPosition{c.Next->Line, c.Next->Column + 3}));
    }
    EXPECT_EQ(wrapped, c.NextWraps);
    // Without wrapping, a match found only by wrapping is not found.
    EXPECT_EQ(FindNext(doc, finder, c.At, false).has_value(), !c.NextWraps);

    const auto previous = FindPrevious(doc, finder, c.At, true, &wrapped);
    ASSERT_EQ(previous.has_value(), c.Previous.has_value());
    if (previous) {
      EXPECT_EQ(previous->From, *c.Previous);
    }
    EXPECT_EQ(wrapped, c.PreviousWraps);
    EXPECT_EQ(FindPrevious(doc, finder, c.At, false).has_value(), !c.PreviousWraps);
  }
}

// The start (1,2) lies one column past the beginning of the only match, so the forward search has
// to go round the document to reach it. Backwards from (1,1), the match at that very position
// counts only once the search has wrapped.
TEST(FindInDocument, OneMatchWrapsToItselfAndNothingIsNotFound) {
  const MemoryDocument doc = MakeDocument({u"one", u"two"});
  const TextFinder finder(u"wo", false);
  bool wrapped = false;
  auto m = FindNext(doc, finder, {1, 2}, true, &wrapped);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->From, (TextPosition{1, 1}));
  EXPECT_TRUE(wrapped);
  m = FindPrevious(doc, finder, {1, 1}, true, &wrapped);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->From, (TextPosition{1, 1}));
  EXPECT_TRUE(wrapped);

  // Never across a line break.
  EXPECT_FALSE(FindNext(doc, TextFinder(u"net", false), {0, 0}, true));
  EXPECT_FALSE(FindNext(doc, TextFinder(u"e\nt", false), {0, 0}, true));
  EXPECT_FALSE(FindPrevious(doc, TextFinder(u"one", true), {0, 0}, false));
  // With no lines to go round, a wrapping search still has to end, without a match.
  EXPECT_FALSE(FindNext(MemoryDocument{}, finder, {0, 0}, true));
  // The bound 99 lies past the two lines and must do no harm; one "o" in each line makes 2.
  EXPECT_EQ(CountMatches(doc, TextFinder(u"o", false), 0, 99), 2U);
}

TEST(FindInDocument, SeesEditedLines) {
  MemoryDocument doc = MakeDocument({u"alpha beta", u"gamma"});
  UndoHistory history(doc);
  const TextFinder finder(u"ab", false);
  // The space in "alpha beta" keeps a and b apart, so there is nothing to find before the edits.
  EXPECT_EQ(CountMatches(doc, finder, 0, doc.LineCount()), 0U);
  // Split line 0 after "alph": both halves stay packed pieces; then join "a" + "b" in an edit.
  history.Edit({0, 4}, {0, 4}, RichText{u"\n", {}});
  ASSERT_EQ(doc.LineText(1), u"a beta");
  history.Edit({1, 1}, {1, 2}, RichText{u"", {}});  // "ab" now spans one edited line
  EXPECT_EQ(doc.LineText(1), u"abeta");
  auto m = FindNext(doc, finder, {0, 0}, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->From, (TextPosition{1, 0}));
  history.Edit({2, 5}, {2, 5}, RichText{u" AB", {}});
  EXPECT_EQ(CountMatches(doc, finder, 0, doc.LineCount()), 2U);
  m = FindPrevious(doc, finder, {2, 8}, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->From, (TextPosition{2, 6}));
  // The two undos bring back the state after the split, in which neither "alph" nor "a beta" holds
  // the needle.
  history.Undo();
  history.Undo();
  EXPECT_EQ(CountMatches(doc, finder, 0, doc.LineCount()), 0U);
}

// A small index: summary, three directories, the blank line and the statistics.
MemoryDocument SmallIndex() {
  MemoryDocument doc;
  // A colour holds for the lines appended after it until the next call. Directory headers are red,
  // file lines black and the statistics blue.
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"/root；目录下子目录数:2个");
  doc.AppendLine(u"/root  [3]");  // 1
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─(1)a.iso");  // 2
  doc.AppendLine(u"├─(2)b.txt");  // 3
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"/root/b  [1]");  // 4
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─(3)c.txt");  // 5
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"/root/ISO  [2]");  // 6
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─(4)d.iso");  // 7
  doc.AppendLine(u"├─(5)e.Iso");  // 8
  doc.AppendLine(u"");            // 9
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"文件类型统计");     // 10
  doc.AppendLine(u"(1).iso；数量:3");  // 11
  doc.AppendLine(u"(2).txt；数量:2");  // 12
  return doc;
}

TEST(MatchCount, FilterShowsEachMatchUnderItsHeader) {
  const MemoryDocument doc = SmallIndex();
  struct Case {
    std::u16string Needle;
    bool MatchCase;
    // Counts matches, while Lines also holds headers shown only for a file below them: folded
    // "iso" has 5 matches but 6 lines.
    std::uint64_t Total;
    std::vector<std::uint32_t> Lines;
  };
  const std::vector<Case> cases = {
      // A header that matches itself is shown once, not again for its files.
      {u"iso", false, 5, {1, 2, 6, 7, 8, 11}},
      {u"iso", true, 3, {1, 2, 6, 7, 11}},
      // A header above a match that does not match itself is shown all the same.
      {u"txt", false, 3, {1, 3, 4, 5, 12}},
      {u"root", false, 4, {0, 1, 4, 6}},
      {u"统计", false, 1, {10}},
      {u"zzz", false, 0, {}},
      {u"", false, 0, {}},
  };
  for (const Case& c : cases) {
    // Names the failing row by its index, the distance between c and the first element, which
    // works because c is a reference into the vector.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()));
    // The last argument asks for the filter lines; the next test passes false and gets none.
    MatchCount count(doc, TextFinder(c.Needle, c.MatchCase), true);
    count.Finish();
    EXPECT_TRUE(count.Done());
    EXPECT_EQ(count.Total(), c.Total);
    EXPECT_EQ(count.FilterLines(), c.Lines);
  }
}

TEST(MatchCount, OrdinalNumbersEveryMatch) {
  const MemoryDocument doc = SmallIndex();
  MatchCount count(doc, TextFinder(u"iso", false), false);
  EXPECT_EQ(count.Ordinal({2, 6}), 0U);  // not done yet
  count.Finish();
  EXPECT_TRUE(count.FilterLines().empty());
  std::uint64_t expected = 0;
  // Each search resumes at the end of the last match and does not wrap, so the loop stops after
  // the last one. Ordinals start at 1, which leaves 0 for a position where no match begins.
  for (auto m = FindNext(doc, count.Finder(), {0, 0}, false); m;
       m = FindNext(doc, count.Finder(), m->To, false)) {
    EXPECT_EQ(count.Ordinal(m->From), ++expected);
  }
  // Without this check, a search that finds nothing would skip the loop and pass.
  EXPECT_EQ(expected, 5U);
  EXPECT_EQ(count.Ordinal({2, 0}), 0U);  // no match begins there
}

TEST(MatchCount, SlicesGiveWhatOneStepGives) {
  // Enough directories to cross many chunks; slices end wherever their budget runs out.
  MemoryDocument doc;
  for (int d = 0; d < 3000; ++d) {
    doc.SetCurrentColor(kRed);
    doc.AppendLine(u"/root/dir" + std::u16string(static_cast<std::size_t>(d % 7), u'x'));
    doc.SetCurrentColor(kBlack);
    for (int f = 0; f < 5; ++f) doc.AppendLine(f == d % 5 ? u"├─ hit.iso" : u"├─ miss.txt");
  }
  MatchCount whole(doc, TextFinder(u"HIT", false), true);
  whole.Finish();
  MatchCount sliced(doc, TextFinder(u"HIT", false), true);
  // Counts the calls that left work over. Even a budget of zero must let the work move on, or the
  // loop below would not end.
  int steps = 0;
  while (!sliced.Step(std::chrono::nanoseconds(0))) ++steps;
  EXPECT_GT(steps, 2);
  EXPECT_EQ(sliced.Total(), 3000U);
  EXPECT_EQ(sliced.Total(), whole.Total());
  EXPECT_EQ(sliced.FilterLines(), whole.FilterLines());
  // 3000 matches and one header for each, as no header matches itself. The assertion has to come
  // before the vector is read at 5998 and 5999.
  ASSERT_EQ(whole.FilterLines().size(), 6000U);
  // The header of the match in the last directory, then the match.
  EXPECT_EQ(whole.FilterLines()[5998], 17994U);
  EXPECT_EQ(whole.FilterLines()[5999], 17994U + 1 + 2999 % 5);
  // "hit" begins at column 3, after two line-drawing characters and a space.
  EXPECT_EQ(sliced.Ordinal({17994U + 1 + 2999 % 5, 3}), 3000U);
}

}  // namespace
}  // namespace quorvel
