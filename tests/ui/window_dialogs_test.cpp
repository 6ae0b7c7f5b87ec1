// The dialogs and message boxes a user sees, answered by the test while they are open.
#include "ui/window_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ui/application.h"

using namespace quorvel;

namespace {

// Runs `answer` on the modal dialog of type T once it is open.
template <class T>
void WhenOpen(std::function<void(T&)> answer) {
  // Arm this before the call that opens the dialog: that call blocks in the dialog's own event
  // loop, and the zero timer fires there. `answer` is captured by copy because WhenOpen has long
  // returned by then.
  QTimer::singleShot(0, qApp, [answer] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      // A missing dialog, or one of another type than T, is recorded as a failure; the return
      // leaves this callback only, not the test that armed it.
      QFAIL("no dialog open");
      return;
    }
    // `answer` has to end the dialog, by a click, a key, accept() or reject(); until it does, the
    // blocked call in the test does not return.
    answer(*dialog);
  });
}

}  // namespace

// Each test arms WhenOpen, makes the blocking call, and compares only after it has returned. The
// callbacks just copy values out: a failed QCOMPARE inside one would return before the dialog was
// closed, and the test would hang.
class WindowDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this once before the other slots, so the dialogs open in an application that is
  // already set up.
  void initTestCase() { SetUpApplication(); }

  void MessageBoxes() {
    auto dialogs = CreateStandardDialogs();
    struct Seen {
      QString title;
      QString text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      QMessageBox::StandardButtons buttons;
      QString okText;
      int width = 0;
    };
    Seen seen;
    // Shared by both boxes. Each run replaces `seen` as a whole, so the second round of checks
    // reads nothing left over from the first.
    auto look = [&seen](QMessageBox& box) {
      seen = Seen{box.windowTitle(),
                  box.text(),
                  box.icon(),
                  box.standardButtons(),
                  box.button(QMessageBox::Ok)->text(),
                  box.width()};
      // The click comes last: it ends the box, and what the checks need has been copied by then.
      box.button(QMessageBox::Ok)->click();
    };
    WhenOpen<QMessageBox>(look);
    dialogs->ShowNotice(nullptr, QStringLiteral("路径非法"));
    QCOMPARE(seen.title, QStringLiteral("Quorvel"));
    QCOMPARE(seen.text, QStringLiteral("路径非法"));
    QCOMPARE(seen.icon, QMessageBox::NoIcon);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Qt's own button text in Chinese, whatever the locale (the tests run in C.UTF-8).
    QCOMPARE(seen.okText.remove(QLatin1Char('&')), QStringLiteral("确定"));
    // Wide enough for the window manager to show the caption beside the title bar's buttons.
    QVERIFY2(seen.width >= 240, qPrintable(QString::number(seen.width)));

    // WhenOpen answers a single dialog, so the second box needs arming again.
    WhenOpen<QMessageBox>(look);
    dialogs->ShowError(nullptr, QStringLiteral("File access denied."));
    QCOMPARE(seen.title, QStringLiteral("Quorvel"));
    QCOMPARE(seen.text, QStringLiteral("File access denied."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  // The question before closing over unsaved edits: Qt's standard buttons, in Chinese, each
  // giving its answer; Esc cancels.
  void CloseQuestion_data() {
    // Both columns hold plain ints, which Qt Test can store and print without the enums being
    // registered as metatypes.
    QTest::addColumn<int>("button");  // the button clicked, or NoButton for Esc
    QTest::addColumn<int>("answer");
    QTest::newRow("save") << int(QMessageBox::Save) << int(CloseAnswer::kSave);
    QTest::newRow("discard") << int(QMessageBox::Discard) << int(CloseAnswer::kDiscard);
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << int(CloseAnswer::kCancel);
    QTest::newRow("Esc") << int(QMessageBox::NoButton) << int(CloseAnswer::kCancel);
  }
  // Runs once for each row of CloseQuestion_data, which Qt Test pairs with it by name.
  void CloseQuestion() {
    QFETCH(int, button);
    QFETCH(int, answer);
    auto dialogs = CreateStandardDialogs();
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QStringList captions;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    WhenOpen<QMessageBox>([&](QMessageBox& box) {
      title = box.windowTitle();
      text = box.text();
      icon = box.icon();
      buttons = box.standardButtons();
      // The fixed order of this list, not the layout of the buttons on screen, decides the order
      // of `captions`. A missing button leaves its caption out, so the comparison below fails
      // instead of a null pointer being read.
      for (auto b : {QMessageBox::Save, QMessageBox::Discard, QMessageBox::Cancel}) {
        if (box.button(b) != nullptr) captions << box.button(b)->text().remove(QLatin1Char('&'));
      }
      // Turns the default button's pointer back into its enum value, which can still be compared
      // after the box is gone.
      defaultButton = box.standardButton(box.defaultButton());
      if (button == QMessageBox::NoButton) {
        // The key goes to the box itself, so its own handling of Esc picks the answer, with no
        // button clicked by the test.
        QTest::keyClick(&box, Qt::Key_Escape);
      } else {
        box.button(QMessageBox::StandardButton(button))->click();
      }
    });
    QCOMPARE(int(dialogs->AskBeforeClosing(nullptr, QString::fromUtf8(kCloseQuestion))), answer);
    QCOMPARE(title, QStringLiteral("Quorvel"));
    QCOMPARE(text, QString::fromUtf8(kCloseQuestion));
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(defaultButton, QMessageBox::Save);
    // Qt's own texts in Chinese.
    QCOMPARE(captions,
             (QStringList{QStringLiteral("保存"), QStringLiteral("丢弃"), QStringLiteral("取消")}));
  }

  void DirectoryChooser() {
    QTemporaryDir dir;
    // The chooser's second round picks this directory, so it has to exist beforehand.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    auto dialogs = CreateStandardDialogs();
    QString shownDir;
    QFileDialog::Options options;
    // Starts at a value other than the expected Directory, so the check passes only if the
    // callback has read the dialog.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList texts;
    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
      texts =
          QStringList{dialog.windowTitle(), dialog.labelText(QFileDialog::LookIn),
                      dialog.labelText(QFileDialog::FileName),
                      dialog.labelText(QFileDialog::Accept), dialog.labelText(QFileDialog::Reject)};
      shownDir = dialog.directory().absolutePath();
      options = dialog.options();
      mode = dialog.fileMode();
      // Rejecting has to come back to the caller as std::nullopt, not as an empty path.
      dialog.reject();
    });
    QCOMPARE(dialogs->ChooseDirectory(nullptr, dir.path()), std::nullopt);
    QCOMPARE(shownDir, dir.path());
    QCOMPARE(mode, QFileDialog::Directory);
    // Qt's own texts in Chinese.
    QCOMPARE(texts, (QStringList{QStringLiteral("查找目录"), QStringLiteral("查找范围："),
                                 QStringLiteral("目录："), QStringLiteral("选择(&C)"),
                                 QStringLiteral("取消")}));
    QVERIFY(options.testFlag(QFileDialog::ShowDirsOnly));
    QVERIFY(options.testFlag(QFileDialog::ReadOnly));  // no "new folder"

    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
      dialog.selectFile(dir.path() + QStringLiteral("/sub"));
      // QFileDialog redeclares accept() as protected; through the public QDialog one the virtual
      // call still reaches QFileDialog's version.
      static_cast<QDialog&>(dialog).accept();  // as the dialog's own button does
    });
    QCOMPARE(dialogs->ChooseDirectory(nullptr, dir.path()), dir.path() + QStringLiteral("/sub"));
  }

  void SaveChooser() {
    QTemporaryDir dir;
    auto dialogs = CreateStandardDialogs();
    SaveDialogRequest request;
    request.Title = QStringLiteral("哈哈哈哈");
    // Offered without an extension, so the ".txt" in the returned path can only come from
    // DefaultSuffix.
    request.FileName = QStringLiteral("索引文件");
    request.Directory = dir.path();
    request.DefaultSuffix = QStringLiteral("txt");
    request.Filters = {QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")};
    QString title;
    QString suffix;
    QString filter;
    QStringList filters;
    QFileDialog::Options options;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      suffix = dialog.defaultSuffix();
      filters = dialog.nameFilters();
      filter = dialog.selectedNameFilter();
      options = dialog.options();
      acceptMode = dialog.acceptMode();
      static_cast<QDialog&>(dialog).accept();  // as the dialog's own button does
    });
    // Accepting the offered name gives it with the default suffix, in the offered directory.
    QCOMPARE(dialogs->ChooseSaveFile(nullptr, request),
             dir.path() + QStringLiteral("/索引文件.txt"));
    QCOMPARE(title, QStringLiteral("哈哈哈哈"));
    QCOMPARE(suffix, QStringLiteral("txt"));
    QCOMPARE(filters, request.Filters);
    QCOMPARE(filter, request.Filters.first());
    QCOMPARE(acceptMode, QFileDialog::AcceptSave);
    QVERIFY(options.testFlag(QFileDialog::DontConfirmOverwrite));

    WhenOpen<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    QCOMPARE(dialogs->ChooseSaveFile(nullptr, request), std::nullopt);

    // A filter with a suffix of its own: a name typed without extension gets that one, and the
    // default again when the user goes back to a filter without.
    request.Filters = {QStringLiteral("文本文件 (*.txt)"),
                       QStringLiteral("JSON Lines 索引 (*.jsonl)"), QStringLiteral("所有文件 (*)")};
    // Matched to Filters by index: 0 has an empty suffix and 2 has no entry, so both fall back to
    // DefaultSuffix, while 1 gives "jsonl". "disk1" thus becomes disk1.jsonl under filter 1 and
    // disk1.txt under 0 or 2.
    request.FilterSuffixes = {QString(), QStringLiteral("jsonl")};
    // Holds `request` by reference, so the calls further down also see the ChosenFilter set after
    // this point.
    const auto typedUnder = [&](int chosen) {
      WhenOpen<QFileDialog>([&request, chosen](QFileDialog& dialog) {
        dialog.selectNameFilter(request.Filters[chosen]);
        dialog.selectFile(QStringLiteral("disk1"));
        static_cast<QDialog&>(dialog).accept();
      });
      return dialogs->ChooseSaveFile(nullptr, request);
    };
    QCOMPARE(typedUnder(1), dir.path() + QStringLiteral("/disk1.jsonl"));
    QCOMPARE(typedUnder(2), dir.path() + QStringLiteral("/disk1.txt"));

    // The filter selected when the user accepted is told where the request asks; a cancel leaves
    // it as it was.
    QString chosenFilter;
    // Points at a local, which has to outlive each ChooseSaveFile call made with this request.
    request.ChosenFilter = &chosenFilter;
    QCOMPARE(typedUnder(1), dir.path() + QStringLiteral("/disk1.jsonl"));
    QCOMPARE(chosenFilter, request.Filters[1]);
    QCOMPARE(typedUnder(0), dir.path() + QStringLiteral("/disk1.txt"));
    QCOMPARE(chosenFilter, request.Filters[0]);
    // Filter 2 is selected before the cancel, so a value written regardless of the outcome would
    // show up as Filters[2] instead of the Filters[0] left by the previous call.
    WhenOpen<QFileDialog>([&request](QFileDialog& dialog) {
      dialog.selectNameFilter(request.Filters[2]);
      dialog.reject();
    });
    QCOMPARE(dialogs->ChooseSaveFile(nullptr, request), std::nullopt);
    QCOMPARE(chosenFilter, request.Filters[0]);
  }

  void OpenChooser() {
    QTemporaryDir dir;
    // An open dialog in ExistingFile mode accepts only a file that is there; an empty one is
    // enough, as the test reads no content.
    QFile index(dir.path() + QStringLiteral("/old.jsonl"));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.close();
    auto dialogs = CreateStandardDialogs();
    OpenDialogRequest request;
    request.Title = QStringLiteral("打开索引");
    request.Directory = dir.path();
    request.Filters = {QStringLiteral("JSON Lines 索引 (*.jsonl)")};
    QString title;
    QString shownDir;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    // Starts at the opposite of the expected AcceptOpen, for the same reason as `mode` starts at
    // AnyFile.
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
    WhenOpen<QFileDialog>([&](QFileDialog& dialog) {
      title = dialog.windowTitle();
      shownDir = dialog.directory().absolutePath();
      filters = dialog.nameFilters();
      mode = dialog.fileMode();
      acceptMode = dialog.acceptMode();
      dialog.selectFile(dir.path() + QStringLiteral("/old.jsonl"));
      static_cast<QDialog&>(dialog).accept();
    });
    QCOMPARE(dialogs->ChooseOpenFile(nullptr, request), dir.path() + QStringLiteral("/old.jsonl"));
    QCOMPARE(title, QStringLiteral("打开索引"));
    QCOMPARE(shownDir, dir.path());
    QCOMPARE(filters, request.Filters);
    QCOMPARE(mode, QFileDialog::ExistingFile);
    QCOMPARE(acceptMode, QFileDialog::AcceptOpen);

    WhenOpen<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
    QCOMPARE(dialogs->ChooseOpenFile(nullptr, request), std::nullopt);
  }
};

// Generates a main() that creates the application object before the test object and runs the
// slots. The .moc include has to follow because the Q_OBJECT class is defined in this source file,
// not in a header.
QTEST_MAIN(WindowDialogsTest)
#include "window_dialogs_test.moc"
