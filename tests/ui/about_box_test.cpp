/*
 * Checks the About dialog: its layout, the read-me text it loads from a given directory and the
 * version it displays. Each case writes real files into a temporary directory and either builds
 * the box on that directory, collecting errors through its callback, or clicks the About button of
 * a main window. Window cases hand over scripted dialogs and set the process's current directory
 * first, because the window starts its lookup there. A modal box blocks its caller, so a timer
 * queued beforehand inspects and closes it from inside the nested event loop. The version check
 * restamps a copy of this executable and runs one test slot in it.
 */
#include "ui/about_box.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_dialogs.h"

namespace quorvel {
namespace {

// Answers the window's dialogs from a queue and records its error boxes.
class ScriptedDialogs final : public WindowDialogs {
 public:
  // An empty queue and a null entry both answer as a cancelled chooser, but only the entry is
  // consumed. A test must therefore queue its answer before the click that opens the chooser.
  std::optional<QString> ChooseDirectory(QWidget*, const QString&) override {
    if (Directories.empty()) return std::nullopt;
    const QString answer = Directories.front();
    Directories.pop_front();
    if (answer.isNull()) return std::nullopt;
    return answer;
  }
  std::optional<SaveDialogAnswer> ChooseSaveFile(QWidget*, const SaveDialogRequest&) override {
    return std::nullopt;
  }
  std::optional<QString> ChooseOpenFile(QWidget*, const OpenDialogRequest&) override {
    return std::nullopt;
  }
  void ShowNotice(QWidget*, const QString& text) override { Notices.push_back(text); }
  // Only records the text. A real message box would become the active modal widget, and
  // OpenAndClose expects to find the About box there.
  void ShowError(QWidget*, const QString& text) override { Errors.push_back(text); }
  CloseAnswer AskBeforeClosing(QWidget*, const QString&) override { return CloseAnswer::kCancel; }

  // A null text is a cancelled chooser.
  std::deque<QString> Directories;
  QStringList Notices;
  QStringList Errors;
};

// What a modal About box showed while it was open.
struct Shown {
  // A guarded pointer: it turns null when the box is destroyed, which is how the tests see that
  // closing the box also deleted it.
  QPointer<AboutBox> Box;
  QString Version;
  QString Text;
  QWidget* Parent = nullptr;
  // Stays at -1, which is neither Accepted nor Rejected, if no About box was the active modal
  // widget when the timer fired.
  int Result = -1;
};

// Runs `open` (which shows a box modally and returns when it closes), records the box that was
// open, closes it with its OK button and says what it showed.
template <typename Open>
Shown OpenAndClose(Open open) {
  Shown shown;
  // Queued before `open` is called, because `open` does not return until the box closes; the zero
  // timer fires in the box's own event loop. The callback writes to the local `shown`, so `open`
  // has to keep that loop running until the callback is done.
  QTimer::singleShot(0, [&shown] {
    auto* box = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    shown.Box = box;
    // The texts are copied and the result is read within the callback, as the box may already be
    // destroyed once `open` returns.
    shown.Version = box->Version->text();
    shown.Text = box->ReadmeText->toPlainText();
    shown.Parent = box->parentWidget();
    QTest::mouseClick(box->OKButton, Qt::LeftButton);
    shown.Result = box->result();
  });
  open();
  return shown;
}

// Returns void because QVERIFY leaves its function with a plain return; a failure marks the test
// as failed but ends only this helper. The file is closed when `file` goes out of scope, so the
// bytes are written before a caller builds its box.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

std::string Local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The environment variable wins over the built-in text so that the restamped copy started by
// versionComesFromTheExecutable can be told which numbers to expect. It is read once, during
// static initialization.
const QString kExpectedVersion = qEnvironmentVariableIsSet("QUORVEL_EXPECTED_VERSION")
                                     ? qEnvironmentVariable("QUORVEL_EXPECTED_VERSION")
                                     : QStringLiteral(QUORVEL_VERSION_TEXT);

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  // The directory is empty, so the box must report no error and show an empty text. The geometry
  // is checked before the box is ever shown.
  void formMatchesTheDesign() {
    QTemporaryDir dir;
    QStringList errors;
    AboutBox box(nullptr, Local(dir.path()),
                 [&](const std::exception& e) { errors << QString::fromUtf8(e.what()); });
    QCOMPARE(errors, QStringList());
    QCOMPARE(box.windowTitle(), QStringLiteral("关于"));
    QCOMPARE(box.minimumSize(), QSize(444, 380));
    QCOMPARE(box.maximumSize(), QSize(444, 380));
    QCOMPARE(QFontInfo(box.font()).family(), QStringLiteral("Noto Serif CJK SC"));
    QCOMPARE(box.font().pixelSize(), 15);
    QCOMPARE(box.Panel->frameStyle(), QFrame::Box | QFrame::Sunken);
    const QPoint screenCentre = box.screen()->availableGeometry().center();
    // Centres are whole pixels, so the halves of odd and even sizes round differently; a total of
    // 2 allows one pixel on each axis.
    QVERIFY((box.geometry().center() - screenCentre).manhattanLength() <= 2);

    struct Control {
      QWidget* Widget;
      QRect Place;
      QString Caption;
    };
    // Places are in box coordinates, and the panel starts at 0,0. The panel's height of 121 is the
    // top of the read-me, and 121 + 259 gives the box's height of 380. The tagline and the formats
    // note take their caption from the label itself, so for them the loop checks only that the
    // accessible name equals a text that is not empty.
    const std::vector<Control> controls = {
        {box.Panel, {0, 0, 444, 121}, QString()},
        {box.ProgramIcon, {8, 8, 82, 87}, QStringLiteral("Quorvel")},
        {box.ProgramName, {96, 8, 137, 22}, QStringLiteral("Quorvel")},
        {box.Version, {239, 8, 178, 22}, QStringLiteral("版本：") + kExpectedVersion},
        {box.Tagline, {96, 36, 120, 36}, box.Tagline->text()},
        {box.FormatsNote, {96, 74, 113, 21}, box.FormatsNote->text()},
        {box.OKButton, {356, 80, 80, 35}, QStringLiteral("ok")},
        {box.ReadmeText, {0, 121, 444, 259}, QStringLiteral("版本说明：")},
    };
    for (const Control& c : controls) {
      QCOMPARE(c.Widget->geometry(), c.Place);
      QCOMPARE(c.Widget->accessibleName(), c.Caption);
      // A label with a picture has no text to compare, so the icon is checked by its accessible
      // name alone.
      if (auto* label = qobject_cast<QLabel*>(c.Widget); label && label->pixmap().isNull()) {
        QCOMPARE(label->text(), c.Caption);
        QVERIFY(!label->text().isEmpty());
      }
    }
    QCOMPARE(box.ReadmeCaption->text(), QStringLiteral("版本说明："));
    // The heading's text lies whole inside its label, and the label inside the panel's bevel.
    {
      const QFontMetrics metrics(box.ReadmeCaption->font());
      const QRect label = box.ReadmeCaption->geometry();
      // tightBoundingRect measures from the baseline, so its top is negative. Adding the label's
      // top and the font's ascent puts the baseline where a top-aligned label draws it: with an
      // ascent of 14, ink starting at -12 lands 2 pixels below the label's top. This holds only
      // for top alignment, hence the alignment check below.
      const QRect ink = metrics.tightBoundingRect(box.ReadmeCaption->text())
                            .translated(label.left(), label.top() + metrics.ascent());
      QVERIFY2(label.contains(ink), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(ink.x())
                                                   .arg(ink.y())
                                                   .arg(ink.width())
                                                   .arg(ink.height())));
      QVERIFY(box.Panel->contentsRect().contains(label));
      QCOMPARE(label.left(), 8);
      QVERIFY(box.ReadmeCaption->alignment().testFlag(Qt::AlignTop));
    }
    QVERIFY(box.Tagline->wordWrap());
    QVERIFY(!box.ProgramIcon->pixmap().isNull());
    QVERIFY(box.ProgramIcon->hasScaledContents());
    // The box's picture is the program's icon, the one every window shows.
    const QImage picture = box.ProgramIcon->pixmap().toImage();
    // Both images get the same format first, because images in different formats compare unequal
    // even when their pixels look alike.
    QCOMPARE(
        box.windowIcon().pixmap(picture.size()).toImage().convertToFormat(QImage::Format_ARGB32),
        picture.convertToFormat(QImage::Format_ARGB32));
    QVERIFY(box.ReadmeText->isReadOnly());
    QCOMPARE(box.ReadmeText->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(box.ReadmeText->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(box.ReadmeText->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(box.ReadmeText->toPlainText(), QString());
    // The OK button lies over the panel, so it must be stacked above it to be clickable.
    QCOMPARE(box.childAt(396, 97), box.OKButton);

    const Shown shown = OpenAndClose([&] { box.exec(); });
    QCOMPARE(shown.Result, int(QDialog::Accepted));
  }

  void showsTheReadmeOfItsDirectory() {
    QTemporaryDir dir;
    struct Case {
      const char* What;
      QByteArray Bytes;  // null: no file
      QString Text;
      int Lines;
    };
    // Lines counts text blocks, one more than the line breaks: a final break opens an empty third
    // line, and an empty text still has one. The UTF-16 row gives its length because a C string
    // would end at the first zero byte; its odd count leaves half a unit, expected as U+FFFD.
    const std::vector<Case> cases = {
        {"UTF-8 with mark, CR LF", "\xEF\xBB\xBF说明\r\n第二行\r\n",
         QStringLiteral("说明\n第二行\n"), 3},
        {"UTF-8 without mark, lone LF", "a\nb\nc", QStringLiteral("a\nb\nc"), 3},
        {"GBK, lone CR", "\xCB\xB5\xC3\xF7\r\xB5\xDA\xB6\xFE", QStringLiteral("说明\n第二"), 2},
        {"UTF-16LE", QByteArray("\xFF\xFE\x41\x00\x0A\x00\x42", 7), QStringLiteral("A\n\uFFFD"), 2},
        {"empty", QByteArray(""), QString(), 1},
        {"missing", QByteArray(), QString(), 1},
    };
    for (const Case& c : cases) {
      const QString path = dir.filePath(QStringLiteral("Readme.txt"));
      // The cases share one path, so the previous file must go first, or the "missing" case would
      // read the one before it.
      QFile::remove(path);
      if (!c.Bytes.isNull()) WriteFile(path, c.Bytes);
      QStringList errors;
      AboutBox box(nullptr, Local(dir.path()),
                   [&](const std::exception& e) { errors << QString::fromUtf8(e.what()); });
      QVERIFY2(errors.isEmpty(), c.What);
      QVERIFY2(box.ReadmeText->toPlainText() == c.Text, c.What);
      QVERIFY2(box.ReadmeText->blockCount() == c.Lines, c.What);
    }
    // A directory of that name is no read-me.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QDir(dir.filePath(QStringLiteral("sub"))).mkdir(QStringLiteral("Readme.txt")));
    AboutBox box(nullptr, Local(dir.filePath(QStringLiteral("sub"))),
                 [](const std::exception&) { QFAIL("a directory named Readme.txt reported"); });
    QCOMPARE(box.ReadmeText->toPlainText(), QString());
  }

  // A long read-me arrives whole, in order, while the event loop runs; a box closed before it has
  // all of it goes without harm.
  void longReadmeArrivesWhole() {
    QTemporaryDir dir;
    QString text;
    for (int i = 0; text.size() < 3 * qsizetype{AboutBox::kTextSlice}; ++i) {
      text += QStringLiteral("第%1行 line\n").arg(i);
    }
    text += QStringLiteral("x");  // odd length before a line of surrogate pairs
    // Each character is two UTF-16 units, so this one line is 20 slices long and loading has to
    // cope with slices that end inside a line.
    for (int i = 0; i < 10 * int{AboutBox::kTextSlice}; ++i) text += QStringLiteral("\U0001F600");
    text += QStringLiteral("\nlast");
    WriteFile(dir.filePath(QStringLiteral("Readme.txt")), text.toUtf8());

    AboutBox box(nullptr, Local(dir.path()), [](const std::exception&) { QFAIL("error"); });
    // The event loop has not run since construction, so the text must still be incomplete, and
    // what is there must be an exact beginning of the whole.
    QVERIFY(box.TextLoading());
    QVERIFY(box.ReadmeText->toPlainText().size() < text.size());
    QVERIFY(text.startsWith(box.ReadmeText->toPlainText()));
    QTRY_VERIFY_WITH_TIMEOUT(!box.TextLoading(), 120000);
    QCOMPARE(box.ReadmeText->toPlainText(), text);
    QCOMPARE(box.ReadmeText->blockCount(), text.count(u'\n') + 1);

    auto* early = new AboutBox(nullptr, Local(dir.path()), [](const std::exception&) {});
    // Without this check the deletion below could come after loading had finished and prove
    // nothing. The last processEvents lets any step still queued run after the box is gone.
    QVERIFY(early->TextLoading());
    QCoreApplication::processEvents();
    delete early;
    QCoreApplication::processEvents();
  }

  // Another program holds the read-me exclusively: the error names the file, the box is built all
  // the same with its version and an empty text, and through the window it still opens.
  void lockedReadmeIsReportedAndTheBoxOpens() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Readme.txt"));
    WriteFile(path, "text");
    // An flock lock belongs to the open file description, so a second open within this same
    // process conflicts with it just as another program's would. The descriptor must stay open
    // until the last check, since closing it releases the lock.
    const int other = ::open(Local(path).c_str(), O_RDONLY | O_CLOEXEC);
    QVERIFY(other >= 0);
    QCOMPARE(::flock(other, LOCK_EX), 0);
    const QString message = QStringLiteral("Cannot open file \"") + path +
                            QStringLiteral(
                                "\". Another program holds an exclusive lock on the "
                                "file (Resource temporarily unavailable)");

    QStringList errors;
    AboutBox box(nullptr, Local(dir.path()),
                 [&](const std::exception& e) { errors << QString::fromUtf8(e.what()); });
    QCOMPARE(errors, QStringList{message});
    QCOMPARE(box.Version->text(), QStringLiteral("版本：") + kExpectedVersion);
    QCOMPARE(box.ReadmeText->toPlainText(), QString());

    QVERIFY(QDir::setCurrent(dir.path()));
    auto dialogs = std::make_unique<ScriptedDialogs>();
    // Taken before the move: the window then owns the dialogs, and this reference is good only
    // while the window lives.
    ScriptedDialogs& script = *dialogs;
    MainWindow window(std::move(dialogs));
    const Shown shown = OpenAndClose(
        [&] { QTest::mouseClick(window.findChild<QPushButton*>("AboutButton"), Qt::LeftButton); });
    QCOMPARE(script.Errors, QStringList{message});  // ")" is below ".": no full stop added
    QVERIFY(shown.Parent == &window);
    QCOMPARE(shown.Text, QString());
    ::close(other);
  }

  // Each "关于" makes a new box owned by the window, destroys it on closing, and reads the
  // read-me again; the directory chooser moves the lookup, typing a root does not.
  void eachOpeningReadsTheReadmeOfLastDir() {
    QTemporaryDir start;
    QTemporaryDir chosen;
    QTemporaryDir typed;
    // Each directory holds a different text, so the text shown tells which directory was read.
    WriteFile(start.filePath(QStringLiteral("Readme.txt")), "start");
    WriteFile(chosen.filePath(QStringLiteral("Readme.txt")), "chosen");
    WriteFile(typed.filePath(QStringLiteral("Readme.txt")), "typed");
    QVERIFY(QDir::setCurrent(start.path()));
    auto dialogs = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs& script = *dialogs;
    MainWindow window(std::move(dialogs));
    auto* about = window.findChild<QPushButton*>("AboutButton");
    auto* change = window.findChild<QPushButton*>("ChooseRootButton");
    QVERIFY(about != nullptr && change != nullptr);
    const auto open = [&] {
      return OpenAndClose([&] { QTest::mouseClick(about, Qt::LeftButton); });
    };

    const Shown first = open();
    QCOMPARE(first.Text, QStringLiteral("start"));
    QCOMPARE(first.Version, QStringLiteral("版本：") + kExpectedVersion);
    QVERIFY(first.Parent == &window);
    QCOMPARE(first.Result, int(QDialog::Accepted));
    QVERIFY(first.Box.isNull());  // destroyed when it closed
    QCOMPARE(window.findChildren<AboutBox*>().size(), 0);

    // Edited between two openings, so a text kept from the first box would fail the next
    // comparison.
    WriteFile(start.filePath(QStringLiteral("Readme.txt")), "start, edited");
    const Shown second = open();
    QCOMPARE(second.Text, QStringLiteral("start, edited"));
    QVERIFY(second.Box.isNull());

    window.findChild<QLineEdit*>("RootEdit")->setText(typed.path());
    QCOMPARE(open().Text, QStringLiteral("start, edited"));

    script.Directories.push_back(chosen.path());
    QTest::mouseClick(change, Qt::LeftButton);
    QCOMPARE(QString::fromStdString(window.LastDir()), chosen.path());
    QCOMPARE(open().Text, QStringLiteral("chosen"));

    script.Directories.push_back(QString());  // cancelled: the lookup stays
    QTest::mouseClick(change, Qt::LeftButton);
    QCOMPARE(open().Text, QStringLiteral("chosen"));
    QCOMPARE(script.Errors, QStringList());
  }

  // The version label shows the note of the running executable, not a number built in: a copy
  // of this program restamped by objcopy shows the copy's numbers (checked by the copy itself).
  void versionComesFromTheExecutable() {
    QTemporaryDir dir;
    const QString note = dir.filePath(QStringLiteral("note.bin"));
    // The length is explicit because the bytes contain zeros. This note and the version string put
    // in the environment below stand for the same numbers and must change together.
    WriteFile(note, QByteArray("\x08\x00\x00\x00\x0C\x00\x00\x00SREVQuorvel\x00"
                               "\xBD\x04\xEF\xFE\x05\x00\x01\x00\x93\x3A\xDA\x16",
                               32));
    const QString copy = dir.filePath(QStringLiteral("about_box_copy"));
    // objcopy writes its result to a new file and leaves the running program as it is. A tool that
    // cannot start gives a negative code, so comparing with 0 catches that too.
    QCOMPARE(QProcess::execute(QStringLiteral(QUORVEL_OBJCOPY),
                               {QStringLiteral("--update-section"),
                                QStringLiteral(".note.quorvel.version=") + note,
                                QCoreApplication::applicationFilePath(), copy}),
             0);
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_EXPECTED_VERSION"), QStringLiteral("1.5.5850.14995"));
    run.setProcessEnvironment(env);
    // Naming the one slot keeps the copy from running this test again and starting further copies.
    run.start(copy, {QStringLiteral("versionLabel")});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray output = run.readAllStandardOutput();
    QVERIFY2(run.exitCode() == 0, output.constData());
    // Exit code 0 alone does not show that the slot ran, so its PASS line is required as well.
    QVERIFY2(output.contains("PASS   : quorvel::AboutBoxTest::versionLabel()"), output.constData());
  }

  // Runs in the normal pass against the built-in version and again in the restamped copy. Its name
  // is spelled out in the argument and the PASS line above, so a rename must reach both.
  void versionLabel() {
    QTemporaryDir dir;
    AboutBox box(nullptr, Local(dir.path()), [](const std::exception&) {});
    QCOMPARE(box.GetBuildInfo(), kExpectedVersion);
    QCOMPARE(box.Version->text(), QStringLiteral("版本：") + kExpectedVersion);
  }
};

}  // namespace quorvel

// Supplies main with an application object and runs the slots. The moc include after it is needed
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(quorvel::AboutBoxTest)
#include "about_box_test.moc"
