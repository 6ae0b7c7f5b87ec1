#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/catalogue_command.h"
#include "cli/cli_options.h"
#include "cli/duplicates_command.h"
#include "index/index_lines.h"
#include "index/spooled_document.h"
#include "index/start_index.h"
#include "output/byte_sink.h"
#include "output/change_writers.h"
#include "output/file_names.h"
#include "output/index_reader.h"
#include "output/page_writer.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/file_error.h"
#include "platform/listing.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/regional.h"
#include "platform/save_cleanup.h"
#include "platform/shared_read.h"
#include "platform/version_note.h"
#include "reports/change_report.h"
#include "reports/index_compare.h"

namespace quorvel {
namespace {

constexpr std::string_view kProgram = "quorvel-index: ";

// Reports a run on stderr: the refusal notice always, status texts with --verbose, and, when
// stderr is a terminal, a progress line redrawn at most ten times a second. The run's one message
// is its refusal of the root, so the notice adds the root as typed and the system's reason. A
// root that exists but cannot be listed fails the run too, as it does find and du:
// it is named even with --quiet.
class CliFeedback final : public RunFeedback {
 public:
  CliFeedback(const RunState& state, const std::string& root, bool verbose, bool quiet)
      : state_(state), root_(root), verbose_(verbose), quiet_(quiet), progress_(IsTerminal(2)) {}

  void ShowMessage(std::string_view text) override {
    EndProgressLine();
    std::cerr << kProgram << text << ": '" << root_ << '\'';
    if (const int error = DirectoryError(root_); error != 0) {
      std::cerr << ": " << SystemErrorText(error);
    }
    std::cerr << '\n';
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
  // One line per directory left out, as find and du do: those that cannot be listed unless
  // --quiet, those on pseudo file systems with --verbose.
  void DirectoryNotListed(std::string_view path, NotListed why, std::string_view reason) override {
    // The root is the first directory the run opens: refused before any header is written, it is
    // the root.
    const bool root = why == NotListed::CannotList && state_.DirNo == 0;
    if (root) rootNotListed_ = true;
    const bool notEntered = why == NotListed::PseudoFileSystem || why == NotListed::OtherFileSystem;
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
  // Clears a drawn progress line so that the next text starts on a clean line.
  void EndProgressLine() {
    if (!drawn_) return;
    std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
  }
  // Neither refused nor left unlisted (a root that exists but cannot be listed): the run has an
  // index to save.
  bool Indexed() const { return !refused_ && !rootNotListed_; }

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
  const std::string& root_;
  bool verbose_;
  bool quiet_;
  bool progress_;
  bool drawn_ = false;
  bool refused_ = false;
  bool rootNotListed_ = false;
  long long listed_ = 0;
  int queued_ = 0;
  std::chrono::steady_clock::time_point lastDraw_;
};

// A document that keeps nothing: a machine-readable index takes the run's facts, not its lines.
class DiscardedDocument final : public IndexDocument {
 public:
  void Clear() override {}
  void SetPlainText(bool) override {}
  bool PlainText() const override { return false; }
  void SetCurrentColor(Color) override {}
  void AppendLine(std::u16string_view) override {}
  void AppendLines(const TextLines&) override {}
  void InsertFirstLine(std::u16string_view) override {}
  std::size_t LineCount() const override { return 0; }
  std::u16string LineText(std::size_t) const override { return {}; }
  std::vector<ColorRun> LineRuns(std::size_t) const override { return {}; }
};

// Runs `check`, which raises IndexError for an output file that cannot be created. Where that
// file is the default one (no --output-path), the error adds a line that says so and names
// --output-path: a user who indexes a directory they may not write learns where to go instead.
void CheckOutputFile(const CliRequest& request, const std::function<void()>& check) {
  try {
    check();
  } catch (const IndexError& e) {
    if (!request.DefaultOutput) throw;
    const char* where = request.FromIndex ? "beside the index read" : "in the directory indexed";
    throw IndexError(std::string(e.what()) + "\n" + std::string(kProgram) +
                         "that is the default output file (" + where +
                         "); name another with --output-path",
                     e.SystemError());
  }
}

// `options` for a run whose records are all that is kept: the display switches shape only the
// lines, which nobody reads then, so the run makes them as cheaply as it can.
IndexOptions RecordsOnlyOptions(IndexOptions options) {
  options.ShowSize = options.ShowCreated = options.ShowModified = options.ShowAccessed = false;
  options.ShowAttributes = false;
  options.DirStatsOnly = true;
  options.Numbering = NumberingMode::nmNone;
  return options;
}

// Runs the index for a machine-readable form and writes it while the walk goes: to the standard
// output or through SaveRecords to its file. Returns the exit status; raises what the run and the
// save raise.
int RunRecords(const CliRequest& request, CliFeedback& feedback, RunState& state,
               IndexObserver* also) {
  const RecordFormat format = *request.Records;
  RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
  const IndexOptions options = RecordsOnlyOptions(request.Options);
  DiscardedDocument doc;
  const auto run = [&](ByteSink& sink, const FileIdentity& own) {
    info.Own = own;
    const std::unique_ptr<IndexObserver> writer = MakeRecordWriter(format, sink, info);
    ObserverFan records;
    records.Add(*writer);
    if (also != nullptr) records.Add(*also);
    StartIndex(options, doc, feedback, state, CurrentRegionalSettings(), &records);
    feedback.EndProgressLine();
    return feedback.Indexed();
  };
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    return run(out, FileIdentity{}) ? 0 : 1;
  }
  const std::string path = RecordFileName(format, options.OutputPath);
  CheckOutputFile(request, [&] { CheckRecordFileDirectory(path); });
  if (!SaveRecords(path, run)) return 1;
  if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
  return 0;
}

// Writes the browsable page of `produce`'s records (a walk, or saved indexes) to the standard
// output or through SaveRecords to its file. `produce` gives the page its records and returns
// whether there is a page to write. Returns the exit status; raises what `produce` and the save
// raise.
int WritePage(const CliRequest& request, const std::function<bool(PageWriter&)>& produce) {
  RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
  // The page holds every fact until the last record, then is written at once.
  const auto write = [&](ByteSink& sink, const FileIdentity& own) {
    info.Own = own;
    PageWriter page(info);
    if (!produce(page)) return false;
    page.Write(sink);
    return true;
  };
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    return write(out, FileIdentity{}) ? 0 : 1;
  }
  const std::string path = PageFileName(request.Options.OutputPath);
  CheckRecordFileDirectory(path);
  if (!SaveRecords(path, write)) return 1;
  if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
  return 0;
}

// Reports the reading of a saved index: when stderr is a terminal, the share read so far, redrawn
// at most ten times a second.
class CliReadFeedback final : public ReadFeedback {
 public:
  CliReadFeedback() : progress_(IsTerminal(2)) {}
  void Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) override {
    if (!progress_ || totalBytes == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    drawn_ = true;
    std::cerr << "\r\033[K读取索引 " << bytesRead * 100 / totalBytes << "%" << std::flush;
  }
  void EndProgressLine() {
    if (!drawn_) return;
    std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  bool progress_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_;
};

// The directory the index file goes to ("." for a bare name): the document's scratch file goes
// there too, on the disk that must take the index anyway. "" (the temporary directory, as for the
// standard output) where the output is a device, a pipe or a descriptor (KeepsItsName), which is
// on no such disk.
std::string OutputDirectory(const std::string& outputPath) {
  if (KeepsItsName(outputPath)) return {};
  const std::size_t slash = outputPath.rfind('/');
  return slash == std::string::npos ? std::string(".") : outputPath.substr(0, slash + 1);
}

// Renders the saved index request.FromIndex in the requested form without walking: the records
// go to the same renderers a walk feeds. Returns the exit status; raises what the read and the
// save raise (an invalid index file before anything at the output path is replaced).
// Writes `doc` in options.OutputFormat to the standard output, or saves it to options.OutputPath.
// When that save finds the disk full and the document's scratch file shares it, the scratch file
// moves away to leave the index its room and the save is tried once more. With --verbose the
// full name of the file written goes to stderr (none for an empty document, which writes no
// file). Raises what WriteIndexTo and SaveIndex raise.
void WriteOrSaveDocument(SpooledDocument& doc, const IndexOptions& options,
                         const CliRequest& request, CliFeedback& feedback) {
  if (request.ToStandardOutput) {
    StandardOutputSink out;
    WriteIndexTo(doc, options.OutputFormat, out, options.Encoding);
    return;
  }
  try {
    SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback, options.Encoding);
  } catch (const IndexError& e) {
    if (!IsOutOfRoom(e.SystemError()) || !doc.MoveScratch()) throw;
    SaveIndex(doc, options.OutputFormat, options.OutputPath, feedback, options.Encoding);
  }
  if (request.Verbose && doc.LineCount() > 0) {
    std::cerr << CanonicalPath(IndexFileName(options.OutputFormat, options.OutputPath)) << '\n';
  }
}

int RunFromIndex(const CliRequest& request, CliReadFeedback& reading, IndexObserver* also) {
  const std::string& index = *request.FromIndex;
  const IndexOptions& options = request.Options;
  if (request.Records) {
    const RecordFormat format = *request.Records;
    // A saved index keeps its own version and start; these stand in only where it has none.
    const RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
    const auto convert = [&](ByteSink& sink, const FileIdentity&) {
      const std::unique_ptr<IndexObserver> writer = MakeRecordWriter(format, sink, info);
      ObserverFan records;
      records.Add(*writer);
      if (also != nullptr) records.Add(*also);
      ReadIndexFile(index, records, &reading);
      reading.EndProgressLine();
      return true;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      convert(out, FileIdentity{});
      return 0;
    }
    const std::string path = RecordFileName(format, options.OutputPath);
    CheckOutputFile(request, [&] { CheckRecordFileDirectory(path); });
    SaveRecords(path, convert);
    if (request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return 0;
  }
  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  RunState state;
  CliFeedback feedback(state, index, request.Verbose, request.Quiet);
  if (!request.ToStandardOutput) {
    CheckOutputFile(request,
                    [&] { CheckIndexFileDirectory(options.OutputFormat, options.OutputPath); });
  }
  IndexLineRenderer lines(doc, options, CurrentRegionalSettings());
  ObserverFan records;
  records.Add(lines);
  if (also != nullptr) records.Add(*also);
  ReadIndexFile(index, records, &reading);
  reading.EndProgressLine();
  WriteOrSaveDocument(doc, options, request, feedback);
  return 0;
}

// Passes a comparison on to `out` and keeps its summary, for the exit status.
class SummaryTap final : public ChangeObserver {
 public:
  explicit SummaryTap(ChangeObserver& out) : out_(out) {}
  void Started(const CompareStart& start) override { out_.Started(start); }
  void Change(const ChangeRecord& change) override { out_.Change(change); }
  void Finished(const CompareSummary& summary) override {
    out_.Finished(summary);
    Summary = summary;
    Done = true;
  }
  CompareSummary Summary;
  bool Done = false;

 private:
  ChangeObserver& out_;
};

// Compares the saved index request.CompareWith with the new side (a walk of the root, or the
// saved index request.FromIndex) and writes the change report in the requested form; with
// --save-index the walk's own index is saved too. The old index is read on a thread of its own
// while the new side is walked or read. Returns the exit status (with --exit-code 3 for changes);
// raises what the reads, the walk and the saves raise.
int RunCompare(const CliRequest& request, CliReadFeedback& reading) {
  // The display switches shape only the lines of a walk, which nobody reads here.
  IndexOptions options = request.Options;
  options.ShowSize = options.ShowCreated = options.ShowModified = options.ShowAccessed = false;
  options.ShowAttributes = false;
  options.DirStatsOnly = true;
  options.Numbering = NumberingMode::nmNone;
  RunState state;
  const std::string walkRoot = request.FromIndex ? *request.FromIndex : options.RootDir;
  CliFeedback feedback(state, walkRoot, request.Verbose, request.Quiet);
  CompareSettings settings;
  if (!request.ToStandardOutput) settings.ScratchDirectory = OutputDirectory(options.OutputPath);
  const FileTime started = CurrentTime();

  // Feeds the new side into `comparison`; false when the walk refused its root or could not list
  // it (then nothing it reports is the tree's: no report, no saved index, exit 1).
  const auto compare = [&](ChangeObserver& out) {
    ThreadedIndexSource old(
        [&](IndexObserver& records) { ReadIndexFile(*request.CompareWith, records); });
    IndexComparison comparison(old, out, settings);
    comparison.SetRunInfo(OwnFileVersionText(), started);
    // An old index that is not one fails before anything is walked.
    old.Header();
    if (request.FromIndex) {
      ReadIndexFile(*request.FromIndex, comparison, &reading);
      reading.EndProgressLine();
      return true;
    }
    DiscardedDocument doc;
    if (!request.SaveIndex) {
      StartIndex(options, doc, feedback, state, CurrentRegionalSettings(), &comparison);
      feedback.EndProgressLine();
      return feedback.Indexed();
    }
    const std::string savePath = RecordFileName(RecordFormat::Jsonl, *request.SaveIndex);
    CheckRecordFileDirectory(savePath);
    return SaveRecords(savePath, [&](ByteSink& sink, const FileIdentity& own) {
      const std::unique_ptr<IndexObserver> writer = MakeRecordWriter(
          RecordFormat::Jsonl, sink, RecordRunInfo{OwnFileVersionText(), started, own});
      ObserverFan both;
      both.Add(comparison);
      both.Add(*writer);
      StartIndex(options, doc, feedback, state, CurrentRegionalSettings(), &both);
      feedback.EndProgressLine();
      // A root that could not be listed is no index of the tree: nothing is saved.
      return feedback.Indexed();
    });
  };
  const auto status = [&](const SummaryTap& tap) {
    return request.ExitCode && tap.Summary.Changes() > 0 ? 3 : 0;
  };

  if (request.Records) {
    const auto write = [&](ByteSink& sink, const FileIdentity&) {
      const std::unique_ptr<ChangeObserver> writer = MakeChangeWriter(*request.Records, sink);
      SummaryTap tap(*writer);
      const bool done = compare(tap) && tap.Done;
      return done ? std::optional<int>(status(tap)) : std::nullopt;
    };
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      return write(out, FileIdentity{}).value_or(1);
    }
    const std::string path = RecordFileName(*request.Records, options.OutputPath);
    CheckRecordFileDirectory(path);
    std::optional<int> result;
    SaveRecords(path, [&](ByteSink& sink, const FileIdentity& own) {
      result = write(sink, own);
      return result.has_value();
    });
    if (result && request.Verbose) std::cerr << CanonicalPath(path) << '\n';
    return result.value_or(1);
  }

  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  if (!request.ToStandardOutput) CheckIndexFileDirectory(options.OutputFormat, options.OutputPath);
  ChangeReport report(doc, CurrentRegionalSettings());
  SummaryTap tap(report);
  if (!compare(tap) || !tap.Done) return 1;
  WriteOrSaveDocument(doc, options, request, feedback);
  return status(tap);
}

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
  IndexObserver* also = adding ? &adding->Observer() : nullptr;
  const auto added = [&](int status) { return adding && !adding->Report() ? 1 : status; };
  if (request.Page && request.FromIndex) {
    CliReadFeedback reading;
    try {
      return WritePage(request, [&](PageWriter& page) {
        for (const std::string& index : request.FromIndexes) {
          ReadIndexFile(index, page, &reading);
          reading.EndProgressLine();
        }
        return true;
      });
    } catch (const FileError& e) {
      reading.EndProgressLine();
      std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
                << '\n';
    } catch (const ReadError& e) {
      reading.EndProgressLine();
      std::cerr << kProgram << "cannot read '" << e.Path() << "': " << SystemErrorText(e.Error())
                << '\n';
    } catch (const std::exception& e) {
      reading.EndProgressLine();
      std::cerr << kProgram << e.what() << '\n';
    }
    return 1;
  }
  if (request.CompareWith || request.FromIndex) {
    // Both read saved indexes, so they fail the same ways.
    CliReadFeedback reading;
    try {
      return request.CompareWith ? RunCompare(request, reading)
                                 : added(RunFromIndex(request, reading, also));
    } catch (const FileError& e) {
      reading.EndProgressLine();
      std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
                << '\n';
    } catch (const ReadError& e) {
      reading.EndProgressLine();
      std::cerr << kProgram << "cannot read '" << e.Path() << "': " << SystemErrorText(e.Error())
                << '\n';
    } catch (const std::exception& e) {
      reading.EndProgressLine();
      std::cerr << kProgram << e.what() << '\n';
    }
    return 1;
  }
  RunState state;
  if (request.Duplicates) {
    CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
    try {
      return RunDuplicates(request, feedback, [&](IndexObserver& files) {
        DiscardedDocument doc;
        StartIndex(RecordsOnlyOptions(options), doc, feedback, state, CurrentRegionalSettings(),
                   &files);
        feedback.EndProgressLine();
        return feedback.Indexed();
      });
    } catch (const FileError& e) {
      feedback.EndProgressLine();
      std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
                << '\n';
    } catch (const std::exception& e) {
      feedback.EndProgressLine();
      std::cerr << kProgram << e.what() << '\n';
    }
    return 1;
  }
  if (request.Page) {
    CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
    try {
      return WritePage(request, [&](PageWriter& page) {
        DiscardedDocument doc;
        StartIndex(RecordsOnlyOptions(options), doc, feedback, state, CurrentRegionalSettings(),
                   &page);
        feedback.EndProgressLine();
        return feedback.Indexed();
      });
    } catch (const FileError& e) {
      feedback.EndProgressLine();
      std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
                << '\n';
    } catch (const std::exception& e) {
      feedback.EndProgressLine();
      std::cerr << kProgram << e.what() << '\n';
    }
    return 1;
  }
  if (request.Records) {
    CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
    try {
      return added(RunRecords(request, feedback, state, also));
    } catch (const FileError& e) {
      feedback.EndProgressLine();
      std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
                << '\n';
    } catch (const std::exception& e) {
      feedback.EndProgressLine();
      std::cerr << kProgram << e.what() << '\n';
    }
    return 1;
  }
  // The command line only fills the document and saves it: a spooled document keeps its memory
  // flat however many files the tree holds. Its scratch file goes beside the index file, or to
  // the temporary directory when the index goes to the standard output.
  SpooledDocument doc(request.ToStandardOutput ? std::string()
                                               : OutputDirectory(options.OutputPath));
  CliFeedback feedback(state, options.RootDir, request.Verbose, request.Quiet);
  try {
    // A file that cannot be written is refused before the walk, not after it.
    if (!request.ToStandardOutput) {
      CheckOutputFile(request,
                      [&] { CheckIndexFileDirectory(options.OutputFormat, options.OutputPath); });
    }
    StartIndex(options, doc, feedback, state, CurrentRegionalSettings(), also);
    feedback.EndProgressLine();
    // Nothing indexed: an existing index file keeps its content.
    if (!feedback.Indexed()) return 1;
    WriteOrSaveDocument(doc, options, request, feedback);
    if (adding && !adding->Report()) return 1;
  } catch (const FileError& e) {
    // Only the standard output raises FileError here; the save turns its own into IndexError.
    feedback.EndProgressLine();
    std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
              << '\n';
    return 1;
  } catch (const std::exception& e) {
    feedback.EndProgressLine();
    std::cerr << kProgram << e.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quorvel

int main(int argc, char** argv) {
  // An interrupted save removes its temporary file and exits with 128 + the signal number.
  quorvel::RemoveTempFilesOnSignals();
  return quorvel::Run(argc, argv);
}
