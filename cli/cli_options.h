#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "index/options.h"
#include "output/record_writers.h"

namespace quorvel {

// What the command line of quorvel-index asks for.
struct CliRequest {
  IndexOptions Options;
  bool Verbose = false;
  bool Quiet = false;  // no line for directories that could not be listed
  bool Help = false;
  bool Version = false;
  bool ToStandardOutput = false;  // --output-path -
  // --output-format csv or jsonl: a machine-readable index instead of Options.OutputFormat.
  std::optional<RecordFormat> Records;
  // --from-index: the saved JSON Lines index to render instead of walking ("-": standard input).
  std::optional<std::string> FromIndex;
  // --output-format page: the browsable page instead of Options.OutputFormat or Records.
  bool Page = false;
  // Every --from-index given, in order (FromIndex is the first); only the page takes several.
  std::vector<std::string> FromIndexes;
  // --compare-with: the older saved index to compare the new one (the walk, or FromIndex) with;
  // the output is then the change report.
  std::optional<std::string> CompareWith;
  // --save-index: with a comparison of a walk, where the walk's own JSON Lines index goes too.
  std::optional<std::string> SaveIndex;
  bool ExitCode = false;              // --exit-code: 3 when the comparison found changes
  std::vector<std::string> Warnings;  // to print before the run, without the program's name
};

// Thrown for a command line that cannot be understood; the message says what is wrong.
struct UsageError {
  std::string Message;
};

// Parses the arguments after the program name. `currentDirectory` is the default root; the
// default output path is the root followed by "/索引文件.txt" (no doubled "/"). An --output-path
// that names an existing directory (links followed) or ends in "/" gets "索引文件.txt" inside it,
// as cp treats a directory target; "-" asks for standard output; an empty one is refused. A mask
// the run will use (--kind-other --no-all-kinds) is compiled here, so an invalid one is a usage
// error with the mask's own message; a --file-mask given where the run ignores it adds a warning.
// With --from-index, the options that choose what a walk indexes (--root-dir, the attribute and
// kind switches, --file-mask, --include-subdirs, --threads) are usage errors, and the default
// output path is the index's own (its extension replaced as usual). With --compare-with the
// default output is the standard output; --save-index needs --compare-with and a walk, and
// --exit-code needs --compare-with. --from-index may be given more than once only for the page,
// which cannot be a comparison's output. Throws UsageError.
CliRequest ParseCommandLine(std::span<const std::string> args, const std::string& currentDirectory);

// The --help text.
std::string HelpText();

}  // namespace quorvel
