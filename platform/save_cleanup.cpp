#include "platform/save_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>

namespace quorvel {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

extern "C" void OnTerminationSignal(int signal) {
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
}

SaveSignalBlock::~SaveSignalBlock() {
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace quorvel
