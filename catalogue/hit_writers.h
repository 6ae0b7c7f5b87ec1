#pragma once

#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue_search.h"
#include "index/document.h"
#include "output/byte_sink.h"

namespace quorvel {

// The forms a search's hits are written in.
enum class HitFormat {
  Lines,  // UTF-8, a hit a line: full path, size, modified time, volume label, tab-separated
  Csv,    // the same four fields as CSV (RFC 4180, UTF-8, LF)
  Jsonl,  // a "hit" record a hit, then a "search" record with the count
};

// A writer of hits in `format` to `sink`, which it does not own. Texts that are not UTF-8 and
// control characters show as U+FFFD (JSON Lines keeps the exact bytes in path_bytes).
std::unique_ptr<HitObserver> MakeHitWriter(HitFormat format, ByteSink& sink);

// Fills `doc` with the hits in the index's look: a red header per index (label, root, when
// walked, its hits), then a black line per hit (full path, size, modified time).
class HitDocument final : public HitObserver {
 public:
  explicit HitDocument(IndexDocument& doc) : doc_(doc) {}
  void Hit(const CatalogueHit& hit) override;
  void Finished(std::int64_t hits, bool more) override;

 private:
  void FlushIndex();
  IndexDocument& doc_;
  const CatalogueIndex* index_ = nullptr;
  std::vector<std::u16string> lines_;  // the hits of index_
};

// The tab-separated line --catalogue-list shows for `index` (LF ended), and its JSON record.
std::string CatalogueIndexLine(const CatalogueIndex& index);
std::string CatalogueIndexJson(const CatalogueIndex& index);

}  // namespace quorvel
