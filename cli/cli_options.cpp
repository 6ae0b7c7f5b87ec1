/*
 * Turns the command line into a CliRequest, or throws UsageError with the message to show, and
 * holds the help text. ParseCommandLine works in two stages: a loop reads the options in any order
 * and checks each value alone, then the checks that need several options run, and the root and
 * output path are settled from what was or was not given. Options that ask for defaults stay in
 * optionals until that second stage, so "not given" can still be told from a value. The check that
 * no output overwrites another file of the run comes last, because it needs the final paths.
 */
#include "cli/cli_options.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "index/exclude_filter.h"
#include "index/feedback.h"
#include "index/file_selection.h"
#include "index/text.h"
#include "output/file_names.h"
#include "output/save_records.h"
#include "platform/directory_prefetch.h"
#include "platform/listing.h"
#include "platform/paths.h"

namespace quorvel {
namespace {

template <typename Enum, std::size_t N>
Enum ParseChoice(std::string_view option, std::string_view value,
                 const std::pair<std::string_view, Enum> (&choices)[N]) {
  // Names are compared exactly, case included, and the first match wins; "HTML" is refused where
  // "html" is a choice.
  for (const auto& [name, result] : choices) {
    if (value == name) return result;
  }
  throw UsageError{"invalid value '" + std::string(value) + "' for --" + std::string(option)};
}

// The catalogue's options: true when `name` is one. A command's values are the arguments after
// it up to the next one beginning with "--".
bool ParseCatalogueOption(std::string_view name, const std::optional<std::string>& inlineValue,
                          std::span<const std::string> args, std::size_t& i,
                          CatalogueRequest& catalogue) {
  const auto values = [&] {
    std::vector<std::string> out;
    // An inline value does not end the list: "--search=holiday ext:jpg" gives both terms. The
    // index is left on the last value taken, and the caller's loop then steps to the next option.
    // An argument beginning with "--" always ends the list, so such a value can only be given
    // inline, as the first one.
    if (inlineValue) out.push_back(*inlineValue);
    while (i + 1 < args.size() && !args[i + 1].starts_with("--")) out.push_back(args[++i]);
    if (out.empty()) throw UsageError{"--" + std::string(name) + " needs at least one value"};
    return out;
  };
  const auto noValue = [&] {
    // Without this an inline value, as in "--catalogue-list=x", would be silently dropped.
    if (inlineValue) throw UsageError{"--" + std::string(name) + " takes no value"};
  };
  if (name == "catalogue") {
    if (inlineValue) {
      catalogue.File = *inlineValue;
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it looks like, even one beginning with "--", in contrast
      // to the commands with value lists.
      catalogue.File = args[++i];
    } else {
      throw UsageError{"--catalogue needs a file name"};
    }
    // Catches "--catalogue=" as well as an empty argument, so a File that is set is never an empty
    // name.
    if (catalogue.File->empty()) throw UsageError{"--catalogue needs a file name"};
  } else if (name == "catalogue-add") {
    catalogue.Add = values();
  } else if (name == "catalogue-list") {
    noValue();
    catalogue.List = true;
  } else if (name == "catalogue-remove") {
    catalogue.Remove = values();
    for (const std::string& id : *catalogue.Remove) {
      std::int64_t n = 0;
      const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), n);
      // The whole text must be one number in range. "12x" stops at the x and leaves the end short,
      // "+5" is not accepted by from_chars, a number too large for 64 bits sets the error, and "0"
      // fails the last test. The remove command converts the ids again without checking and relies
      // on this.
      if (error != std::errc() || end != id.data() + id.size() || n < 1) {
        throw UsageError{"invalid index id '" + id + "' for --catalogue-remove"};
      }
    }
  } else if (name == "search") {
    catalogue.Search = values();
  } else if (name == "limit") {
    // The throw may stand as the last branch of the conditional because it yields no value; the
    // result is then the string of the other branches.
    const std::string count = inlineValue           ? *inlineValue
                              : i + 1 < args.size() ? args[++i]
                                                    : throw UsageError{"--limit needs a value"};
    const auto [end, error] =
        std::from_chars(count.data(), count.data() + count.size(), catalogue.Limit);
    // The smallest limit accepted is 1, which leaves 0 free to mean that no --limit was given. The
    // later check that --limit goes with --search depends on that.
    if (error != std::errc() || end != count.data() + count.size() || catalogue.Limit < 1) {
      throw UsageError{"invalid value '" + count + "' for --limit (1 or more)"};
    }
  } else if (name == "add-to-catalogue") {
    noValue();
    catalogue.AddToCatalogue = true;
  } else {
    return false;
  }
  return true;
}

// The catalogue's commands stand alone: one at a time, without a walk's or a saved index's
// options.
void CheckCatalogueRequest(CliRequest& request, const std::optional<std::string>& output) {
  CatalogueRequest& catalogue = request.Catalogue;
  // Recorded before any default is filled in, so it holds a path only when the user gave one.
  catalogue.OutputPath = output;
  // Each command counts once however many values it has, so "--catalogue-add a b" is one command,
  // while adding "--catalogue-list" makes two.
  const int commands = (catalogue.Add ? 1 : 0) + (catalogue.List ? 1 : 0) +
                       (catalogue.Remove ? 1 : 0) + (catalogue.Search ? 1 : 0);
  if (commands > 1) {
    throw UsageError{
        "--catalogue-add, --catalogue-list, --catalogue-remove and --search go one at a time"};
  }
  if (catalogue.Limit != 0 && !catalogue.Search) throw UsageError{"--limit goes with --search"};
  // --add-to-catalogue is not counted as a command, since it accompanies a walk or a saved index;
  // here it is refused beside a real command.
  if (commands == 1 && (request.FromIndex || request.CompareWith || catalogue.AddToCatalogue)) {
    throw UsageError{
        "a catalogue command takes no --from-index, --compare-with or "
        "--add-to-catalogue"};
  }
  if (catalogue.AddToCatalogue && request.CompareWith) {
    throw UsageError{"--add-to-catalogue adds an index, not a comparison"};
  }
  // The search forms that stream, plain lines, csv and jsonl, go to standard output by themselves.
  // A document or a page needs a destination, and a search has no root or index to name one after.
  if (catalogue.Search && !request.Records && catalogue.FormatGiven && !output) {
    throw UsageError{"--search with --output-format txt, html, rtf or page needs --output-path"};
  }
}

// True when the saved index `index` is read from a device or a pipe rather than from a file of
// its own: a FIFO, a character device, or a descriptor (/dev/stdin, /dev/fd/3 lead to whatever
// the descriptor holds). No output file can be named after it.
bool ReadFromStream(const std::string& index) {
  return NamesStreamObject(index) || NamesDescriptor(index);
}

// A file the run reads or writes, as the command line named it.
struct FileOperand {
  std::string Option;  // "--compare-with", "--output-path", "the default output", ...
  std::string Path;    // the file's name, the extension rule applied ("/dev/stdout" for "-")
};

// Refuses, before anything is read or written, a run whose outputs are one file, or whose output
// is one of the indexes it reads: the first would lose one output, the second its input. A FIFO
// or a character device (a terminal, /dev/null) is no file to lose.
void CheckDistinctFiles(const CliRequest& request) {
  // Names are gathered into two lists, outputs and inputs, and then compared pair by pair.
  // Standard streams enter as /dev/stdout and /dev/stdin so that they pass through the same
  // comparison as named files.
  const IndexOptions& o = request.Options;
  std::vector<FileOperand> outputs;
  if (request.ToStandardOutput) {
    outputs.push_back({"the standard output", "/dev/stdout"});
  } else {
    // The comparison has to use the name really written, not the one typed. With "--output-format
    // jsonl --output-path old --compare-with old.jsonl" the two arguments differ, yet the output
    // would land on the index being read.
    outputs.push_back({request.DefaultOutput ? "the default output" : "--output-path",
                       request.Records ? RecordFileName(*request.Records, o.OutputPath)
                                       : IndexFileName(o.OutputFormat, o.OutputPath)});
  }
  if (request.SaveIndex) {
    outputs.push_back({"--save-index", RecordFileName(RecordFormat::Jsonl, *request.SaveIndex)});
  }
  std::vector<FileOperand> inputs;
  // Each pair points to an optional: the first dereference asks whether the option was given, the
  // second reads its path.
  for (const auto& [option, index] : {std::pair{"--compare-with", &request.CompareWith},
                                      std::pair{"--verify", &request.Verify}}) {
    if (*index) inputs.push_back({option, **index == "-" ? "/dev/stdin" : **index});
  }
  // Every saved index counts as an input, not just the first, because a run can take several.
  for (const std::string& index : request.FromIndexes) {
    inputs.push_back({"--from-index", index == "-" ? "/dev/stdin" : index});
  }
  // The stream tests come first, so two operands that both lead to a terminal or to /dev/null are
  // not called one file.
  const auto same = [](const FileOperand& a, const FileOperand& b) {
    return !NamesStreamObject(a.Path) && !NamesStreamObject(b.Path) && SameFile(a.Path, b.Path);
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Starting after i compares each pair of outputs once and never an output with itself.
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (same(outputs[i], outputs[j])) {
        throw UsageError{outputs[i].Option + " and " + outputs[j].Option +
                         " would write one file: '" + outputs[j].Path + "'"};
      }
    }
    for (const FileOperand& input : inputs) {
      if (same(outputs[i], input)) {
        throw UsageError{outputs[i].Option + " would overwrite the index that " + input.Option +
                         " reads: '" + input.Path + "'"};
      }
    }
  }
}

}  // namespace

// The result is complete only on a normal return. Any fault leaves as UsageError, and since --help
// and --version merely set a flag, a wrong option beside them is still reported. Nothing is
// written here, though some checks look at the file system to learn whether names lead to one
// file, a stream or a directory.
CliRequest ParseCommandLine(std::span<const std::string> args,
                            const std::string& currentDirectory) {
  CliRequest request;
  IndexOptions& o = request.Options;
  // Root and output stay unset until the loop has ended, because the default output path depends
  // on the root, on --from-index and on the kind of report, which may be given in any order.
  std::optional<std::string> root;
  std::optional<std::string> output;
  bool maskGiven = false;
  std::optional<std::string> encoding;
  bool hashGiven = false;
  // The first option given that only a walk takes, for the error with --from-index.
  std::string walkOption;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // These flags are matched as whole arguments, before any "=" is split off. "--verbose=1"
    // therefore passes them by and ends as an unknown option.
    if (arg == "-h" || arg == "--help") {
      request.Help = true;
      continue;
    }
    if (arg == "--version") {
      request.Version = true;
      continue;
    }
    if (arg == "--verbose") {
      request.Verbose = true;
      continue;
    }
    if (arg == "--quiet") {
      request.Quiet = true;
      continue;
    }
    if (arg == "--exit-code") {
      request.ExitCode = true;
      continue;
    }
    if (arg == "--duplicates") {
      request.Duplicates = true;
      continue;
    }
    if (arg == "--rehash") {
      request.Rehash = true;
      continue;
    }
    if (arg == "--show-hash" || arg == "--no-show-hash") {
      // Both spellings set the same field, so the last one given holds.
      o.ShowHash = arg == "--show-hash";
      continue;
    }
    // The length test also refuses a bare "--" and, together with the prefix test, "-" and
    // single-letter options other than -h. There are no positional arguments: a value is consumed
    // by its option and never reaches this point.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
      throw UsageError{"unexpected argument '" + arg + "'"};
    }
    // A view into the argument itself, which stays put while the loop runs; the option's name is
    // not copied.
    std::string_view name = std::string_view(arg).substr(2);
    std::optional<std::string> inlineValue;
    // Only the first "=" separates, so "--exclude=a=b" gives the value "a=b". "--exclude=" gives
    // an inline value that is present but empty, which is different from none.
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    bool matched = false;
    for (const SwitchOption& option : kSwitchOptions) {
      // A negated switch is the flag with "no-" before it: "no-show-size" has 12 characters, the 9
      // of "show-size" and 3 more. Its remainder must then equal the flag exactly.
      const bool negated = name.size() == option.Flag.size() + 3 && name.starts_with("no-") &&
                           name.substr(3) == option.Flag;
      if (name == option.Flag || negated) {
        if (inlineValue) throw UsageError{"--" + std::string(name) + " takes no value"};
        // The table gives each switch as a pointer to a member of IndexOptions, so a new switch
        // needs a table entry and no branch here. When a switch is repeated the last form holds.
        o.*option.Field = !negated;
        // The switches that choose what a walk indexes, rather than how the index shows it.
        if (walkOption.empty() && option.Role != SwitchRole::Display) {
          // The name is kept as typed, "no-" included, so that a later message quotes what the
          // user wrote. Switching a selection off counts as choosing one, just as switching it on
          // does.
          walkOption = std::string(name);
        }
        matched = true;
        break;
      }
    }
    if (matched) continue;
    // Advances the loop's index when the value is the next argument, so it must be called once per
    // option; a second call would swallow another argument. The next argument is taken even if it
    // begins with "--". An empty inline value is returned as it is, which is why the file options
    // below test for one.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw UsageError{"--" + std::string(name) + " needs a value"};
      return args[++i];
    };
    if (name == "root-dir" || name == "file-mask" || name == "threads" || name == "exclude" ||
        name == "max-depth") {
      // These choose what a walk indexes but are not switches, so they are noted here. The first
      // one found stays, and the value is not looked at yet.
      if (walkOption.empty()) walkOption = std::string(name);
    }
    if (name == "root-dir") {
      root = value();
    } else if (name == "from-index") {
      request.FromIndexes.push_back(value());
      if (request.FromIndexes.back().empty()) throw UsageError{"--from-index needs a file name"};
      // FromIndex keeps the first index named and serves the checks and the default output name,
      // while FromIndexes holds them all in the order given. The two are set together, so one is
      // present exactly when the other is not empty.
      if (!request.FromIndex) request.FromIndex = request.FromIndexes.back();
    } else if (name == "compare-with") {
      request.CompareWith = value();
      if (request.CompareWith->empty()) throw UsageError{"--compare-with needs a file name"};
    } else if (name == "verify") {
      request.Verify = value();
      if (request.Verify->empty()) throw UsageError{"--verify needs a file name"};
    } else if (name == "save-index") {
      request.SaveIndex = value();
      if (request.SaveIndex->empty()) throw UsageError{"--save-index needs a file name"};
    } else if (name == "hash") {
      const std::string algorithm = value();
      const std::optional<HashAlgorithm> parsed = ParseHashAlgorithm(algorithm);
      if (!parsed)
        throw UsageError{"invalid value '" + algorithm + "' for --hash (xxh128 or sha256)"};
      request.Hash = *parsed;
      // Remembered apart from the algorithm, since naming the default algorithm must still count
      // as asking for hashes.
      hashGiven = true;
      request.HashGiven = true;
    } else if (name == "hash-reuse") {
      request.HashReuse = value();
      if (request.HashReuse->empty()) throw UsageError{"--hash-reuse needs a file name"};

    } else if (name == "output-path") {
      output = value();
      if (output->empty()) {
        throw UsageError{"--output-path needs a file or directory name ('-' for standard output)"};
      }
    } else if (name == "file-mask") {
      // Given again, a mask adds to the list ("*.pdf;*.md").
      if (maskGiven) {
        o.FileMask += ';' + value();
      } else {
        // The first mask replaces the default instead of joining it. Were it appended, "*;*.pdf"
        // would still match every name and the option would do nothing.
        o.FileMask = value();
      }
      maskGiven = true;
    } else if (name == "exclude") {
      o.ExcludePatterns.push_back(value());
    } else if (name == "max-depth") {
      const std::string depth = value();
      int levels = 0;
      const auto [end, error] = std::from_chars(depth.data(), depth.data() + depth.size(), levels);
      // Requiring the end of the text refuses "3levels", and the error code refuses numbers too
      // large for an int. Zero is allowed and means the root alone.
      if (error != std::errc() || end != depth.data() + depth.size() || levels < 0) {
        throw UsageError{"invalid value '" + depth + "' for --max-depth (0 or more)"};
      }
      o.MaxDepth = levels;
    } else if (name == "encoding") {
      encoding = value();
      // Only the name is checked here. Whether it suits the output format must wait until the loop
      // is over, because --output-format may come later.
      if (*encoding != "utf-8" && *encoding != "utf-16" && *encoding != "gbk") {
        throw UsageError{"invalid value '" + *encoding + "' for --encoding"};
      }
    } else if (name == "output-format") {
      const std::string format = value();
      request.Catalogue.FormatGiven = true;
      // A later --output-format replaces an earlier one: the record form is cleared and the page
      // flag set anew each time. With "csv" followed by "html", a record form left standing would
      // win over the html asked for last.
      request.Records.reset();
      request.Page = format == "page";
      if (request.Page) {
        // The browsable page takes the records, as the record forms do.
      } else if (format == "csv") {
        request.Records = RecordFormat::Csv;
      } else if (format == "jsonl") {
        request.Records = RecordFormat::Jsonl;
      } else {
        o.OutputFormat = ParseChoice<IndexFileFormat>(name, format,
                                                      {{"txt", IndexFileFormat::Txt},
                                                       {"html", IndexFileFormat::Html},
                                                       {"rtf", IndexFileFormat::Rtf}});
      }
    } else if (name == "numbering") {
      o.Numbering = ParseChoice<NumberingMode>(name, value(),
                                               {{"continuous", NumberingMode::Continuous},
                                                {"none", NumberingMode::None},
                                                {"per-directory", NumberingMode::PerDirectory}});
    } else if (name == "threads") {
      const std::string count = value();
      int threads = 0;
      const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), threads);
      // The upper bound comes from the prefetch class and is also put into the message, so the two
      // cannot disagree.
      if (error != std::errc() || end != count.data() + count.size() || threads < 1 ||
          threads > DirectoryPrefetch::kMaxThreads) {
        throw UsageError{"invalid value '" + count + "' for --threads (1 to " +
                         std::to_string(DirectoryPrefetch::kMaxThreads) + ")"};
      }
      o.WalkThreads = threads;
    } else if (!ParseCatalogueOption(name, inlineValue, args, i, request.Catalogue)) {
      // Catalogue options are tried last, after the switches and the options above; a name they do
      // not know either is unknown altogether.
      throw UsageError{"unknown option '--" + std::string(name) + "'"};
    }
  }
  // Must run before the output default is filled in below, because it asks whether the user named
  // an output.
  CheckCatalogueRequest(request, output);
  // A saved index was selected when its walk was made, so a selection option could have no effect.
  // Failing here tells the user instead of rendering an index that ignores the request.
  if (request.FromIndex && !walkOption.empty()) {
    throw UsageError{"--" + walkOption +
                     " chooses what a walk indexes; with --from-index the index's own selection "
                     "holds"};
  }
  // Both options have a meaning only for a comparison. When both are given without one, the
  // message names --save-index.
  if (!request.CompareWith && (request.SaveIndex || request.ExitCode)) {
    throw UsageError{std::string(request.SaveIndex ? "--save-index" : "--exit-code") +
                     " goes with --compare-with"};
  }
  // Other forms render one index, and taking only the first of several would drop the rest
  // unnoticed.
  if (request.FromIndexes.size() > 1 && !request.Page && !request.Duplicates) {
    throw UsageError{
        "--from-index is given more than once; only --output-format page and --duplicates "
        "take several indexes"};
  }
  if (request.Duplicates) {
    // One index given twice would find every file of it twice, each a copy of itself.
    for (std::size_t i = 0; i < request.FromIndexes.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        const std::string& a = request.FromIndexes[j];
        const std::string& b = request.FromIndexes[i];
        if (a != "-" && b != "-" && SameFile(a, b)) {
          throw UsageError{"--from-index '" + b + "' is the index '" + a +
                           "' again: --duplicates takes each index once"};
        }
      }
    }
  }
  if (request.Page && request.CompareWith) {
    throw UsageError{
        "--output-format page shows indexes; a comparison's report is txt, html, "
        "rtf, csv or jsonl"};
  }
  // A pipe is used up by its first reader, so a second "-" would find no index left.
  if (std::count(request.FromIndexes.begin(), request.FromIndexes.end(), "-") > 1) {
    throw UsageError{"--from-index - reads the standard input, which can be read once"};
  }
  if (request.SaveIndex && request.FromIndex) {
    throw UsageError{"--save-index saves a walk's index; with --from-index nothing is walked"};
  }
  // The same rule across two options: the old and the new index cannot both come from the one
  // stream.
  if (request.CompareWith && request.FromIndex && *request.CompareWith == "-" &&
      *request.FromIndex == "-") {
    throw UsageError{"--compare-with and --from-index cannot both read the standard input"};
  }
  // --hash has two meanings. Alone it asks for a content hash in each file's record; with
  // --duplicates it only picks the algorithm that forms the groups, and HashContent stays false.
  request.HashContent = hashGiven && !request.Duplicates;
  if (request.HashContent && (request.FromIndex || request.Page)) {
    throw UsageError{"--hash hashes the files of a walk: it takes no --from-index or --page"};
  }
  // Because HashContent is false with --duplicates, these two are refused there as well, even when
  // --hash is given.
  if ((request.HashReuse || request.Rehash) && !request.HashContent) {
    throw UsageError{"--hash-reuse and --rehash go with --hash"};
  }
  if (request.Duplicates && (request.CompareWith || request.Page || request.Catalogue.Command() ||
                             request.Catalogue.AddToCatalogue)) {
    throw UsageError{
        "--duplicates finds the duplicates of a walk or of --from-index: it takes no "
        "--compare-with, --output-format page or catalogue option"};
  }
  // Verification takes the root, the selection and the hash from the index itself. An option that
  // sets one of them would contradict the index, and one that asks for another kind of result has
  // no place in the run.
  if (request.Verify && (request.FromIndex || request.CompareWith || request.Page ||
                         request.Duplicates || hashGiven || request.Catalogue.Command() ||
                         request.Catalogue.AddToCatalogue || !walkOption.empty())) {
    throw UsageError{
        "--verify walks the index's own root with its selection and hash: it takes no "
        "--from-index, --compare-with, --duplicates, --hash, walk, page or catalogue option"};
  }
  // Settled before the output path, which is built from it when neither an output nor a saved
  // index is named.
  o.RootDir = root.value_or(currentDirectory);
  // A comparison's report and the duplicate report go to the standard output unless a path is
  // given.
  if (!output && (request.CompareWith || request.Duplicates || request.Verify)) output = "-";
  request.DefaultOutput = !output;
  if (!output && request.FromIndex) {
    // "-" is left out of this test because it has a default of its own, in the current directory.
    if (*request.FromIndex != "-" && ReadFromStream(*request.FromIndex)) {
      throw UsageError{"--from-index '" + *request.FromIndex +
                       "' reads a device or a pipe, which gives no output file name: name one "
                       "with --output-path"};
    }
    // The index's own path becomes the output path, and its extension is replaced later:
    // disk.jsonl rendered as text gives disk.txt. Rendered as jsonl it would give its own name
    // back, which the final check refuses as overwriting the input.
    o.OutputPath = *request.FromIndex == "-" ? JoinPath(currentDirectory, kDefaultOutputName)
                                             : *request.FromIndex;
  } else if (!output) {
    o.OutputPath = JoinPath(o.RootDir, kDefaultOutputName);
  } else if (*output == "-") {
    request.ToStandardOutput = true;
    // The path stays "-", so code that needs the destination must look at ToStandardOutput first.
    o.OutputPath = *output;
  } else if (output->back() == '/' || IsDirectory(*output)) {
    // A trailing slash is enough even when the directory does not exist, since the user plainly
    // meant one. Reading the last character needs a non-empty path, which the option's own check
    // ensures.
    o.OutputPath = JoinPath(*output, kDefaultOutputName);
  } else {
    o.OutputPath = *output;
  }

  if (encoding) {
    // UTF-8 for the text file and the page; the other names are the defaults of each.
    const bool text = !request.Records && o.OutputFormat == IndexFileFormat::Txt;
    const bool page = !request.Records && o.OutputFormat == IndexFileFormat::Html;
    // An encoding can be chosen only for documents written as text or html; the record forms have
    // theirs fixed.
    if (!text && !page) throw UsageError{"--encoding applies to the txt and html formats"};
    if (*encoding == "utf-16" && !text) throw UsageError{"--encoding utf-16 is for txt files"};
    if (*encoding == "gbk" && !page) throw UsageError{"--encoding gbk is for html pages"};
    // Text on standard output is UTF-8 whatever the file default is, so the request could not be
    // honoured and is refused instead of ignored.
    if (*encoding == "utf-16" && request.ToStandardOutput) {
      throw UsageError{"--encoding utf-16: the text on standard output is UTF-8"};
    }
    // The only name that changes anything. "utf-16" and "gbk" name what txt and html use anyway,
    // so once they have passed the checks above nothing is left to set.
    if (*encoding == "utf-8") o.Encoding = TextEncoding::Utf8;
  }
  try {
    // Built only to have the patterns parsed now and then thrown away. A bad pattern is thus
    // reported as a usage error before a walk begins or a file is touched.
    [[maybe_unused]] const ExcludeFilter exclude(o.ExcludePatterns);
  } catch (const IndexError& e) {
    throw UsageError{e.what()};
  }
  // A mask takes part in the selection only under this condition, so only then is it checked. In
  // other cases a malformed mask does no harm and is not refused.
  if (o.KindOther && !o.AllKinds) {
    try {
      [[maybe_unused]] const MaskList masks(o.FileMask);
    } catch (const IndexError& e) {
      throw UsageError{e.what()};
    }
  } else if (maskGiven) {
    // A warning rather than an error, because the run still means something without the mask. It
    // is handed back in the request for the caller to show.
    request.Warnings.emplace_back("--file-mask has no effect without --kind-other --no-all-kinds");
  }
  // Comes last because it needs the final paths and the record form. It is skipped for --help and
  // --version, which should answer even where the default names would clash.
  if (!request.Help && !request.Version) CheckDistinctFiles(request);
  return request;
}

// Joins a fixed opening, one generated line per switch and a fixed closing part. The fixed parts
// repeat facts kept elsewhere, such as option names, defaults, record fields and exit statuses, so
// a change to one of those has to be made here by hand as well.
std::string HelpText() {
  std::string text =
      "Usage: quorvel-index [OPTION]...\n"
      "  or:  quorvel-index --from-index INDEX.jsonl [DISPLAY OPTION]...\n"
      "  or:  quorvel-index --from-index A.jsonl [--from-index B.jsonl]... --duplicates\n"
      "  or:  quorvel-index --compare-with OLD.jsonl [--from-index NEW.jsonl] [OPTION]...\n"
      "Index a directory tree, render a saved index, or compare two indexes. The index is saved\n"
      "as a UTF-16 text file, an HTML page or an RTF document, or its facts for spreadsheets and\n"
      "scripts as CSV or JSON Lines; a saved JSON Lines index makes any of them without walking\n"
      "again, and two of them compare into a report of what changed.\n"
      "\n"
      "  --root-dir DIR          directory to index (default: the current directory)\n"
      "  --from-index INDEX      render the saved JSON Lines index INDEX (- for standard\n"
      "                          input) instead of walking: the files are those its walk\n"
      "                          would have written with the display options given; the\n"
      "                          output path defaults to INDEX with its extension replaced.\n"
      "                          Options that choose what a walk indexes (--root-dir,\n"
      "                          --attr-*, --any-attr, --kind-*, --all-kinds, --file-mask,\n"
      "                          --include-subdirs, --exclude, --max-depth,\n"
      "                          --one-file-system, --threads) are usage errors with it\n"
      "  --output-path PATH      index file; its extension is replaced by .txt, .htm, .rtf,\n"
      "                          .csv, .jsonl or .html (page)\n"
      "                          (default: DIR/索引文件.txt); a directory, or a PATH ending\n"
      "                          in /, gets 索引文件.txt inside it; - writes the index to\n"
      "                          standard output (txt as UTF-8 with LF line ends)\n"
      "  --output-format FORMAT  txt (default), html, rtf, csv, jsonl or page (see below)\n"
      "  --numbering MODE        continuous (default), none or per-directory\n"
      "  --file-mask MASK        wildcard mask, used with --kind-other --no-all-kinds\n"
      "                          (default: *); several masks separated by ; ('*.pdf;*.md'),\n"
      "                          or the option given again: a file matching any counts\n"
      "  --exclude PATTERN       leave out what PATTERN matches (may be given again): a\n"
      "                          wildcard over names as the mask is (.git, node_modules,\n"
      "                          '*.tmp', .cache), or, when it holds a /, over the path\n"
      "                          below the root, where * does not cross a / (build/cache at\n"
      "                          any depth; /build/cache only below the root itself); a\n"
      "                          trailing / matches directories only (tmp/). A directory\n"
      "                          left out is not entered; the summary and the jsonl index\n"
      "                          name the patterns and count the entries left out\n"
      "  --max-depth N           list directories down to N levels below the root (0: the\n"
      "                          root alone, as --no-include-subdirs); the index says so\n"
      "  --encoding NAME         utf-8, utf-16 or gbk\n"
      "                          utf-8 makes the txt file UTF-8 with LF line ends and no\n"
      "                          byte-order mark, the html page UTF-8 (charset=utf-8);\n"
      "                          the defaults are utf-16 for txt and gbk for html\n"
      "  --verbose               print the status texts and the saved file's full path on\n"
      "                          stderr, and name the directories on pseudo file systems\n"
      "                          (proc, sysfs, ...) that are not entered\n"
      "  --quiet                 do not name the directories that cannot be listed\n"
      "  --threads N             list and describe directories, and make their lines of the\n"
      "                          index, with N threads ahead of the walk (1 to 64); by\n"
      "                          default one per processor (at most 4) on a local disk and\n"
      "                          16 on a network or FUSE file system, and twice as many (up\n"
      "                          to 64) whenever the calls prove slow as the walk goes (25 µs\n"
      "                          or more an entry: a cold disk, a share)\n"
      "  --compare-with OLD_INDEX\n"
      "                          compare the saved JSON Lines index OLD_INDEX with the walk\n"
      "                          (or with --from-index NEW) and write the change report\n"
      "                          instead of the index, by default to standard output\n"
      "  --save-index FILE       with --compare-with, save the walk's own JSON Lines index\n"
      "                          to FILE too (compare with last, keep as next)\n"
      "  --exit-code             with --compare-with, exit with 3 when there are changes\n"
      "  --verify INDEX          walk INDEX's root again (its selection, its hash), read every\n"
      "                          file and report each as matched, changed, moved, new or\n"
      "                          missing; exit 0 when all match, 3 otherwise (INDEX needs --hash)\n"
      "  --duplicates            list the groups of identical files the walk selects instead\n"
      "                          of the index, largest waste first, by default to standard\n"
      "                          output (see below); with --from-index (given once per\n"
      "                          index), those among the saved indexes, by their hashes\n"
      "  --hash ALGORITHM        xxh128 or sha256: each file's content hash in its record\n"
      "                          (JSON Lines format 3, a CSV hash column); with --duplicates,\n"
      "                          the algorithm of the groups (default xxh128; see below)\n"
      "  --hash-reuse OLD.jsonl  with --hash: files whose path, size, modified and changed time\n"
      "                          and inode are those OLD recorded take OLD's hash unread\n"
      "  --rehash                with --hash: read every file, whatever --hash-reuse says\n"
      "  --[no-]show-hash        end each file line of txt, html and rtf with its hash, or\n"
      "                          the reason it has none (an index with hashes) [off]\n"
      "  --catalogue FILE        the catalogue to use (default:\n"
      "                          $XDG_DATA_HOME/quorvel/catalogue.sqlite)\n"
      "  --catalogue-add INDEX...  add saved JSON Lines indexes to the catalogue, each in\n"
      "                          one transaction; an index of the same volume UUID and\n"
      "                          root replaces the older one\n"
      "  --add-to-catalogue      add the walk's (or --from-index's) records to the catalogue\n"
      "                          as the index is written\n"
      "  --catalogue-list        list the indexes held: id, label, UUID, root, when walked,\n"
      "                          files, bytes, the file added from (tab-separated)\n"
      "  --catalogue-remove ID...  remove indexes from the catalogue\n"
      "  --search TERM...        search every index in the catalogue (terms below); hits to\n"
      "                          standard output, or with --output-format txt|html|rtf|page\n"
      "                          to --output-path (page: one page, each index with hits a\n"
      "                          top folder holding them); exit 0 with hits, 1 without\n"
      "  --limit N               with --search, stop after N hits\n"
      "  -h, --help              show this help and exit\n"
      "  --version               show the version and exit\n"
      "\n"
      "Switches, each also as --no-NAME (default in brackets):\n";
  // A default-made IndexOptions supplies the values shown in brackets, and the switch table
  // supplies the names. The parser reads the same table, so a switch added there appears here with
  // its true default and without further work.
  const IndexOptions defaults;
  for (const SwitchOption& option : kSwitchOptions) {
    // Reads the switch's field through its member pointer: a field that starts out true prints
    // "[on]", a false one "[off]". The "no-" form is not listed, since the heading above covers
    // it.
    text += "  --" + std::string(option.Flag) + (defaults.*option.Field ? " [on]\n" : " [off]\n");
  }
  text +=
      "\n"
      "--one-file-system does not enter directories on another device than the root's\n"
      "(find -xdev, du -x): a mounted disk, a share, a tmpfs; --verbose names them.\n"
      "\n"
      "Machine-readable indexes (csv, jsonl) select the same files as the index; the display\n"
      "switches (numbering, show-*, dir-stats-only) do not apply: every record carries every\n"
      "fact. They are written while the walk goes, in its order.\n"
      "\n"
      "jsonl (format 2): UTF-8, one JSON object per line (LF), first\n"
      "    {\"type\":\"index\",\"format\":2,\"root\":ROOT,\"version\":V,\"started\":TIME,\n"
      "     \"selection\":{...},\"volume\":{...}}\n"
      "(after ROOT \"absolute_root\":PATH, the same directory as an absolute path without\n"
      "links, where ROOT is not already that), then per directory, before its files,\n"
      "    {\"type\":\"dir\",\"path\":REL,\"files\":N,\"bytes\":N,\"created\":TIME,\n"
      "     \"modified\":TIME,\"accessed\":TIME,\"attributes\":\"RHSACE\"}\n"
      "(\"complete\":false or \"listed\":false with a \"reason\" where it was read in part or\n"
      "not at all; \"other_file_system\":TYPE instead of the reason for one that\n"
      "--one-file-system left out), per file\n"
      "    {\"type\":\"file\",\"path\":REL,\"size\":N,\"created\":TIME,\"modified\":TIME,\n"
      "     \"accessed\":TIME,\"attributes\":\"RHSACE\"}\n"
      "(\"link\":TARGET for a symbolic link), after the last directory per directory its\n"
      "subtree's totals\n"
      "    {\"type\":\"tree\",\"path\":REL,\"files\":N,\"bytes\":N}\n"
      "per extension\n"
      "    {\"type\":\"kind\",\"extension\":\".txt\",\"files\":N,\"bytes\":N}\n"
      "and last\n"
      "    {\"type\":\"summary\",\"dirs\":N,\"files\":N,\"bytes\":N,\"kinds\":N}\n"
      "The selection holds \"exclude\":[PATTERN,...], \"max_depth\":N and\n"
      "\"one_file_system\":true where they were used, and the summary then has\n"
      "\"excluded\":N, the entries the patterns left out (a directory counts once).\n"
      "csv: RFC 4180, UTF-8 with a byte-order mark, CR LF; the header row\n"
      "    type,path,size,created,modified,accessed,attributes,path_bytes\n"
      "then a dir row (path, bytes in size) per directory and a file row per file.\n"
      "\n"
      "page: one self-contained UTF-8 HTML file (.html) to browse the index in a browser: its\n"
      "summary and extension statistics, the folder tree with each folder's subtree files and\n"
      "bytes (sortable by name or size), a folder's files (sortable by each column), a search\n"
      "over every name (a part of it, or a wildcard with * and ?) and a link per folder. It\n"
      "loads nothing from anywhere and sends nothing, so it can be mailed or put on a share as\n"
      "it is. Made from a walk or from saved indexes: --from-index may be given several times,\n"
      "and the page then holds each index as a top folder. Made from --search, it holds the\n"
      "hits: each index with hits a top folder (volume label and root), its folders those that\n"
      "hold hits, their totals those of the hits.\n"
      "\n"
      "REL is the path relative to the root with / (\"\" for the root). TIME is ISO 8601 local\n"
      "time with its offset, to the second (2026-12-14T13:05:00+08:00; jsonl adds milliseconds\n"
      "where they are not 0: 13:05:00.250+08:00), null (csv: empty) where the file system\n"
      "keeps no such time. attributes holds the letters of read-only,\n"
      "hidden, system, archive, compressed and encrypted. Numbers are exact integers (totals\n"
      "may pass 2^64). A path that is not valid UTF-8 shows U+FFFD for its bad bytes, and\n"
      "path_bytes (root_bytes for the root) holds its exact bytes in base64. dirs counts the\n"
      "directories listed (the root included); an extension of \"\" stands for names without\n"
      "one. Format 1 indexes (older) are read too; they lack directory details, links, tree\n"
      "records and the selection, which then render empty or are computed.\n"
      "\n"
      "Large files, by script and in a spreadsheet:\n"
      "    quorvel-index --root-dir ~/photos --output-format jsonl --output-path - |\n"
      "      jq -r 'select(.type==\"file\" and .size > 1000000) | .path'\n"
      "    quorvel-index --output-format csv --output-path index &&\n"
      "      libreoffice --calc index.csv\n"
      "Index a disk once, make any report later:\n"
      "    quorvel-index --root-dir /media/disk --output-format jsonl --output-path disk\n"
      "    quorvel-index --from-index disk.jsonl --output-format html --show-size\n"
      "\n"
      "Duplicates (--duplicates): files whose content is the same. Only what must be read is\n"
      "read: files of a size no other file has never, then the first 4 KiB of those of one\n"
      "size, then, where those agree, the whole files. Hard links to one file are one file\n"
      "(named under it, \"硬链接，同一文件\"), never duplicates; empty files are never\n"
      "duplicates (counted apart); a link to a file stands for its target's content; a FIFO,\n"
      "device or socket is never read. A file that changes while it is read is read once\n"
      "more, then left out (\"changed while read\"); one that cannot be read is named on\n"
      "stderr with the system's reason. txt, html, rtf: a red header per group (\"N个相同\n"
      "文件；大小:S；浪费:W；HASH\") and a line per file; jsonl: a \"group\" record per group\n"
      "    {\"type\":\"group\",\"count\":N,\"size\":N,\"wasted\":N,\"hash\":\"xxh128:HEX\",\n"
      "     \"paths\":[REL,...]}   (\"hard_links\":[[REL,REL,...],...] for files with several "
      "names)\n"
      "then \"unhashed\" records ({\"path\":REL,\"reason\":R}) and a \"summary\"; csv: the header "
      "row\n"
      "    type,group,count,size,wasted,hash,path,link_of,reason,path_bytes\n"
      "and a row per name. Hashes: xxh128 (XXH3, 128 bits; as xxhsum -H2 prints it) is fast\n"
      "and finds accidental change (a bad copy, a disk that rots), but is not secure: anyone can\n"
      "make two files of one xxh128; sha256 (as sha256sum prints it) is slower and the one to\n"
      "use where files may have been changed on purpose.\n"
      "    quorvel-index --root-dir ~/photos --duplicates --output-path dupes.txt\n"
      "    quorvel-index --duplicates --hash sha256 --output-format jsonl --output-path - |\n"
      "      jq -r 'select(.type==\"group\") | .paths[1:][]'\n"
      "From saved indexes made with --hash (--from-index A --from-index B --duplicates), the\n"
      "groups come from the hashes they carry and no file is read (the disks may be gone):\n"
      "within one index the names of one inode are one file, across indexes inodes mean\n"
      "nothing; a file its index holds no hash of is left out and counted (\"无哈希\"). With\n"
      "several indexes each path is given with its index: txt \"├─NAME（LABEL）:/PATH\" (the\n"
      "root where the volume has no label), jsonl \"indexes\" (the first record lists them, a\n"
      "group's numbers them beside its paths), csv the columns index,label,root. An index\n"
      "without hashes, or indexes of two algorithms (or not of --hash's), fail (exit 1).\n"
      "    quorvel-index --from-index disk1.jsonl --from-index disk2.jsonl --duplicates\n"
      "\n"
      "Search terms (ANDed; names compared by Unicode simple case folding):\n"
      "    word            a part of the entry's name (holi finds Holiday.JPG)\n"
      "    *.jp?g          a wildcard over the whole name (* any run, ? one character)\n"
      "    path:photos/20  a part of the full path\n"
      "    ext:jpg;png     files with one of these extensions (from the last dot)\n"
      "    size:>10M size:<1K size:1M..5M size:1.5G   (K, M, G, T: powers of 1024)\n"
      "    modified:2024 modified:2024-03 modified:2024-03-01..2024-06-30\n"
      "    modified:>2024-01-01   (the walk's local dates; >, >=, <, <=, A..B)\n"
      "    file: dir:      files or directories only\n"
      "    volume:LABEL root:word   a part of the volume label or of the root\n"
      "    !term           leaves out what term finds; =text takes text literally (=*)\n"
      "Index each disk once, search them all later, with the disk unplugged:\n"
      "    quorvel-index --root-dir /media/disk1 --output-format jsonl --add-to-catalogue\n"
      "    quorvel-index --search holiday ext:jpg modified:2024\n"
      "The catalogue lists a person's files (names, sizes, times): it is made readable by its\n"
      "owner alone (mode 0600, its directory 0700).\n"
      "\n"
      "Exit status: 0 when the index file is saved; 1 when the root is refused or cannot be\n"
      "listed, the run or the save fails, or the saved index is not a valid one (\"索引文件无效\"\n"
      "with its line); an existing index file then keeps its content; 2 for a usage error (an\n"
      "invalid mask included); with --compare-with --exit-code, 3 when the indexes differ.\n";
  return text;
}

}  // namespace quorvel
