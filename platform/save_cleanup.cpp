#include "platform/save_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace quorvel {
namespace {

// The signals whose default action ends the process that a save can meet: from the user or
// another program (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2), from the limits
// of the process (SIGXFSZ at a file larger than `ulimit -f` allows, SIGXCPU), and SIGPIPE: a
// report or a message written into a pipe whose reader has gone (`| head -1`) while a save goes
// on beside it ends the process as it ends cat, and the save's temporary file must go with it.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGALRM,
                            SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGPIPE};

// One temporary file to remove. `state` says whether the rest may be read: a handler reads only
// an armed slot, and a slot is armed only after its fields are written.
struct Slot {
  enum : int { kFree = 0, kFilling = 1, kArmed = 2 };
  std::atomic<int> state{kFree};
  int dirFd = -1;
  char name[256] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// A save has one temporary file at a time; a few slots leave room for overlapping saves.
Slot slots[4];

// Threads inside a SaveSignalBlock: creating a file and registering it (or renaming it and
// ending its registration). They have the signals blocked, so a handler runs on another thread,
// and waits for them: otherwise it could miss a file created but not yet registered.
// Set by the handler: from then on no thread begins such a step, so none creates a file after
// the handler has looked for them.
std::atomic<int> inBlock{0};
std::atomic<bool> ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Calls only what is async-signal-safe: lock-free atomics, unlinkat and _exit (no allocation, no
// lock, no stdio), so it may interrupt any code on any thread.
extern "C" void OnTerminationSignal(int signal) {
  ending.store(true);
  while (inBlock.load() != 0) {
  }
  for (Slot& slot : slots) {
    if (slot.state.load() == Slot::kArmed) ::unlinkat(slot.dirFd, slot.name, 0);
  }
  ::_exit(128 + signal);
}

sigset_t SaveSignals() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int s : kSignals) ::sigaddset(&set, s);
  return set;
}

}  // namespace

void RemoveTempFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  action.sa_mask = SaveSignals();  // one handler at a time
  for (const int s : kSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

int RememberTempFile(int dirFd, const char* name) noexcept {
  const std::size_t length = ::strnlen(name, sizeof Slot::name);
  if (length == sizeof Slot::name) return -1;
  for (int i = 0; i < static_cast<int>(std::size(slots)); ++i) {
    Slot& slot = slots[i];
    int expected = Slot::kFree;
    if (!slot.state.compare_exchange_strong(expected, Slot::kFilling)) continue;
    slot.dirFd = dirFd;
    std::memcpy(slot.name, name, length + 1);
    slot.state.store(Slot::kArmed);
    return i;
  }
  return -1;
}

void ForgetTempFile(int slot) noexcept {
  if (slot < 0 || slot >= static_cast<int>(std::size(slots))) return;
  slots[slot].state.store(Slot::kFree);
}

SaveSignalBlock::SaveSignalBlock() noexcept {
  const sigset_t set = SaveSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  inBlock.fetch_add(1);
  if (ending.load()) {
    // A handler is ending the process: wait for the end here rather than make a file it misses.
    inBlock.fetch_sub(1);
    for (;;) ::pause();
  }
}

SaveSignalBlock::~SaveSignalBlock() {
  inBlock.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace quorvel
