#pragma once

#include <signal.h>

namespace quorvel {

// Makes the signals whose default action ends the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, SIGPIPE) end it only after removing the
// temporary file of every save in progress, with the exit status 128 + the signal number,
// whichever thread takes the signal. A signal that is ignored when this is called (as under
// nohup, or SIGPIPE where the parent ignores it: writes into a closed pipe then fail with EPIPE)
// stays ignored. Call once, early in main(), before any thread starts and before any save; both
// programs call it.
void RemoveTempFilesOnSignals();

// Registers the file `name` in the directory `dirFd` as a temporary file that a terminating
// signal must remove. `name` is copied (at most 255 bytes; a longer name is not registered).
// Returns the slot to pass to ForgetTempFile, or -1 when every slot is taken (the file is then
// simply not removed on a signal). Async-signal-safe; a caller that must not lose the file
// between creating and registering it blocks the signals around both (SaveSignalBlock).
int RememberTempFile(int dirFd, const char* name) noexcept;

// Ends the registration made by RememberTempFile; -1 does nothing.
void ForgetTempFile(int slot) noexcept;

// Blocks those signals in the calling thread for its lifetime, and makes a handler running on any
// other thread wait until it ends, so that a file is created and registered, or renamed and
// unregistered, as one step for every thread of the process.
class SaveSignalBlock {
 public:
  SaveSignalBlock() noexcept;
  ~SaveSignalBlock();
  SaveSignalBlock(const SaveSignalBlock&) = delete;
  SaveSignalBlock& operator=(const SaveSignalBlock&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace quorvel
