#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "index/document.h"
#include "index/start_index.h"
#include "output/save_index.h"
#include "platform/listing.h"
#include "platform/regional.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

// Reports a run on stderr: the refusal notice always, status texts with --verbose, and, when
// stderr is a terminal, a progress line redrawn at most ten times a second.
class CliFeedback final : public RunFeedback {
 public:
  CliFeedback(const RunState& state, bool verbose)
      : state_(state), verbose_(verbose), progress_(IsTerminal(2)) {}

  void ShowMessage(std::string_view text) override {
    EndProgressLine();
    std::cerr << text << '\n';
    refused_ = true;
  }
  void SetStatusText(std::string_view text) override {
    if (!verbose_) return;
    EndProgressLine();
    std::cerr << text << '\n';
  }
  void SetProgressMax(int value) override {
    queued_ = value;
    MaybeDraw();
  }
  void SetProgressPosition(int value) override {
    queued_ = value;
    ++listed_;
    MaybeDraw();
  }
  // Clears a drawn progress line so that the next text starts on a clean line.
  void EndProgressLine() {
    if (!drawn_) return;
    std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
  }
  bool Refused() const { return refused_; }

 private:
  void MaybeDraw() {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drawn_ = true;
    std::cerr << "\r\033[K目录 " << listed_ << "，待列 " << queued_ << "，文件 " << state_.FileTotal
              << std::flush;
  }

  const RunState& state_;
  bool verbose_;
  bool progress_;
  bool drawn_ = false;
  bool refused_ = false;
  long long listed_ = 0;
  int queued_ = 0;
  std::chrono::steady_clock::time_point lastDraw_;
};

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CliRequest request;
  try {
    request = ParseCommandLine(args, CurrentDirectory());
  } catch (const UsageError& e) {
    std::cerr << "quorvel-index: " << e.Message << '\n'
              << "Usage: quorvel-index [--root-dir DIR] [--output-path PATH] "
                 "[--output-format txt|html|rtf] [OPTION]... (see --help)\n";
    return 2;
  }
  if (request.Help) {
    std::cout << HelpText();
    return 0;
  }
  if (request.Version) {
    std::cout << "quorvel-index " << OwnFileVersionText() << '\n';
    return 0;
  }
  RunState state;
  MemoryDocument doc;
  CliFeedback feedback(state, request.Verbose);
  try {
    StartIndex(request.Options, doc, feedback, state, CurrentRegionalSettings());
    feedback.EndProgressLine();
    if (feedback.Refused()) return 1;
    SaveIndex(doc, request.Options.OutputFormat, request.Options.OutputPath, feedback);
  } catch (const std::exception& e) {
    feedback.EndProgressLine();
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  return quorvel::Run(argc, argv);
}
