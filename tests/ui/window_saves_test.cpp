// Where the window's "保存索引" goes and what it writes after "打开索引" and "比较索引": the output
// path beside an opened index, and a comparison saved as its change records.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "no_dialogs.h"
#include "test_files.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "window_jobs.h"

namespace quorvel {
namespace {

using testing::NoDialogs;
using testing::ReadAll;
using testing::WriteFile;

}  // namespace

class WindowSavesTest : public QObject {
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

  // After "比较索引", a save to ".csv" or ".jsonl" writes the change records, byte for byte those
  // quorvel-index writes comparing the same two indexes, also once the older file is gone; TXT
  // saves the report shown. A run afterwards saves its own records again.
  void AComparisonSavesItsChangeRecords() {
    const QString root = Path("tree");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    WriteFile(root + QStringLiteral("/kept.txt"), "kept");
    WriteFile(root + QStringLiteral("/gone.doc"), "gone");
    WriteFile(root + QStringLiteral("/sub/grows.txt"), "1");
    Field("RootEdit")->setText(root);
    SaveRun(Path("old.jsonl"));
    QVERIFY(QFile::remove(root + QStringLiteral("/gone.doc")));
    WriteFile(root + QStringLiteral("/sub/grows.txt"), "12345");
    WriteFile(root + QStringLiteral("/sub/new.txt"), "new");
    SaveRun(Path("new.jsonl"));

    dialogs_->openAnswer = Path("old.jsonl");
    Button("CompareButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("比较完毕"));

    struct Case {
      const char* file;
      const char* format;
      const char* status;
    };
    for (const Case& c : {Case{"changes.csv", "csv", "CSV比较结果保存成功"},
                          Case{"changes.jsonl", "jsonl", "JSON Lines比较结果保存成功"}}) {
      const QString cli = Path(QStringLiteral("cli.") + QString::fromUtf8(c.format));
      QCOMPARE(RunCli({"--from-index", Path("new.jsonl"), "--compare-with", Path("old.jsonl"),
                       "--output-format", QString::fromUtf8(c.format), "--output-path", cli}),
               0);
      const QByteArray expected = ReadAll(cli);
      QVERIFY2(expected.contains("grows.txt") && expected.contains("gone.doc"), expected.data());
      Field("OutputEdit")->setText(Path(QString::fromUtf8(c.file)));
      Button("SaveButton")->click();
      QVERIFY(testing::CommandsEnded());
      QCOMPARE(dialogs_->errors, QStringList());
      QCOMPARE(Status(), QString::fromUtf8(c.status));
      QCOMPARE(ReadAll(Path(QString::fromUtf8(c.file))), expected);
    }

    // The changes shown, not the older file as it is now.
    const QByteArray csv = ReadAll(Path("changes.csv"));
    QVERIFY(QFile::remove(Path("old.jsonl")));
    Field("OutputEdit")->setText(Path("again.csv"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(ReadAll(Path("again.csv")), csv);

    // TXT: the report the view shows.
    Field("OutputEdit")->setText(Path("report.txt"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    const QByteArray txt = ReadAll(Path("report.txt"));
    QVERIFY(QString::fromUtf16(reinterpret_cast<const char16_t*>(txt.constData()), txt.size() / 2)
                .contains(QStringLiteral("删除 gone.doc")));

    // A run replaces the report: its records are what a save to ".jsonl" writes again.
    SaveRun(Path("after.jsonl"));
    QVERIFY(ReadAll(Path("after.jsonl")).startsWith("{\"type\":\"index\""));
  }

  // After "打开索引" the output path lies beside the index file (its folder and name, the extension
  // of the chosen format), not in the index's root, which may be gone; a root typed afterwards
  // takes the output along as before.
  void AnOpenedIndexSavesBesideItsFile() {
    const QString root = Path("unplugged");
    QVERIFY(QDir().mkpath(root));
    WriteFile(root + QStringLiteral("/a.txt"), "a");
    QVERIFY(QDir().mkpath(Path("indexes")));
    Field("RootEdit")->setText(root);
    SaveRun(Path("indexes/backup.jsonl"));
    QVERIFY(QDir(root).removeRecursively());

    struct Case {
      const char* formatItem;
      const char* output;
      const char* status;
    };
    for (const Case& c : {Case{"FormatGroupItem0", "indexes/backup.txt", "txt索引文件保存成功"},
                          Case{"FormatGroupItem1", "indexes/backup.htm", "Html索引文件保存成功"},
                          Case{"FormatGroupItem2", "indexes/backup.rtf", "RTF索引文件保存成功"}}) {
      Child<QRadioButton>(c.formatItem)->setChecked(true);
      dialogs_->openAnswer = Path("indexes/backup.jsonl");
      Button("OpenIndex")->click();
      QVERIFY(testing::CommandsEnded());
      QCOMPARE(Status(), QStringLiteral("索引已打开"));
      QCOMPARE(Field("RootEdit")->text(), root);
      QCOMPARE(Field("OutputEdit")->text(), Path(c.output));
      Button("SaveButton")->click();
      QVERIFY(testing::CommandsEnded());
      QCOMPARE(dialogs_->errors, QStringList());
      QCOMPARE(Status(), QString::fromUtf8(c.status));
      QVERIFY(QFile::exists(Path(c.output)));
    }
    QVERIFY(!QFile::exists(root));

    Field("RootEdit")->setText(Path("elsewhere"));
    QCOMPARE(Field("OutputEdit")->text(), Path("elsewhere/backup.rtf"));
  }

  // An output file chosen with "网页浏览 (*.html)" saves the browsable page of the last run's
  // records, or of the index opened: byte for byte the page quorvel-index makes of the same
  // records.
  void ThePageFilterSavesThePageOfTheFacts() {
    const QString root = Path("tree");
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
    WriteFile(root + QStringLiteral("/a.txt"), "alpha");
    WriteFile(root + QStringLiteral("/sub/<b>.doc"), "bold");
    Field("RootEdit")->setText(root);
    const QString pageFilter = QStringLiteral("网页浏览 (*.html)");

    // No run yet: nothing to save.
    ChooseOutput(Path("early.html"), pageFilter);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("无内容，未保存"));
    QVERIFY(!QFile::exists(Path("early.html")));

    SaveRun(Path("records.jsonl"));
    QCOMPARE(RunCli({"--from-index", Path("records.jsonl"), "--output-format", "page",
                     "--output-path", Path("cli.html")}),
             0);
    const QByteArray expected = ReadAll(Path("cli.html"));
    QVERIFY2(expected.startsWith("<!DOCTYPE html>") && expected.contains("id=\"page-data\""),
             expected.left(200).data());

    ChooseOutput(Path("run.html"), pageFilter);
    QCOMPARE(Field("OutputEdit")->text(), Path("run.html"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("网页索引文件保存成功"));
    QCOMPARE(ReadAll(Path("run.html")), expected);

    // The index opened: its page, whatever the view shows.
    QVERIFY(QDir(root).removeRecursively());
    dialogs_->openAnswer = Path("records.jsonl");
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    ChooseOutput(Path("opened.html"), pageFilter);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("网页索引文件保存成功"));
    QCOMPARE(ReadAll(Path("opened.html")), expected);

    // A path typed by hand with another extension saves as before.
    Field("OutputEdit")->setText(Path("typed.txt"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    QVERIFY(ReadAll(Path("typed.txt")).startsWith("\xff\xfe"));

    // The same name chosen with the other HTML filter saves the index's HTML file, not the page.
    Child<QRadioButton>("FormatGroupItem1")->setChecked(true);
    ChooseOutput(Path("list.html"), QStringLiteral("网页文件 (*.html *.htm)"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("Html索引文件保存成功"));
    QVERIFY(QFile::exists(Path("list.htm")));
    QVERIFY(!QFile::exists(Path("list.html")));
  }

 private:
  // The output chooser answered with `file`, chosen with `filter`.
  void ChooseOutput(const QString& file, const QString& filter) {
    dialogs_->saveAnswer = file;
    dialogs_->saveFilter = filter;
    Button("ChooseOutputButton")->click();
  }
  QString Path(const QString& name) const { return dir_->filePath(name); }
  QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
  template <typename T>
  T* Child(const char* name) const {
    auto* child = window_->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) qFatal("no %s", name);
    return child;
  }
  QLineEdit* Field(const char* name) const { return Child<QLineEdit>(name); }
  QPushButton* Button(const char* name) const { return Child<QPushButton>(name); }
  QString Status() const { return Child<QLabel>("StatusText")->text(); }

  // "开始索引", then "保存索引" of its records to `path`.
  void SaveRun(const QString& path) {
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    Field("OutputEdit")->setText(path);
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("JSON Lines索引文件保存成功"));
  }

  static int RunCli(const QStringList& args) {
    QProcess cli;
    cli.start(QStringLiteral(QUORVEL_INDEX_BINARY), args);
    if (!cli.waitForFinished(60000)) return -1;
    if (cli.exitCode() != 0) qWarning("%s", cli.readAllStandardError().constData());
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
  }

  std::optional<QTemporaryDir> dir_;
  NoDialogs* dialogs_ = nullptr;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::WindowSavesTest)
#include "window_saves_test.moc"
