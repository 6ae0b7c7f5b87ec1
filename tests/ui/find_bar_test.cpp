// The find bar in the window, driven by keys: search as you type, step, count, filter, go to line,
// and a save while filtered.
#include "ui/find_bar.h"

#include <QAccessible>
#include <QAccessibleEditableTextInterface>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "no_dialogs.h"
#include "txt_file.h"
#include "ui/application.h"
#include "ui/index_editor.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"
#include "window_jobs.h"

namespace quorvel {
namespace {

using testing::NoDialogs;
using testing::ReadTxt;

QString Line(const IndexEditor& editor, std::size_t i) {
  const std::u16string_view text = editor.Store().LineView(i);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Where "iso" occurs in the view, found the plain way: every occurrence, line by line.
std::vector<TextRange> Occurrences(const IndexEditor& editor, const QString& word) {
  std::vector<TextRange> found;
  for (std::size_t i = 0; i < editor.Store().LineCount(); ++i) {
    const QString line = Line(editor, i);
    for (qsizetype at = line.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
         at = line.indexOf(word, at + word.size(), Qt::CaseInsensitive)) {
      const auto column = static_cast<std::size_t>(at);
      found.push_back({{i, column}, {i, column + static_cast<std::size_t>(word.size())}});
    }
  }
  return found;
}

}  // namespace

class FindBarTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void init() {
    QVERIFY(dir_.isValid());
    window_ = std::make_unique<MainWindow>(std::make_unique<NoDialogs>());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    editor_ = qobject_cast<IndexEditor*>(window_->View().Widget());
    bar_ = qobject_cast<FindBar*>(window_->View().FindBar());
    QVERIFY(editor_ && bar_);
    QVERIFY(bar_->isHidden());

    // A small tree: the root with two files, two directories below it.
    root_ = dir_.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(root_ + QStringLiteral("/disc")));
    QVERIFY(QDir().mkpath(root_ + QStringLiteral("/notes")));
    for (const char* name : {"a.iso", "b.txt", "disc/c.iso", "disc/D.ISO", "notes/e.txt"}) {
      QFile file(root_ + QLatin1Char('/') + QString::fromUtf8(name));
      QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Field("RootEdit")->setText(root_);
    Field("OutputEdit")->setText(dir_.filePath(QStringLiteral("index.txt")));
    Run();
  }
  void cleanup() { window_.reset(); }

  void typeStepWrapAndClose() {
    const std::vector<TextRange> all = Occurrences(*editor_, QStringLiteral("iso"));
    QVERIFY2(all.size() == 3, qPrintable(AllLines()));  // a.iso, c.iso, D.ISO
    const QString total = QString::number(all.size());
    editor_->setFocus();
    editor_->SetCaret({0, 0});
    QTest::keyClick(editor_, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar_->isVisible());
    QCOMPARE(QApplication::focusWidget(), Field("FindField"));

    QTest::keyClicks(Field("FindField"), QStringLiteral("ISO"));
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), all[0]);
    QCOMPARE(bar_->CountText(), QStringLiteral("第 1 / %1 处").arg(total));

    QTest::keyClick(Field("FindField"), Qt::Key_Return);
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), all[1]);
    QCOMPARE(bar_->CountText(), QStringLiteral("第 2 / %1 处").arg(total));
    QTest::keyClick(Field("FindField"), Qt::Key_Return, Qt::ShiftModifier);
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), all[0]);
    QCOMPARE(bar_->NoteText(), QString());
    // Back past the first match: round to the last, with a note.
    QTest::keyClick(Field("FindField"), Qt::Key_F3, Qt::ShiftModifier);
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), all.back());
    QCOMPARE(bar_->CountText(), QStringLiteral("第 %1 / %1 处").arg(total));
    QCOMPARE(bar_->NoteText(), QStringLiteral("已到开头，从末尾继续"));
    QTest::keyClick(Field("FindField"), Qt::Key_F3);
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), all[0]);
    QCOMPARE(bar_->NoteText(), QStringLiteral("已到末尾，从开头继续"));

    // Screen readers: the controls by their captions, the count as text.
    QAccessibleInterface* count = QAccessible::queryAccessibleInterface(
        bar_->findChild<QLabel*>(QStringLiteral("FindCount")));
    QVERIFY(count);
    QCOMPARE(count->text(QAccessible::Name), bar_->CountText());
    QStringList names;
    for (QWidget* control : bar_->findChildren<QWidget*>()) {
      if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control)) {
        names << a->text(QAccessible::Name);
      }
    }
    for (const char* name :
         {"查找", "上一个", "下一个", "区分大小写", "只显示匹配行", "行号", "关闭"}) {
      QVERIFY2(names.contains(QString::fromUtf8(name)), name);
    }

    // Match case: only the lower-case ones.
    bar_->findChild<QCheckBox*>(QStringLiteral("MatchCase"))->click();
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(bar_->CountText(), QStringLiteral("第 1 / 1 处"));
    QCOMPARE(Line(*editor_, editor_->Selection().From.Line)
                 .mid(static_cast<qsizetype>(editor_->Selection().From.Column), 3),
             QStringLiteral("ISO"));

    QTest::keyClick(Field("FindField"), Qt::Key_Escape);
    QVERIFY(bar_->isHidden());
    QCOMPARE(QApplication::focusWidget(), editor_);
  }

  void typingGrowsTheMatchAndEditsRecount() {
    editor_->setFocus();
    editor_->SetCaret({0, 0});
    QTest::keyClick(editor_, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(Field("FindField"), QStringLiteral("b.t"));
    QTRY_VERIFY(!bar_->Busy());
    const TextRange first = editor_->Selection();
    QCOMPARE(Line(*editor_, first.From.Line).mid(static_cast<qsizetype>(first.From.Column), 3),
             QStringLiteral("b.t"));
    QTest::keyClicks(Field("FindField"), QStringLiteral("xt"));
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection().From, first.From);  // the same place, a longer match
    QCOMPARE(bar_->CountText(), QStringLiteral("第 1 / 1 处"));
    QCOMPARE(bar_->NoteText(), QString());
    QTest::keyClicks(Field("FindField"), QStringLiteral("q"));
    QTRY_VERIFY(!bar_->Busy());
    // The count says it once; the note does not repeat it.
    QCOMPARE(bar_->CountText(), QStringLiteral("无匹配"));
    QCOMPARE(bar_->NoteText(), QString());
    QTest::keyClick(Field("FindField"), Qt::Key_Backspace);

    // An edit of the view while the bar is open: the count follows.
    QTRY_VERIFY(!bar_->Busy());
    editor_->SetCaret({0, 0});
    editor_->InsertText(QStringLiteral("b.txt "));
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(bar_->CountText(), QStringLiteral("共 2 处"));
    // A run clears the bar's results; Enter searches the new index.
    Run();
    QCOMPARE(bar_->CountText(), QString());
    QTest::keyClick(Field("FindField"), Qt::Key_Return);
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(bar_->CountText(), QStringLiteral("第 1 / 1 处"));
  }

  void filterShowsMatchesUnderHeadersAndSavesTheWhole() {
    const std::size_t lines = editor_->Store().LineCount();
    QStringList all;
    for (std::size_t i = 0; i < lines; ++i) all << Line(*editor_, i);
    // The expected rows: each line holding ".iso", a file line under its header.
    QStringList expected;
    QString header;
    bool headerShown = false;
    for (std::size_t i = 0; i < lines; ++i) {
      const bool red = editor_->Store().LineColor(i) == kRed;
      if (red) {
        header = all[static_cast<qsizetype>(i)];
        headerShown = false;
      }
      if (!all[static_cast<qsizetype>(i)].contains(QStringLiteral(".iso"), Qt::CaseInsensitive)) {
        continue;
      }
      if (!red && editor_->Store().LineColor(i) == kBlack && !headerShown) expected << header;
      headerShown = true;
      expected << all[static_cast<qsizetype>(i)];
    }
    editor_->setFocus();
    editor_->SetCaret({0, 0});
    QTest::keyClick(editor_, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(Field("FindField"), QStringLiteral(".iso"));
    bar_->findChild<QCheckBox*>(QStringLiteral("FilterLines"))->click();
    QTRY_VERIFY(!bar_->Busy());
    QVERIFY(editor_->Filtered());
    QStringList shown;
    for (std::size_t r = 0; r < editor_->RowCount(); ++r)
      shown << Line(*editor_, editor_->LineOfRow(r));
    QCOMPARE(shown, expected);

    // Copy takes what is shown; typing changes nothing while filtered.
    editor_->setFocus();
    QTest::keyClick(editor_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(QLatin1Char('\n')));
    QTest::keyClick(editor_, Qt::Key_X);
    QCOMPARE(editor_->Store().LineCount(), lines);

    // The save writes the whole document.
    window_->findChild<QPushButton*>(QStringLiteral("SaveButton"))->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(ReadTxt(dir_.filePath(QStringLiteral("index.txt"))), all);

    // Down moves over shown rows; turning the filter off keeps the caret's line.
    QTest::keyClick(editor_, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(editor_, Qt::Key_Down);
    QTest::keyClick(editor_, Qt::Key_Down);
    const std::size_t line = editor_->Caret().Line;
    QCOMPARE(line, editor_->LineOfRow(2));
    bar_->findChild<QCheckBox*>(QStringLiteral("FilterLines"))->click();
    QVERIFY(!editor_->Filtered());
    QCOMPARE(editor_->Caret().Line, line);
    QCOMPARE(editor_->RowCount(), lines);
  }

  void goToLineAndContextMenu() {
    editor_->setFocus();
    QTest::keyClick(editor_, Qt::Key_G, Qt::ControlModifier);
    QVERIFY(bar_->isVisible());
    QCOMPARE(QApplication::focusWidget(), Field("LineField"));
    QTest::keyClicks(Field("LineField"), QStringLiteral("3"));
    QTest::keyClick(Field("LineField"), Qt::Key_Return);
    QCOMPARE(editor_->Caret(), (TextPosition{2, 0}));
    QCOMPARE(QApplication::focusWidget(), editor_);
    // The focus is in the view now: Esc there closes the bar too.
    QTest::keyClick(editor_, Qt::Key_Escape);
    QVERIFY(bar_->isHidden());
    QCOMPARE(QApplication::focusWidget(), editor_);
    QTest::keyClick(editor_, Qt::Key_G, Qt::ControlModifier);
    QTest::keyClicks(Field("LineField"), QStringLiteral("x"));
    QTest::keyClick(Field("LineField"), Qt::Key_Return);
    QCOMPARE(editor_->Caret(), (TextPosition{2, 0}));
    QCOMPARE(bar_->NoteText(), QStringLiteral("行号无效"));
    QTest::keyClick(Field("LineField"), Qt::Key_Escape);
    QVERIFY(bar_->isHidden());

    // The view's context menu opens the bar with the selection as the text to find.
    editor_->SetCaret({2, 0});
    editor_->SetCaret({2, 2}, true);
    const std::unique_ptr<QMenu> menu = editor_->CreateContextMenu();
    QAction* find = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == QStringLiteral("查找…")) find = action;
    }
    QVERIFY(find);
    find->trigger();
    QVERIFY(bar_->isVisible());
    QCOMPARE(Field("FindField")->text(), Line(*editor_, 2).left(2));
    QTRY_VERIFY(!bar_->Busy());
    QVERIFY(bar_->CountText().startsWith(QStringLiteral("第 ")));
  }

  // A run started with the mouse leaves the focus on its button: the find keys work there as
  // anywhere else in the window.
  void findKeysWorkAnywhereInTheWindow_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("field");  // the field that takes the focus
    for (const char* focus : {"StartButton", "RootEdit", "ShowSizeBox", "NumberingGroupItem1"}) {
      const QString name = QString::fromUtf8(focus);
      QTest::newRow(qPrintable(name + QStringLiteral(" Ctrl+F")))
          << name << int(Qt::Key_F) << int(Qt::ControlModifier) << QStringLiteral("FindField");
      QTest::newRow(qPrintable(name + QStringLiteral(" F3")))
          << name << int(Qt::Key_F3) << int(Qt::NoModifier) << QStringLiteral("FindField");
      QTest::newRow(qPrintable(name + QStringLiteral(" Ctrl+G")))
          << name << int(Qt::Key_G) << int(Qt::ControlModifier) << QStringLiteral("LineField");
    }
  }
  void findKeysWorkAnywhereInTheWindow() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, field);
    // The run of init was started by a click; one more, with the mouse.
    QTest::mouseClick(window_->findChild<QPushButton*>(QStringLiteral("StartButton")),
                      Qt::LeftButton);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("StatusText"))->text(),
             QStringLiteral("索引完毕"));
    auto* target = window_->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus(Qt::MouseFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(bar_->isVisible());
    QCOMPARE(QApplication::focusWidget(), Field(qPrintable(field)));
  }

  // While a run works the window takes no input: the find keys do nothing either.
  void findKeysWaitForTheRun() {
    window_->SetRepaintInterval(std::chrono::milliseconds(0));
    bool sent = false;
    auto* start = window_->findChild<QPushButton*>(QStringLiteral("StartButton"));
    QTimer::singleShot(0, window_.get(), [&] {
      QTest::keyClick(start, Qt::Key_F, Qt::ControlModifier);
      QTest::keyClick(start, Qt::Key_F3);
      QTest::keyClick(start, Qt::Key_G, Qt::ControlModifier);
      sent = true;
    });
    QTest::mouseClick(start, Qt::LeftButton);
    QVERIFY(testing::CommandsEnded());
    QVERIFY(sent);
    QVERIFY(bar_->isHidden());
  }

  // What a screen reader or a voice-control program meets in the bar: every button has a name
  // (the field's clear button "清除"), the count is told with the field and takes no Tab stop, and
  // text put into the field through the accessibility interface searches as typing does.
  void accessibleFindField() {
    editor_->setFocus();
    editor_->SetCaret({0, 0});
    QTest::keyClick(editor_, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = Field("FindField");
    QTest::keyClicks(field, QStringLiteral("b.txt"));
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(bar_->CountText(), QStringLiteral("第 1 / 1 处"));

    // Every button in the bar, those inside the field included, has a name.
    QStringList buttons;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* object) {
      if (object == nullptr || object->state().invisible) return;
      if (object->role() == QAccessible::Button) buttons << object->text(QAccessible::Name);
      for (int i = 0; i < object->childCount(); ++i) walk(object->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(bar_));
    QVERIFY2(!buttons.contains(QString()), qPrintable(buttons.join(QLatin1Char('|'))));
    QVERIFY2(buttons.contains(QStringLiteral("清除")), qPrintable(buttons.join(QLatin1Char('|'))));
    QAccessibleInterface* fieldObject = QAccessible::queryAccessibleInterface(field);
    QVERIFY(fieldObject);
    QCOMPARE(fieldObject->text(QAccessible::Description), bar_->CountText());

    // Tab goes round the window without stopping at the count.
    auto* count = bar_->findChild<QLabel*>(QStringLiteral("FindCount"));
    QList<QWidget*> stops;
    for (int i = 0; i < 100 && (stops.isEmpty() || QApplication::focusWidget() != field); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      stops << QApplication::focusWidget();
    }
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(!stops.contains(count));

    // Text changed through the accessible editable-text interface, as AT-SPI clients change it.
    QAccessibleEditableTextInterface* editable = fieldObject->editableTextInterface();
    QVERIFY(editable);
    const std::vector<TextRange> isos = Occurrences(*editor_, QStringLiteral(".iso"));
    QCOMPARE(isos.size(), std::size_t{3});
    editor_->SetCaret({0, 0});
    editable->replaceText(0, static_cast<int>(field->text().size()), QStringLiteral(".is"));
    QCOMPARE(field->text(), QStringLiteral(".is"));
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(bar_->CountText(), QStringLiteral("第 1 / 3 处"));
    editable->insertText(3, QStringLiteral("o"));
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), isos[0]);
    // "下一个" steps over the new word, not the old one.
    for (QPushButton* button : bar_->findChildren<QPushButton*>()) {
      if (button->text() == QStringLiteral("下一个")) button->click();
    }
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(editor_->Selection(), isos[1]);
    QCOMPARE(bar_->CountText(), QStringLiteral("第 2 / 3 处"));
    editable->deleteText(0, 4);
    QTRY_VERIFY(!bar_->Busy());
    QCOMPARE(bar_->CountText(), QString());
  }

  void filteredEditorMovesOverShownLinesOnly() {
    IndexEditor editor;
    editor.resize(400, 300);
    for (int i = 0; i < 10; ++i) {
      editor.Document().AppendLine(u"line " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    }
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    editor.setFocus();
    editor.SetCaret({0, 3});
    editor.SetLineFilter(std::vector<std::uint32_t>{1, 4, 7});
    QCOMPARE(editor.RowCount(), std::size_t{3});
    QCOMPARE(editor.Caret(), (TextPosition{1, 0}));  // off a hidden line

    struct Step {
      Qt::Key Key;
      Qt::KeyboardModifiers Modifiers;
      TextPosition Caret;
    };
    const std::vector<Step> steps = {
        {Qt::Key_End, Qt::NoModifier, {1, 6}},      {Qt::Key_Right, Qt::NoModifier, {4, 0}},
        {Qt::Key_Left, Qt::NoModifier, {1, 6}},     {Qt::Key_Down, Qt::NoModifier, {4, 6}},
        {Qt::Key_Down, Qt::NoModifier, {7, 6}},     {Qt::Key_Down, Qt::NoModifier, {7, 6}},
        {Qt::Key_Up, Qt::NoModifier, {4, 6}},       {Qt::Key_Home, Qt::ControlModifier, {1, 0}},
        {Qt::Key_End, Qt::ControlModifier, {7, 6}}, {Qt::Key_Left, Qt::ControlModifier, {7, 5}},
    };
    for (const Step& step : steps) {
      QTest::keyClick(&editor, step.Key, step.Modifiers);
      QCOMPARE(editor.Caret(), step.Caret);
    }
    // A click on the second row lands on the line it shows.
    QTest::mouseClick(editor.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(5, editor.LineHeight() + editor.LineHeight() / 2));
    QCOMPARE(editor.Caret().Line, std::size_t{4});

    // Read-only: typing, deleting and undo leave the text as it is.
    QTest::keyClicks(&editor, QStringLiteral("xy"));
    QTest::keyClick(&editor, Qt::Key_Backspace);
    QTest::keyClick(&editor, Qt::Key_Return);
    QTest::keyClick(&editor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor.Store().LineCount(), std::size_t{10});
    QCOMPARE(Line(editor, 4), QStringLiteral("line 4"));
    QVERIFY(editor.inputMethodQuery(Qt::ImReadOnly).toBool());

    editor.SetLineFilter(std::nullopt);
    QCOMPARE(editor.RowCount(), std::size_t{10});
    QCOMPARE(editor.Caret().Line, std::size_t{4});
    QTest::keyClicks(&editor, QStringLiteral("z"));
    QVERIFY(Line(editor, 4).contains(QLatin1Char('z')));
  }

 private:
  QString AllLines() const {
    QStringList lines;
    for (std::size_t i = 0; i < editor_->Store().LineCount(); ++i) lines << Line(*editor_, i);
    return lines.join(QLatin1Char('\n'));
  }
  QLineEdit* Field(const char* name) {
    return window_->findChild<QLineEdit*>(QString::fromUtf8(name));
  }
  void Run() {
    window_->findChild<QPushButton*>(QStringLiteral("StartButton"))->click();
    QVERIFY(testing::CommandsEnded());
    QCoreApplication::processEvents();
    QCOMPARE(window_->findChild<QLabel*>(QStringLiteral("StatusText"))->text(),
             QStringLiteral("索引完毕"));
  }

  QTemporaryDir dir_;
  QString root_;
  std::unique_ptr<MainWindow> window_;
  IndexEditor* editor_ = nullptr;
  FindBar* bar_ = nullptr;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::FindBarTest)
#include "find_bar_test.moc"
