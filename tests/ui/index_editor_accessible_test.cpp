/*
 * Checks what a screen reader gets from IndexEditor through Qt's accessibility interfaces: text,
 * offsets, colours, caret, selection and edits. Before a test, four lines are written through the
 * editor's IndexDocument and the interfaces are fetched from the editor. Tests then act on one
 * side and check the other: an edit through the interface is read back from the editor's store,
 * and a caret set in the editor is read back as an offset. The interface counts characters over
 * the whole text with one line feed between lines, while the editor uses a line and a UTF-16
 * column.
 */
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "index/document.h"
#include "ui/index_editor.h"

namespace quorvel {

// Qt Test runs init() before and cleanup() after each test slot and each data row, so edits, undo
// steps and selections do not leak from one case into the next.
class IndexEditorAccessibleTest : public QObject {
  Q_OBJECT

 private slots:
  // Tests that do not refill the document rely on the offsets noted beside these lines. Changing a
  // line here shifts the numbers in the data tables, the colour cases and the edit tests.
  void init() {
    editor_ = std::make_unique<IndexEditor>();
    editor_->resize(400, 200);
    editor_->show();
    QVERIFY(QTest::qWaitForWindowExposed(editor_.get()));
    IndexDocument& doc = editor_->Document();
    doc.Clear();
    doc.SetCurrentColor(kRed);
    doc.AppendLine(u"(1)/a b");  // offsets 0..6, line feed 7
    doc.SetCurrentColor(kBlack);
    doc.AppendLine(u"├─x.txt");  // 8..14, line feed 15
    doc.AppendLine(u"");         // line feed 16
    doc.SetCurrentColor(kAutomaticColor);
    doc.AppendLine(u"end");  // 17..19
    // Lets work queued by the appends run before the interface is asked for.
    QCoreApplication::processEvents();
    // Qt keeps ownership of the interface and drops it with the editor, so the test must not
    // delete it.
    iface_ = QAccessible::queryAccessibleInterface(editor_.get());
    QVERIFY(iface_ != nullptr);
    text_ = iface_->textInterface();
    QVERIFY(text_ != nullptr);
  }
  // This also ends the life of the interfaces behind iface_ and text_; the next init() fetches new
  // ones before they are used again.
  void cleanup() { editor_.reset(); }

  void describesAnEditableMultiLineText() {
    QCOMPARE(iface_->role(), QAccessible::EditableText);
    QVERIFY(iface_->state().editable);
    QVERIFY(iface_->state().multiLine);
    QVERIFY(iface_->editableTextInterface() != nullptr);
    // 7 + 1 + 7 + 1 + 0 + 1 + 3 = 20: the line feeds count, and the last line has none.
    QCOMPARE(text_->characterCount(), 20);
    QCOMPARE(iface_->text(QAccessible::Value), QStringLiteral("(1)/a b\n├─x.txt\n\nend"));
  }

  // Screen readers count characters: a character outside the Basic Multilingual Plane (two UTF-16
  // units) is one offset, in reading, in boundaries, in colours, in the caret, in edits and in
  // the notices, also after lines are appended and after an edit.
  void offsetsCountCharacters() {
    IndexDocument& doc = editor_->Document();
    doc.Clear();
    doc.SetCurrentColor(kRed);
    doc.AppendLine(u"(1)/\U00020000a");  // 0..5 (U+20000 at 4), line feed 6
    doc.SetCurrentColor(kBlack);
    doc.AppendLine(u"├─\U0001F600.txt");  // 7..13 (the emoji at 9), line feed 14
    QCoreApplication::processEvents();
    // 6 characters, a line feed and 7 characters make 14. Offset 14 becomes a line feed only once
    // another line follows.
    QCOMPARE(text_->characterCount(), 14);
    QCOMPARE(text_->text(4, 5), QStringLiteral("\U00020000"));
    QCOMPARE(text_->text(5, 9), QStringLiteral("a\n├─"));
    int start = 0;
    int end = 0;
    QCOMPARE(text_->textAtOffset(9, QAccessible::CharBoundary, &start, &end),
             QStringLiteral("\U0001F600"));
    QCOMPARE(std::pair(start, end), std::pair(9, 10));
    QCOMPARE(text_->textAtOffset(12, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("├─\U0001F600.txt"));
    QCOMPARE(std::pair(start, end), std::pair(7, 14));
    // Offset 5 is the "a" after the wide character. The red run ends at 7 because it includes the
    // line feed at 6.
    QVERIFY(text_->attributes(5, &start, &end).contains(QStringLiteral("color:rgb(255,0,0)")));
    QCOMPARE(std::pair(start, end), std::pair(0, 7));

    // Holds the offset of the latest caret or insertion notice; a later notice overwrites an
    // earlier one.
    int noticed = -1;
    editor_->SetNoticeSink([&](QAccessibleEvent& event) {
      if (event.type() == QAccessible::TextCaretMoved) {
        noticed = static_cast<QAccessibleTextCursorEvent&>(event).cursorPosition();
      }
      if (event.type() == QAccessible::TextInserted) {
        noticed = static_cast<QAccessibleTextInsertEvent&>(event).changePosition();
      }
    });
    // Columns are UTF-16 units: two for the line drawing characters and two for the emoji make
    // column 4. In characters that is three past the line's start at 7, so offset 10.
    editor_->SetCaret(TextPosition{1, 4});  // after the emoji
    QCOMPARE(text_->cursorPosition(), 10);
    QCOMPARE(noticed, 10);
    text_->setCursorPosition(5);
    QCOMPARE(editor_->Caret(), (TextPosition{0, 6}));

    // Lines appended later are counted too.
    doc.AppendLine(u"\U0001D11E!");  // 15..16
    QCOMPARE(text_->characterCount(), 17);
    QCOMPARE(text_->text(15, 17), QStringLiteral("\U0001D11E!"));

    QAccessibleEditableTextInterface* edit = iface_->editableTextInterface();
    // Offset 5 lies between the wide character and the "a". Taken as a UTF-16 index it would fall
    // inside the surrogate pair and split it.
    edit->insertText(5, QStringLiteral("Z"));
    QCOMPARE(noticed, 5);
    QCOMPARE(QString::fromStdU16String(editor_->Store().LineText(0)),
             QStringLiteral("(1)/\U00020000Za"));
    // One character of range removes both units of the pair.
    edit->deleteText(4, 5);
    QCOMPARE(QString::fromStdU16String(editor_->Store().LineText(0)), QStringLiteral("(1)/Za"));
    QCOMPARE(text_->text(0, -1), QStringLiteral("(1)/Za\n├─\U0001F600.txt\n\U0001D11E!"));
    // One character was inserted and one deleted, so the count is 17 again.
    QCOMPARE(text_->characterCount(), 17);
  }

  // The offsets refer to the text from init(). The row from 12 to 18 takes "txt" at 12..14, the
  // line feeds at 15 and 16, and the "e" at 17; the end offset is exclusive.
  void textRanges_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("text");
    QTest::newRow("inside a line") << 1 << 4 << QStringLiteral("1)/");
    QTest::newRow("across line feeds and the empty line") << 12 << 18 << QStringLiteral("txt\n\ne");
    QTest::newRow("a line feed alone") << 7 << 8 << QStringLiteral("\n");
    QTest::newRow("to the end (-1)") << 17 << -1 << QStringLiteral("end");
    QTest::newRow("past the end is cut") << 18 << 99 << QStringLiteral("nd");
    QTest::newRow("empty") << 5 << 5 << QString();
  }
  void textRanges() {
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, text);
    QCOMPARE(text_->text(start, end), text);
  }

  // For an offset, each row gives the unit that holds it, where that unit starts, and the units
  // before and after it. A line includes its line feed, so the empty line is a unit of one
  // character; the last line has none and nothing after it.
  void boundaries_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("atStart");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::newRow("line in the middle")
        << 10 << int(QAccessible::LineBoundary) << QStringLiteral("├─x.txt\n") << 8
        << QStringLiteral("(1)/a b\n") << QStringLiteral("\n");
    QTest::newRow("the empty line") << 16 << int(QAccessible::LineBoundary) << QStringLiteral("\n")
                                    << 16 << QStringLiteral("├─x.txt\n") << QStringLiteral("end");
    QTest::newRow("last line") << 19 << int(QAccessible::LineBoundary) << QStringLiteral("end")
                               << 17 << QStringLiteral("\n") << QString();
    // Blanks and line feeds are units of their own for the word boundary: before the "b" at 6
    // comes the space at 5, after it the line feed at 7.
    QTest::newRow("word") << 6 << int(QAccessible::WordBoundary) << QStringLiteral("b") << 6
                          << QStringLiteral(" ") << QStringLiteral("\n");
    QTest::newRow("character") << 9 << int(QAccessible::CharBoundary) << QStringLiteral("─") << 9
                               << QStringLiteral("├") << QStringLiteral("x");
  }
  void boundaries() {
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(QString, at);
    QFETCH(int, atStart);
    QFETCH(QString, before);
    QFETCH(QString, after);
    const auto type = static_cast<QAccessible::TextBoundaryType>(boundary);
    int start = -1;
    int end = -1;
    QCOMPARE(text_->textAtOffset(offset, type, &start, &end), at);
    QCOMPARE(start, atStart);
    // The size in UTF-16 units can serve as a character count here because no row holds a
    // surrogate pair.
    QCOMPARE(end, atStart + int(at.size()));
    // The range of the neighbouring units is not compared, only their text.
    QCOMPARE(text_->textBeforeOffset(offset, type, &start, &end), before);
    QCOMPARE(text_->textAfterOffset(offset, type, &start, &end), after);
  }

  void coloursPerRun() {
    // Each line's colour, with the range of its run; the line feed goes with the line.
    const struct {
      // An offset on a line feed belongs to the run of the line it ends, as 7 does to 0..8. A run
      // stops at its line's end even if the next line has the same colour: the black lines give
      // 8..16 and 16..17.
      int Offset;
      const char* Attributes;
      int Start;
      int End;
    } cases[] = {
        {0, "color:rgb(255,0,0);", 0, 8},
        {7, "color:rgb(255,0,0);", 0, 8},
        {8, "color:rgb(0,0,0);", 8, 16},
        {16, "color:rgb(0,0,0);", 16, 17},
        {20, "", 17, 20},  // the end: the last character's run (automatic colour)
    };
    // The automatic colour follows the palette, so its expected value is built at run time.
    const QColor automatic = editor_->palette().color(QPalette::Text);
    for (const auto& c : cases) {
      int start = -1;
      int end = -1;
      const QString attributes = text_->attributes(c.Offset, &start, &end);
      const QString expected = *c.Attributes ? QString::fromUtf8(c.Attributes)
                                             : QStringLiteral("color:rgb(%1,%2,%3);")
                                                   .arg(automatic.red())
                                                   .arg(automatic.green())
                                                   .arg(automatic.blue());
      QCOMPARE(attributes, expected);
      QCOMPARE(start, c.Start);
      QCOMPARE(end, c.End);
    }
    // A word typed in another colour inside a line is a run of its own.
    editor_->SetCaret({0, 3});
    QAccessibleEditableTextInterface* edit = iface_->editableTextInterface();
    // The inserted character takes the red around it, so the line stays one run: eight characters
    // and the line feed, 0..9.
    edit->insertText(3, QStringLiteral("Z"));
    QCOMPARE(editor_->Store().LineText(0), u"(1)Z/a b");
    // Moves the caret to a black line first, so the red found at offset 3 comes from the offset
    // and not from the caret.
    editor_->SetCaret({1, 0});
    int start = -1;
    int end = -1;
    QCOMPARE(text_->attributes(3, &start, &end), QStringLiteral("color:rgb(255,0,0);"));
    QCOMPARE(start, 0);
    QCOMPARE(end, 9);
  }

  void editsThroughTheInterface() {
    QAccessibleEditableTextInterface* edit = iface_->editableTextInterface();
    edit->insertText(17, QStringLiteral("the\n"));
    QCOMPARE(text_->text(0, -1), QStringLiteral("(1)/a b\n├─x.txt\n\nthe\nend"));
    QCOMPARE(editor_->Store().LineColor(3), kAutomaticColor);
    edit->deleteText(7, 8);  // a line feed: joins two lines
    QCOMPARE(editor_->Store().LineText(0), u"(1)/a b├─x.txt");
    // Joining keeps each part's colour: seven red characters, then seven black ones.
    QCOMPARE(editor_->Store().LineRuns(0), (std::vector<ColorRun>{{7, kRed}, {7, kBlack}}));
    edit->replaceText(0, 3, QStringLiteral("[9]"));
    QCOMPARE(text_->text(0, 7), QStringLiteral("[9]/a b"));
    QCOMPARE(editor_->Store().LineColor(0), kRed);
    // Offsets outside the text change nothing.
    edit->deleteText(5, 99);
    // Reading cuts a range that runs past the end, but an edit with such a range is refused whole.
    edit->insertText(-1, QStringLiteral("x"));
    // 20 + 4 inserted - 1 line feed deleted = 23; the replacement kept the length.
    QCOMPARE(text_->characterCount(), 23);
    // Each of them is an edit of the user: undo takes it back.
    editor_->Undo();
    // A single undo brings "(1)" back, so the replacement is one step and the two refused calls
    // left none.
    QCOMPARE(text_->text(0, 3), QStringLiteral("(1)"));
  }

  void caretAndSelection() {
    text_->setCursorPosition(12);
    QCOMPARE(editor_->Caret().Line, std::size_t{1});
    QCOMPARE(editor_->Caret().Column, std::size_t{4});
    QCOMPARE(text_->cursorPosition(), 12);
    QCOMPARE(text_->selectionCount(), 0);
    // The end is exclusive: 18 takes in the "e" at 17.
    text_->setSelection(0, 5, 18);
    QCOMPARE(text_->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text_->selection(0, &start, &end);
    QCOMPARE(start, 5);
    QCOMPARE(end, 18);
    QCOMPARE(editor_->SelectedText(), QStringLiteral(" b\n├─x.txt\n\ne"));
    text_->removeSelection(0);
    QCOMPARE(text_->selectionCount(), 0);
    // Geometry: a character's rectangle leads back to its offset.
    const QRect rect = text_->characterRect(9);
    QVERIFY(rect.width() > 0);
    // A quarter of the width left of the centre keeps the point in the left half of the character,
    // clear of the border to the next offset.
    QCOMPARE(text_->offsetAtPoint(rect.center() - QPoint(rect.width() / 4, 0)), 9);
  }

  void bigDocumentWithoutTheWholeText() {
    IndexDocument& doc = editor_->Document();
    doc.Clear();
    // Each line takes five offsets with its line feed, so line i starts at 5 * i. Colours repeat
    // as red, blue, blue.
    for (int i = 0; i < 300'000; ++i) {
      doc.SetCurrentColor(i % 3 == 0 ? kRed : kBlue);
      doc.AppendLine(u"line");
    }
    QCoreApplication::processEvents();
    // The last line has no line feed, hence the - 1.
    QCOMPARE(text_->characterCount(), 300'000 * 5 - 1);
    QCOMPARE(iface_->text(QAccessible::Value), QString());  // too big to hand out whole
    int start = -1;
    int end = -1;
    QCOMPARE(text_->textAtOffset(5 * 200'002 + 2, QAccessible::LineBoundary, &start, &end),
             QStringLiteral("line\n"));
    QCOMPARE(start, 5 * 200'002);
    QCOMPARE(text_->attributes(5 * 200'002, &start, &end), QStringLiteral("color:rgb(0,0,255);"));
    QCOMPARE(text_->attributes(5 * 200'002 + 4, &start, &end),
             QStringLiteral("color:rgb(0,0,255);"));
    QCOMPARE(text_->attributes(5 * 200'002 + 5, &start, &end),
             QStringLiteral("color:rgb(0,0,255);"));
    QCOMPARE(text_->attributes(5 * 200'002 + 10, &start, &end),
             QStringLiteral("color:rgb(255,0,0);"));
    QCOMPARE(start, 5 * 200'004);
  }

 private:
  std::unique_ptr<IndexEditor> editor_;
  // Both pointers are borrowed and valid only while editor_ lives.
  QAccessibleInterface* iface_ = nullptr;
  QAccessibleTextInterface* text_ = nullptr;
};

}  // namespace quorvel

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after
// it.
QTEST_MAIN(quorvel::IndexEditorAccessibleTest)
#include "index_editor_accessible_test.moc"
