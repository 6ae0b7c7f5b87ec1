/*
 * Exercises text editing on a MemoryDocument and the undo and redo of those edits through an
 * UndoHistory attached to it. A test fills a document, sends edits through the history, which
 * changes the document and records a step, then reads the lines back and compares them with
 * expected lines or with a plain string model. Positions are line and column, while offsets count
 * the whole text with one character for each line break. The history is tied to its document:
 * filling or clearing the document drops the recorded steps, so setup has to come before the edits
 * under test.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "editor/undo_history.h"
#include "index/memory_document.h"
#include "index/text.h"

namespace quorvel {
namespace {

// A line as the tests see it: text and colour runs.
struct Shown {
  std::u16string Text;
  // An empty line still has one run, of length 0, to carry its colour: the black empty line reads
  // back as {{0, kBlack}}.
  std::vector<ColorRun> Runs;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Lets GoogleTest show readable lines when a comparison fails. A run prints as
// length:red,green,blue, with "a" added for an automatic colour, so three characters in a plain
// (0, 128, 0) print as 3:0,128,0.
std::ostream& operator<<(std::ostream& os, const Shown& l) {
  os << '"' << TextToUtf8(l.Text) << "\" [";
  for (const ColorRun& r : l.Runs) {
    os << ' ' << r.Length << ':' << int(r.RunColor.Red) << ',' << int(r.RunColor.Green) << ','
       << int(r.RunColor.Blue) << (r.RunColor.Automatic ? "a" : "");
  }
  return os << " ]";
}

// The result owns its text and runs, so a snapshot taken before an edit keeps the old contents
// after the document changes.
std::vector<Shown> Lines(const MemoryDocument& doc) {
  std::vector<Shown> out;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    out.push_back({doc.LineText(i), doc.LineRuns(i)});
  }
  return out;
}

// The document every edit case starts from: a red header, two black file lines, an empty black
// line, a blue statistics line.
void FillIndex(MemoryDocument& doc) {
  // Clearing and appending also forget the undo history, so a test can attach its UndoHistory
  // before this call and still start with nothing to undo.
  doc.Clear();
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(1)/a；目录中文件数:2个");
  // The current colour holds until it is set again, so this black covers both file lines and the
  // empty line after them.
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─(1) x.txt");
  doc.AppendLine(u"├─(2) 文件.doc");
  doc.AppendLine(u"");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"【txt】1个");
}

// Checks every offset of the document against the joined text, both ways.
void ExpectOffsetsMatch(const MemoryDocument& doc) {
  // Needs a document with at least one line: without lines, places stays empty and the size check
  // below fails. A failed ASSERT leaves only this helper, and the calling test goes on.
  std::u16string joined;
  std::vector<TextPosition> places;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string text = doc.LineText(i);
    // Going up to c == text.size() includes the place after the last character, which shares its
    // offset with the line break. The start document has 45 characters and 4 breaks, hence offsets
    // 0 to 49, and {1, 0} is offset 16.
    for (std::size_t c = 0; c <= text.size(); ++c) places.push_back({i, c});
    joined += text;
    if (i + 1 < doc.LineCount()) joined += u'\n';
  }
  ASSERT_EQ(doc.CharacterCount(), joined.size());
  ASSERT_EQ(places.size(), joined.size() + 1);
  for (std::size_t offset = 0; offset < places.size(); ++offset) {
    ASSERT_EQ(doc.OffsetOf(places[offset]), offset);
    const TextPosition back = doc.PositionOf(offset);
    ASSERT_EQ(back.Line, places[offset].Line) << "offset " << offset;
    ASSERT_EQ(back.Column, places[offset].Column) << "offset " << offset;
  }
}

// One replacement of the range From to To by Text. Equal positions insert, an empty Text deletes,
// and End is the place just after the inserted text.
struct EditCase {
  const char* Name;
  TextPosition From;
  TextPosition To;
  RichText Text;
  std::vector<Shown> Expected;
  TextPosition End;
};

TEST(MemoryDocumentEdit, ReplaceSplitsMergesAndColours) {
  const Color green = Color::Rgb(0, 128, 0);
  // Must stay equal to what FillIndex builds; the loop asserts this before it edits. The rows
  // reuse these lines by index where an edit should leave them untouched.
  const std::vector<Shown> original = {
      {u"(1)/a；目录中文件数:2个", {{15, kRed}}},
      {u"├─(1) x.txt", {{11, kBlack}}},
      {u"├─(2) 文件.doc", {{12, kBlack}}},
      {u"", {{0, kBlack}}},
      {u"【txt】1个", {{7, kBlue}}},
  };
  const std::vector<EditCase> cases = {
      {"type inside a line takes the colour before the caret",
       {1, 6},
       {1, 6},
       RichText::Plain(u"新", kBlack),
       {original[0], {u"├─(1) 新x.txt", {{12, kBlack}}}, original[2], original[3], original[4]},
       {1, 7}},
      {"other colour inside a line makes three runs",
       {0, 3},
       {0, 5},
       RichText::Plain(u"XYZ", green),
       {{u"(1)XYZ；目录中文件数:2个", {{3, kRed}, {3, green}, {10, kRed}}},
        original[1],
        original[2],
        original[3],
        original[4]},
       {0, 6}},
      {"Enter splits a line; both halves keep its colour",
       {1, 5},
       {1, 5},
       RichText::Plain(u"\n", kBlack),
       {original[0],
        {u"├─(1)", {{5, kBlack}}},
        {u" x.txt", {{6, kBlack}}},
        original[2],
        original[3],
        original[4]},
       {2, 0}},
      {"Enter at the end of a line makes an empty line",
       {4, 7},
       {4, 7},
       RichText::Plain(u"\n", kBlue),
       {original[0], original[1], original[2], original[3], original[4], {u"", {{0, kBlue}}}},
       {5, 0}},
      {"Enter at the start of the document",
       {0, 0},
       {0, 0},
       RichText::Plain(u"\n", kRed),
       {{u"", {{0, kRed}}}, original[0], original[1], original[2], original[3], original[4]},
       {1, 0}},
      {"deleting a line break joins two lines in their colours",
       {0, 15},
       {1, 0},
       RichText{},
       {{u"(1)/a；目录中文件数:2个├─(1) x.txt", {{15, kRed}, {11, kBlack}}},
        original[2],
        original[3],
        original[4]},
       {0, 15}},
      {"Backspace at the start of an empty line",
       {2, 12},
       {3, 0},
       RichText{},
       {original[0], original[1], original[2], original[4]},
       {2, 12}},
      {"deleting across lines keeps the front and the back",
       {0, 3},
       {2, 6},
       RichText{},
       {{u"(1)文件.doc", {{3, kRed}, {6, kBlack}}}, original[3], original[4]},
       {0, 3}},
      {"emptying a line keeps its colour",
       {4, 0},
       {4, 7},
       RichText{},
       {original[0], original[1], original[2], original[3], {u"", {{0, kBlue}}}},
       {4, 0}},
      {"paste of several lines over a selection",
       {1, 2},
       {2, 5},
       RichText::Plain(u"A\n\nB", green),
       {original[0],
        {u"├─A", {{2, kBlack}, {1, green}}},
        {u"", {{0, green}}},
        {u"B 文件.doc", {{1, green}, {7, kBlack}}},
        original[3],
        original[4]},
       {3, 1}},
      {"whole document replaced by one word",
       {0, 0},
       {4, 7},
       RichText::Plain(u"z", green),
       {{u"z", {{1, green}}}},
       {0, 1}},
      {"several coloured lines put in",
       {3, 0},
       {3, 0},
       RichText{u"ab\n\ncd", {{2, kRed}, {1, kRed}, {1, kBlue}, {1, green}, {2, kBlack}}},
       {original[0],
        original[1],
        original[2],
        {u"ab", {{2, kRed}}},
        {u"", {{0, kBlue}}},
        {u"cd", {{1, green}, {1, kBlack}}},
        original[4]},
       {5, 2}},
  };

  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryDocument doc;
    UndoHistory history(doc);
    FillIndex(doc);
    ASSERT_EQ(Lines(doc), original);
    ExpectOffsetsMatch(doc);

    const TextPosition end = history.Edit(c.From, c.To, c.Text);
    EXPECT_EQ(end, c.End);
    EXPECT_EQ(Lines(doc), c.Expected);
    ExpectOffsetsMatch(doc);

    // Undo reports where the restored text lies, which is the range the edit replaced; Redo
    // reports a range that ends where the edit ended. One edit makes one step, so a single call in
    // either direction must exhaust the history.
    const std::optional<TextRange> undone = history.Undo();
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(undone->From, c.From);
    EXPECT_EQ(undone->To, c.To);
    EXPECT_EQ(Lines(doc), original);
    ExpectOffsetsMatch(doc);
    EXPECT_FALSE(history.CanUndo());

    const std::optional<TextRange> redone = history.Redo();
    ASSERT_TRUE(redone.has_value());
    EXPECT_EQ(redone->To, c.End);
    EXPECT_EQ(Lines(doc), c.Expected);
    ExpectOffsetsMatch(doc);
    EXPECT_FALSE(history.CanRedo());
  }
}

TEST(MemoryDocumentEdit, TypedTextColourExtractAndRefusedPlaces) {
  MemoryDocument doc;
  UndoHistory history(doc);
  FillIndex(doc);
  // Typed text takes the colour at the caret: the character before it, at a line start the first
  // character, on an empty line the line's own colour.
  EXPECT_EQ(doc.ColorAt({0, 0}), kRed);
  EXPECT_EQ(doc.ColorAt({1, 11}), kBlack);
  EXPECT_EQ(doc.ColorAt({3, 0}), kBlack);
  EXPECT_EQ(doc.ColorAt({4, 3}), kBlue);
  history.Edit({0, 3}, {0, 3}, RichText::Plain(u"G", kBlue));
  // Column 4 looks back at the new blue G, while column 3 still looks back at the red ")".
  EXPECT_EQ(doc.ColorAt({0, 4}), kBlue);
  EXPECT_EQ(doc.ColorAt({0, 3}), kRed);
  // Text without colours of its own takes the colour at the caret.
  history.Edit({0, 4}, {0, 4}, RichText{u"h", {}});
  // The h lands right after the blue G and merges into its run: 3 red, 2 blue, then the other 12
  // of the 15 red header characters.
  EXPECT_EQ(doc.LineRuns(0), (std::vector<ColorRun>{{3, kRed}, {2, kBlue}, {12, kRed}}));

  const RichText taken = doc.Extract({0, 2}, {1, 3});
  EXPECT_EQ(taken.Text, u")Gh/a；目录中文件数:2个\n├─(");
  EXPECT_EQ(taken.Runs, (std::vector<ColorRun>{{1, kRed}, {2, kBlue}, {13, kRed}, {4, kBlack}}));

  // The first line now has 17 characters, so column 18 lies past its end. The other rows name a
  // line that does not exist or a range that ends before it starts.
  const struct {
    TextPosition From;
    TextPosition To;
  } refused[] = {{{5, 0}, {5, 0}}, {{0, 18}, {0, 18}}, {{1, 0}, {0, 0}}, {{0, 0}, {9, 0}}};
  for (const auto& r : refused) {
    // A refused edit must be all or nothing, so the lines are compared with their state before the
    // throw.
    const std::vector<Shown> before = Lines(doc);
    EXPECT_ANY_THROW(history.Edit(r.From, r.To, RichText::Plain(u"x", kRed)));
    EXPECT_EQ(Lines(doc), before);
  }
  EXPECT_THROW(doc.Replace({0, 0}, {0, 0}, RichText{u"ab", {{1, kRed}}}), std::invalid_argument);
  // Column 11 is the last place on this line, so 12 throws. PositionOf is lenient instead: an
  // offset past the end gives the last place of the document.
  EXPECT_THROW(doc.OffsetOf({1, 12}), std::out_of_range);
  EXPECT_EQ(doc.PositionOf(1'000'000), (TextPosition{4, 7}));
}

TEST(MemoryDocumentEdit, UndoHistory) {
  MemoryDocument doc;
  UndoHistory history(doc);
  FillIndex(doc);
  const std::vector<Shown> original = Lines(doc);
  // Typing on one line is one step; a line break or a jump starts the next.
  TextPosition caret{1, 11};
  // The last argument, true, marks the edit as typing, which may join the step before it. The
  // returned caret feeds the next call, so the three letters run from {1, 11} to {1, 14} without a
  // gap.
  for (const char16_t* ch : {u"a", u"b", u"c"}) {
    caret = history.Edit(caret, caret, RichText::Plain(ch, kBlack), true);
  }
  caret = history.Edit(caret, caret, RichText::Plain(u"\n", kBlack), true);
  caret = history.Edit(caret, caret, RichText::Plain(u"d", kBlack), true);
  history.Edit({0, 0}, {0, 0}, RichText::Plain(u"e", kRed), true);
  EXPECT_EQ(doc.LineText(1), u"├─(1) x.txtabc");
  EXPECT_EQ(doc.LineText(2), u"d");

  history.Undo();  // e
  history.Undo();  // d
  history.Undo();  // line break
  EXPECT_EQ(doc.LineText(1), u"├─(1) x.txtabc");
  EXPECT_EQ(doc.LineCount(), original.size());
  EXPECT_EQ(history.Undo(), (TextRange{{1, 11}, {1, 11}}));  // abc as one step
  EXPECT_EQ(Lines(doc), original);
  EXPECT_FALSE(history.Undo().has_value());

  EXPECT_EQ(history.Redo(), (TextRange{{1, 11}, {1, 14}}));
  EXPECT_EQ(doc.LineText(1), u"├─(1) x.txtabc");
  // A new edit drops what could be redone.
  history.Edit({4, 0}, {4, 7}, RichText{});
  EXPECT_FALSE(history.CanRedo());
  EXPECT_EQ(doc.LineText(4), u"");
  // Two steps are left: the deletion on the last line, then the redone abc.
  history.Undo();
  history.Undo();
  EXPECT_EQ(Lines(doc), original);

  // A new run forgets the history: its positions mean nothing in the new text.
  history.Edit({0, 0}, {0, 0}, RichText::Plain(u"x", kRed));
  doc.AppendLine(u"more");
  EXPECT_FALSE(history.CanUndo());
  // Appending has dropped the earlier step, so a new one is needed for the Clear check to prove
  // something.
  history.Edit({0, 0}, {0, 0}, RichText::Plain(u"x", kRed));
  doc.Clear();
  EXPECT_FALSE(history.CanUndo());
  EXPECT_EQ(doc.CharacterCount(), 0U);
}

// An edit that changes nothing (Delete at the end of the document, text put back as it was)
// records no step and keeps what could be redone; a change of colour alone is a change.
TEST(MemoryDocumentEdit, EditsThatChangeNothingKeepTheHistory) {
  const struct {
    const char* Name;
    TextPosition From;
    TextPosition To;
    RichText Text;
    // Whether the edit must be recorded as a step. CanUndo has to equal this value and CanRedo its
    // opposite.
    bool Changes;
  } cases[] = {
      {"delete at the end", {4, 7}, {4, 7}, RichText{}, false},
      {"delete on an empty line", {3, 0}, {3, 0}, RichText{}, false},
      {"nothing typed in a line", {1, 3}, {1, 3}, RichText::Plain(u"", kBlack), false},
      {"the same text in its colour", {1, 6}, {1, 11}, RichText::Plain(u"x.txt", kBlack), false},
      {"the same text without colours", {1, 6}, {1, 11}, RichText{u"x.txt", {}}, false},
      {"the same line break", {2, 12}, {3, 0}, RichText::Plain(u"\n", kBlack), false},
      {"the same text in another colour", {1, 6}, {1, 11}, RichText::Plain(u"x.txt", kRed), true},
      {"an empty line in another colour", {3, 0}, {3, 0}, RichText::Plain(u"", kBlue), true},
  };
  for (const auto& c : cases) {
    MemoryDocument doc;
    UndoHistory history(doc);
    FillIndex(doc);
    // Leaves one step to redo and none to undo, so both flags show whether the next edit was
    // recorded.
    history.Edit({0, 0}, {0, 0}, RichText::Plain(u"z", kRed));
    history.Undo();
    const std::vector<Shown> before = Lines(doc);
    history.Edit(c.From, c.To, c.Text);
    EXPECT_EQ(history.CanUndo(), c.Changes) << c.Name;
    EXPECT_EQ(history.CanRedo(), !c.Changes) << c.Name;
    if (!c.Changes) {
      EXPECT_EQ(Lines(doc), before) << c.Name;
      // Replays the kept step as well, to show that it still fits the text.
      ASSERT_TRUE(history.Redo().has_value()) << c.Name;
      EXPECT_EQ(doc.LineText(0), u"z(1)/a；目录中文件数:2个") << c.Name;
    } else {
      EXPECT_NE(Lines(doc), before) << c.Name;
      history.Undo();
      EXPECT_EQ(Lines(doc), before) << c.Name;
    }
  }
  // A document without lines stays without lines.
  MemoryDocument empty;
  UndoHistory emptyHistory(empty);
  // {0, 0} is accepted even with no lines, and the empty edit must not create one.
  emptyHistory.Edit({0, 0}, {0, 0}, RichText{});
  EXPECT_EQ(empty.LineCount(), 0U);
  EXPECT_FALSE(emptyHistory.CanUndo());
}

// Random edits on a document of many lines, each checked against a plain model of the text, with
// the offset mapping probed after every step and the history taken back to the start at the end.
TEST(MemoryDocumentEdit, RandomEditsAgreeWithAPlainModel) {
  MemoryDocument doc;
  UndoHistory history(doc);
  // Holds text only; colours are compared once, after everything is undone.
  std::vector<std::u16string> model;
  doc.SetCurrentColor(kBlack);
  for (int i = 0; i < 3000; ++i) {
    model.push_back(u"line " + Utf8ToText(std::to_string(i)));
    doc.AppendLine(model.back());
  }
  const std::vector<Shown> original = Lines(doc);
  // The fixed seed repeats the same edits on each run with the same standard library.
  std::mt19937 random(12);
  // Returns 0 to n - 1. n must be at least 1, because n - 1 would wrap around at 0; callers add 1
  // to lengths, and the model keeps at least one line.
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::u16string pieces[] = {u"", u"x", u"\n", u"ab\ncd", u"長\n\n", u"\nend"};
  int steps = 0;
  for (; steps < 400; ++steps) {
    TextPosition from{pick(model.size()), 0};
    from.Column = pick(model[from.Line].size() + 1);
    // The range ends at most two lines further down, cut off at the last line. On the same line
    // the end column counts up from the start column, so the range cannot run backwards: with 6
    // characters and a start at 4, it ends at 4 to 6.
    TextPosition to{std::min(model.size() - 1, from.Line + pick(3)), 0};
    to.Column = to.Line == from.Line ? from.Column + pick(model[to.Line].size() - from.Column + 1)
                                     : pick(model[to.Line].size() + 1);
    const std::u16string& piece = pieces[pick(std::size(pieces))];

    // The model: join, replace, split.
    std::u16string joined =
        model[from.Line].substr(0, from.Column) + piece + model[to.Line].substr(to.Column);
    std::vector<std::u16string> made;
    for (std::size_t at = 0;;) {
      const std::size_t cut = joined.find(u'\n', at);
      made.push_back(joined.substr(at, cut - at));
      if (cut == std::u16string::npos) break;
      at = cut + 1;
    }
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(from.Line),
                model.begin() + static_cast<std::ptrdiff_t>(to.Line + 1));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(from.Line), made.begin(), made.end());

    history.Edit(from, to, RichText::Plain(piece, kBlue));
    ASSERT_EQ(doc.LineCount(), model.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(doc.LineView(i), model[i]) << "line " << i << " after step " << steps;
      // Text is compared on every line, but offsets only on every 97th and on the first edited
      // line, to limit the work per step.
      if (i % 97 == 0 || i == from.Line) {
        ASSERT_EQ(doc.OffsetOf({i, 0}), offset);
        ASSERT_EQ(doc.PositionOf(offset + model[i].size()), (TextPosition{i, model[i].size()}));
      }
      offset += model[i].size() + 1;
    }
    // The loop also counts a break after the last line, which the document does not have.
    ASSERT_EQ(doc.CharacterCount(), offset - 1);
  }
  while (history.CanUndo()) history.Undo();
  EXPECT_EQ(Lines(doc), original);
}

}  // namespace
}  // namespace quorvel
