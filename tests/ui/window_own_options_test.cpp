// The window's own options beyond the Part's controls: the output chooser's "UTF-8 文本 (*.txt)",
// the exclude field and the one-file-system switch, driven through the window's controls.
#include <sys/stat.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "no_dialogs.h"
#include "test_files.h"
#include "txt_file.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/window_rules.h"
#include "window_jobs.h"

namespace quorvel {
namespace {

using testing::NoDialogs;
using testing::ReadAll;
using testing::WriteFile;

QString AccessibleName(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface == nullptr ? QString() : iface->text(QAccessible::Name);
}

// The device of the object at `path`, or nothing when it cannot be asked.
std::optional<dev_t> DeviceOf(const char* path) {
  struct stat facts {};
  if (stat(path, &facts) != 0) return std::nullopt;
  return facts.st_dev;
}

}  // namespace

class WindowOwnOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void init() {
    QVERIFY(dir_.emplace().isValid());
    auto dialogs = std::make_unique<NoDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() {
    window_.reset();
    dir_.reset();
  }

  // Confirmed under "UTF-8 文本 (*.txt)", the chooser makes "保存索引" write the view's lines as
  // UTF-8 without byte-order mark, each followed by LF, and opens under that filter next time;
  // confirmed under "文本文件 (*.txt)" again, the TXT file is UTF-16 with CR LF as before. A page
  // stays what it is without the choice.
  void Utf8FilterSavesUtf8Text() {
    const QString root = Path("树");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/子目录")));
    WriteFile(root + QStringLiteral("/说明.txt"), "abc");
    WriteFile(root + QStringLiteral("/子目录/b.md"), "x");
    Field("RootEdit")->setText(root);
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    const QStringList shown = ViewLines();
    QVERIFY(shown.size() > 3);
    QVERIFY(shown.join(u'\n').contains(QStringLiteral("说明.txt")));

    dialogs_->saveAnswer = Path("list.txt");
    dialogs_->saveFilter = QStringLiteral("UTF-8 文本 (*.txt)");
    Button("ChooseOutputButton")->click();
    QCOMPARE(dialogs_->saveRequests.size(), 1);
    QVERIFY(dialogs_->saveRequests.back().Filters.contains(QStringLiteral("UTF-8 文本 (*.txt)")));
    QCOMPARE(Field("OutputEdit")->text(), Path("list.txt"));
    QCOMPARE(window_->CurrentOptions().Encoding, TextEncoding::Utf8);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    const QByteArray bytes = ReadAll(Path("list.txt"));
    QVERIFY2(!bytes.startsWith("\xEF\xBB\xBF") && !bytes.startsWith("\xFF\xFE"), bytes.left(8));
    QVERIFY(!bytes.contains('\r'));
    QVERIFY(bytes.endsWith('\n'));
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    QVERIFY(!utf8.hasError());
    text.chop(1);
    QCOMPARE(text.split(u'\n'), shown);

    // The chooser opens under the filter it was confirmed under, and keeps it.
    dialogs_->saveFilter.reset();
    dialogs_->saveAnswer = Path("again.txt");
    Button("ChooseOutputButton")->click();
    QCOMPARE(dialogs_->saveRequests.back().SelectedFilter, QStringLiteral("UTF-8 文本 (*.txt)"));
    QCOMPARE(window_->CurrentOptions().Encoding, TextEncoding::Utf8);

    // Another filter: the TXT file is the Part's again.
    dialogs_->saveFilter = QStringLiteral("文本文件 (*.txt)");
    dialogs_->saveAnswer = Path("wide.txt");
    Button("ChooseOutputButton")->click();
    QCOMPARE(window_->CurrentOptions().Encoding, TextEncoding::Native);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(testing::ReadTxt(Path("wide.txt")), shown);

    // Under the UTF-8 filter with the page chosen, the page keeps its own encoding.
    dialogs_->saveFilter = QStringLiteral("UTF-8 文本 (*.txt)");
    dialogs_->saveAnswer = Path("page.txt");
    Button("ChooseOutputButton")->click();
    Child<QRadioButton>("FormatGroupItem1")->setChecked(true);
    QCOMPARE(window_->CurrentOptions().Encoding, TextEncoding::Native);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("Html索引文件保存成功"));
    const QByteArray page = ReadAll(Path("page.htm"));
    QVERIFY2(page.contains("charset=gb2312") && !page.contains("charset=utf-8"), page.left(200));
  }

  // Patterns typed in the exclude field leave out what they match: a directory is not entered,
  // a file not selected, and the summary line says so; emptied, the field leaves nothing out.
  void ExcludedDirectoryIsLeftOut() {
    const QString root = Path("src");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/node_modules/dep")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/lib")));
    WriteFile(root + QStringLiteral("/node_modules/dep/index.js"), "js");
    WriteFile(root + QStringLiteral("/lib/kept.c"), "c");
    WriteFile(root + QStringLiteral("/scratch.tmp"), "t");
    WriteFile(root + QStringLiteral("/main.c"), "m");
    Field("RootEdit")->setText(root);
    auto* exclude = Field("ExcludeEdit");
    exclude->setFocus();
    QTest::keyClicks(exclude, QStringLiteral("node_modules; *.tmp"));
    QCOMPARE(window_->CurrentOptions().ExcludePatterns,
             (std::vector<std::string>{"node_modules", "*.tmp"}));
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QStringList lines = ViewLines();
    const QString summary = lines.takeFirst();
    QVERIFY2(summary.contains(QStringLiteral("（2 项符合排除模式 node_modules、*.tmp，未索引）")),
             qPrintable(summary));
    const QString body = lines.join(u'\n');
    QVERIFY2(body.contains(QStringLiteral("kept.c")) && body.contains(QStringLiteral("main.c")),
             qPrintable(body));
    for (const char* gone : {"node_modules", "dep", "index.js", "scratch.tmp"}) {
      QVERIFY2(!body.contains(QString::fromUtf8(gone)), gone);
    }

    exclude->clear();
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    const QString all = ViewLines().join(u'\n');
    for (const char* back : {"node_modules", "index.js", "scratch.tmp", "kept.c"}) {
      QVERIFY2(all.contains(QString::fromUtf8(back)), back);
    }
    QVERIFY(!all.contains(QStringLiteral("排除")));
  }

  // An exclude pattern the core refuses is reported in the error box, as an invalid mask is; the
  // field keeps the text and the window stays usable.
  void InvalidPatternIsReported() {
    const QString root = Path("tree");
    QVERIFY(QDir().mkpath(root));
    WriteFile(root + QStringLiteral("/a.txt"), "a");
    Field("RootEdit")->setText(root);
    Field("ExcludeEdit")->setText(QStringLiteral("ok;["));
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors.size(), 1);
    QVERIFY2(
        dialogs_->errors.front().startsWith(QStringLiteral("'[' is an invalid exclude pattern")),
        qPrintable(dialogs_->errors.front()));
    QCOMPARE(Field("ExcludeEdit")->text(), QStringLiteral("ok;["));
    Field("ExcludeEdit")->setText(QStringLiteral("ok"));
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors.size(), 1);
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
  }

  // The new controls: captions, accessible names, tooltips, their defaults; the keyboard reaches
  // them in the layout's order and Space sets the switch, which reaches the options.
  void ControlsAndKeys() {
    auto* exclude = Field("ExcludeEdit");
    auto* oneFileSystem = Child<QCheckBox>("OneFileSystemBox");
    QCOMPARE(exclude->text(), QString());
    QCOMPARE(AccessibleName(exclude), QStringLiteral("排除的文件和目录"));
    QVERIFY(exclude->toolTip().contains(QStringLiteral(".git;node_modules;*.tmp")));
    auto* caption = Child<QLabel>("ExcludeCaption");
    QCOMPARE(caption->text(), QStringLiteral("排除（用;分隔）"));
    QCOMPARE(caption->buddy(), exclude);
    QCOMPARE(oneFileSystem->text(), QStringLiteral("只索引同一文件系统"));
    QCOMPARE(AccessibleName(oneFileSystem), QStringLiteral("只索引同一文件系统"));
    QVERIFY(!oneFileSystem->toolTip().isEmpty());
    QVERIFY(!oneFileSystem->isChecked());
    QVERIFY(!window_->CurrentOptions().OneFileSystem);
    QVERIFY(window_->CurrentOptions().ExcludePatterns.empty());

    // Both lie inside the group "输出选项", between the two statistics options, and inside the
    // options panel.
    auto* panel = Child<QWidget>("OptionsPanel");
    const auto rect = [&](QWidget* w) { return QRect(w->mapTo(panel, QPoint(0, 0)), w->size()); };
    const QRect stats = rect(Child<QCheckBox>("ShowKindStatsBox"));
    const QRect dirStats = rect(Child<QCheckBox>("DirStatsOnlyBox"));
    for (QWidget* control : {static_cast<QWidget*>(caption), static_cast<QWidget*>(exclude),
                             static_cast<QWidget*>(oneFileSystem)}) {
      QVERIFY2(rect(Child<QWidget>("OutputOptionsGroup")).contains(rect(control)),
               qPrintable(control->objectName()));
      QVERIFY(rect(control).top() >= stats.bottom() && rect(control).bottom() <= dirStats.top());
      QVERIFY(QRect(0, 0, panel->width(), panel->height()).contains(rect(control)));
    }

    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
    Child<QCheckBox>("ShowKindStatsBox")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), exclude);
    QTest::keyClicks(exclude, QStringLiteral(".git"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), oneFileSystem);
    QTest::keyClick(oneFileSystem, Qt::Key_Space);
    QVERIFY(oneFileSystem->isChecked());
    const IndexOptions options = window_->CurrentOptions();
    QVERIFY(options.OneFileSystem);
    QCOMPARE(options.ExcludePatterns, std::vector<std::string>{".git"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("HashChoiceBox"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), exclude);
  }

  // With the switch set, a run of /dev does not enter /dev/shm where that is another file system
  // (a tmpfs); without it, it does. Skipped where /dev/shm is on the same device as /dev.
  void SwitchKeepsTheWalkOnOneFileSystem() {
    const std::optional<dev_t> dev = DeviceOf("/dev");
    const std::optional<dev_t> shm = DeviceOf("/dev/shm");
    if (!dev || !shm || *dev == *shm) QSKIP("/dev/shm is not a file system of its own here");
    Field("RootEdit")->setText(QStringLiteral("/dev"));
    // Only the directories' headers matter: no file is selected.
    Child<QCheckBox>("AllKindsBox")->setChecked(false);
    const auto headers = [this] {
      QStringList found;
      for (const QString& line : ViewLines()) {
        if (line.startsWith(u'(') && line.contains(QStringLiteral(")/shm"))) found.append(line);
      }
      return found;
    };
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QVERIFY(!headers().isEmpty());

    Child<QCheckBox>("OneFileSystemBox")->click();
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QCOMPARE(headers(), QStringList());
    QVERIFY(ViewLines().size() > 1);
  }

 private:
  QString Path(const QString& name) const { return dir_->path() + QLatin1Char('/') + name; }
  QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
  template <class T>
  T* Child(const char* name) const {
    T* child = window_->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) qFatal("no control %s", name);
    return child;
  }
  QLineEdit* Field(const char* name) const { return Child<QLineEdit>(name); }
  QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }
  QString Status() const { return Child<QLabel>("StatusText")->text(); }
  QStringList ViewLines() const {
    const IndexDocument& doc = window_->View().Document();
    QStringList lines;
    for (std::size_t i = 0; i < doc.LineCount(); ++i) {
      lines.append(QString::fromStdU16String(doc.LineText(i)));
    }
    return lines;
  }

  std::optional<QTemporaryDir> dir_;
  NoDialogs* dialogs_ = nullptr;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::WindowOwnOptionsTest)
#include "window_own_options_test.moc"
