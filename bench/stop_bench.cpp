// Times how long a run takes to end once it is asked to stop: stop_bench ROOT AFTER_MS [RUNS].
// Each run indexes ROOT (every option at its default, the document as the window's view keeps
// it) and is asked to stop AFTER_MS milliseconds after it began; prints, per run, the time from
// the request to the run's end and the run's summary line.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "platform/regional.h"

namespace {

using Clock = std::chrono::steady_clock;

class StopFeedback final : public quorvel::RunFeedback {
 public:
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
  bool StopRequested() override { return stop.load(std::memory_order_relaxed); }
  std::atomic<bool> stop{false};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel;
  if (argc < 3) {
    std::fprintf(stderr, "usage: stop_bench ROOT AFTER_MS [RUNS]\n");
    return 2;
  }
  const std::chrono::milliseconds after(std::atoll(argv[2]));
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  try {
    IndexOptions options;
    options.RootDir = argv[1];
    for (int run = 0; run < runs; ++run) {
      MemoryDocument doc;
      RunState state;
      StopFeedback feedback;
      std::mutex mutex;
      std::condition_variable done;
      bool ended = false;
      Clock::time_point asked;
      const Clock::time_point started = Clock::now();
      std::thread timer([&] {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, after, [&] { return ended; })) return;
        asked = Clock::now();
        feedback.stop.store(true, std::memory_order_relaxed);
      });
      WalkIntoDocument(options, doc, feedback, state, CurrentRegionalSettings());
      const Clock::time_point end = Clock::now();
      {
        const std::lock_guard lock(mutex);
        ended = true;
      }
      done.notify_one();
      timer.join();
      const std::chrono::duration<double, std::milli> ran = end - started;
      const std::chrono::duration<double, std::milli> took = end - asked;
      if (feedback.stop) {
        std::printf("run %.1f ms, stop took %.1f ms (%zu lines): %s\n", ran.count(), took.count(),
                    doc.LineCount(), TextToUtf8(doc.LineView(0)).c_str());
      } else {
        std::printf("run %.1f ms, not stopped (%zu lines)\n", ran.count(), doc.LineCount());
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stop_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
