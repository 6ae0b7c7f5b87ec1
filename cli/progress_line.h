#pragma once

#include <chrono>
#include <string_view>

namespace quorvel {

// The one progress line of quorvel-index on stderr: drawn only when stderr is a terminal, redrawn
// in place ("\r" and erase to the end of the line) at most ten times a second. End clears a drawn
// line so that the next text on stderr starts on a clean line.
class ProgressLine {
 public:
  ProgressLine();

  // True when a draw now would be shown: stderr is a terminal and the line was not drawn in the
  // last 100 ms. A caller makes its text only then.
  bool Due() const;
  // Draws `text` in place of the line drawn before, and flushes stderr.
  void Draw(std::string_view text);
  // Clears a drawn line (nothing when none is drawn).
  void End();

 private:
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace quorvel
