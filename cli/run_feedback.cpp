/*
 * Turns the callbacks of a walk into lines on stderr, clearing the progress line before each
 * message so that the two never share a line. A refusal or an unlistable root also sets a flag,
 * which Indexed reads once the walk is over.
 */
#include "cli/run_feedback.h"

#include <iostream>

#include "cli/command_errors.h"
#include "platform/file_error.h"
#include "platform/listing.h"

namespace quorvel {

CliFeedback::CliFeedback(const RunState& state, const std::string& root, bool verbose, bool quiet)
    : state_(state), root_(root), verbose_(verbose), quiet_(quiet) {}

void CliFeedback::ShowMessage(std::string_view text) {
  EndProgressLine();
  std::cerr << kProgram << text << ": '" << root_ << '\'';
  // The message carries no system reason, so the root is probed here; 0 adds nothing.
  if (const int error = DirectoryError(root_); error != 0) {
    std::cerr << ": " << SystemErrorText(error);
  }
  std::cerr << '\n';
  refused_ = true;
}

void CliFeedback::SetStatusText(std::string_view text) {
  if (!verbose_) return;
  EndProgressLine();
  std::cerr << text << '\n';
}

void CliFeedback::SetProgressMax(int value) {
  queued_ = value;
  MaybeDraw();
}

// Each call counts one more directory as listed, while `value` replaces the number still waiting;
// SetProgressMax changes only the latter.
void CliFeedback::SetProgressPosition(int value) {
  queued_ = value;
  ++listed_;
  MaybeDraw();
}

void CliFeedback::DirectoryNotListed(std::string_view path, NotListed why,
                                     std::string_view reason) {
  // The root is the first directory the run opens: refused before any header is written, it is
  // the root.
  const bool root = why == NotListed::CannotList && state_.DirNo == 0;
  if (root) rootNotListed_ = true;
  const bool notEntered = why == NotListed::PseudoFileSystem || why == NotListed::OtherFileSystem;
  // An unlistable root passes both tests. For other directories --quiet wins over --verbose.
  if ((quiet_ && !root) || (notEntered && !verbose_)) return;
  EndProgressLine();
  if (why == NotListed::CannotList) {
    std::cerr << kProgram << "cannot list '" << path << "': " << reason << '\n';
  } else if (why == NotListed::Incomplete) {
    std::cerr << kProgram << "cannot list '" << path << "' completely: " << reason << '\n';
  } else if (why == NotListed::OtherFileSystem) {
    std::cerr << kProgram << "not entering '" << path << "': another file system ("
              << (reason.empty() ? "unknown" : reason) << ")\n";
  } else {
    std::cerr << kProgram << "not entering '" << path << "': " << reason << " file system\n";
  }
}

// The texts are built only after Due agrees, which keeps frequent calls cheap.
void CliFeedback::MaybeDraw() {
  if (!progress_.Due()) return;
  progress_.Draw("目录 " + std::to_string(listed_) + "，待列 " + std::to_string(queued_) +
                 "，文件 " + std::to_string(state_.FileTotal));
}

}  // namespace quorvel
