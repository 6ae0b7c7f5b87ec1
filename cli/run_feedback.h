#pragma once

#include <string>
#include <string_view>

#include "cli/progress_line.h"
#include "index/feedback.h"
#include "index/run_state.h"

namespace quorvel {

// Reports a walk on stderr: the refusal notice always, status texts with --verbose, and the
// progress line (ProgressLine: "目录 N，待列 M，文件 K"). The run's one message is its refusal of
// the root, so the notice adds the root as typed and the system's reason. A root that exists but
// cannot be listed fails the run too, as it does find and du: it is named even with --quiet.
// `state` and `root` must outlive it.
class CliFeedback final : public RunFeedback {
 public:
  CliFeedback(const RunState& state, const std::string& root, bool verbose, bool quiet);

  void ShowMessage(std::string_view text) override;
  void SetStatusText(std::string_view text) override;
  void SetProgressMax(int value) override;
  void SetProgressPosition(int value) override;
  // One line per directory left out, as find and du do: those that cannot be listed unless
  // --quiet, those on pseudo file systems or other file systems with --verbose.
  void DirectoryNotListed(std::string_view path, NotListed why, std::string_view reason) override;
  // Clears a drawn progress line so that the next text starts on a clean line.
  void EndProgressLine() { progress_.End(); }
  // Neither refused nor left unlisted (a root that exists but cannot be listed): the run has an
  // index to save.
  bool Indexed() const { return !refused_ && !rootNotListed_; }

 private:
  void MaybeDraw();

  const RunState& state_;
  const std::string& root_;
  bool verbose_;
  bool quiet_;
  ProgressLine progress_;
  bool refused_ = false;
  bool rootNotListed_ = false;
  long long listed_ = 0;
  int queued_ = 0;
};

}  // namespace quorvel
