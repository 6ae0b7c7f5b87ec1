// The window's jobs: a command's work on the worker thread, followed from Qt's own event loop.
// The relay wakes the window through a queued call; the window applies the reports it takes, shows
// the feedback at its turns (a timer at the repaint interval, or every step in lockstep) and runs
// the job's continuation once it has ended.
#include <QApplication>
#include <QTimer>
#include <utility>

#include "ui/catalogue_panel.h"
#include "ui/main_window.h"
#include "ui/run_relay.h"
#include "ui/view_text.h"

namespace quorvel {

// Applies a job's reports on the interface thread: the document's changes to the view's
// document, the feedback to what the status bar and the progress bar show at the next turn, a
// message in its box.
class MainWindow::ReportTaker {
 public:
  ReportTaker(MainWindow& window, IndexDocument& doc) : window_(window), doc_(doc) {}
  void operator()(relayed::Status& r) { window_.pending_.Status = FromUtf8(r.Text); }
  void operator()(relayed::ProgressMax& r) {
    window_.pending_.Max = r.Value;
    window_.pending_.PositionLast = false;
  }
  void operator()(relayed::ProgressPosition& r) {
    window_.pending_.Position = r.Value;
    window_.pending_.PositionLast = true;
  }
  void operator()(relayed::Message& r) {
    window_.ShowPendingFeedback();
    window_.dialogs_->ShowNotice(&window_, FromUtf8(r.Text));
  }
  void operator()(relayed::Clear&) { doc_.Clear(); }
  void operator()(relayed::PlainText& r) { doc_.SetPlainText(r.On); }
  void operator()(relayed::CurrentColor& r) { doc_.SetCurrentColor(r.Value); }
  void operator()(relayed::Lines& r) { doc_.AppendLines(r.Text); }
  void operator()(relayed::FirstLine& r) { doc_.InsertFirstLine(r.Text); }

 private:
  MainWindow& window_;
  IndexDocument& doc_;
};

void MainWindow::Command(void (MainWindow::*handler)()) {
  // During a run its command button stops it (by a click, a key or an accessible action).
  if (busy_ == Busy::kRunning && handler == &MainWindow::StartOrStopRun) {
    StopRun();
    return;
  }
  // No command starts while a job works, also not through an accessible action, which reaches a
  // button without passing the input filter.
  if (busy_ != Busy::kIdle && handler != &MainWindow::RootChanged) return;
  // A command that fills the view shows the index again in place of catalogue results.
  if (handler == &MainWindow::StartOrStopRun || handler == &MainWindow::OpenIndex ||
      handler == &MainWindow::CompareWithOlder || handler == &MainWindow::FindDuplicateFiles) {
    catalogue_->ShowIndex();
  }
  const bool idle = busy_ == Busy::kIdle;
  std::exception_ptr error;
  try {
    (this->*handler)();
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  if (!idle) {
    // RootChanged while a command works (its continuation sets the root field): that command
    // goes on.
    ShowError(error);
    return;
  }
  // A handler that started a job ends with it (JobEnded); one that raised before ends here.
  if (job_ == nullptr && (busy_ != Busy::kIdle || error)) EndCommand(error);
}

void MainWindow::BeginBusy(Busy busy) {
  if (busy_ != Busy::kIdle) return;
  busy_ = busy;
  // No path into the document but the command's own while it works, accessibility included.
  view_->SetEditsRefused(true);
  qApp->installEventFilter(this);
  // A run can be stopped: the pointer shows that the window works but takes that click.
  QApplication::setOverrideCursor(busy == Busy::kRunning ? Qt::BusyCursor : Qt::WaitCursor);
  if (busy == Busy::kRunning) SetStartCaption(true);
}

void MainWindow::EndBusy() {
  if (busy_ == Busy::kIdle) return;
  ShowPendingFeedback();
  if (busy_ == Busy::kRunning) SetStartCaption(false);
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(this);
  view_->SetEditsRefused(false);
  busy_ = Busy::kIdle;
}

void MainWindow::RunJob(Job job, WhenDone whenDone) {
  BeginBusy(Busy::kRunning);
  if (turnTimer_ == nullptr) {
    turnTimer_ = new QTimer(this);
    connect(turnTimer_, &QTimer::timeout, this, [this] { TakeJobReports(true); });
    lockstepTurn_ = new QTimer(this);
    lockstepTurn_->setSingleShot(true);
    lockstepTurn_->setInterval(0);
    connect(lockstepTurn_, &QTimer::timeout, this, [this] { TakeJobReports(true); });
  }
  // With no repaint interval the job waits at each of its steps for the window's turn.
  const bool lockstep = repaintInterval_.count() == 0;
  auto active = std::make_unique<ActiveJob>();
  active->Done = std::move(whenDone);
  active->Lockstep = lockstep;
  // The relay calls this on the worker: a queued call of the window, dropped if the window goes.
  active->Relay = std::make_unique<RunRelay>(std::move(job), lockstep, [this] {
    QMetaObject::invokeMethod(
        this, [this] { JobWoken(); }, Qt::QueuedConnection);
  });
  job_ = std::move(active);
  if (lockstep) {
    lockstepTurn_->start();
  } else {
    turnTimer_->start(static_cast<int>(repaintInterval_.count()));
  }
}

void MainWindow::JobWoken() {
  if (job_ == nullptr) return;
  if (taking_) {
    // A notice is open in the middle of the reports: the rest is taken once it is closed.
    wokenWhileTaking_ = true;
    return;
  }
  // In lockstep the turns follow one another (lockstepTurn_) until the job has ended.
  if (!job_->Lockstep) TakeJobReports(false);
}

void MainWindow::TakeJobReports(bool turn) {
  if (job_ == nullptr) return;
  if (taking_) {
    wokenWhileTaking_ = true;
    return;
  }
  taking_ = true;
  // In lockstep a turn waits for the job's next step (the job waits for the turn at each step),
  // so that the window takes its events once between two steps: a test's way to follow a job
  // step by step. Otherwise the window never waits for the job.
  const bool lockstep = job_->Lockstep;
  RunRelay::Taken taken = lockstep && turn ? job_->Relay->Take({}) : job_->Relay->TakeNow();
  // Closing, the window shows no more of a run; failed, it takes no more of the job.
  if (!(closeRequested_ && busy_ == Busy::kRunning) && !job_->Failed) {
    ReportTaker taker(*this, view_->Document());
    try {
      for (RelayedReport& report : taken.Reports) std::visit(taker, report);
    } catch (...) {
      job_->Failed = std::current_exception();
      job_->Relay->RequestStop();
    }
  }
  taking_ = false;
  if (taken.Ended) {
    JobEnded();
    return;
  }
  if (turn) {
    ShowPendingFeedback();
    job_->Relay->TurnTaken();
    if (lockstep) lockstepTurn_->start();
  }
  if (wokenWhileTaking_) {
    wokenWhileTaking_ = false;
    JobWoken();
  }
}

void MainWindow::JobEnded() {
  std::unique_ptr<ActiveJob> ended = std::move(job_);
  turnTimer_->stop();
  lockstepTurn_->stop();
  wokenWhileTaking_ = false;
  std::exception_ptr error = ended->Failed ? ended->Failed : ended->Relay->Error();
  ended->Relay.reset();
  std::exception_ptr escaped;
  if (!(closeRequested_ && busy_ == Busy::kRunning)) {
    try {
      ended->Done(error);
    } catch (const std::exception&) {
      escaped = std::current_exception();
    }
  }
  // What the continuation held (the view's filling among them) goes before the window is idle.
  ended.reset();
  if (job_ != nullptr && !escaped) return;  // the continuation started the command's next job
  if (job_ != nullptr) {
    // Started and then raised: the new job is given up (its relay stops it and waits).
    job_.reset();
    turnTimer_->stop();
    lockstepTurn_->stop();
  }
  EndCommand(escaped);
}

void MainWindow::ShowError(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    dialogs_->ShowError(this, FromUtf8(ErrorBoxText(e.what())));
  }
}

void MainWindow::EndCommand(std::exception_ptr error) {
  EndBusy();
  ShowError(error);
  if (closeRequested_) {
    closeRequested_ = false;
    closeAfterSave_ = false;
    close();
  } else if (closeAfterSave_) {
    closeAfterSave_ = false;
    // The edits count as saved only when the save wrote the file; a failed save keeps the window.
    if (ClosesAfter(CloseAnswer::kSave, !unsavedEdits_.Pending())) close();
  }
  emit CommandEnded();
}

void MainWindow::StopRun() {
  if (busy_ == Busy::kRunning && job_ != nullptr) job_->Relay->RequestStop();
}

}  // namespace quorvel
