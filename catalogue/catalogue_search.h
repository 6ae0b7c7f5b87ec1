#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_query.h"
#include "catalogue/catalogue_text.h"

namespace quorvel {

// One entry a search found. Views are valid only during the call that passes it.
struct CatalogueHit {
  const CatalogueIndex* Index = nullptr;
  std::int64_t DirectoryId = 0;  // the same for every hit of one directory of one search
  std::string_view Directory;    // the relative path of the directory holding it ("" the root)
  std::string_view Name;         // raw bytes
  bool IsDirectory = false;
  std::int64_t Size = 0;  // a directory's subtree's bytes
  std::optional<WallTime> Modified;
  std::uint32_t Attributes = 0;  // the attribute word, as the index recorded it
};

// The relative path of a hit (raw bytes).
std::string RelativePath(const CatalogueHit& hit);
// The full path of a hit: its index's root, then its relative path (raw bytes).
std::string FullPath(const CatalogueHit& hit);

// Receives the hits of a search: by index id, then in the index's order; then Finished.
class HitObserver {
 public:
  virtual ~HitObserver() = default;
  virtual void Hit(const CatalogueHit& hit) = 0;
  // `hits` given; `more` when a limit left further hits out.
  virtual void Finished(std::int64_t hits, bool more) = 0;
};

// Finds the entries that match every term and gives them to `out`, at most `limit` (0: all).
// Name substrings of three code points or more are looked up in the trigram index; shorter ones
// and the other terms are checked entry by entry. Returns the number of hits given. Raises
// CatalogueFailure. A stop requested through `stop` ends the search soon, inside SQLite's steps
// too: then Finished is not called and the hits given so far are counted.
std::int64_t SearchCatalogue(Catalogue& catalogue, std::span<const SearchTerm> terms,
                             HitObserver& out, std::int64_t limit = 0, std::stop_token stop = {});

}  // namespace quorvel
