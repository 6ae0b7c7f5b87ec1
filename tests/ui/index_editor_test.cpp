/*
 * Drives IndexEditor as a user would, with keys, mouse, input method, clipboard and context menu,
 * and checks the text, colours, caret and selection that result. Before each test, Fill() writes
 * four coloured lines through Document(). User actions then go to the widget or its viewport as
 * events, and the outcome is read from Store(), Caret() and SelectedText(). The last tests cover
 * painting and scrolling of a huge document, the number of accessibility notices during a run, and
 * typing into a document without lines.
 */
#include "ui/index_editor.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <vector>

#include "index/memory_document.h"

namespace quorvel {
namespace {

// Puts a break between lines, not after the last, so four lines give three breaks. A document
// without lines and one with a single empty line both give an empty string; tests that must tell
// them apart check LineCount().
QString Joined(const MemoryDocument& doc) {
  QStringList lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string text = doc.LineText(i);
    // The length is passed, so the text needs no terminator; fromUtf16 copies it, so the QString
    // outlives the local string.
    lines << QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  }
  return lines.join(QLatin1Char('\n'));
}

// A short index: red header, black file lines, blue statistics.
void Fill(IndexEditor& editor) {
  IndexDocument& doc = editor.Document();
  doc.Clear();
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(1)/a");
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"├─one two");
  doc.AppendLine(u"├─three");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"【txt】");
  // Handles events queued by the changes before a test looks at the view.
  QCoreApplication::processEvents();
}

// Types `text` as a keyboard with a key per character would (QTest types only Latin-1).
void Type(QWidget* widget, const QString& text) {
  // Sends one press per UTF-16 unit and no release. A character outside the Basic Multilingual
  // Plane would arrive as two events.
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(widget, &press);
  }
}

// One step of a key script: a key with modifiers, or text typed as it is.
struct Key {
  // Typed decides the kind of step: if it is not empty, keys() types it and ignores Code and
  // Modifiers.
  Qt::Key Code = Qt::Key_unknown;
  Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
  QString Typed;
};

Key K(Qt::Key code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return Key{code, modifiers, {}};
}
// keys() sends this text with QTest::keyClicks, so scripts should keep to Latin-1 characters;
// Type() is there for others.
Key T(const char* typed) {
  return Key{Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(typed)};
}

}  // namespace
}  // namespace quorvel

// Lets QVariant carry the script column for addColumn and QFETCH. The macro must stand at global
// scope, which is why the namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(std::vector<quorvel::Key>)

namespace quorvel {

class IndexEditorTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each row of keys_data(), so every case starts from a new editor with
  // the lines of Fill() and no undo steps.
  void init() {
    editor_ = std::make_unique<IndexEditor>();
    editor_->resize(400, 200);
    editor_->show();
    editor_->activateWindow();
    editor_->setFocus();
    // Some tests turn character rectangles into mouse positions or grab the viewport, so the
    // window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(editor_.get()));
    Fill(*editor_);
  }
  void cleanup() { editor_.reset(); }

  void keys_data();
  void keys();
  void coloursOfTypedAndPastedText();
  void coloursKeptThroughCopyAndPaste();
  void mouse();
  void inputMethod();
  void contextMenu();
  void paintsOnlyWhatIsSeenInItsColours();
  void runTellsScreenReadersOnlyAFewTimes();
  void emptyDocumentTakesText();

 private:
  std::unique_ptr<IndexEditor> editor_;
};

// Each row gives the starting caret, the keys, and then the expected text, caret and selection.
// Positions are {line, column}, both from 0. Rows that only move or select expect the original
// text unchanged.
void IndexEditorTest::keys_data() {
  QTest::addColumn<TextPosition>("caret");
  QTest::addColumn<std::vector<Key>>("script");
  QTest::addColumn<QString>("text");
  QTest::addColumn<TextPosition>("caretAfter");
  QTest::addColumn<QString>("selected");

  const QString original = QStringLiteral("(1)/a\n├─one two\n├─three\n【txt】");
  QTest::newRow("typing inside a line")
      << TextPosition{1, 2} << std::vector<Key>{T("ab")}
      << QStringLiteral("(1)/a\n├─abone two\n├─three\n【txt】") << TextPosition{1, 4} << QString();
  // The space after "one" is kept and starts the new line.
  QTest::newRow("Enter splits a line")
      << TextPosition{1, 5} << std::vector<Key>{K(Qt::Key_Return)}
      << QStringLiteral("(1)/a\n├─one\n two\n├─three\n【txt】") << TextPosition{2, 0} << QString();
  QTest::newRow("Backspace at a line start joins it to the line above")
      << TextPosition{2, 0} << std::vector<Key>{K(Qt::Key_Backspace)}
      << QStringLiteral("(1)/a\n├─one two├─three\n【txt】") << TextPosition{1, 9} << QString();
  QTest::newRow("Delete at a line end joins the next line")
      << TextPosition{0, 5} << std::vector<Key>{K(Qt::Key_Delete)}
      << QStringLiteral("(1)/a├─one two\n├─three\n【txt】") << TextPosition{0, 5} << QString();
  // Backspace takes the "o" at column 2 and moves the caret there; Delete then takes the "n" now
  // at that column.
  QTest::newRow("Backspace and Delete inside a line")
      << TextPosition{1, 3} << std::vector<Key>{K(Qt::Key_Backspace), K(Qt::Key_Delete)}
      << QStringLiteral("(1)/a\n├─e two\n├─three\n【txt】") << TextPosition{1, 2} << QString();
  // Down reaches {1, 0} and Right {1, 1}, so the whole first line, its break and one character of
  // the second line are replaced.
  QTest::newRow("Shift+Down and Shift+Right select, typing replaces")
      << TextPosition{0, 0}
      << std::vector<Key>{K(Qt::Key_Down, Qt::ShiftModifier), K(Qt::Key_Right, Qt::ShiftModifier),
                          T("X")}
      << QStringLiteral("X─one two\n├─three\n【txt】") << TextPosition{0, 1} << QString();
  QTest::newRow("Shift+End selects to the line end")
      << TextPosition{1, 2} << std::vector<Key>{K(Qt::Key_End, Qt::ShiftModifier)} << original
      << TextPosition{1, 9} << QStringLiteral("one two");
  QTest::newRow("Home, then Shift+Ctrl+End selects to the end of the text")
      << TextPosition{2, 4}
      << std::vector<Key>{K(Qt::Key_Home), K(Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier)}
      << original << TextPosition{3, 5} << QStringLiteral("├─three\n【txt】");
  // Nothing lies left of {0, 0}, so Shift+Left must neither move nor leave a selection.
  QTest::newRow("Ctrl+Home and Shift+Left at the start stay put")
      << TextPosition{3, 2}
      << std::vector<Key>{K(Qt::Key_Home, Qt::ControlModifier), K(Qt::Key_Left, Qt::ShiftModifier)}
      << original << TextPosition{0, 0} << QString();
  // The path is {0, 5}, {0, 4}, {0, 5}, {1, 0}: a line end counts as one step in both directions.
  QTest::newRow("Left and Right cross line ends")
      << TextPosition{1, 0}
      << std::vector<Key>{K(Qt::Key_Left), K(Qt::Key_Left), K(Qt::Key_Right), K(Qt::Key_Right)}
      << original << TextPosition{1, 0} << QString();
  // The last line has only five columns, so the caret ends at 5; the third Down has no line to go
  // to.
  QTest::newRow("Down keeps the column where it can, the last line ends at its end")
      << TextPosition{1, 7} << std::vector<Key>{K(Qt::Key_Down), K(Qt::Key_Down), K(Qt::Key_Down)}
      << original << TextPosition{3, 5} << QString();
  QTest::newRow("Page Down and Page Up")
      << TextPosition{0, 0} << std::vector<Key>{K(Qt::Key_PageDown), K(Qt::Key_PageUp)} << original
      << TextPosition{0, 0} << QString();
  QTest::newRow("Ctrl+A selects everything")
      << TextPosition{2, 1} << std::vector<Key>{K(Qt::Key_A, Qt::ControlModifier)} << original
      << TextPosition{3, 5} << original;
  // The first undo joins the line again; the next takes typed text back, and redo, undo and redo
  // follow. The script ends with "xy" in place and the caret behind it, whether the two letters
  // are undone together or singly. Both redo shortcuts are covered.
  QTest::newRow("typing, Ctrl+Z, Ctrl+Y, Ctrl+Shift+Z")
      << TextPosition{0, 0}
      << std::vector<Key>{T("xy"),
                          K(Qt::Key_Return),
                          K(Qt::Key_Z, Qt::ControlModifier),
                          K(Qt::Key_Z, Qt::ControlModifier),
                          K(Qt::Key_Y, Qt::ControlModifier),
                          K(Qt::Key_Z, Qt::ControlModifier),
                          K(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier)}
      << QStringLiteral("xy(1)/a\n├─one two\n├─three\n【txt】") << TextPosition{0, 2} << QString();
  // Undo restores the text and puts the caret at its end, but does not select it again.
  QTest::newRow("undo takes a deleted selection back")
      << TextPosition{0, 0}
      << std::vector<Key>{K(Qt::Key_A, Qt::ControlModifier), K(Qt::Key_Delete),
                          K(Qt::Key_Z, Qt::ControlModifier)}
      << original << TextPosition{3, 5} << QString();
}

void IndexEditorTest::keys() {
  QFETCH(TextPosition, caret);
  QFETCH(std::vector<Key>, script);
  QFETCH(QString, text);
  QFETCH(TextPosition, caretAfter);
  QFETCH(QString, selected);

  // Placed directly, so a row tests only its own keys and not the way to the starting position.
  editor_->SetCaret(caret);
  for (const Key& key : script) {
    if (key.Typed.isEmpty()) {
      QTest::keyClick(editor_.get(), key.Code, key.Modifiers);
    } else {
      QTest::keyClicks(editor_.get(), key.Typed);
    }
  }
  // The whole text is compared, so a change in an unrelated line fails the row too.
  QCOMPARE(Joined(editor_->Store()), text);
  QCOMPARE(editor_->Caret().Line, caretAfter.Line);
  QCOMPARE(editor_->Caret().Column, caretAfter.Column);
  // Checked in every row, so a selection left behind after typing or moving is noticed.
  QCOMPARE(editor_->SelectedText(), selected);
}

void IndexEditorTest::coloursOfTypedAndPastedText() {
  // Typed text takes the colour at the caret; pasted lines too, whatever their line breaks.
  editor_->SetCaret({0, 5});
  // Goes through Type() because the character is not Latin-1.
  Type(editor_.get(), QStringLiteral("中"));
  // Three kinds of line break in one text. Each must count once: taking \r\n as two would add an
  // empty line.
  QGuiApplication::clipboard()->setText(QStringLiteral("p1\r\np2\rp3\n"));
  editor_->SetCaret({3, 0});
  QTest::keyClick(editor_.get(), Qt::Key_V, Qt::ControlModifier);
  // A reference to the live store, so the checks further down see later edits as well.
  const MemoryDocument& doc = editor_->Store();
  QCOMPARE(Joined(doc), QStringLiteral("(1)/a中\n├─one two\n├─three\np1\np2\np3\n【txt】"));
  // The typed character joined the red run, 5 + 1 = 6, instead of starting one of its own.
  QCOMPARE(doc.LineRuns(0), (std::vector<ColorRun>{{6, kRed}}));
  // Text pasted at a line's start takes the colour of that line's first character.
  for (std::size_t i = 3; i <= 6; ++i) QCOMPARE(doc.LineColor(i), kBlue);
  // The pasted text ends in a break, so the caret stands at the start of the old last line, pushed
  // from 3 to 6.
  QCOMPARE(editor_->Caret().Line, std::size_t{6});
  QCOMPARE(editor_->Caret().Column, std::size_t{0});

  // Cut and paste elsewhere in the view moves text with its own colour.
  editor_->SetCaret({1, 2});
  // The second argument keeps the anchor at {1, 2}, so this selects "one" instead of only moving
  // the caret.
  editor_->SetCaret({1, 5}, true);
  QTest::keyClick(editor_.get(), Qt::Key_X, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("one"));
  editor_->SetCaret({0, 0});
  QTest::keyClick(editor_.get(), Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(doc.LineText(0), u"one(1)/a中");
  // The three characters stay black although the caret stood in red text: text copied from the
  // view brings its colours, unlike the plain text pasted above.
  QCOMPARE(doc.LineRuns(0), (std::vector<ColorRun>{{3, kBlack}, {6, kRed}}));
  QCOMPARE(doc.LineText(1), u"├─ two");
}

void IndexEditorTest::coloursKeptThroughCopyAndPaste() {
  const MemoryDocument& doc = editor_->Store();
  // The red header's end, its line break and the start of a black line, into the blue line.
  editor_->SetCaret({0, 3});
  editor_->SetCaret({1, 2}, true);
  QTest::keyClick(editor_.get(), Qt::Key_C, Qt::ControlModifier);
  // Other programs read plain text.
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/a\n├─"));
  // The paste splits the blue line after its first character: "/a" ends the first half, and the
  // two black characters start the second.
  editor_->SetCaret({3, 1});
  QTest::keyClick(editor_.get(), Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(doc.LineText(3), u"【/a");
  QCOMPARE(doc.LineRuns(3), (std::vector<ColorRun>{{1, kBlue}, {2, kRed}}));
  QCOMPARE(doc.LineText(4), u"├─txt】");
  // The rest of the split line keeps its blue: "txt】" is four characters.
  QCOMPARE(doc.LineRuns(4), (std::vector<ColorRun>{{2, kBlack}, {4, kBlue}}));
  // Undo takes the paste back as one step.
  QTest::keyClick(editor_.get(), Qt::Key_Z, Qt::ControlModifier);
  QCOMPARE(doc.LineText(3), u"【txt】");
  // One run of five again, so undo restores the colours together with the text.
  QCOMPARE(doc.LineRuns(3), (std::vector<ColorRun>{{5, kBlue}}));

  // Text that another program put on the clipboard takes the colour at the caret, also when it
  // comes with colours that do not fit it.
  auto foreign = std::make_unique<QMimeData>();
  foreign->setText(QStringLiteral("xyz"));
  // The colour data gives a length of 2 for a text of three characters. Such data is dropped as a
  // whole and not applied to part of the text.
  foreign->setData(QStringLiteral("application/x-quorvel-colour-runs"), "2:255,0,0");
  // The clipboard takes ownership of the data, hence release().
  QGuiApplication::clipboard()->setMimeData(foreign.release());
  editor_->SetCaret({3, 1});
  QTest::keyClick(editor_.get(), Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(doc.LineText(3), u"【xyztxt】");
  // 5 + 3 = 8 characters in a single blue run.
  QCOMPARE(doc.LineRuns(3), (std::vector<ColorRun>{{8, kBlue}}));
}

void IndexEditorTest::mouse() {
  // In a scroll area the viewport receives the mouse events, and character rectangles are used
  // here as viewport coordinates.
  QWidget* viewport = editor_->viewport();
  // A click on a character puts the caret before it (or after, past its middle).
  const QRect c = editor_->CharacterRect({1, 4});
  // One pixel inside the left edge stays in the left half, so the caret goes before the character.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(c.left() + 1, c.center().y()));
  QCOMPARE(editor_->Caret().Line, std::size_t{1});
  QCOMPARE(editor_->Caret().Column, std::size_t{4});
  // Shift+click extends the selection.
  const QRect d = editor_->CharacterRect({2, 3});
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier,
                    QPoint(d.left() + 1, d.center().y()));
  // The anchor is the first click at {1, 4}, and the end {2, 3} is exclusive: the selection
  // crosses the line break and stops after the "t".
  QCOMPARE(editor_->SelectedText(), QStringLiteral("e two\n├─t"));
  // Dragging selects.
  const QRect from = editor_->CharacterRect({0, 1});
  const QRect to = editor_->CharacterRect({0, 4});
  QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier,
                    QPoint(from.left() + 1, from.center().y()));
  // Built by hand to state that the left button is held: a move has no button of its own, so
  // button() is NoButton while buttons() has the left one.
  QMouseEvent move(QEvent::MouseMove, QPointF(to.left() + 1, to.center().y()),
                   viewport->mapToGlobal(QPointF(to.left() + 1, to.center().y())), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier,
                      QPoint(to.left() + 1, to.center().y()));
  // From column 1 up to, but not including, column 4.
  QCOMPARE(editor_->SelectedText(), QStringLiteral("1)/"));
  // A double click selects the word under the pointer.
  const QRect w = editor_->CharacterRect({1, 7});
  // Column 7 is the middle letter, so the word has to be found in both directions.
  QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier,
                     QPoint(w.left() + 1, w.center().y()));
  QCOMPARE(editor_->SelectedText(), QStringLiteral("two"));
  // Below the last line: the last line.
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, QPoint(5, viewport->height() - 2));
  // Four lines do not fill the viewport, so this point lies under the text. Only the line is
  // checked, because the column depends on glyph widths.
  QCOMPARE(editor_->Caret().Line, std::size_t{3});
}

void IndexEditorTest::inputMethod() {
  editor_->SetCaret({2, 2});
  // An event with preedit text and no commit string: composition is under way and the document
  // must not change.
  QInputMethodEvent compose(QStringLiteral("zhong"), {});
  QApplication::sendEvent(editor_.get(), &compose);
  QCOMPARE(editor_->PreeditText(), QStringLiteral("zhong"));
  QCOMPARE(editor_->Store().LineText(2), u"├─three");  // not in the text yet
  // The preedit text stands at the caret: the caret rectangle moved right.
  QVERIFY(editor_->CaretRect().x() > editor_->CharacterRect({2, 2}).x());
  // The surrounding text is the caret's line alone, without the preedit text, and the cursor
  // position is the column in it.
  QCOMPARE(editor_->inputMethodQuery(Qt::ImSurroundingText).toString(), QStringLiteral("├─three"));
  QCOMPARE(editor_->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);

  QInputMethodEvent commit;
  // This event has no preedit text, so it ends the composition as well as inserting.
  commit.setCommitString(QStringLiteral("中文"));
  QApplication::sendEvent(editor_.get(), &commit);
  QCOMPARE(editor_->PreeditText(), QString());
  QCOMPARE(editor_->Store().LineText(2), u"├─中文three");
  QCOMPARE(editor_->Store().LineColor(2), kBlack);
  QCOMPARE(editor_->Caret().Column, std::size_t{4});

  // A commit replaces the selection; one that names a replacement range replaces that text.
  editor_->SetCaret({0, 0});
  editor_->SetCaret({0, 3}, true);
  QInputMethodEvent over;
  over.setCommitString(QStringLiteral("【"));
  QApplication::sendEvent(editor_.get(), &over);
  QCOMPARE(editor_->Store().LineText(0), u"【/a");
  QInputMethodEvent replace;
  // The range is relative to the caret: start one before it and replace one character, the one
  // just committed.
  replace.setCommitString(QStringLiteral("目录"), -1, 1);
  QApplication::sendEvent(editor_.get(), &replace);
  QCOMPARE(editor_->Store().LineText(0), u"目录/a");
  // Undo takes the committed text back.
  QTest::keyClick(editor_.get(), Qt::Key_Z, Qt::ControlModifier);
  // Only the last commit is undone. Removing the old character and inserting the new ones is a
  // single step.
  QCOMPARE(editor_->Store().LineText(0), u"【/a");
}

void IndexEditorTest::contextMenu() {
  // The menu reflects the editor's state when it is created, so the test creates a new one after
  // the state has changed.
  std::unique_ptr<QMenu> menu = editor_->CreateContextMenu();
  // Captures the menu pointer by reference and so searches whichever menu is current. It compares
  // the full text with its mnemonic and returns null if no action matches.
  const auto action = [&menu](const char* text) -> QAction* {
    for (QAction* a : menu->actions()) {
      if (a->text() == QString::fromUtf8(text)) return a;
    }
    return nullptr;
  };
  QVERIFY(action("撤销(&U)") != nullptr);
  // The lines from Fill() were written through Document() and are not edits of the user, so there
  // is nothing to undo.
  QVERIFY(!action("撤销(&U)")->isEnabled());
  QVERIFY(!action("复制(&C)")->isEnabled());
  QVERIFY(!action("剪切(&T)")->isEnabled());
  action("全选(&A)")->trigger();
  QCOMPARE(editor_->SelectedText(), Joined(editor_->Store()));

  menu = editor_->CreateContextMenu();
  QVERIFY(action("复制(&C)")->isEnabled());
  action("复制(&C)")->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), Joined(editor_->Store()));
  // Copying left the selection in place, so this removes the whole text.
  action("删除(&D)")->trigger();
  // Deleting everything leaves one empty line, whereas Clear() leaves none.
  QCOMPARE(editor_->Store().LineCount(), std::size_t{1});
  QCOMPARE(editor_->Store().LineText(0), u"");

  menu = editor_->CreateContextMenu();
  QVERIFY(action("撤销(&U)")->isEnabled());
  // The clipboard still holds the text copied above.
  QVERIFY(action("粘贴(&P)")->isEnabled());
  action("撤销(&U)")->trigger();
  QCOMPARE(editor_->Store().LineCount(), std::size_t{4});
}

void IndexEditorTest::paintsOnlyWhatIsSeenInItsColours() {
  IndexDocument& doc = editor_->Document();
  doc.Clear();
  for (int i = 0; i < 200'000; ++i) {
    doc.SetCurrentColor(i % 2 == 0 ? kRed : kBlue);
    // Full blocks give large areas of plain colour, so an exact pixel match does not depend on
    // smoothed glyph edges.
    doc.AppendLine(u"████████ line");
  }
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(std::u16string(400, u'█'));
  QCoreApplication::processEvents();
  // Scrolling is by line: 200,001 lines less the whole rows that fit, so the last line can be
  // brought to the bottom.
  QCOMPARE(editor_->verticalScrollBar()->maximum(),
           200'001 - editor_->viewport()->height() / editor_->LineHeight());

  // Jump to the middle: the rows show the lines there in their colours.
  editor_->verticalScrollBar()->setValue(100'001);
  const QImage shown = editor_->viewport()->grab().toImage();
  const int h = editor_->LineHeight();
  // Scans the left half of one pixel row for an exact colour; the mask leaves out alpha.
  const auto rowHas = [&shown](int y, QRgb colour) {
    for (int x = 0; x < shown.width() / 2; ++x) {
      if ((shown.pixel(x, y) & 0xffffff) == (colour & 0xffffff)) return true;
    }
    return false;
  };
  // Even lines are red and odd ones blue. The middle of the first row must show blue and no red,
  // which would come from a neighbouring line.
  QVERIFY(rowHas(h / 2, qRgb(0, 0, 255)));  // line 100001 is blue
  QVERIFY(!rowHas(h / 2, qRgb(255, 0, 0)));
  QVERIFY(rowHas(h + h / 2, qRgb(255, 0, 0)));  // line 100002 is red

  // The horizontal range grows only once the long last line has been seen.
  const int before = editor_->horizontalScrollBar()->maximum();
  QTest::keyClick(editor_.get(), Qt::Key_End, Qt::ControlModifier);
  QCoreApplication::processEvents();
  // The grab paints the last line, which is how its width becomes known; the events handled after
  // it let the scroll bar take the new range.
  editor_->viewport()->grab();
  QCoreApplication::processEvents();
  QVERIFY(editor_->horizontalScrollBar()->maximum() > before);
  QVERIFY(editor_->horizontalScrollBar()->value() > 0);  // the caret at the line's end is shown
  // The jump to the end also scrolled down as far as possible.
  QCOMPARE(editor_->FirstVisibleLine(), editor_->verticalScrollBar()->maximum());
}

void IndexEditorTest::runTellsScreenReadersOnlyAFewTimes() {
  std::vector<QAccessible::Event> noticed;
  editor_->SetNoticeSink([&noticed](QAccessibleEvent& event) { noticed.push_back(event.type()); });
  // Between BeginRun() and EndRun() the document changes 100,000 times, and the editor must not
  // send a notice for each line.
  editor_->BeginRun();
  IndexDocument& doc = editor_->Document();
  doc.Clear();
  for (int i = 0; i < 100'000; ++i) {
    doc.AppendLine(u"├─file");
    // The window lets the event loop run now and then during a run.
    if (i % 10'000 == 0) QCoreApplication::processEvents();
  }
  doc.InsertFirstLine(u"summary");
  editor_->EndRun();
  // Notices still waiting in the event loop are delivered here, so they count towards the run and
  // not towards the typing below.
  QCoreApplication::processEvents();
  const std::size_t duringRun = noticed.size();
  // One typed character is one insertion notice (and the caret's move).
  editor_->SetCaret({0, 7});
  // Drops the notice of the caret move just made, so only those caused by the key remain.
  noticed.clear();
  QTest::keyClicks(editor_.get(), QStringLiteral("!"));
  const std::vector<QAccessible::Event> typed = noticed;
  // The sink refers to a local vector while the editor lives until cleanup(). It is removed before
  // the checks because a failing one returns from the function at once.
  editor_->SetNoticeSink(nullptr);

  // At least one notice, so that a reader learns of the change, and at most ten for 100,000 lines.
  QVERIFY2(duringRun >= 1 && duringRun <= 10, qPrintable(QString::number(duringRun)));
  QVERIFY(std::find(typed.begin(), typed.end(), QAccessible::TextInserted) != typed.end());
  QCOMPARE(editor_->Store().LineText(0), u"summary!");
}

void IndexEditorTest::emptyDocumentTakesText() {
  // A run that stops at its root check leaves no line; the user can still type.
  editor_->Document().Clear();
  QCoreApplication::processEvents();
  // The state under test: no line at all, so even the caret's line does not exist.
  QCOMPARE(editor_->Store().LineCount(), std::size_t{0});
  // Neither Left nor Backspace has anything to act on, and neither may fail or create text.
  QTest::keyClick(editor_.get(), Qt::Key_Left);
  QTest::keyClick(editor_.get(), Qt::Key_Backspace);
  // The first typed character has to create the line it goes into.
  QTest::keyClicks(editor_.get(), QStringLiteral("a"));
  QTest::keyClick(editor_.get(), Qt::Key_Return);
  // Return adds an empty second line, so the joined text ends in a break.
  QCOMPARE(Joined(editor_->Store()), QStringLiteral("a\n"));
}

}  // namespace quorvel

// Provides the application object that widgets need and runs the slots. The moc output follows
// because the class is defined in this .cpp file.
QTEST_MAIN(quorvel::IndexEditorTest)
#include "index_editor_test.moc"
