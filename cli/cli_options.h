#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hashes/content_hash.h"
#include "index/options.h"
#include "output/record_writers.h"

namespace quorvel {

// The catalogue's part of a command line.
struct CatalogueRequest {
  std::optional<std::string> File;                 // --catalogue FILE (default: the per-user one)
  std::optional<std::vector<std::string>> Add;     // --catalogue-add INDEX...
  bool List = false;                               // --catalogue-list
  std::optional<std::vector<std::string>> Remove;  // --catalogue-remove ID...
  std::optional<std::vector<std::string>> Search;  // --search TERM...
  std::int64_t Limit = 0;                          // --limit N (0: no limit)
  bool AddToCatalogue = false;                     // --add-to-catalogue
  bool FormatGiven = false;                        // --output-format was given
  std::optional<std::string> OutputPath;           // --output-path as given
  // True for a command that works on the catalogue alone (no walk, no index file).
  bool Command() const { return Add || List || Remove || Search; }
};

// What the command line of quorvel-index asks for.
struct CliRequest {
  CatalogueRequest Catalogue;
  IndexOptions Options;
  bool Verbose = false;
  bool Quiet = false;  // no line for directories that could not be listed
  bool Help = false;
  bool Version = false;
  bool ToStandardOutput = false;  // --output-path -
  // No --output-path given: Options.OutputPath is the default one (in the root, or beside the
  // index read), which a note names when it cannot be created.
  bool DefaultOutput = false;
  // --output-format csv or jsonl: a machine-readable index instead of Options.OutputFormat.
  std::optional<RecordFormat> Records;
  // --from-index: the saved JSON Lines index to render instead of walking ("-": standard input).
  std::optional<std::string> FromIndex;
  // --output-format page: the browsable page instead of Options.OutputFormat or Records.
  bool Page = false;
  // Every --from-index given, in order (FromIndex is the first); only the page and --duplicates
  // take several.
  std::vector<std::string> FromIndexes;
  // --compare-with: the older saved index to compare the new one (the walk, or FromIndex) with;
  // the output is then the change report.
  std::optional<std::string> CompareWith;
  // --save-index: with a comparison of a walk, where the walk's own JSON Lines index goes too.
  std::optional<std::string> SaveIndex;
  bool ExitCode = false;  // --exit-code: 3 when the comparison found changes
  // --verify: the saved index with hashes whose tree is walked again, every file read, and
  // audited against it (matched, changed, moved, new, missing); by default to the standard output.
  std::optional<std::string> Verify;
  // --duplicates: the groups of identical files among those the walk selects, instead of the
  // index (by default to the standard output); --hash picks the algorithm.
  // With --from-index (given once or more), the groups among the saved indexes, by the hashes
  // they carry; --hash then names the algorithm they must carry.
  bool Duplicates = false;
  HashAlgorithm Hash = HashAlgorithm::Xxh128;
  bool HashGiven = false;  // --hash was given
  // --hash on a walk (without --duplicates): each selected file's content hash goes into its
  // record; --hash-reuse OLD.jsonl takes over the hashes of files unchanged since OLD was made
  // (path, size, modified and changed time, inode), --rehash reads every file all the same.
  bool HashContent = false;
  std::optional<std::string> HashReuse;
  bool Rehash = false;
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
// --file-mask given again adds its masks to the list; --exclude patterns are compiled here too
// (an invalid one is a usage error); --encoding takes utf-8 for txt and html, and utf-16 (txt)
// and gbk (html), the defaults, where they apply; anywhere else it is a usage error.
// With --from-index, the options that choose what a walk indexes (--root-dir, the attribute and
// kind switches, --file-mask, --include-subdirs, --exclude, --max-depth, --one-file-system,
// --threads) are usage errors, and the default
// output path is the index's own (its extension replaced as usual). With --compare-with the
// default output is the standard output; --save-index needs --compare-with and a walk, and
// --exit-code needs --compare-with. An index read from a device or a pipe (a FIFO, a character
// device, a descriptor such as /dev/stdin) gives no default output path: it needs
// --output-path. Two outputs that are one file, or an output that is one of the indexes read
// (see SameFile; "-" stands for the standard output or input), are refused, unless that file is
// a FIFO or a character device (a terminal both read and written). --from-index may be given
// more than once only for the page, which cannot be a comparison's output, and for --duplicates
// (each index once). --duplicates goes with a walk or with --from-index (no --compare-with, page
// or catalogue command) and writes to the standard output unless a path is given; --hash
// (xxh128 or sha256) goes with it. Throws UsageError.
CliRequest ParseCommandLine(std::span<const std::string> args, const std::string& currentDirectory);

// The --help text.
std::string HelpText();

}  // namespace quorvel
