#pragma once

#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "cli/cli_options.h"

namespace quorvel {

// Runs --catalogue-add, --catalogue-list, --catalogue-remove or --search and returns the exit
// status: 0 done (a search with hits), 1 a failure or a search without hits, 2 a malformed term.
// Prints its own messages on stderr.
int RunCatalogueCommand(const CliRequest& request);

// --add-to-catalogue: the catalogue opened before the run, and the observer that adds its
// records. `addedFrom` is the saved index the records come from (empty for a walk not saved as
// JSON Lines); `absoluteRoot` the root the walk used, made absolute (empty: the index's own).
class RunAddition {
 public:
  // Raises InvalidCatalogue.
  RunAddition(const CliRequest& request, std::string addedFrom, std::string absoluteRoot);
  IndexObserver& Observer() { return *adder_; }
  // After the run: says on stderr when a stopped run was not added. Returns false when the
  // index was not added.
  bool Report() const;

 private:
  std::unique_ptr<Catalogue> catalogue_;
  std::unique_ptr<Catalogue::Addition> adder_;
};

}  // namespace quorvel
