// "打开索引" in the window: a saved JSON Lines index shows as a run of its tree would, can be
// searched, saved again (its records as JSON Lines and CSV, its lines as TXT) and walked again; a
// bad file or a stop leaves the view as it was.
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "index/feedback.h"
#include "index/memory_document.h"
#include "index/walk_into_document.h"
#include "no_dialogs.h"
#include "output/byte_sink.h"
#include "output/record_writers.h"
#include "output/save_index.h"
#include "platform/regional.h"
#include "test_files.h"
#include "ui/application.h"
#include "ui/find_bar.h"
#include "ui/index_editor.h"
#include "ui/main_window.h"
#include "window_jobs.h"

namespace quorvel {
namespace {

using testing::NoDialogs;
using testing::ReadAll;

struct Line {
  QString Text;
  Color LineColor;
  friend bool operator==(const Line&, const Line&) = default;
};

char* toString(const Line& line) {
  return QTest::toString(QStringLiteral("%1 [%2,%3,%4%5]")
                             .arg(line.Text)
                             .arg(line.LineColor.Red)
                             .arg(line.LineColor.Green)
                             .arg(line.LineColor.Blue)
                             .arg(line.LineColor.Automatic ? QStringLiteral(" auto") : QString()));
}

QList<Line> LinesOf(const IndexDocument& doc) {
  QList<Line> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::vector<ColorRun> runs = doc.LineRuns(i);
    lines.append(Line{QString::fromStdU16String(doc.LineText(i)),
                      runs.size() == 1 ? runs.front().RunColor : Color{1, 2, 3, false}});
  }
  return lines;
}

class StringSink final : public ByteSink {
 public:
  void Write(std::span<const char> bytes) override { data.append(bytes.data(), bytes.size()); }
  std::string data;
};

class Silent final : public RunFeedback {
 public:
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
};

// A walk of `options.RootDir` without a window: its lines, and the bytes a record writer of
// `format` makes of it.
struct CoreWalk {
  MemoryDocument Doc;
  std::string Records;
};
std::unique_ptr<CoreWalk> Walk(const IndexOptions& options, RecordFormat format) {
  auto walk = std::make_unique<CoreWalk>();
  StringSink sink;
  const auto writer = MakeRecordWriter(
      format, sink, RecordRunInfo{"1.2.3.4", FileTime{1'600'000'000, 0, true}, {}});
  Silent silent;
  RunState state;
  WalkIntoDocument(options, walk->Doc, silent, state, CurrentRegionalSettings(), writer.get());
  walk->Records = std::move(sink.data);
  return walk;
}

void WriteAll(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

class OpenIndexTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SetUpApplication();
    QVERIFY(dir_.isValid());
    // The tree of the index: files in three directories, one with a name that is not UTF-8, an
    // empty directory, a link.
    tree_ = dir_.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree_ + QStringLiteral("/x/deep")));
    QVERIFY(QDir().mkpath(tree_ + QStringLiteral("/y")));
    const std::string root = tree_.toStdString();
    std::ofstream(root + "/a.txt") << std::string(100, 'a');
    std::ofstream(root + "/x/b.TXT") << std::string(2000, 'b');
    std::ofstream(root + "/x/c.doc") << "c";
    std::ofstream(root + "/x/deep/\xff\xfe.iso") << std::string(5, 'd');
    QVERIFY(QFile::link(QStringLiteral("../a.txt"), tree_ + QStringLiteral("/x/to-a")));
    out_ = dir_.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out_));
  }

  // QTemporaryDir cannot remove a name that is not UTF-8: it reads names back as text.
  void cleanupTestCase() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_.path().toStdString(), ignored);
  }

  void init() {
    auto dialogs = std::make_unique<NoDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<MainWindow>(std::move(dialogs));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }
  void cleanup() { window_.reset(); }

  // Opened with the window's display options, the index shows as a run of its tree with them;
  // the root field shows its root; the records save as the walk wrote them, the lines as the walk's
  // TXT, whatever the user edits; "开始索引" walks the root again.
  void OpenShowsItAsARunAndSavesIt() {
    IndexOptions walkOptions;
    walkOptions.RootDir = tree_.toStdString();
    const QString index = out_ + QStringLiteral("/tree.jsonl");
    WriteAll(index, Walk(walkOptions, RecordFormat::Jsonl)->Records);

    // Display options of the window's own, and a root elsewhere.
    for (const char* name :
         {"ShowSizeBox", "ShowModifiedBox", "ShowAttributesBox", "ShowKindStatsBox"}) {
      Child<QCheckBox>(name)->setChecked(true);
    }
    Child<QRadioButton>("NumberingGroupItem2")->setChecked(true);
    Field("RootEdit")->setText(dir_.path());

    // A cancelled chooser changes nothing.
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->openRequests.size(), 1);
    QCOMPARE(dialogs_->openRequests[0].Title, QStringLiteral("打开索引"));
    QCOMPARE(dialogs_->openRequests[0].Filters,
             QStringList{QStringLiteral("JSON Lines 索引 (*.jsonl)")});
    QCOMPARE(Status(), QStringLiteral("工作状态·"));
    QCOMPARE(LinesOf(window_->View().Document()).size(), 1);

    dialogs_->openAnswer = index;
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    QCOMPARE(Button("StartButton")->text(), QStringLiteral("开始索引"));
    QCOMPARE(Child<QProgressBar>("ProgressBar")->value(), 0);
    QCOMPARE(Field("RootEdit")->text(), tree_);
    const IndexOptions shown = window_->CurrentOptions();
    QVERIFY(shown.ShowSize && shown.ShowModified && shown.ShowAttributes && shown.ShowKindStats);
    const std::unique_ptr<CoreWalk> expected = Walk(shown, RecordFormat::Csv);
    const QList<Line> expectedLines = LinesOf(expected->Doc);
    QVERIFY(expectedLines.size() > 8);
    QCOMPARE(LinesOf(window_->View().Document()), expectedLines);

    // As TXT: the bytes the walk's document saves as.
    Field("OutputEdit")->setText(out_ + QStringLiteral("/opened.txt"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("txt索引文件保存成功"));
    Silent silent;
    SaveIndex(expected->Doc, IndexFileFormat::Txt,
              (out_ + QStringLiteral("/walk.txt")).toStdString(), silent);
    QCOMPARE(ReadAll(out_ + QStringLiteral("/opened.txt")),
             ReadAll(out_ + QStringLiteral("/walk.txt")));

    // The user edits the view: the records do not change with it.
    auto* editor = qobject_cast<IndexEditor*>(window_->View().Widget());
    QVERIFY(editor != nullptr);
    editor->SetCaret({0, 0});
    editor->InsertText(QStringLiteral("edited\n"));
    QCOMPARE(window_->View().Document().LineCount(), std::size_t(expectedLines.size() + 1));

    // As JSON Lines, chosen in the output file chooser: the file opened, byte for byte (its own
    // version and start included).
    dialogs_->saveAnswer = out_ + QStringLiteral("/again.jsonl");
    Button("ChooseOutputButton")->click();
    QCOMPARE(Field("OutputEdit")->text(), out_ + QStringLiteral("/again.jsonl"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("JSON Lines索引文件保存成功"));
    QCOMPARE(ReadAll(out_ + QStringLiteral("/again.jsonl")), ReadAll(index));
    // As CSV: what the walk's CSV writer wrote.
    Field("OutputEdit")->setText(out_ + QStringLiteral("/again.csv"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("CSV索引文件保存成功"));
    QCOMPARE(ReadAll(out_ + QStringLiteral("/again.csv")),
             QByteArray::fromStdString(expected->Records));
    QCOMPARE(dialogs_->errors, QStringList());

    // The root is the index's: a run walks it again.
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QCOMPARE(LinesOf(window_->View().Document()), expectedLines);
  }

  // An index walked in another time zone shows each time as it was recorded there, with its
  // offset: the lines of its walk, not those of a walk in the window's zone.
  void AnIndexFromAnotherZoneShowsItsRecordedTimes() {
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    for (const char* name : {"ShowModifiedBox", "ShowCreatedBox", "ShowAccessedBox"}) {
      Child<QCheckBox>(name)->setChecked(true);
    }
    IndexOptions options = window_->CurrentOptions();
    options.RootDir = tree_.toStdString();
    qputenv("TZ", "Asia/Shanghai");
    ::tzset();
    const std::unique_ptr<CoreWalk> walked = Walk(options, RecordFormat::Jsonl);
    const QString index = out_ + QStringLiteral("/shanghai.jsonl");
    WriteAll(index, walked->Records);
    qputenv("TZ", "America/New_York");
    ::tzset();
    dialogs_->openAnswer = index;
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    const QList<Line> shown = LinesOf(window_->View().Document());
    if (hadZone) {
      qputenv("TZ", zone);
    } else {
      qunsetenv("TZ");
    }
    ::tzset();
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    QCOMPARE(shown, LinesOf(walked->Doc));
  }

  // A format 1 index (made before the directories' own details, links and subtree totals were
  // written) shows as its walk did, and saves as JSON Lines in the format of today.
  void AnOlderFormatOpens() {
    for (const char* name : {"ShowSizeBox", "ShowAttributesBox", "ShowKindStatsBox"}) {
      Child<QCheckBox>(name)->setChecked(true);
    }
    Child<QRadioButton>("NumberingGroupItem2")->setChecked(true);
    dialogs_->openAnswer = QStringLiteral(QUORVEL_TEST_DATA "/format1.jsonl");
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    QCOMPARE(Field("RootEdit")->text(), QStringLiteral("/tmp/quorvel-format1/tree"));
    Field("OutputEdit")->setText(out_ + QStringLiteral("/format1.txt"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(ReadAll(out_ + QStringLiteral("/format1.txt")),
             ReadAll(QStringLiteral(QUORVEL_TEST_DATA "/format1.txt")));
    Field("OutputEdit")->setText(out_ + QStringLiteral("/format1.jsonl"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("JSON Lines索引文件保存成功"));
    const QByteArray saved = ReadAll(out_ + QStringLiteral("/format1.jsonl"));
    QVERIFY2(
        saved.startsWith("{\"type\":\"index\",\"format\":2,\"root\":\"/tmp/quorvel-format1/tree\","
                         "\"version\":\"0.1.0.0\",\"started\":\"2026-12-15T01:39:39"),
        saved.left(200).constData());
  }

  void FindInIt() {
    IndexOptions walkOptions;
    walkOptions.RootDir = tree_.toStdString();
    const QString index = out_ + QStringLiteral("/find.jsonl");
    WriteAll(index, Walk(walkOptions, RecordFormat::Jsonl)->Records);
    dialogs_->openAnswer = index;
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));

    auto* editor = qobject_cast<IndexEditor*>(window_->View().Widget());
    auto* bar = qobject_cast<FindBar*>(window_->View().FindBar());
    QVERIFY(editor != nullptr && bar != nullptr);
    editor->setFocus();
    editor->SetCaret({0, 0});
    QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar->isVisible());
    QTest::keyClicks(Field("FindField"), QStringLiteral("TXT"));
    QTRY_VERIFY(!bar->Busy());
    // a.txt, x/b.TXT and the statistics' ".txt" row are not shown without ShowKindStats: two.
    QCOMPARE(bar->CountText(), QStringLiteral("第 1 / 2 处"));
    const TextRange first = editor->Selection();
    QVERIFY(QString::fromStdU16String(window_->View().Document().LineText(first.From.Line))
                .endsWith(QStringLiteral("a.txt")));
    QTest::keyClick(Field("FindField"), Qt::Key_Return);
    QTRY_VERIFY(!bar->Busy());
    QCOMPARE(bar->CountText(), QStringLiteral("第 2 / 2 处"));
    QVERIFY(QString::fromStdU16String(
                window_->View().Document().LineText(editor->Selection().From.Line))
                .endsWith(QStringLiteral("b.TXT")));
  }

  // Each bad file gives the error box with the reader's text; the view, the status, the root
  // field and the kept records stay those of the run before.
  void ABadFileLeavesWhatWasShown_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    IndexOptions walkOptions;
    walkOptions.RootDir = tree_.toStdString();
    const QByteArray good =
        QByteArray::fromStdString(Walk(walkOptions, RecordFormat::Jsonl)->Records);
    const qsizetype lastLine = good.lastIndexOf('\n', good.size() - 2) + 1;
    const int lines = static_cast<int>(good.count('\n'));
    QByteArray newer = good;
    newer.replace("\"format\":2", "\"format\":99");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("文件是空的");
    QTest::newRow("not JSON") << QByteArray("index of my disk\n") << QStringLiteral("第 1 行: ");
    QTest::newRow("binary") << QByteArray(
                                   "\x7f"
                                   "ELF\x02\x01\x01\0\0\0\n",
                                   11)
                            << QStringLiteral("第 1 行: ");
    QTest::newRow("truncated") << good.left(lastLine)
                               << QStringLiteral("第 %1 行: ").arg(lines - 1);
    QTest::newRow("newer format") << newer << QStringLiteral("第 1 行: ");
  }
  void ABadFileLeavesWhatWasShown() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    Field("RootEdit")->setText(tree_);
    Button("StartButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    const QList<Line> before = LinesOf(window_->View().Document());

    const QString bad = out_ + QStringLiteral("/bad.jsonl");
    WriteAll(bad, content.toStdString());
    Field("RootEdit")->setText(dir_.path());
    dialogs_->openAnswer = bad;
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(dialogs_->errors.size(), 1);
    const QString error = dialogs_->errors[0];
    QVERIFY2(error.startsWith(QStringLiteral("索引文件无效: '%1': ").arg(bad)), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(LinesOf(window_->View().Document()), before);
    QCOMPARE(Status(), QStringLiteral("索引完毕"));
    QCOMPARE(Child<QProgressBar>("ProgressBar")->value(), 0);
    QCOMPARE(Button("StartButton")->text(), QStringLiteral("开始索引"));
    QCOMPARE(Field("RootEdit")->text(), dir_.path());

    // The records saved are still the run's (as CSV: the rows carry no directory's times, which a
    // listing may change).
    Field("OutputEdit")->setText(out_ + QStringLiteral("/kept.csv"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("CSV索引文件保存成功"));
    IndexOptions walkOptions;
    walkOptions.RootDir = tree_.toStdString();
    QCOMPARE(ReadAll(out_ + QStringLiteral("/kept.csv")),
             QByteArray::fromStdString(Walk(walkOptions, RecordFormat::Csv)->Records));
  }

  // A stop while the file is read (Esc, as for a run) leaves the view and the records as they were.
  void AStopLeavesWhatWasShown() {
    const QString big = dir_.filePath(QStringLiteral("big"));
    if (!QDir(big).exists()) {
      QVERIFY(QDir().mkpath(big));
      for (int i = 0; i < 9000; ++i) {
        std::ofstream((big + QStringLiteral("/f%1.dat").arg(i)).toStdString());
      }
    }
    IndexOptions walkOptions;
    walkOptions.RootDir = big.toStdString();
    const QString index = out_ + QStringLiteral("/big.jsonl");
    WriteAll(index, Walk(walkOptions, RecordFormat::Jsonl)->Records);

    window_->SetRepaintInterval(std::chrono::milliseconds(0));
    dialogs_->openAnswer = index;
    auto* rootEdit = Field("RootEdit");
    const QString rootBefore = rootEdit->text();
    QString captionDuring;
    QTimer timer;
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, window_.get(), [&] {
      if (!captionDuring.isEmpty() || Button("StartButton")->text() != QStringLiteral("停止索引")) {
        return;
      }
      captionDuring = Button("StartButton")->text();
      QTest::keyClick(rootEdit, Qt::Key_Escape);
    });
    timer.start();
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    timer.stop();
    QCOMPARE(captionDuring, QStringLiteral("停止索引"));
    QCOMPARE(dialogs_->errors, QStringList());
    QCOMPARE(Status(), QStringLiteral("已停止，索引未打开"));
    QCOMPARE(Button("StartButton")->text(), QStringLiteral("开始索引"));
    QCOMPARE(Child<QProgressBar>("ProgressBar")->value(), 0);
    QCOMPARE(LinesOf(window_->View().Document()),
             (QList<Line>{Line{QStringLiteral("目录文件："), kAutomaticColor}}));
    QCOMPARE(rootEdit->text(), rootBefore);
    Field("OutputEdit")->setText(out_ + QStringLiteral("/none.csv"));
    Button("SaveButton")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("无内容，未保存"));
    QVERIFY(!QFile::exists(out_ + QStringLiteral("/none.csv")));

    // Not stopped, the same file opens.
    Button("OpenIndex")->click();
    QVERIFY(testing::CommandsEnded());
    QCOMPARE(Status(), QStringLiteral("索引已打开"));
    QCOMPARE(window_->View().Document().LineCount(), std::size_t{9000 + 4});
  }

 private:
  template <class T>
  T* Child(const char* name) {
    T* child = window_->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) qFatal("no control %s", name);
    return child;
  }
  QLineEdit* Field(const char* name) { return Child<QLineEdit>(name); }
  QPushButton* Button(const char* name) { return Child<QPushButton>(name); }
  QString Status() { return Child<QLabel>("StatusText")->text(); }

  QTemporaryDir dir_;
  QString tree_;
  QString out_;
  std::unique_ptr<MainWindow> window_;
  NoDialogs* dialogs_ = nullptr;
};

}  // namespace quorvel

QTEST_MAIN(quorvel::OpenIndexTest)
#include "open_index_test.moc"
