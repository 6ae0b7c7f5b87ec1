// Times the two phases of quorvel-index apart: quorvel-index-phases [quorvel-index options].
// Runs the index and saves it exactly as quorvel-index does (same options, same document), then
// has the format's writer make the same bytes once more into a sink that drops them, and prints
// "run SECONDS save SECONDS writer SECONDS" on stdout. The save's time less the writer's is what
// the file system takes for the bytes (writing them out, forcing them to the device).
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/null_feedback.h"
#include "cli/cli_options.h"
#include "index/spooled_document.h"
#include "index/walk_into_document.h"
#include "output/byte_sink.h"
#include "output/index_writers.h"
#include "output/save_index.h"
#include "platform/listing.h"
#include "platform/regional.h"

namespace {

// Takes the bytes and keeps none.
class DroppingSink final : public quorvel::ByteSink {
 public:
  void Write(std::span<const char> /*bytes*/) override {}
};

}  // namespace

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
    WalkIntoDocument(request.Options, doc, feedback, state, CurrentRegionalSettings());
    const auto ran = Clock::now();
    SaveIndex(doc, request.Options.OutputFormat, output, feedback);
    const auto saved = Clock::now();
    // The writer SaveIndex uses for each format, on the document as SaveIndex left it.
    const TxtWriter txt;
    const HtmlWriter html;
    const RtfWriter rtf;
    const IndexWriter* writer = &rtf;
    if (request.Options.OutputFormat == IndexFileFormat::Txt) writer = &txt;
    if (request.Options.OutputFormat == IndexFileFormat::Html) writer = &html;
    DroppingSink dropped;
    const auto writing = Clock::now();
    if (doc.LineCount() > 0) writer->Write(doc, dropped);
    const auto written = Clock::now();
    const std::chrono::duration<double> run = ran - start;
    const std::chrono::duration<double> save = saved - ran;
    const std::chrono::duration<double> write = written - writing;
    std::printf("run %.3f save %.3f writer %.3f\n", run.count(), save.count(), write.count());
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quorvel-index-phases: %s\n", e.Message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-index-phases: %s\n", e.what());
    return 1;
  }
  return 0;
}
