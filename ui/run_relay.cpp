/*
 * Two threads meet in one deque guarded by mutex_: the job's feedback and document adapters turn
 * calls into variants that Queue appends, and the interface thread swaps the whole deque out in
 * TakeLocked. In lockstep three counters pace the job: WaitForTurn raises turnsAsked_, TakeLocked
 * copies it to turnsSeen_, and TurnTaken copies that to turnsTaken_, which releases the waiting
 * step. A take that picks up a step must therefore be followed by TurnTaken, or the job stays
 * blocked.
 */
#include "ui/run_relay.h"

#include <stdexcept>
#include <utility>

namespace quorvel {

// The job's feedback: every report is queued; a stop question is a step and answers the token.
class RunRelay::JobFeedback final : public RunFeedback {
 public:
  explicit JobFeedback(RunRelay& relay) : relay_(relay) {}
  void ShowMessage(std::string_view text) override {
    relay_.Post(relayed::Message{std::string(text)});
  }
  void SetStatusText(std::string_view text) override {
    relay_.Post(relayed::Status{std::string(text)});
  }
  void SetProgressMax(int value) override { relay_.Post(relayed::ProgressMax{value}); }
  void SetProgressPosition(int value) override { relay_.Post(relayed::ProgressPosition{value}); }
  // The step comes before the token is read, so in lockstep a stop requested during that turn
  // already shows in this answer.
  bool StopRequested() override {
    relay_.Step();
    return relay_.StopRequested();
  }

 private:
  RunRelay& relay_;
};

// The job's document: every change is queued for the view's document; it keeps only what the
// job may ask back (the line count and the plain-text switch).
class RunRelay::JobDocument final : public IndexDocument {
 public:
  explicit JobDocument(RunRelay& relay) : relay_(relay) {}
  void Clear() override {
    relay_.Post(relayed::Clear{});
    lines_ = 0;
  }
  void SetPlainText(bool on) override {
    relay_.Post(relayed::PlainText{on});
    plainText_ = on;
  }
  bool PlainText() const override { return plainText_; }
  void SetCurrentColor(Color color) override { relay_.Post(relayed::CurrentColor{color}); }
  void AppendLine(std::u16string_view text) override {
    relay_.PostLine(text);
    ++lines_;
  }
  void AppendLines(const TextLines& lines) override {
    relay_.PostLines(lines);
    lines_ += lines.Count();
  }
  void InsertFirstLine(std::u16string_view text) override {
    relay_.Post(relayed::FirstLine{std::u16string(text)});
    ++lines_;
  }
  std::size_t LineCount() const override { return lines_; }
  std::u16string LineText(std::size_t) const override { throw NotReadable(); }
  std::vector<ColorRun> LineRuns(std::size_t) const override { throw NotReadable(); }

 private:
  static std::logic_error NotReadable() {
    return std::logic_error("a run's lines are read from the view's document");
  }

  RunRelay& relay_;
  std::size_t lines_ = 0;
  bool plainText_ = false;
};

RunRelay::RunRelay(Job job, bool lockstep, std::function<void()> wake)
    : lockstep_(lockstep),
      wake_(std::move(wake)),
      feedback_(std::make_unique<JobFeedback>(*this)),
      document_(std::make_unique<JobDocument>(*this)) {
  thread_ = std::jthread([this, job = std::move(job)] {
    std::exception_ptr error;
    try {
      job(*this);
    } catch (...) {
      error = std::current_exception();
    }
    // ended_ is set after the job's last report was queued, so a take that sees it also holds
    // whatever was left. The exception is stored because one that escaped the thread's function
    // would end the program.
    const std::lock_guard lock(mutex_);
    error_ = error;
    ended_ = true;
    WakeInterface();
  });
}

RunRelay::~RunRelay() {
  RequestStop();
  {
    // Set under the lock, so a job that has just tested its wait condition cannot miss the change
    // and sleep on. Later reports are dropped by Queue, but the join still lasts until the job
    // itself returns.
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  jobWakes_.notify_all();
  if (thread_.joinable()) thread_.join();
}

RunFeedback& RunRelay::Feedback() {
  return *feedback_;
}

IndexDocument& RunRelay::Document() {
  return *document_;
}

void RunRelay::Post(RelayedReport report) {
  const bool urgent = std::holds_alternative<relayed::Message>(report);
  // The document's changes other than new lines, and a message, are no steps.
  const bool step = std::holds_alternative<relayed::Status>(report) ||
                    std::holds_alternative<relayed::ProgressMax>(report) ||
                    std::holds_alternative<relayed::ProgressPosition>(report);
  Queue([&] { queue_.push_back(std::move(report)); }, urgent, step);
}

void RunRelay::PostLines(const TextLines& lines) {
  Queue(
      [&] {
        // Only a Lines report at the very back is extended, which keeps colours in order: line A,
        // a colour, then line B stay three reports, so B is not drawn into A's block.
        if (queue_.empty() || !std::holds_alternative<relayed::Lines>(queue_.back())) {
          queue_.emplace_back(relayed::Lines{});
        }
        TextLines& last = std::get<relayed::Lines>(queue_.back()).Text;
        for (std::size_t i = 0; i < lines.Count(); ++i) last.Append(lines[i]);
        queuedLines_ += lines.Count();
      },
      false, true);
}

void RunRelay::PostLine(std::u16string_view line) {
  Queue(
      [&] {
        if (queue_.empty() || !std::holds_alternative<relayed::Lines>(queue_.back())) {
          queue_.emplace_back(relayed::Lines{});
        }
        std::get<relayed::Lines>(queue_.back()).Text.Append(line);
        ++queuedLines_;
      },
      false, true);
}

void RunRelay::Step() {
  if (!lockstep_) return;
  std::unique_lock lock(mutex_);
  WaitForTurn(lock);
}

void RunRelay::Queue(const std::function<void()>& add, bool urgent, bool step) {
  std::unique_lock lock(mutex_);
  if (abandoned_) return;
  add();
  // Lockstep needs no line limit, since appended lines are steps and wait for a take anyway. A
  // report that is no step, such as Clear, lets the job run on.
  if (lockstep_) {
    if (urgent) {
      urgent_ = true;
      WakeInterface();
    }
    if (step) WaitForTurn(lock);
    return;
  }
  // Tested after adding, so a block can overshoot: 65,535 queued lines plus a block of 10 give
  // 65,545, and the job then waits until a take resets the count to 0.
  if (queuedLines_ >= kMaxQueuedLines) urgent = true;
  if (urgent) {
    urgent_ = true;
    WakeInterface();
  }
  jobWakes_.wait(lock, [this] { return abandoned_ || queuedLines_ < kMaxQueuedLines; });
}

void RunRelay::WaitForTurn(std::unique_lock<std::mutex>& lock) {
  // The step's ticket: with turnsAsked_ at 4 it gets 5, and waits until a take and then TurnTaken
  // have carried 5 into turnsTaken_.
  const std::uint64_t turn = ++turnsAsked_;
  WakeInterface();
  jobWakes_.wait(lock, [this, turn] { return abandoned_ || turnsTaken_ >= turn; });
}

RunRelay::Taken RunRelay::Take(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  const auto ready = [this] {
    // ended_ is never cleared, so a Take after the end returns at once.
    return ended_ || urgent_ || (lockstep_ && turnsAsked_ > turnsSeen_);
  };
  if (lockstep_) {
    interfaceWakes_.wait(lock, ready);
  } else {
    interfaceWakes_.wait_until(lock, until, ready);
  }
  return TakeLocked(lock);
}

RunRelay::Taken RunRelay::TakeNow() {
  std::unique_lock lock(mutex_);
  return TakeLocked(lock);
}

void RunRelay::WakeInterface() {
  interfaceWakes_.notify_one();
  if (wake_ && !woken_) {
    woken_ = true;
    wake_();
  }
}

RunRelay::Taken RunRelay::TakeLocked(std::unique_lock<std::mutex>& lock) {
  Taken taken;
  taken.Reports.swap(queue_);
  taken.Ended = ended_;
  queuedLines_ = 0;
  urgent_ = false;
  woken_ = false;
  turnsSeen_ = turnsAsked_;
  // The flags were reset under the same lock as the swap, so a later report raises them afresh.
  // Unlocking first lets the woken job take the mutex without delay.
  lock.unlock();
  jobWakes_.notify_all();
  return taken;
}

void RunRelay::TurnTaken() {
  {
    const std::lock_guard lock(mutex_);
    // Copies turnsSeen_, not turnsAsked_: if a message was taken at step 4 and the job has since
    // asked for step 5, that step keeps waiting until its own reports are taken.
    turnsTaken_ = turnsSeen_;
  }
  jobWakes_.notify_all();
}

}  // namespace quorvel
