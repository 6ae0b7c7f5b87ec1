// quorvel-index: parses the command line and dispatches to the command it names, each in a file
// of its own (walk_command, from_index_command, compare_command, verify_command, page_command,
// catalogue_command).
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/catalogue_command.h"
#include "cli/cli_options.h"
#include "cli/command_errors.h"
#include "cli/compare_command.h"
#include "cli/duplicates_command.h"
#include "cli/from_index_command.h"
#include "cli/page_command.h"
#include "cli/run_feedback.h"
#include "cli/verify_command.h"
#include "cli/walk_command.h"
#include "index/run_state.h"
#include "output/file_names.h"
#include "output/save_records.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/save_cleanup.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

// The saved index a run's records are added to the catalogue from: the one read, or the JSON
// Lines file the run writes; empty when there is none.
std::string CatalogueSource(const CliRequest& request) {
  if (request.FromIndex) return *request.FromIndex == "-" ? "" : AbsolutePath(*request.FromIndex);
  if (request.Records != RecordFormat::Jsonl || request.ToStandardOutput) return {};
  return AbsolutePath(RecordFileName(RecordFormat::Jsonl, request.Options.OutputPath));
}

int Run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  CliRequest request;
  try {
    request = ParseCommandLine(args, CurrentDirectory());
  } catch (const UsageError& e) {
    std::cerr << kProgram << e.Message << '\n'
              << "Usage: quorvel-index [--root-dir DIR] [--output-path PATH] "
                 "[--output-format txt|html|rtf|csv|jsonl|page] [OPTION]... (see --help)\n";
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
  for (const std::string& warning : request.Warnings) {
    std::cerr << kProgram << "warning: " << warning << '\n';
  }
  if (request.Catalogue.Command()) return RunCatalogueCommand(request);
  const IndexOptions& options = request.Options;
  if (!request.FromIndex && !IsDirectory(options.RootDir)) {
    // The root is checked before anything else: a missing root is named as such, not as an
    // output file that cannot be created inside it.
    RunState unused;
    CliFeedback(unused, options.RootDir, false, request.Quiet).ShowMessage("路径非法");
    return 1;
  }
  // --add-to-catalogue: the catalogue is opened before the run, so that one that cannot be used
  // fails it at once; the run's records go to it besides the index file.
  std::unique_ptr<RunAddition> adding;
  if (request.Catalogue.AddToCatalogue) {
    try {
      adding = std::make_unique<RunAddition>(
          request, CatalogueSource(request),
          request.FromIndex ? std::string() : AbsolutePath(options.RootDir));
    } catch (const std::exception& e) {
      std::cerr << kProgram << e.what() << '\n';
      return 1;
    }
  }
  // A page of saved indexes comes before the comparison, a page of a walk after it.
  if (request.Page && request.FromIndex) return RunPageCommand(request);
  if (request.Verify) return RunVerifyCommand(request);
  if (request.CompareWith) return RunCompareCommand(request);
  if (request.Duplicates && request.FromIndex) return RunIndexDuplicatesCommand(request);
  if (request.FromIndex) return RunFromIndexCommand(request, adding.get());
  if (request.Duplicates) return RunDuplicatesCommand(request);
  if (request.Page) return RunPageCommand(request);
  return RunWalkCommand(request, adding.get());
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  // An interrupted save removes its temporary file and exits with 128 + the signal number.
  quorvel::RemoveTempFilesOnSignals();
  return quorvel::Run(argc, argv);
}
