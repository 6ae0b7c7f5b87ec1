#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/catalogue_search.h"
#include "index/document.h"

namespace quorvel {

// One hit as the window keeps it, with its own copies of the texts.
struct KeptHit {
  std::int64_t IndexId = 0;
  std::string Directory;  // relative path of the directory holding it, raw bytes
  std::string Name;       // raw bytes
  bool IsDirectory = false;
  std::int64_t Size = 0;
  std::optional<WallTime> Modified;
};

// The hits of one search (or the entries of one directory), by index, in the index's order.
struct KeptHits {
  std::vector<CatalogueIndex> Indexes;  // those with hits, in the order of the hits
  std::vector<KeptHit> Hits;
  bool Complete = false;             // false: the first hits of a search still running
  bool More = false;                 // a limit left further hits out
  std::optional<std::string> Error;  // a bad term or a catalogue that cannot be used

  const CatalogueIndex* IndexOf(const KeptHit& hit) const;
};

// Keeps every hit it receives; `onFirst` is called once when `firstCount` hits are kept.
class HitKeeper final : public HitObserver {
 public:
  explicit HitKeeper(KeptHits& out, std::size_t firstCount = 0,
                     std::function<void(const KeptHits&)> onFirst = {});
  void Hit(const CatalogueHit& hit) override;
  void Finished(std::int64_t hits, bool more) override;

 private:
  KeptHits& out_;
  std::size_t firstCount_;
  std::function<void(const KeptHits&)> onFirst_;
};

// Fills `doc` with `hits` in the index's look (see HitDocument: a red header per index, a black
// line per hit). Returns, line by line, the position in hits.Hits of the hit each line shows, or
// nullopt for a header.
std::vector<std::optional<std::size_t>> FillHitLines(const KeptHits& hits, IndexDocument& doc);

// The entries of the directory `directory` (relative, raw bytes) of the index `indexId`, in the
// index's order, as hits. Raises CatalogueFailure.
KeptHits CatalogueDirectory(Catalogue& catalogue, std::int64_t indexId, std::string_view directory);

// The words of a search field as the terms of a catalogue search: split at white space.
std::vector<std::string> SearchFieldTerms(std::string_view text);

// Runs catalogue searches on a thread of its own, one at a time: a new search stops the one
// running (it delivers nothing more). `deliver` is called on that thread with each search's
// first hits (once `firstCount` are found, while the search goes on) and then with all of them
// (Complete), tagged with the number Search returned; a caller on another thread drops what
// comes for a search it no longer wants.
class CatalogueSearcher {
 public:
  using Deliver = std::function<void(std::uint64_t search, const KeptHits& hits)>;
  explicit CatalogueSearcher(Deliver deliver, std::size_t firstCount = 200, std::int64_t limit = 0);
  // Stops the search running and waits for the thread to end.
  ~CatalogueSearcher();
  CatalogueSearcher(const CatalogueSearcher&) = delete;
  CatalogueSearcher& operator=(const CatalogueSearcher&) = delete;

  // Searches the catalogue `path` for the terms typed; returns the search's number. Never
  // waits for the search running: it is asked to stop.
  std::uint64_t Search(std::string path, std::vector<std::string> terms);
  // Stops the search running, if any; nothing more is delivered for it.
  void Cancel();

 private:
  struct Request {
    std::uint64_t Number = 0;
    std::string Path;
    std::vector<std::string> Terms;
  };
  void Work(std::stop_token quit);
  void Run(const Request& request, std::stop_token stop);

  Deliver deliver_;
  std::size_t firstCount_;
  std::int64_t limit_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Request> pending_;
  std::stop_source running_;
  std::uint64_t last_ = 0;
  std::unique_ptr<Catalogue> catalogue_;  // the worker's own connection, kept between searches
  std::jthread thread_;                   // last: starts once the rest is made
};

}  // namespace quorvel
