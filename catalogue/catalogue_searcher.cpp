/*
 * Runs catalogue searches on one worker thread and turns their hits into copies that outlive the
 * search and can be shown as lines. Search and Cancel change the pending request and stop the
 * running source, both under mutex_; Work takes the request and Run carries it out with no lock
 * held. Run parses the terms, opens the catalogue or keeps the one open, and has SearchCatalogue
 * fill a KeptHits through a HitKeeper, which goes to deliver_ early and again at the end.
 */
#include "catalogue/catalogue_searcher.h"

#include <algorithm>

#include "catalogue/hit_writers.h"
#include "catalogue/sqlite_statement.h"

namespace quorvel {

const CatalogueIndex* KeptHits::IndexOf(const KeptHit& hit) const {
  for (const CatalogueIndex& index : Indexes) {
    if (index.Id == hit.IndexId) return &index;
  }
  return nullptr;
}

HitKeeper::HitKeeper(KeptHits& out, std::size_t firstCount,
                     std::function<void(const KeptHits&)> onFirst)
    : out_(out), firstCount_(firstCount), onFirst_(std::move(onFirst)) {}

void HitKeeper::Hit(const CatalogueHit& hit) {
  // Compares with the last index only, so it relies on the hits of one index coming together.
  if (out_.Indexes.empty() || out_.Indexes.back().Id != hit.Index->Id) {
    out_.Indexes.push_back(*hit.Index);
  }
  out_.Hits.push_back(KeptHit{hit.Index->Id, std::string(hit.Directory), std::string(hit.Name),
                              hit.IsDirectory, hit.Size, hit.Modified});
  // Equality makes this fire once, and a firstCount of 0 never fires, as at least one hit is kept
  // here.
  if (onFirst_ && out_.Hits.size() == firstCount_) onFirst_(out_);
}

void HitKeeper::Finished(std::int64_t, bool more) {
  out_.More = more;
  out_.Complete = true;
}

std::vector<std::optional<std::size_t>> FillHitLines(const KeptHits& hits, IndexDocument& doc) {
  doc.Clear();
  doc.SetPlainText(false);
  // Hits of indexes A, A, B give nullopt, 0, 1, nullopt, 2: one element per line of doc.
  std::vector<std::optional<std::size_t>> lines;
  HitDocument look(doc);
  const CatalogueIndex* index = nullptr;
  for (std::size_t i = 0; i < hits.Hits.size(); ++i) {
    const KeptHit& kept = hits.Hits[i];
    const CatalogueIndex* of = hits.IndexOf(kept);
    if (of == nullptr) continue;
    if (of != index) lines.emplace_back();  // the header the look gives each index
    index = of;
    CatalogueHit hit;
    hit.Index = of;
    hit.Directory = kept.Directory;
    hit.Name = kept.Name;
    hit.IsDirectory = kept.IsDirectory;
    hit.Size = kept.Size;
    hit.Modified = kept.Modified;
    look.Hit(hit);
    lines.emplace_back(i);
  }
  look.Finished(static_cast<std::int64_t>(hits.Hits.size()), hits.More);
  return lines;
}

KeptHits CatalogueDirectory(Catalogue& catalogue, std::int64_t indexId,
                            std::string_view directory) {
  KeptHits out;
  for (CatalogueIndex& index : catalogue.Indexes()) {
    if (index.Id == indexId) out.Indexes.push_back(std::move(index));
  }
  if (!out.Indexes.empty()) {
    Statement list(catalogue.Handle(),
                   "SELECT e.name, e.is_dir, e.size, e.modified, e.utc_offset FROM entries e "
                   "JOIN dirs d ON d.id = e.dir WHERE d.index_id = ?1 AND d.path = ?2 "
                   "ORDER BY e.id");
    list.Int(1, indexId);
    // SQLite never finds a BLOB equal to TEXT, so the kind bound here has to match the kind
    // stored.
    list.Blob(2, directory);
    while (list.Step()) {
      KeptHit hit{indexId,
                  std::string(directory),
                  std::string(list.ColumnBytes(0)),
                  list.ColumnInt(1) != 0,
                  list.ColumnInt(2),
                  std::nullopt};
      if (!list.ColumnNull(3)) {
        hit.Modified = WallTime{list.ColumnInt(3), static_cast<std::int32_t>(list.ColumnInt(4))};
      }
      out.Hits.push_back(std::move(hit));
    }
  }
  out.Complete = true;
  return out;
}

std::vector<std::string> SearchFieldTerms(std::string_view text) {
  std::vector<std::string> terms;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!word.empty()) terms.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) terms.push_back(std::move(word));
  return terms;
}

CatalogueSearcher::CatalogueSearcher(Deliver deliver, std::size_t firstCount, std::int64_t limit)
    : deliver_(std::move(deliver)),
      firstCount_(firstCount),
      limit_(limit),
      thread_([this](std::stop_token quit) { Work(quit); }) {}

CatalogueSearcher::~CatalogueSearcher() {
  {
    const std::lock_guard lock(mutex_);
    running_.request_stop();
    // The wait in Work returns true while a request is pending, even after a stop, so one left
    // here would still be run before the thread ends.
    pending_.reset();
  }
  thread_.request_stop();
  thread_.join();
}

std::uint64_t CatalogueSearcher::Search(std::string path, std::vector<std::string> terms) {
  const std::lock_guard lock(mutex_);
  running_.request_stop();
  // There is one slot: a request not yet taken is replaced, so its number never gets a delivery.
  pending_ = Request{++last_, std::move(path), std::move(terms)};
  wake_.notify_one();
  return last_;
}

void CatalogueSearcher::Cancel() {
  const std::lock_guard lock(mutex_);
  running_.request_stop();
  pending_.reset();
}

void CatalogueSearcher::Work(std::stop_token quit) {
  while (true) {
    Request request;
    std::stop_token stop;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, quit, [this] { return pending_.has_value(); })) return;
      request = std::move(*pending_);
      pending_.reset();
      // A stop source cannot be rearmed, so each request gets a new one. Made under the lock that
      // took the request, it is the one a later Search or Cancel stops.
      running_ = std::stop_source();
      stop = running_.get_token();
    }
    Run(request, stop);
  }
}

void CatalogueSearcher::Run(const Request& request, std::stop_token stop) {
  KeptHits hits;
  try {
    const std::vector<SearchTerm> terms = ParseSearchTerms(request.Terms);
    if (!catalogue_ || catalogue_->Path() != request.Path) {
      // Emptied first, so a failed open leaves no catalogue of another path behind.
      catalogue_.reset();
      catalogue_ = std::make_unique<Catalogue>(request.Path, CatalogueAccess::Search);
    }
    HitKeeper keeper(hits, firstCount_, [&](const KeptHits& first) {
      if (!stop.stop_requested()) deliver_(request.Number, first);
    });
    SearchCatalogue(*catalogue_, terms, keeper, limit_, stop);
  } catch (const BadSearchTerm& bad) {
    hits = KeptHits{};
    hits.Error = bad.Message;
  } catch (const std::exception& error) {
    // The catalogue may have gone or changed: the next search opens it again.
    catalogue_.reset();
    hits = KeptHits{};
    hits.Error = error.what();
  }
  // A stopped SearchCatalogue returns normally with part of the hits, which must not be delivered
  // as complete.
  if (stop.stop_requested()) return;
  hits.Complete = true;
  deliver_(request.Number, hits);
}

}  // namespace quorvel
