#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "index/document.h"
#include "index/feedback.h"
#include "index/text_lines.h"

namespace quorvel {

// What a job on the worker thread reports to the window, one alternative per kind of report, in
// the order the job made them.
namespace relayed {
struct Status {
  std::string Text;
};
struct ProgressMax {
  int Value = 0;
};
struct ProgressPosition {
  int Value = 0;
};
// A notice the user must acknowledge.
struct Message {
  std::string Text;
};
struct Clear {};
struct PlainText {
  bool On = false;
};
struct CurrentColor {
  Color Value;
};
// Lines appended in the current colour (consecutive appends travel together).
struct Lines {
  TextLines Text;
};
struct FirstLine {
  std::u16string Text;
};
}  // namespace relayed

using RelayedReport = std::variant<relayed::Status, relayed::ProgressMax, relayed::ProgressPosition,
                                   relayed::Message, relayed::Clear, relayed::PlainText,
                                   relayed::CurrentColor, relayed::Lines, relayed::FirstLine>;

// Runs one job of the window (a walk, the reading of an index, a comparison) on a thread of its
// own and carries its reports to the interface thread, which alone touches the widgets and the
// view's document. Everything here is free of Qt.
//
// The job reports through Feedback(), Document() (an IndexDocument that the job may only write:
// it counts its lines but cannot give them back) and Post; each report joins one queue, in
// order. The interface thread calls Take (or TakeNow, which never waits) to take the reports and
// apply them, and asks for a stop through RequestStop, which the job's StopRequested questions
// (and Token()) answer at once. The `wake` given to the constructor tells the interface thread,
// from the job's thread, that it should take at once: the job has ended, queued a message or
// filled the queue, or (in lockstep) reached a step; it is called once until the next take, with
// the relay's lock held, so it only posts (a queued call to the window) and returns. No
// call of the job waits for the interface thread, with two exceptions: a job that has queued
// kMaxQueuedLines lines waits until the interface thread takes them (so that memory stays
// bounded), and in lockstep every step of the job (new lines, a status or progress report, a stop
// question) waits until the interface thread has taken what came before and called TurnTaken, so
// that the window can follow the job step by step.
//
// The destructor asks the job to stop and waits for its thread.
class RunRelay {
 public:
  using Job = std::function<void(RunRelay& relay)>;

  // Starts `job` on a new thread; `wake` may be empty (the interface thread then waits in Take).
  RunRelay(Job job, bool lockstep, std::function<void()> wake = {});
  ~RunRelay();
  RunRelay(const RunRelay&) = delete;
  RunRelay& operator=(const RunRelay&) = delete;

  // The job's side, called on its thread only.
  RunFeedback& Feedback();
  IndexDocument& Document();
  std::stop_token Token() const { return stop_.get_token(); }
  // Queues a report; lines are merged into the lines queued last.
  void Post(RelayedReport report);
  void PostLines(const TextLines& lines);
  void PostLine(std::u16string_view line);
  // A step without a report (a stop question): waits for a turn in lockstep only.
  void Step();

  // The interface thread's side.
  struct Taken {
    std::deque<RelayedReport> Reports;
    // The job has returned (or raised) and every report it made is in Reports or taken before.
    bool Ended = false;
  };
  // Waits until `until`, the job's end or a report that wants the interface thread at once (a
  // message, a full queue), and takes what is queued. In lockstep it waits, without a deadline,
  // for the job's next step or its end.
  Taken Take(std::chrono::steady_clock::time_point until);
  // Takes what is queued now, without waiting; in lockstep the steps taken wait for TurnTaken.
  Taken TakeNow();
  // The window took a turn (applied the reports taken, repainted, took its events): steps of the
  // job that were taken may go on.
  void TurnTaken();
  void RequestStop() { stop_.request_stop(); }
  bool StopRequested() const { return stop_.stop_requested(); }
  // What the job raised, once Take said Ended; null when it returned.
  std::exception_ptr Error() const { return error_; }

  static constexpr std::size_t kMaxQueuedLines = std::size_t{1} << 16;

 private:
  class JobFeedback;
  class JobDocument;
  // Queues under the lock and wakes the interface thread when `urgent`; then waits while the
  // queue is full, and in lockstep for the turn when the report is a `step`.
  void Queue(const std::function<void()>& add, bool urgent, bool step);
  void WaitForTurn(std::unique_lock<std::mutex>& lock);
  // Wakes the interface thread: the condition for Take, and `wake_` once until the next take.
  // Called with the lock held.
  void WakeInterface();
  Taken TakeLocked(std::unique_lock<std::mutex>& lock);

  const bool lockstep_;
  const std::function<void()> wake_;
  std::stop_source stop_;
  std::unique_ptr<JobFeedback> feedback_;
  std::unique_ptr<JobDocument> document_;

  std::mutex mutex_;
  std::condition_variable jobWakes_;        // the interface thread took reports or a turn
  std::condition_variable interfaceWakes_;  // the job queued something urgent, or ended
  std::deque<RelayedReport> queue_;
  std::size_t queuedLines_ = 0;
  bool urgent_ = false;
  bool ended_ = false;
  std::uint64_t turnsAsked_ = 0;  // steps queued in lockstep
  std::uint64_t turnsTaken_ = 0;  // of which the window took its turn after
  std::uint64_t turnsSeen_ = 0;   // steps taken by Take, not yet followed by TurnTaken
  bool abandoned_ = false;        // the relay is being destroyed: the job's waits end at once
  bool woken_ = false;            // wake_ was called since the last take
  std::exception_ptr error_;
  std::jthread thread_;  // last: started once everything above is there
};

}  // namespace quorvel
