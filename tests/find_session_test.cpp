/*
 * Checks an incremental search over an in-memory document, along with the parsing of typed line
 * numbers and the grouping of digits. Setting a query, seeking or reporting an edit starts work,
 * which is then driven in steps until the session is no longer busy; only after that do the tests
 * read the outcome, the total and the filtered lines. Outcomes and filter lines are handed over
 * once, while the count text can be asked again for other selections.
 */
#include "editor/find_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorvel {
namespace {

void RunToEnd(FindSession& session) {
  // Each step is given zero nanoseconds, so progress must not depend on the time allowed. The
  // bound turns a search that never ends into a failed assertion instead of a hang.
  for (int guard = 0; session.Busy() && guard < 100'000; ++guard) {
    session.Step(std::chrono::nanoseconds(0));
  }
  ASSERT_FALSE(session.Busy());
}

MemoryDocument Document(const std::vector<std::u16string>& lines) {
  MemoryDocument doc;
  for (const auto& line : lines) doc.AppendLine(line);
  return doc;
}

TEST(FindSession, TypingFindsFromTheCaretThenSteppingNumbersTheMatches) {
  MemoryDocument doc = Document({u"a.ISO", u"b.txt", u"c.iso d.iso"});
  FindSession session(doc);
  EXPECT_EQ(session.CountText({}), u"");

  // The matches start at {0, 2}, {2, 2} and {2, 8}. From a caret at {1, 0} the first one met is
  // {2, 2}, numbered second because the count also covers what lies before the caret.
  session.SetQuery(u"iso", false, {1, 0});
  RunToEnd(session);
  auto outcome = session.TakeOutcome();
  ASSERT_TRUE(outcome && outcome->Match);
  EXPECT_EQ(outcome->Match->From, (TextPosition{2, 2}));
  EXPECT_EQ(FindSession::NoteText(*outcome), u"");
  EXPECT_FALSE(session.TakeOutcome());  // taken once
  EXPECT_EQ(session.CountText(*outcome->Match), u"第 2 / 3 处");
  EXPECT_EQ(session.CountText({{1, 0}, {1, 0}}), u"共 3 处");
  // A selection that only begins where a match does is not that match.
  EXPECT_EQ(session.CountText({{2, 2}, {2, 4}}), u"共 3 处");

  session.Seek(true, outcome->Match->To);
  RunToEnd(session);
  outcome = session.TakeOutcome();
  ASSERT_TRUE(outcome && outcome->Match);
  EXPECT_EQ(session.CountText(*outcome->Match), u"第 3 / 3 处");

  session.Seek(true, outcome->Match->To);
  RunToEnd(session);
  outcome = session.TakeOutcome();
  ASSERT_TRUE(outcome && outcome->Match);
  EXPECT_TRUE(outcome->Wrapped);
  EXPECT_EQ(FindSession::NoteText(*outcome), u"已到末尾，从开头继续");
  EXPECT_EQ(session.CountText(*outcome->Match), u"第 1 / 3 处");

  // Nothing lies before the match at {0, 2}, so going back wraps to the last one.
  session.Seek(false, outcome->Match->From);
  RunToEnd(session);
  outcome = session.TakeOutcome();
  ASSERT_TRUE(outcome && outcome->Match);
  EXPECT_EQ(FindSession::NoteText(*outcome), u"已到开头，从末尾继续");
  EXPECT_EQ(outcome->Match->From, (TextPosition{2, 8}));

  // With match case only the lower-case ones.
  session.SetQuery(u"iso", true, {0, 0});
  RunToEnd(session);
  EXPECT_EQ(session.Total(), 2U);
  session.SetQuery(u"zip", true, {0, 0});
  RunToEnd(session);
  outcome = session.TakeOutcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->Match);
  // The count says it; the note does not say it again.
  EXPECT_EQ(FindSession::NoteText(*outcome), u"");
  EXPECT_EQ(session.CountText({}), u"无匹配");
}

TEST(FindSession, EditsAndRunsRenewTheCount) {
  MemoryDocument doc = Document({u"one", u"two"});
  FindSession session(doc);
  session.SetFilter(true);
  session.SetQuery(u"o", false, {0, 0});
  RunToEnd(session);
  EXPECT_EQ(session.Total(), 2U);
  ASSERT_NE(session.FilterLines(), nullptr);
  EXPECT_EQ(*session.FilterLines(), (std::vector<std::uint32_t>{0, 1}));

  // Inserting at the end of "two" adds a line "foo" with two matches: 1 + 1 + 2 = 4.
  doc.Replace({1, 3}, {1, 3}, RichText{u"\nfoo", {}});
  session.DocumentChanged();
  EXPECT_TRUE(session.Busy());
  EXPECT_EQ(session.CountText({}), u"正在计数…");
  RunToEnd(session);
  EXPECT_EQ(session.Total(), 4U);
  EXPECT_EQ(*session.FilterLines(), (std::vector<std::uint32_t>{0, 1, 2}));

  // Handed over once.
  EXPECT_EQ(session.TakeFilterLines(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_FALSE(session.TakeFilterLines());
  session.SetFilter(false);
  EXPECT_EQ(session.FilterLines(), nullptr);
  EXPECT_FALSE(session.TakeFilterLines());

  doc.Clear();
  session.Reset();
  EXPECT_FALSE(session.Busy());
  EXPECT_FALSE(session.Total());
  EXPECT_EQ(session.CountText({}), u"");
}

TEST(FindSession, GoToLineAndNumbers) {
  struct Case {
    std::u16string Typed;
    std::size_t Lines;
    std::optional<std::size_t> Line;  // 0-based
  };
  // A number past the end goes to the last line, even one too long for an integer type. Zero,
  // signs and trailing letters give no target, nor does a document without lines; surrounding
  // spaces and full-width digits are accepted.
  const std::vector<Case> cases = {
      {u"1", 10, 0},
      {u" 7 ", 10, 6},
      {u"10", 10, 9},
      {u"11", 10, 9},
      {u"９", 10, 8},
      {u"0", 10, {}},
      {u"", 10, {}},
      {u"-3", 10, {}},
      {u"3a", 10, {}},
      {u"1", 0, {}},
      {u"99999999999999999999999", 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases.data()));
    const auto target = LineTarget(c.Typed, c.Lines);
    ASSERT_EQ(target.has_value(), c.Line.has_value());
    if (target) {
      EXPECT_EQ(*target, (TextPosition{*c.Line, 0}));
    }
  }
  EXPECT_EQ(GroupedNumber(0), u"0");
  EXPECT_EQ(GroupedNumber(999), u"999");
  EXPECT_EQ(GroupedNumber(1000), u"1,000");
  EXPECT_EQ(GroupedNumber(1234567), u"1,234,567");
}

}  // namespace
}  // namespace quorvel
