#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue_search.h"
#include "index/index_records.h"

namespace quorvel {

// Gives the hits of a search to `out` as the records of indexes, one index per catalogue index
// that has hits (in the order the hits come: by index id), so that whatever shows indexes (the
// browsable page) shows the hits as the indexes they were found in:
// - Started with the index's root, its volume (file system, label, UUID) and when it was walked;
// - a directory for each directory that holds a hit, each directory hit and every directory
//   between them and the root (parents before their children), its files and bytes those of its
//   file hits, and its own modified time and attributes where it is a hit itself;
// - each file hit in its directory, in the order the hits come;
// - the subtree totals of the hits below each directory, the extensions of the file hits and a
//   summary that counts the directories given, the file hits and their bytes.
// Holds the hits of one index at a time.
class HitRecords final : public HitObserver {
 public:
  explicit HitRecords(IndexObserver& out) : out_(out) {}
  void Hit(const CatalogueHit& hit) override;
  void Finished(std::int64_t hits, bool more) override;

 private:
  struct FileHit {
    std::string Name;
    std::int64_t Size = 0;
    std::optional<WallTime> Modified;
    std::uint32_t Attributes = 0;
  };
  struct Directory {
    bool IsHit = false;
    std::optional<WallTime> Modified;
    std::uint32_t Attributes = 0;
    std::vector<FileHit> Files;
  };
  Directory& Add(const std::string& path);
  void Flush();

  IndexObserver& out_;
  const CatalogueIndex* index_ = nullptr;
  // By path: in byte order a directory comes before every directory below it.
  std::map<std::string, Directory> dirs_;
};

}  // namespace quorvel
