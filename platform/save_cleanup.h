#pragma once

#include <signal.h>

namespace quorvel {

// Makes SIGINT, SIGTERM and SIGHUP end the process the way their default action would, but only
// after removing the temporary file of every save in progress, and with the exit status
// 128 + the signal number. A signal that is ignored when this is called (as under nohup) stays
// ignored. Call once, early in main(), before any save; both programs call it.
void RemoveTempFilesOnSignals();

// Registers the file `name` in the directory `dirFd` as a temporary file that a terminating
// signal must remove. `name` is copied (at most 255 bytes; a longer name is not registered).
// Returns the slot to pass to ForgetTempFile, or -1 when every slot is taken (the file is then
// simply not removed on a signal). Async-signal-safe; a caller that must not lose the file
// between creating and registering it blocks the signals around both (SaveSignalBlock).
int RememberTempFile(int dirFd, const char* name) noexcept;

// Ends the registration made by RememberTempFile; -1 does nothing.
void ForgetTempFile(int slot) noexcept;

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread for its lifetime, so that a file is
// created and registered, or renamed and unregistered, as one step.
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
