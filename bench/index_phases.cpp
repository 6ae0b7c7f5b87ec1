// Times the two phases of quorvel-index apart: quorvel-index-phases [quorvel-index options].
// Runs the index and saves it exactly as quorvel-index does (same options, same document), then
// prints "run SECONDS save SECONDS" on stdout.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/null_feedback.h"
#include "cli/cli_options.h"
#include "index/spooled_document.h"
#include "index/start_index.h"
#include "output/save_index.h"
#include "platform/listing.h"
#include "platform/regional.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  using Clock = std::chrono::steady_clock;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const CliRequest request = ParseCommandLine(args, CurrentDirectory());
    const std::string& output = request.Options.OutputPath;
    const std::size_t slash = output.rfind('/');
    SpooledDocument doc(slash == std::string::npos ? "." : output.substr(0, slash + 1));
    RunState state;
    bench::NullFeedback feedback;
    const auto start = Clock::now();
    StartIndex(request.Options, doc, feedback, state, CurrentRegionalSettings());
    const auto ran = Clock::now();
    SaveIndex(doc, request.Options.OutputFormat, output, feedback);
    const auto saved = Clock::now();
    const std::chrono::duration<double> run = ran - start;
    const std::chrono::duration<double> save = saved - ran;
    std::printf("run %.3f save %.3f\n", run.count(), save.count());
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvel-index-phases: %s\n", e.Message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-index-phases: %s\n", e.what());
    return 1;
  }
  return 0;
}
