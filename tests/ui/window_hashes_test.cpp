// The window's content hashes: the hash choice and "显示哈希" on a run and its saves, and
// "查找重复文件" (its report, its saves, an opened index's tree, its stop), driven by keys.
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "no_dialogs.h"
#include "test_files.h"
#include "txt_file.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "window_jobs.h"

namespace quorvel {
namespace {

using testing::NoDialogs;
using testing::ReadAll;
using testing::WriteFile;

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFFU);
  return bytes;
}

QString AccessibleName(QWidget* widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
  return iface == nullptr ? QString() : iface->text(QAccessible::Name);
}

// What quorvel-index writes to standard output for `args`: its lines (UTF-8 text, LF), or its
// bytes for a record form.
QByteArray CliOutput(const QStringList& args) {
  QProcess cli;
  cli.start(QStringLiteral(QUORVEL_INDEX_BINARY), args);
  if (!cli.waitForFinished(60000) || cli.exitStatus() != QProcess::NormalExit ||
      cli.exitCode() != 0) {
    qWarning("%s", cli.readAllStandardError().constData());
    return QByteArray("<failed>");
  }
  return cli.readAllStandardOutput();
}
QStringList CliLines(const QStringList& args) {
  QString text = QString::fromUtf8(CliOutput(args));
  if (text.endsWith(u'\n')) text.chop(1);
  return text.split(u'\n');
}

// The lines of a JSON Lines file after its first (the run's version and start differ).
QByteArray AfterFirstLine(const QByteArray& bytes) {
  return bytes.mid(bytes.indexOf('\n') + 1);
}

}  // namespace

class WindowHashesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { SetUpApplication(); }

  void init() {
    QVERIFY(dir_.emplace().isValid());
    auto dialogs = std::make_unique<NoDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    window_->show();
    window_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }
  void cleanup() {
    window_.reset();
    dir_.reset();
  }

  // The controls: captions, accessible names, tooltips, defaults (no hash, not shown); Tab
  // reaches them after "只索引同一文件系统" and before "只显示目录统计信息"; inside "输出选项" they
  // overlap no other control of the group, at the designed size and grown.
  void ControlsKeysAndPlaces() {
    auto* choice = Child<QComboBox>("HashChoiceBox");
    auto* show = Child<QCheckBox>("ShowHashBox");
    auto* find = Button("DuplicatesButton");
    QStringList items;
    for (int i = 0; i < choice->count(); ++i) items.append(choice->itemText(i));
    QCOMPARE(items, (QStringList{QStringLiteral("无哈希"), QStringLiteral("xxh128"),
                                 QStringLiteral("sha256")}));
    QCOMPARE(choice->currentIndex(), 0);
    QVERIFY(!window_->CurrentHash().has_value());
    // On Linux a combo box's accessible name is its current item; what it chooses is its
    // description.
    QCOMPARE(AccessibleName(choice), QStringLiteral("无哈希"));
    QVERIFY(QAccessible::queryAccessibleInterface(choice)
                ->text(QAccessible::Description)
                .startsWith(QStringLiteral("哈希算法")));
    QVERIFY(!choice->toolTip().isEmpty());
    QCOMPARE(show->text(), QStringLiteral("显示哈希"));
    QCOMPARE(AccessibleName(show), QStringLiteral("显示哈希"));
    QVERIFY(!show->isChecked());
    QVERIFY(!window_->CurrentOptions().ShowHash);
    QCOMPARE(find->text(), QStringLiteral("查找重复文件"));
    QCOMPARE(AccessibleName(find), QStringLiteral("查找重复文件"));

    Child<QCheckBox>("OneFileSystemBox")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), choice);
    QTest::keyClick(choice, Qt::Key_Down);
    QCOMPARE(window_->CurrentHash(), std::optional<HashAlgorithm>(HashAlgorithm::Xxh128));
    QTest::keyClick(choice, Qt::Key_Down);
    QCOMPARE(window_->CurrentHash(), std::optional<HashAlgorithm>(HashAlgorithm::Sha256));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), show);
    QTest::keyClick(show, Qt::Key_Space);
    QVERIFY(window_->CurrentOptions().ShowHash);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), find);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("DirStatsOnlyBox"));

    auto* group = Child<QWidget>("OutputOptionsGroup");
    const auto rect = [&](QWidget* w) { return QRect(w->mapTo(group, QPoint(0, 0)), w->size()); };
    for (const QSize size : {QSize(853, 502), QSize(1280, 800)}) {
      window_->resize(size);
      QTRY_COMPARE(window_->size(), size);
      const QList<QWidget*> ours = {choice, show, find};
      for (QWidget* control : ours) {
        QVERIFY2(QRect(QPoint(0, 0), group->size()).contains(rect(control)),
                 qPrintable(control->objectName()));
        // Each wide enough for what it shows.
        QVERIFY2(control->width() + 1 >= control->sizeHint().width(),
                 qPrintable(control->objectName()));
        for (QWidget* other : group->findChildren<QWidget*>()) {
          if (other == control || !other->isVisible() || other->isAncestorOf(control) ||
              control->isAncestorOf(other) || other->parentWidget() != control->parentWidget()) {
            continue;
          }
          QVERIFY2(!rect(control).intersects(rect(other)),
                   qPrintable(control->objectName() + QLatin1Char(' ') + other->objectName()));
        }
      }
    }
  }

  // A run with xxh128 and "显示哈希": each file line ends with its hash (a FIFO's with the reason
  // it has none) and the summary counts the file left unhashed, line for line what quorvel-index
  // shows; the kept records carry the hashes, so a JSON Lines save is format 3 and a CSV has the
  // hash column. Without the switch the lines are as before, and without a hash the records too.
  void AHashedRunShowsAndSavesItsHashes() {
    const QString root = Path("tree");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    WriteFile(root + QStringLiteral("/a.txt"), "alpha");
    WriteFile(root + QStringLiteral("/sub/b.doc"), RandomBytes(9000, 3));
    QCOMPARE(::mkfifo((root + QStringLiteral("/pipe")).toLocal8Bit().constData(), 0644), 0);
    Field("RootEdit")->setText(root);
    auto* choice = Child<QComboBox>("HashChoiceBox");
    choice->setFocus(Qt::TabFocusReason);
    QTest::keyClick(choice, Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    Start();

    const QStringList shown = ViewLines();
    QCOMPARE(shown, CliLines({"--root-dir", root, "--hash", "xxh128", "--show-hash",
                              "--output-path", "-"}));
    QVERIFY2(shown.first().endsWith(QStringLiteral("（1 个文件未能取得哈希）")),
             qPrintable(shown.first()));
    const QRegularExpression hashed(
        QStringLiteral("^├─\\(\\d+\\) a\\.txt；（哈希:xxh128:([0-9a-f]{32})）$"));
    QString hash;
    for (const QString& line : shown) {
      const QRegularExpressionMatch match = hashed.match(line);
      if (match.hasMatch()) hash = match.captured(1);
    }
    QVERIFY2(!hash.isEmpty(), qPrintable(shown.join(u'\n')));
    const QRegularExpression unhashed(
        QStringLiteral("^├─\\(\\d+\\) pipe；（无哈希:not a regular file \\(FIFO\\)）$"));
    QVERIFY2(std::any_of(shown.begin(), shown.end(),
                         [&](const QString& line) { return unhashed.match(line).hasMatch(); }),
             qPrintable(shown.join(u'\n')));

    Field("OutputEdit")->setText(Path("run.jsonl"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("JSON Lines索引文件保存成功"));
    const QByteArray jsonl = ReadAll(Path("run.jsonl"));
    QVERIFY2(jsonl.startsWith("{\"type\":\"index\",\"format\":3,"), jsonl.left(120).data());
    QVERIFY2(jsonl.contains("\"path\":\"a.txt\"") &&
                 jsonl.contains("\"hash\":\"xxh128:" + hash.toLatin1() + "\""),
             jsonl.data());
    QVERIFY(jsonl.contains("\"unhashed\":1"));
    QCOMPARE(AfterFirstLine(jsonl),
             AfterFirstLine(CliOutput({"--root-dir", root, "--hash", "xxh128", "--output-format",
                                       "jsonl", "--output-path", "-"})));
    Field("OutputEdit")->setText(Path("run.csv"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("CSV索引文件保存成功"));
    const QByteArray csv = ReadAll(Path("run.csv"));
    QVERIFY2(csv.left(csv.indexOf('\r')).contains(",hash"), csv.left(200).data());
    QVERIFY(csv.contains("xxh128:" + hash.toLatin1()));

    // The switch off: the lines of a hashing run without their hashes.
    Child<QCheckBox>("ShowHashBox")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    Start();
    QCOMPARE(ViewLines(), CliLines({"--root-dir", root, "--hash", "xxh128", "--output-path", "-"}));
    QVERIFY(!ViewLines().join(u'\n').contains(QStringLiteral("哈希:")));
    // No hash: format 2, as before.
    choice->setFocus(Qt::TabFocusReason);
    QTest::keyClick(choice, Qt::Key_Up);
    Start();
    QVERIFY(!ViewLines().first().contains(QStringLiteral("哈希")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QVERIFY(ReadAll(Path("run.csv")).left(200).indexOf(",hash") < 0);
  }

  // "查找重复文件" after a run: the report of quorvel-index --duplicates over the run's tree with
  // the run's selection (a pattern typed after the run does not count), hard links as one file; the
  // status counts the groups; saves give the report and its records; the next run replaces it.
  void DuplicatesOfTheLastRun() {
    Button("DuplicatesButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->notices,
             QStringList{QStringLiteral("请先开始索引或打开一个索引，再查找重复文件")});

    const QString root = Path("copies");
    MakeCopies(root);
    Field("RootEdit")->setText(root);
    Field("ExcludeEdit")->setText(QStringLiteral("*.tmp"));
    Start();
    const QStringList index = ViewLines();
    Field("ExcludeEdit")->clear();

    FindDuplicates();
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("找到 1 组重复文件"));
    const QStringList report = ViewLines();
    QCOMPARE(report, CliLines({"--root-dir", root, "--duplicates", "--exclude", "*.tmp",
                               "--output-path", "-"}));
    QVERIFY2(report.contains(QStringLiteral("├─/sub/a link.bin（硬链接，同一文件）")),
             qPrintable(report.join(u'\n')));
    QVERIFY(!report.join(u'\n').contains(QStringLiteral("skip.tmp")));
    QCOMPARE(window_->View().Document().LineRuns(0).front().RunColor, kRed);

    // Saved: TXT is the report shown; JSON Lines and CSV its records, as the command line writes
    // them.
    Field("OutputEdit")->setText(Path("dupes.txt"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    QCOMPARE(testing::ReadTxt(Path("dupes.txt")), report);
    struct Case {
      const char* file;
      const char* format;
      const char* status;
    };
    for (const Case& c : {Case{"dupes.jsonl", "jsonl", "JSON Lines重复文件保存成功"},
                          Case{"dupes.csv", "csv", "CSV重复文件保存成功"}}) {
      Field("OutputEdit")->setText(Path(c.file));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
      QVERIFY(testing::CommandsEnded());
      QCOMPARE(dialogs_->errors, QStringList());
      QCOMPARE(Status(), QString::fromUtf8(c.status));
      const QByteArray cli = CliOutput({"--root-dir", root, "--duplicates", "--exclude", "*.tmp",
                                        "--output-format", c.format, "--output-path", "-"});
      QVERIFY2(cli.contains("a link.bin"), cli.data());
      const QByteArray saved = ReadAll(Path(c.file));
      if (QByteArray(c.format) == "jsonl") {
        QVERIFY(saved.startsWith("{\"type\":\"duplicates\""));
        QCOMPARE(AfterFirstLine(saved), AfterFirstLine(cli));
      } else {
        QCOMPARE(saved, cli);
      }
    }

    // The next run replaces the report; its records are what ".jsonl" saves again.
    Start();
    QCOMPARE(ViewLines().size(), index.size() + 1);  // skip.tmp, now selected
    QVERIFY(ViewLines().join(u'\n').contains(QStringLiteral("skip.tmp")));
    Field("OutputEdit")->setText(Path("after.jsonl"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("JSON Lines索引文件保存成功"));
    QVERIFY(ReadAll(Path("after.jsonl")).startsWith("{\"type\":\"index\""));
  }

  // An opened index: its recorded root is walked with its recorded selection, whatever the
  // window's fields say now; once that root is gone, a notice says so and the view stays.
  void DuplicatesOfAnOpenedIndex() {
    const QString root = Path("copies");
    MakeCopies(root);
    QVERIFY(QDir().mkpath(Path("indexes")));
    QCOMPARE(CliOutput({"--root-dir", root, "--exclude", "*.tmp", "--output-format", "jsonl",
                        "--output-path", Path("indexes/copies.jsonl")}),
             QByteArray());
    Field("RootEdit")->setText(Path("indexes"));
    dialogs_->openAnswer = Path("indexes/copies.jsonl");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    Child<QCheckBox>("AllKindsBox")->setChecked(false);  // the window's selection: no file
    FindDuplicates();
    QCOMPARE(dialogs_->notices, QStringList());
    QCOMPARE(Status(), QStringLiteral("找到 1 组重复文件"));
    QCOMPARE(ViewLines(), CliLines({"--root-dir", root, "--duplicates", "--exclude", "*.tmp",
                                    "--output-path", "-"}));

    QVERIFY(QDir(root).removeRecursively());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    const QStringList opened = ViewLines();
    FindDuplicates();
    QCOMPARE(dialogs_->notices,
             QStringList{
                 QStringLiteral("无法查找重复文件：索引的总目录 '%1' 不存在或不是目录").arg(root)});
    QCOMPARE(ViewLines(), opened);
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
  }

  // An opened index that carries hashes gives its duplicates from them, without its disk: the
  // report of `quorvel-index --from-index INDEX --duplicates`, saved as its records.
  void DuplicatesOfAHashedIndexNeedNoDisk() {
    const QString root = Path("copies");
    MakeCopies(root);
    QVERIFY(QDir().mkpath(Path("indexes")));
    const QString index = Path("indexes/copies.jsonl");
    QCOMPARE(CliOutput({"--root-dir", root, "--hash", "sha256", "--output-format", "jsonl",
                        "--output-path", index}),
             QByteArray());
    const QStringList expected =
        CliLines({"--from-index", index, "--duplicates", "--output-path", "-"});
    QVERIFY2(expected.join(u'\n').contains(QStringLiteral("（硬链接，同一文件）")),
             qPrintable(expected.join(u'\n')));
    QVERIFY(QDir(root).removeRecursively());
    Field("RootEdit")->setText(Path("indexes"));
    dialogs_->openAnswer = index;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    FindDuplicates();
    QCOMPARE(dialogs_->notices, QStringList());
    QCOMPARE(dialogs_->errors, QStringList());
    QVERIFY2(Status().startsWith(QStringLiteral("找到 ")), qPrintable(Status()));
    QCOMPARE(ViewLines(), expected);

    Field("OutputEdit")->setText(Path("dupes.jsonl"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("JSON Lines重复文件保存成功"));
    QCOMPARE(AfterFirstLine(ReadAll(Path("dupes.jsonl"))),
             AfterFirstLine(CliOutput({"--from-index", index, "--duplicates", "--output-format",
                                       "jsonl", "--output-path", "-"})));
  }

  // Esc stops the search, in its walk and in its readings: the view keeps the index, the status
  // says so, and a save of ".jsonl" saves the index's records. Every step of the search waits for
  // the window's turn (repaint interval zero), and Esc comes a few turns into the phase.
  void EscapeStopsTheSearch_data() {
    QTest::addColumn<QString>("phase");
    QTest::newRow("walk") << QStringLiteral("正在索引");
    QTest::newRow("readings") << QStringLiteral("正在查找重复文件");
  }
  void EscapeStopsTheSearch() {
    QFETCH(QString, phase);
    const QString root = Path("many");
    QVERIFY(QDir().mkpath(root));
    for (int i = 0; i < 300; ++i) {
      QVERIFY(QDir().mkpath(root + QStringLiteral("/d%1").arg(i)));
      const std::string bytes = RandomBytes(6000, static_cast<unsigned>(i));
      WriteFile(root + QStringLiteral("/d%1/x").arg(i), bytes);
      WriteFile(root + QStringLiteral("/d%1/y").arg(i), bytes);
    }
    Field("RootEdit")->setText(root);
    Start();
    const QStringList index = ViewLines();
    window_->SetRepaintInterval(std::chrono::milliseconds(0));

    int turns = 0;
    bool asked = false;
    QString captionDuring;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, window_.get(), [&] {
      if (asked || Status() != phase || ++turns < 5) return;
      asked = true;
      captionDuring = Button("StartButton")->text();
      // Other commands take no input meanwhile.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    timer.start();
    FindDuplicates();
    timer.stop();
    QVERIFY(asked);
    QCOMPARE(captionDuring, QStringLiteral("停止索引"));
    QCOMPARE(Status(), QStringLiteral("已停止，未查找重复文件"));
    QCOMPARE(Child<QProgressBar>("ProgressBar")->value(), 0);
    QCOMPARE(ViewLines(), index);
    QCOMPARE(dialogs_->errors, QStringList());
    QVERIFY(!QFile::exists(Path("many/索引文件.txt")));

    window_->SetRepaintInterval(std::chrono::milliseconds(50));
    Field("OutputEdit")->setText(Path("records.jsonl"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("JSON Lines索引文件保存成功"));
    // Found again without a stop: every pair.
    FindDuplicates();
    QCOMPARE(Status(), QStringLiteral("找到 300 组重复文件"));
  }

  // A hashing run stopped by Esc ends at once over what it walked: the files it had not read yet
  // show why they have no hash, and the summary counts them.
  void EscapeStopsAHashingRun() {
    const QString root = Path("many");
    for (int i = 0; i < 100; ++i) {
      QVERIFY(QDir().mkpath(root + QStringLiteral("/d%1").arg(i)));
      WriteFile(root + QStringLiteral("/d%1/x").arg(i),
                RandomBytes(3000, static_cast<unsigned>(i)));
    }
    Field("RootEdit")->setText(root);
    Child<QComboBox>("HashChoiceBox")->setCurrentIndex(2);
    Child<QCheckBox>("ShowHashBox")->setChecked(true);
    window_->SetRepaintInterval(std::chrono::milliseconds(0));
    // Esc once the walk has gone through a fifth of the directories (the bar shows those still
    // queued).
    auto* progress = Child<QProgressBar>("ProgressBar");
    bool asked = false;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, window_.get(), [&] {
      if (asked || Status() != QStringLiteral("正在索引") || progress->maximum() < 100 ||
          progress->value() < 1 || progress->value() > 80) {
        return;
      }
      asked = true;
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    timer.start();
    Button("StartButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(testing::CommandsEnded());
    timer.stop();
    QVERIFY(asked);
    QCOMPARE(Status(), QStringLiteral("索引已停止"));
    const QStringList lines = ViewLines();
    QStringList files;
    for (const QString& line : lines) {
      if (line.startsWith(QStringLiteral("├─"))) files.append(line);
    }
    QVERIFY(!files.isEmpty() && files.size() < 100);
    for (const QString& line : files) {
      QVERIFY2(line.endsWith(QStringLiteral("；（无哈希:not read: the run was stopped）")),
               qPrintable(line));
    }
    QVERIFY2(lines.first().contains(QStringLiteral("（%1 个文件未能取得哈希）").arg(files.size())),
             qPrintable(lines.first()));
  }

 private:
  // a.bin, its copy and a hard link of it below, b.bin of the same size, a copy excluded by
  // "*.tmp", an empty pair.
  void MakeCopies(const QString& root) {
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    const std::string a = RandomBytes(20000, 7);
    WriteFile(root + QStringLiteral("/a.bin"), a);
    WriteFile(root + QStringLiteral("/sub/a copy.bin"), a);
    QCOMPARE(::link((root + QStringLiteral("/a.bin")).toLocal8Bit().constData(),
                    (root + QStringLiteral("/sub/a link.bin")).toLocal8Bit().constData()),
             0);
    WriteFile(root + QStringLiteral("/b.bin"), RandomBytes(20000, 8));
    WriteFile(root + QStringLiteral("/skip.tmp"), a);
    WriteFile(root + QStringLiteral("/empty1"), "");
    WriteFile(root + QStringLiteral("/sub/empty2"), "");
  }
  // "开始索引" by its key; the run ends before the key returns.
  void Start() {
    Button("StartButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
  }
  // "查找重复文件" by Enter on the focused button.
  void FindDuplicates() {
    Button("DuplicatesButton")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(testing::CommandsEnded());
  }
  QString Path(const QString& name) const { return dir_->filePath(name); }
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

QTEST_MAIN(quorvel::WindowHashesTest)
#include "window_hashes_test.moc"
