/*
 * Checks the commands that change a document's text, and what they do to colours, caret, undo
 * steps and the listener. The fixture ties one document, one row map and one selection to the
 * EditCommands under test, so a test sets the selection, runs a command and then reads the shared
 * objects. Edits are turned down in two ways, by the refused flag or by a filter on the rows, and
 * must then leave text and history as they were.
 */
#include "editor/edit_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Breaks stand only between lines, so a result that ends in a line break means that the last line
// is empty.
std::u16string Joined(const MemoryDocument& doc) {
  std::u16string out;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    if (i != 0) out += u'\n';
    out += doc.LineText(i);
  }
  return out;
}

// What a listener hears, with the document's text at each moment.
class Heard final : public EditListener {
 public:
  explicit Heard(const MemoryDocument& doc) : doc_(doc) {}
  // Runs while the document is still unchanged, so extracting the range gives the text that is
  // about to be replaced.
  void EditComing(TextRange range, const RichText& text) override {
    Log.push_back(u"coming " + doc_.Extract(range.From, range.To).Text + u" -> " + text.Text);
  }
  // Runs after the change, so the joined lines already hold the new text.
  void EditMade(const RichText& text) override {
    Log.push_back(u"made " + text.Text + u" in " + Joined(doc_));
  }
  std::vector<std::u16string> Log;

 private:
  const MemoryDocument& doc_;
};

// A red header over two black file lines, the caret nowhere yet.
class EditCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_.SetCurrentColor(kRed);
    doc_.AppendLine(u"(1)/a");
    doc_.SetCurrentColor(kBlack);
    doc_.AppendLine(u"├─one");
    doc_.AppendLine(u"├─two");
    edits_.SetListener(&heard_);
  }

  // The order of these members matters: C++ builds them from top to bottom, and each initializer
  // uses objects declared above it.
  MemoryDocument doc_;
  RowMap rows_{doc_};
  TextSelection selection_{doc_, rows_};
  EditCommands edits_{doc_, selection_, rows_};
  Heard heard_{doc_};
};

// The second argument marks an insertion as typing. The x and y typed in a row share one undo
// step, while z and the exclamation mark, each typed after the caret was moved, get their own.
// That makes the three undos below.
TEST_F(EditCommandsTest, TypingInsertsInTheColourAtTheCaretAndUndoesAsOneStep) {
  selection_.Collapse({1, 5});
  EXPECT_TRUE(edits_.InsertText(u"x", true));
  EXPECT_TRUE(edits_.InsertText(u"y", true));
  EXPECT_EQ(doc_.LineText(1), u"├─onexy");
  EXPECT_EQ(doc_.LineRuns(1), (std::vector<ColorRun>{{7, kBlack}}));
  EXPECT_EQ(selection_.Caret(), (TextPosition{1, 7}));
  EXPECT_EQ(edits_.History().UndoSteps(), 1u);
  // At a line's start: the colour of the line's first character.
  selection_.Collapse({1, 0});
  edits_.InsertText(u"z", true);
  EXPECT_EQ(doc_.LineRuns(1), (std::vector<ColorRun>{{8, kBlack}}));
  selection_.Collapse({0, 5});
  edits_.InsertText(u"!", true);
  EXPECT_EQ(doc_.LineRuns(0), (std::vector<ColorRun>{{6, kRed}}));

  // Undoing an insertion returns an empty range where the text had been. Redo returns the range of
  // the text it put back, two units for "xy", and sets the caret at its end.
  EXPECT_EQ(edits_.Undo(), (TextRange{{0, 5}, {0, 5}}));
  EXPECT_EQ(edits_.Undo(), (TextRange{{1, 0}, {1, 0}}));
  EXPECT_EQ(edits_.Undo(), (TextRange{{1, 5}, {1, 5}}));
  EXPECT_EQ(selection_.Caret(), (TextPosition{1, 5}));
  EXPECT_EQ(Joined(doc_), u"(1)/a\n├─one\n├─two");
  EXPECT_FALSE(edits_.CanUndo());
  EXPECT_EQ(edits_.Redo(), (TextRange{{1, 5}, {1, 7}}));
  EXPECT_EQ(selection_.Caret(), (TextPosition{1, 7}));
  EXPECT_FALSE(selection_.HasSelection());
}

TEST_F(EditCommandsTest, TextReplacesTheSelectionAndSplitsLinesAtEveryKindOfBreak) {
  selection_.Select({2, 5}, {1, 2});  // "one\n├─two", selected backwards
  EXPECT_TRUE(edits_.InsertText(u"p1\r\np2\rp3\u2028p4\u2029"));
  EXPECT_EQ(Joined(doc_), u"(1)/a\n├─p1\np2\np3\np4\n");
  EXPECT_EQ(selection_.Caret(), (TextPosition{5, 0}));
  // Takes in the empty last line, which has a colour although it has no characters.
  for (std::size_t i = 1; i < doc_.LineCount(); ++i) EXPECT_EQ(doc_.LineColor(i), kBlack) << i;

  // Replacing a selection is never typing: the character typed next is a step of its own.
  selection_.Select({0, 1}, {0, 2});
  edits_.InsertText(u"a", true);
  edits_.InsertText(u"b", true);
  EXPECT_EQ(doc_.LineText(0), u"(ab)/a");
  // The steps are the text with the four breaks, the a that replaced the 1, and the b.
  EXPECT_EQ(edits_.History().UndoSteps(), 3u);

  EXPECT_EQ(DocumentText(u"a\r\n\r\nb\r"), u"a\n\nb\n");
  EXPECT_EQ(DocumentText(u"\n\u2029"), u"\n\n");
}

TEST_F(EditCommandsTest, ColouredTextKeepsItsColoursAndRangesAreReplaced) {
  selection_.Collapse({2, 2});
  // The red run covers just the line break, so red shows in neither line. The "two" behind the
  // caret moves after "cd" and stays black.
  edits_.InsertColouredText(RichText{u"ab\ncd", {{2, kBlue}, {1, kRed}, {3, kBlue}}});
  EXPECT_EQ(doc_.LineText(2), u"├─ab");
  EXPECT_EQ(doc_.LineRuns(2), (std::vector<ColorRun>{{2, kBlack}, {2, kBlue}}));
  EXPECT_EQ(doc_.LineText(3), u"cdtwo");
  EXPECT_EQ(doc_.LineRuns(3), (std::vector<ColorRun>{{2, kBlue}, {3, kBlack}}));

  // Works on the range it is given and not on the selection. The new text takes the red of the
  // text it replaces, and the caret ends up behind it.
  EXPECT_TRUE(edits_.ReplaceRange({{0, 0}, {0, 3}}, u"[9]"));
  EXPECT_EQ(doc_.LineText(0), u"[9]/a");
  EXPECT_EQ(doc_.LineColor(0), kRed);
  EXPECT_EQ(selection_.Caret(), (TextPosition{0, 3}));

  // Runs from the start of one line to the start of the next, so the line goes together with its
  // break.
  selection_.Select({1, 0}, {2, 0});
  EXPECT_TRUE(edits_.DeleteSelection());
  EXPECT_EQ(Joined(doc_), u"[9]/a\n├─ab\ncdtwo");
  EXPECT_FALSE(edits_.DeleteSelection());  // nothing selected
}

TEST_F(EditCommandsTest, ListenerHearsBeforeAndAfterEachEdit) {
  selection_.Select({0, 0}, {0, 3});
  edits_.InsertText(u"[2]");
  edits_.Replace({{1, 5}, {2, 0}}, RichText{}, false);
  EXPECT_EQ(heard_.Log, (std::vector<std::u16string>{
                            u"coming (1) -> [2]",
                            u"made [2] in [2]/a\n├─one\n├─two",
                            u"coming \n -> ",
                            u"made  in [2]/a\n├─one├─two",
                        }));
  // Undo changes the document as a whole: the listener does not hear of it.
  heard_.Log.clear();
  edits_.Undo();
  EXPECT_TRUE(heard_.Log.empty());
}

TEST_F(EditCommandsTest, RefusedOrFilteredCommandsChangeNothing) {
  selection_.Collapse({1, 5});
  // Leaves one step in the history, so that a false from Undo below means a refusal and not a lack
  // of steps.
  edits_.InsertText(u"x");
  const std::u16string before = Joined(doc_);

  const auto expectNoEdit = [&](const char* when) {
    // Selects some text first, so that DeleteSelection would have something to delete.
    selection_.Select({0, 0}, {1, 2});
    EXPECT_FALSE(edits_.InsertText(u"y", true)) << when;
    EXPECT_FALSE(edits_.InsertColouredText(RichText::Plain(u"y", kBlue))) << when;
    EXPECT_FALSE(edits_.DeleteSelection()) << when;
    EXPECT_FALSE(edits_.Replace({{0, 0}, {0, 1}}, RichText{}, false)) << when;
    EXPECT_FALSE(edits_.Undo()) << when;
    EXPECT_FALSE(edits_.Redo()) << when;
    EXPECT_EQ(Joined(doc_), before) << when;
    EXPECT_TRUE(edits_.CanUndo()) << when;
  };
  edits_.SetRefused(true);
  EXPECT_FALSE(edits_.Accepting());
  expectNoEdit("refused");
  // Refused, ReplaceRange leaves the selection alone; filtered, it selects the range.
  EXPECT_FALSE(edits_.ReplaceRange({{2, 0}, {2, 1}}, u"z"));
  EXPECT_EQ(selection_.Range(), (TextRange{{0, 0}, {1, 2}}));
  edits_.SetRefused(false);

  // A filter does not set the refused flag, but Accepting has to answer false for either cause.
  rows_.Show(std::vector<std::uint32_t>{0, 2});
  EXPECT_FALSE(edits_.Refused());
  EXPECT_FALSE(edits_.Accepting());
  expectNoEdit("filtered");
  EXPECT_FALSE(edits_.ReplaceRange({{2, 0}, {2, 1}}, u"z"));
  EXPECT_EQ(selection_.Range(), (TextRange{{2, 0}, {2, 1}}));
  EXPECT_EQ(heard_.Log.size(), 2u);  // only the first insertion was heard

  rows_.Show(std::nullopt);
  EXPECT_TRUE(edits_.Accepting());
  // The x has stayed in the history through both states and can be taken back now.
  EXPECT_TRUE(edits_.Undo());
}

TEST_F(EditCommandsTest, EmptyDocumentTakesTextInTheAutomaticColour) {
  MemoryDocument empty;
  // Blue must not show up below: with no character near the caret to take a colour from, the text
  // gets the automatic colour and not the current one.
  empty.SetCurrentColor(kBlue);
  RowMap rows(empty);
  TextSelection selection(empty, rows);
  EditCommands edits(empty, selection, rows);
  selection.Collapse({4, 4});  // clamped to (0, 0) first
  EXPECT_TRUE(edits.InsertText(u"a\n", true));
  EXPECT_EQ(Joined(empty), u"a\n");
  EXPECT_EQ(empty.LineRuns(0), (std::vector<ColorRun>{{1, kAutomaticColor}}));
  EXPECT_EQ(selection.Caret(), (TextPosition{1, 0}));
}

TEST(CodePointBefore, StepsOverAPairAsOneAndAMarkAlone) {
  MemoryDocument doc;
  doc.AppendLine(u"a\U0001F600e\u0301");
  struct Case {
    std::size_t Column;
    std::size_t Before;
  };
  // The emoji takes columns 1 and 2, so the step from 3 goes to 1, and so does the one from 2, in
  // the middle of the pair. The accent at column 4 is a code point of its own: from 5 the step
  // goes to 4, not to the e at 3.
  for (const Case& c : {Case{1, 0}, Case{3, 1}, Case{2, 1}, Case{4, 3}, Case{5, 4}}) {
    EXPECT_EQ(CodePointBefore(doc, {0, c.Column}), (TextPosition{0, c.Before})) << c.Column;
  }
}

}  // namespace
}  // namespace quorvel
