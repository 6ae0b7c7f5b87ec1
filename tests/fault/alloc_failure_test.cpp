// Allocation failures injected at every step of the operations that must survive them. This
// program replaces the global operator new: while a test arms it, the N-th allocation (any
// thread) throws std::bad_alloc, or every allocation made off the test's own thread does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "editor/undo_history.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "output/byte_sink.h"
#include "platform/directory_prefetch.h"
#include "support/fixtures.h"

namespace {

std::atomic<long> allocationsLeft{-1};  // < 0: not armed
std::atomic<bool> failElsewhere{false};
std::thread::id armingThread;

void* Allocate(std::size_t size) {
  if (allocationsLeft.load() >= 0 && allocationsLeft.fetch_sub(1) == 0) throw std::bad_alloc();
  if (failElsewhere.load() && std::this_thread::get_id() != armingThread) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace quorvel {
namespace {

// Arms the failure of the `n`-th allocation from here on (0: the next one) for its lifetime.
class FailingAllocation {
 public:
  explicit FailingAllocation(long n) { allocationsLeft.store(n); }
  ~FailingAllocation() { allocationsLeft.store(-1); }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// Fails every allocation made off the calling thread for its lifetime.
class FailingElsewhere {
 public:
  FailingElsewhere() {
    armingThread = std::this_thread::get_id();
    failElsewhere.store(true);
  }
  ~FailingElsewhere() { failElsewhere.store(false); }
  FailingElsewhere(const FailingElsewhere&) = delete;
  FailingElsewhere& operator=(const FailingElsewhere&) = delete;
};

// A document with the history of its edits.
struct Edited {
  MemoryDocument Doc;
  UndoHistory History{Doc};
};

// Everything a user can see of a document: each line's text and colours, and the history.
struct Seen {
  std::vector<std::u16string> Texts;
  std::vector<std::vector<ColorRun>> Runs;
  std::size_t Characters = 0;
  bool CanUndo = false;
  bool CanRedo = false;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen Look(const Edited& edited) {
  const MemoryDocument& doc = edited.Doc;
  Seen seen;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    seen.Texts.push_back(doc.LineText(i));
    seen.Runs.push_back(doc.LineRuns(i));
  }
  seen.Characters = doc.CharacterCount();
  seen.CanUndo = edited.History.CanUndo();
  seen.CanRedo = edited.History.CanRedo();
  return seen;
}

std::string Show(const Seen& seen) {
  std::string out;
  for (const std::u16string& t : seen.Texts) out += TextToUtf8(t) + "|";
  return out + (seen.CanUndo ? " undo" : "") + (seen.CanRedo ? " redo" : "");
}

// Every state the document passes through when its whole history is taken back and done again.
std::vector<Seen> History(Edited& doc) {
  std::vector<Seen> states{Look(doc)};
  while (doc.History.Undo()) states.push_back(Look(doc));
  while (doc.History.Redo()) states.push_back(Look(doc));
  return states;
}

// An index with packed lines, lines edited before (own text, several colours) and a history.
void Prepare(Edited& edited) {
  MemoryDocument& doc = edited.Doc;
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(0)/root；目录中文件数:3个");
  doc.SetCurrentColor(kBlack);
  for (int i = 1; i <= 40; ++i) {
    doc.AppendLine(u"├─(" + Utf8ToText(std::to_string(i)) + u") file.txt");
  }
  doc.AppendLine(u"");
  edited.History.Edit({2, 3}, {2, 3}, RichText::Plain(u"red", kRed));
  edited.History.Edit({5, 0}, {6, 4}, RichText::Plain(u"joined\nsplit", kBlue));
  edited.History.Edit({7, 2}, {7, 2}, RichText::Plain(u"t", kBlack), true);
  edited.History.Edit({7, 3}, {7, 3}, RichText::Plain(u"y", kBlack), true);
  edited.History.Edit({9, 0}, {9, 0}, RichText::Plain(u"gone", kBlack));
  edited.History.Undo();  // something to redo
}

void PrepareEmpty(Edited&) {}

TEST(AllocationFailure, EditsAreAllOrNothing) {
  const struct {
    const char* Name;
    void (*Setup)(Edited&);
    std::function<void(Edited&)> Operation;
    bool Recorded = true;  // Replace is not recorded: the history no longer fits the text
  } operations[] = {
      {"insert lines into packed lines", Prepare,
       [](Edited& e) {
         e.Doc.Replace({3, 4}, {3, 4}, RichText::Plain(u"a\nb\nc\nd\ne\nf\ng\nh", kBlue));
       },
       false},
      {"delete across edited lines", Prepare,
       [](Edited& e) {
         e.Doc.Replace({1, 2}, {8, 3}, {});
       }},
      {"replace within an edited line", Prepare,
       [](Edited& e) {
         e.Doc.Replace({2, 1}, {2, 6}, RichText::Plain(u"XY", kBlue));
       }},
      {"edit", Prepare,
       [](Edited& e) {
         e.History.Edit({10, 0}, {12, 5}, RichText::Plain(u"p\nq", kRed));
       }},
      {"typing that joins the last step", Prepare,
       [](Edited& e) {
         e.History.Edit({7, 4}, {7, 4}, RichText::Plain(u"z", kBlack), true);
       }},
      {"edit into an empty document", PrepareEmpty,
       [](Edited& e) {
         e.History.Edit({0, 0}, {0, 0}, RichText::Plain(u"one\ntwo", kRed));
       }},
      {"undo", Prepare, [](Edited& e) { e.History.Undo(); }},
      {"redo", Prepare, [](Edited& e) { e.History.Redo(); }},
      {"colours of a line", Prepare,
       [](Edited& e) {
         e.Doc.SetLineRuns(20, {{2, kRed}, {e.Doc.LineLength(20) - 2, kBlue}});
       }},
  };
  for (const auto& op : operations) {
    // What the operation leaves without failures, history included.
    Edited control;
    op.Setup(control);
    const Seen untouched = Look(control);
    op.Operation(control);
    const Seen expected = Look(control);
    const std::vector<Seen> expectedHistory = op.Recorded ? History(control) : std::vector<Seen>{};

    bool completed = false;
    for (long n = 0; !completed && n < 10000; ++n) {
      Edited doc;
      op.Setup(doc);
      try {
        const FailingAllocation failing(n);
        op.Operation(doc);
        completed = true;
      } catch (const std::bad_alloc&) {
        ASSERT_EQ(Look(doc), untouched) << op.Name << ", allocation " << n << ": "
                                        << Show(Look(doc)) << " instead of " << Show(untouched);
        // The document is whole: the operation now succeeds as it does without a failure.
        op.Operation(doc);
      }
      ASSERT_EQ(Look(doc), expected) << op.Name << ", allocation " << n;
      if (op.Recorded) {
        ASSERT_EQ(History(doc), expectedHistory) << op.Name << ", allocation " << n;
      }
    }
    EXPECT_TRUE(completed) << op.Name;
  }
}

// The save's second thread is started only once everything else is ready, so a constructor
// that fails leaves no thread behind (a joinable thread destroyed ends the program).
TEST(AllocationFailure, BackgroundSinkFailsWithoutLeavingAThread) {
  const std::string bytes(3 * BackgroundSink::kBlockSize + 123, 'x');
  bool completed = false;
  for (long n = 0; !completed && n < 1000; ++n) {
    testing::StringSink target;
    try {
      const FailingAllocation failing(n);
      BackgroundSink background(target);
      background.Write(bytes);
      background.Finish();
      completed = true;
    } catch (const std::bad_alloc&) {
      continue;
    }
    EXPECT_EQ(target.data.size(), bytes.size());
  }
  EXPECT_TRUE(completed);
}

// Slow calls make the walk's pool start more workers from a worker's thread; when there is no
// memory for one more, the pool goes on with those it has, as when a thread cannot start.
TEST(AllocationFailure, ThePoolKeepsTheWorkersItHasWhenItCannotGrow) {
  testing::TempDir tmp;
  constexpr int kEntries = 600;
  for (int f = 0; f < kEntries; ++f) tmp.File("dir/f" + std::to_string(f), 1);
  const std::string path = tmp / "dir";
  std::atomic<bool> armed{false};
  PrefetchSettings settings;  // the number of workers follows the calls
  settings.BeforeCall = [&armed](PrefetchSettings::Call call) {
    if (call != PrefetchSettings::Call::Describe) return;
    // Nothing is described before the failures are armed, and every call is slow.
    while (!armed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  };
  const std::function<bool()> never = [] { return false; };
  DirectoryPrefetch ahead(settings);
  ahead.Push(path, "dir", false);
  ASSERT_TRUE(ahead.WaitFront(never));
  const int workers = ahead.Threads();
  ASSERT_GE(workers, 1);
  std::vector<std::string> names;
  {
    const FailingElsewhere failing;
    armed = true;
    ListedEntry rec;
    while (ahead.Next(rec, never)) names.push_back(rec.Name);
    // Read while allocations still fail: a worker may count its last calls after the last entry
    // was taken, and once the failures end it may start more workers, as it should.
    EXPECT_EQ(ahead.Threads(), workers);
  }
  EXPECT_FALSE(ahead.Stopped());
  std::vector<std::string> expected;
  for (int f = 0; f < kEntries; ++f) expected.push_back("f" + std::to_string(f));
  std::sort(expected.begin(), expected.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace quorvel
