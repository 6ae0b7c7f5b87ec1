/*
 * Keeps one self-erasing line on stderr by remembering whether and when it was drawn; Draw checks
 * neither terminal nor interval, so callers ask Due first.
 */
#include "cli/progress_line.h"

#include <iostream>

#include "platform/listing.h"

namespace quorvel {

ProgressLine::ProgressLine() : shown_(IsTerminal(2)) {}

bool ProgressLine::Due() const {
  if (!shown_) return false;
  return !drawn_ || std::chrono::steady_clock::now() - lastDraw_ >= std::chrono::milliseconds(100);
}

void ProgressLine::Draw(std::string_view text) {
  lastDraw_ = std::chrono::steady_clock::now();
  drawn_ = true;
  std::cerr << "\r\033[K" << text << std::flush;
}

void ProgressLine::End() {
  if (!drawn_) return;
  std::cerr << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace quorvel
