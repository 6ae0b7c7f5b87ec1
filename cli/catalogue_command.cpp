/*
 * Carries out the catalogue commands of the command line and turns their results and failures into
 * messages and an exit status. RunCatalogueCommand parses the search terms first, then hands over
 * to one of Add, List, Remove or Search, each of which opens the catalogue with just the access it
 * needs. A search sends its hits to the page, to a document or straight to standard output,
 * depending on the format asked for. RunAddition serves the other case, a run that feeds its
 * records to the catalogue while it goes on.
 */
#include "cli/catalogue_command.h"

#include <charconv>
#include <iostream>

#include "catalogue/catalogue_search.h"
#include "catalogue/hit_records.h"
#include "catalogue/hit_writers.h"
#include "index/spooled_document.h"
#include "output/byte_sink.h"
#include "output/index_reader.h"
#include "output/page_writer.h"
#include "output/save_index.h"
#include "output/save_records.h"
#include "platform/file_error.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/private_files.h"
#include "platform/shared_read.h"
#include "platform/version_note.h"

namespace quorvel {
namespace {

constexpr std::string_view kProgram = "quorvel-index: ";

// The catalogue named on the command line, or the per-user one (whose directory an add makes).
std::string CatalogueFile(const CatalogueRequest& request, bool& isDefault) {
  // Tells the caller that the path is the per-user one, which matters when the catalogue's
  // directory may have to be made.
  isDefault = !request.File;
  if (request.File) return *request.File;
  const std::string data = UserDataDirectory();
  if (data.empty()) {
    throw InvalidCatalogue("$XDG_DATA_HOME/quorvel/catalogue.sqlite",
                           "neither XDG_DATA_HOME nor HOME is set");
  }
  return data + "/quorvel/catalogue.sqlite";
}

std::unique_ptr<Catalogue> OpenCatalogue(const CatalogueRequest& request, CatalogueAccess access) {
  bool isDefault = false;
  const std::string path = CatalogueFile(request, isDefault);
  // The third argument is true only for the default path opened for a change. A path the user
  // named, or a search of a catalogue not there yet, does not ask for a directory to be made.
  return std::make_unique<Catalogue>(
      path, access, isDefault && access == CatalogueAccess::Change, [path] {
        std::cerr << kProgram << "waiting for another program's "
                  << "change of the catalogue '" << path << "' to end\n";
      });
}

// Writes nothing: the status of a saved search goes nowhere.
class QuietFeedback final : public RunFeedback {
 public:
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
};

// Each file is tried on its own: a failure is reported, sets the status to 1 and lets the next
// file go on. With three files of which the second is unreadable, the first and third are still
// added and the status is 1.
int Add(const CliRequest& request) {
  const std::unique_ptr<Catalogue> catalogue =
      OpenCatalogue(request.Catalogue, CatalogueAccess::Change);
  int status = 0;
  for (const std::string& file : *request.Catalogue.Add) {
    try {
      // Each file gets an adder of its own. Standard input has no path to record, so it passes an
      // empty origin; other names are made absolute so that they still mean something from another
      // directory.
      const std::unique_ptr<Catalogue::Addition> adder =
          catalogue->Adder(file == "-" ? std::string() : AbsolutePath(file), {});
      ReadIndexFile(file, *adder);
      // Reading can succeed and still add nothing, as with the index of a stopped walk, so the
      // adder has to be asked afterwards.
      if (!adder->Added()) {
        std::cerr << kProgram << "'" << file << "' is a stopped walk's index; not added\n";
        status = 1;
      } else if (request.Verbose) {
        std::cerr << file << ": " << adder->Id() << '\n';
      }
    } catch (const ReadError& e) {
      std::cerr << kProgram << "cannot read '" << e.Path() << "': " << SystemErrorText(e.Error())
                << '\n';
      status = 1;
    } catch (const InvalidIndexFile& e) {
      std::cerr << kProgram << e.what() << '\n';
      status = 1;
    } catch (const CatalogueFailure& e) {
      std::cerr << kProgram << "cannot add '" << file << "' to the catalogue '" << catalogue->Path()
                << "': " << e.what() << '\n';
      status = 1;
    }
  }
  return status;
}

int List(const CliRequest& request) {
  const std::unique_ptr<Catalogue> catalogue =
      OpenCatalogue(request.Catalogue, CatalogueAccess::Search);
  StandardOutputSink out;
  for (const CatalogueIndex& index : catalogue->Indexes()) {
    const std::string line = request.Records == RecordFormat::Jsonl ? CatalogueIndexJson(index)
                                                                    : CatalogueIndexLine(index);
    out.Write(std::span<const char>(line.data(), line.size()));
  }
  return 0;
}

int Remove(const CliRequest& request) {
  std::vector<std::int64_t> ids;
  for (const std::string& id : *request.Catalogue.Remove) {
    std::int64_t n = 0;
    // The result needs no check here, because the option parser has already refused an id that is
    // not wholly a number of 1 or more.
    std::from_chars(id.data(), id.data() + id.size(), n);
    ids.push_back(n);
  }
  const std::unique_ptr<Catalogue> catalogue =
      OpenCatalogue(request.Catalogue, CatalogueAccess::Change);
  // All ids go to the catalogue in one call, and a single unknown one makes the status 1.
  const std::vector<std::int64_t> unknown = catalogue->Remove(ids);
  for (const std::int64_t id : unknown) {
    std::cerr << kProgram << "no index " << id << " in the catalogue '" << catalogue->Path()
              << "'; nothing removed\n";
  }
  return unknown.empty() ? 0 : 1;
}

// The browsable page of the hits: each index with hits a top folder holding them. Without hits
// nothing is written (an existing page stays as it was).
int SearchPage(const CliRequest& request, Catalogue& catalogue,
               const std::vector<SearchTerm>& terms) {
  std::int64_t hits = 0;
  RecordRunInfo info{OwnFileVersionText(), CurrentTime(), {}};
  // One callback serves both standard output and a saved file. It searches first and writes only
  // when there are hits; false tells the caller that nothing was produced, which becomes status 1.
  const auto write = [&](ByteSink& sink, const FileIdentity&) {
    PageWriter page(info);
    HitRecords records(page);
    hits = SearchCatalogue(catalogue, terms, records, request.Catalogue.Limit);
    if (hits == 0) return false;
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

int Search(const CliRequest& request, const std::vector<SearchTerm>& terms) {
  const CatalogueRequest& asked = request.Catalogue;
  const std::unique_ptr<Catalogue> catalogue = OpenCatalogue(asked, CatalogueAccess::Search);
  // The page must branch off before the next test, since it too has a format given and no record
  // form.
  if (request.Page) return SearchPage(request, *catalogue, terms);
  std::int64_t hits = 0;
  if (asked.FormatGiven && !request.Records) {
    const IndexOptions& options = request.Options;
    SpooledDocument doc(request.ToStandardOutput ? std::string() : std::string("."));
    HitDocument lines(doc);
    hits = SearchCatalogue(*catalogue, terms, lines, asked.Limit);
    if (request.ToStandardOutput) {
      StandardOutputSink out;
      WriteIndexTo(doc, options.OutputFormat, out);
    } else {
      // Unlike the page, the document is saved also when there are no hits; then only the status
      // of 1 tells.
      CheckIndexFileDirectory(options.OutputFormat, options.OutputPath);
      QuietFeedback quiet;
      SaveIndex(doc, options.OutputFormat, options.OutputPath, quiet);
    }
    return hits > 0 ? 0 : 1;
  }
  const HitFormat format = request.Records == RecordFormat::Jsonl ? HitFormat::Jsonl
                           : request.Records == RecordFormat::Csv ? HitFormat::Csv
                                                                  : HitFormat::Lines;
  StandardOutputSink out;
  // The writer keeps a reference to the sink, so the sink is declared first and outlives it.
  const std::unique_ptr<HitObserver> writer = MakeHitWriter(format, out);
  hits = SearchCatalogue(*catalogue, terms, *writer, asked.Limit);
  return hits > 0 ? 0 : 1;
}

}  // namespace

int RunCatalogueCommand(const CliRequest& request) {
  const CatalogueRequest& asked = request.Catalogue;
  std::vector<SearchTerm> terms;
  // Terms are parsed before the catalogue is opened, so a malformed one gives status 2 whatever
  // state the catalogue is in.
  if (asked.Search) {
    try {
      terms = ParseSearchTerms(*asked.Search);
    } catch (const BadSearchTerm& e) {
      std::cerr << kProgram << e.Message << '\n';
      return 2;
    }
  }
  try {
    if (asked.Add) return Add(request);
    if (asked.List) return List(request);
    if (asked.Remove) return Remove(request);
    return Search(request, terms);
  } catch (const FileError& e) {
    std::cerr << kProgram << "cannot write to standard output: " << SystemErrorText(e.Error())
              << '\n';
  } catch (const std::exception& e) {
    std::cerr << kProgram << e.what() << '\n';
  }
  return 1;
}

// The catalogue is opened first because the adder is made from it. Members are destroyed in
// reverse order, so the adder also goes before its catalogue; keep the declarations in this order.
RunAddition::RunAddition(const CliRequest& request, std::string addedFrom, std::string absoluteRoot)
    : catalogue_(OpenCatalogue(request.Catalogue, CatalogueAccess::Change)),
      adder_(catalogue_->Adder(std::move(addedFrom), std::move(absoluteRoot))) {}

bool RunAddition::Report() const {
  if (adder_->Added()) return true;
  if (adder_->StoppedRun()) {
    std::cerr << kProgram << "the walk was stopped; it is not added to the catalogue '"
              << catalogue_->Path() << "'\n";
  }
  return false;
}

}  // namespace quorvel
