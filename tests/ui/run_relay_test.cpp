// The relay between a run on its worker thread and the interface thread: reports arrive whole
// and in order, the queue stays bounded, lockstep follows the job step by step, and a stop, an
// error and a relay given up end the job.
#include "ui/run_relay.h"

#include <QTest>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "index/memory_document.h"

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

std::chrono::steady_clock::time_point In(std::chrono::milliseconds ms) {
  return std::chrono::steady_clock::now() + ms;
}

// The same writing, into any document with any feedback: every kind of change and of report.
void WriteIndexLike(IndexDocument& doc, RunFeedback& feedback) {
  doc.Clear();
  doc.SetPlainText(true);
  feedback.SetStatusText("正在索引");
  feedback.SetProgressMax(3);
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(0)；目录中文件数:2个");
  doc.SetCurrentColor(kBlack);
  TextLines files;
  for (int i = 0; i < 5000; ++i) files.Append(u"├─f" + std::u16string(1, char16_t(u'a' + i % 26)));
  doc.AppendLines(files);
  doc.AppendLine(u"");
  feedback.SetProgressPosition(2);
  feedback.ShowMessage("路径非法");
  doc.AppendLines(files);
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"文件类型统计");
  doc.SetCurrentColor(kRed);
  doc.InsertFirstLine(u"/root；总文件数:2个");
  feedback.SetStatusText("索引完毕");
}

// Applies the reports taken to a document and notes the feedback, as the window does.
struct Applier {
  IndexDocument& Doc;
  std::vector<std::string>& Feedback;
  void operator()(relayed::Status& r) { Feedback.push_back("status " + r.Text); }
  void operator()(relayed::ProgressMax& r) { Feedback.push_back("max " + std::to_string(r.Value)); }
  void operator()(relayed::ProgressPosition& r) {
    Feedback.push_back("position " + std::to_string(r.Value));
  }
  void operator()(relayed::Message& r) { Feedback.push_back("message " + r.Text); }
  void operator()(relayed::Clear&) { Doc.Clear(); }
  void operator()(relayed::PlainText& r) { Doc.SetPlainText(r.On); }
  void operator()(relayed::CurrentColor& r) { Doc.SetCurrentColor(r.Value); }
  void operator()(relayed::Lines& r) { Doc.AppendLines(r.Text); }
  void operator()(relayed::FirstLine& r) { Doc.InsertFirstLine(r.Text); }
};

class NotingFeedback final : public RunFeedback {
 public:
  void ShowMessage(std::string_view text) override { Noted.push_back("message " + S(text)); }
  void SetStatusText(std::string_view text) override { Noted.push_back("status " + S(text)); }
  void SetProgressMax(int v) override { Noted.push_back("max " + std::to_string(v)); }
  void SetProgressPosition(int v) override { Noted.push_back("position " + std::to_string(v)); }
  std::vector<std::string> Noted;

 private:
  static std::string S(std::string_view text) { return std::string(text); }
};

bool SameDocuments(const IndexDocument& a, const IndexDocument& b) {
  if (a.LineCount() != b.LineCount() || a.PlainText() != b.PlainText()) return false;
  for (std::size_t i = 0; i < a.LineCount(); ++i) {
    if (a.LineText(i) != b.LineText(i) || a.LineRuns(i) != b.LineRuns(i)) return false;
  }
  return true;
}

}  // namespace

class RunRelayTest : public QObject {
  Q_OBJECT

 private slots:
  void ReportsArriveWholeAndInOrder_data() {
    QTest::addColumn<bool>("lockstep");
    QTest::newRow("free") << false;
    QTest::newRow("lockstep") << true;
  }
  // The document the interface thread builds from the reports is the one the job wrote, and the
  // feedback comes in the order the job gave it.
  void ReportsArriveWholeAndInOrder() {
    QFETCH(bool, lockstep);
    MemoryDocument direct;
    NotingFeedback noted;
    WriteIndexLike(direct, noted);

    std::size_t countSeenByJob = 0;
    MemoryDocument shown;
    shown.AppendLine(u"目录文件：");  // what the view held before the run
    std::vector<std::string> feedback;
    Applier apply{shown, feedback};
    RunRelay relay(
        [&countSeenByJob](RunRelay& r) {
          WriteIndexLike(r.Document(), r.Feedback());
          countSeenByJob = r.Document().LineCount();
        },
        lockstep);
    int takes = 0;
    for (;;) {
      RunRelay::Taken taken = relay.Take(In(1ms));
      ++takes;
      for (RelayedReport& report : taken.Reports) std::visit(apply, report);
      if (taken.Ended) break;
      relay.TurnTaken();
    }
    QVERIFY(relay.Error() == nullptr);
    QVERIFY(SameDocuments(shown, direct));
    QCOMPARE(countSeenByJob, direct.LineCount());
    QCOMPARE(feedback, noted.Noted);
    // In lockstep each step is a turn of its own: the lines, the status and progress reports.
    if (lockstep) QVERIFY2(takes >= 9, qPrintable(QString::number(takes)));
  }

  // In lockstep the job goes no further than its step until the window has taken its turn.
  void LockstepWaitsForEachTurn() {
    std::atomic<int> made{0};
    RunRelay relay(
        [&made](RunRelay& r) {
          for (int i = 1; i <= 3; ++i) {
            made = i;
            r.Feedback().SetProgressPosition(i);
          }
        },
        true);
    for (int i = 1; i <= 3; ++i) {
      RunRelay::Taken taken = relay.Take(In(0ms));
      QCOMPARE(taken.Reports.size(), std::size_t{1});
      QCOMPARE(std::get<relayed::ProgressPosition>(taken.Reports.front()).Value, i);
      QVERIFY(!taken.Ended);
      QTest::qSleep(20);
      QCOMPARE(made.load(), i);  // still waiting at its step
      relay.TurnTaken();
    }
    QVERIFY(relay.Take(In(0ms)).Ended);
  }

  // A job that makes lines faster than they are taken waits once kMaxQueuedLines are queued, and
  // wakes the interface thread, which takes them long before its deadline.
  void TheQueueStaysBounded() {
    constexpr std::size_t kLines = 5 * RunRelay::kMaxQueuedLines + 7;
    RunRelay relay(
        [](RunRelay& r) {
          for (std::size_t i = 0; i < kLines; ++i) r.Document().AppendLine(u"x");
        },
        false);
    std::size_t lines = 0;
    for (;;) {
      RunRelay::Taken taken = relay.Take(In(60s));
      std::size_t now = 0;
      for (const RelayedReport& report : taken.Reports) {
        now += std::get<relayed::Lines>(report).Text.Count();
      }
      QVERIFY2(now <= RunRelay::kMaxQueuedLines, qPrintable(QString::number(now)));
      lines += now;
      if (taken.Ended) break;
    }
    QCOMPARE(lines, kLines);
  }

  // A stop requested on the interface thread is seen at once by the job's stop questions and
  // its token; the job ends and says nothing more.
  void AStopEndsTheJob() {
    bool tokenSaid = false;
    bool whileWaitingSaid = false;
    RunRelay relay(
        [&](RunRelay& r) {
          while (!r.Feedback().StopRequested()) std::this_thread::sleep_for(1ms);
          tokenSaid = r.Token().stop_requested();
          whileWaitingSaid = r.Feedback().StopRequestedWhileWaiting();
        },
        false);
    QVERIFY(!relay.Take(In(30ms)).Ended);
    relay.RequestStop();
    RunRelay::Taken taken = relay.Take(In(60s));
    QVERIFY(taken.Ended);
    QVERIFY(relay.Error() == nullptr);
    QVERIFY(tokenSaid);
    QVERIFY(whileWaitingSaid);
  }

  // What the job raises is kept for the interface thread, after the reports made before it.
  void AnErrorReachesTheInterfaceThread() {
    RunRelay relay(
        [](RunRelay& r) {
          r.Feedback().SetStatusText("正在索引");
          throw std::runtime_error("boom");
        },
        false);
    RunRelay::Taken taken = relay.Take(In(60s));
    QVERIFY(taken.Ended);
    QCOMPARE(taken.Reports.size(), std::size_t{1});
    QCOMPARE(std::get<relayed::Status>(taken.Reports.front()).Text, std::string("正在索引"));
    QVERIFY(relay.Error() != nullptr);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(relay.Error()));
  }

  // A relay destroyed while its job waits (for a full queue to be taken, for a turn) stops the
  // job, ends its waits and returns once the job has ended.
  void GivingUpEndsTheJob_data() {
    QTest::addColumn<bool>("lockstep");
    QTest::newRow("full queue") << false;
    QTest::newRow("waiting for a turn") << true;
  }
  void GivingUpEndsTheJob() {
    QFETCH(bool, lockstep);
    std::atomic<bool> ended{false};
    {
      RunRelay relay(
          [&ended](RunRelay& r) {
            while (!r.Token().stop_requested()) r.Document().AppendLine(u"x");
            ended = true;
          },
          lockstep);
      QTest::qSleep(50);
    }
    QVERIFY(ended);
  }
};

QTEST_APPLESS_MAIN(RunRelayTest)
#include "run_relay_test.moc"
