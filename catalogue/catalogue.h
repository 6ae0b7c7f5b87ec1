#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/index_records.h"

struct sqlite3;

namespace quorvel {

// The schema's number (SQLite's user_version); it only grows. A catalogue of a larger number is
// refused as newer.
inline constexpr int kCatalogueSchema = 2;
// SQLite's application_id of a catalogue ("QVCT"), which tells it from other SQLite files.
inline constexpr std::int32_t kCatalogueApplicationId = 0x51564354;

// A catalogue that cannot be used: what() is the whole text the user sees,
//   索引库无效: 'catalogue.sqlite': it does not exist
// Damaged, foreign and newer files are refused this way when they are opened.
class InvalidCatalogue : public std::runtime_error {
 public:
  InvalidCatalogue(const std::string& path, const std::string& reason);
};

// A catalogue that was opened but failed in use (it cannot be written, the disk is full): what()
// names the file and SQLite's reason.
class CatalogueFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One index held in a catalogue, as --catalogue-list shows it.
struct CatalogueIndex {
  std::int64_t Id = 0;
  std::string Root;  // absolute where it was known, raw bytes
  std::string RootAsTyped;
  std::string FileSystem;
  std::string Label;
  std::string Uuid;
  std::string Walked;  // when the walk started, ISO 8601 as the index wrote it
  std::int64_t Directories = 0;
  std::int64_t Files = 0;
  std::string Bytes;            // exact, decimal
  std::string AddedFrom;        // the saved index it came from; empty for a walk added as it ran
  std::int64_t FirstEntry = 0;  // its entries' ids are FirstEntry..LastEntry (0: it has none)
  std::int64_t LastEntry = 0;
};

enum class CatalogueAccess {
  Search,  // the file must be a catalogue; nothing is created or written
  Change,  // an absent file is created (0600), and the directory of the default one (0700)
};

// An open catalogue: one SQLite connection. Not shared between threads.
class Catalogue {
 public:
  // Opens the catalogue at `path`. With Change, a missing file is created empty with mode 0600
  // (SQLite gives its journal files the same mode), and when `makeDirectory` its directory and
  // missing parents with 0700. The file's header is checked first (an SQLite file whose size
  // agrees with its page count), then its application id and schema number; a file that fails
  // raises InvalidCatalogue and is not changed. `waitNote` is called once when a change has
  // waited a second for another program's change to end; it waits on as long as that takes.
  Catalogue(const std::string& path, CatalogueAccess access, bool makeDirectory = false,
            std::function<void()> waitNote = {});
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  const std::string& Path() const { return path_; }

  // The indexes held, by id.
  std::vector<CatalogueIndex> Indexes();
  // Removes the indexes `ids` in one transaction. Returns the ids not held (then nothing is
  // removed). Raises CatalogueFailure.
  std::vector<std::int64_t> Remove(std::span<const std::int64_t> ids);

  // An observer that adds the records it receives as one index: the transaction begins at
  // Started (waiting for another program's add to end) and commits at Finished, replacing an
  // older index of the same volume UUID and root. A stopped run (the summary says so), an error
  // raised or an observer destroyed before Finished rolls back: the catalogue stays as it was.
  // `addedFrom` is the saved index read (empty for a walk); `absoluteRoot` the root as an
  // absolute path where the caller knows it (empty: the index's own root).
  class Addition;
  std::unique_ptr<Addition> Adder(std::string addedFrom, std::string absoluteRoot);

  sqlite3* Handle() const { return db_; }
  struct BusyWait;
  // Raises CatalogueFailure with SQLite's text for the connection's last error.
  [[noreturn]] void Fail(const char* what) const;

 private:
  void CheckHeader(bool mayBeEmpty);
  void CheckSchema(CatalogueAccess access);
  // Brings a catalogue of the older schema `version` to this one, in one transaction; a file that
  // cannot be written raises InvalidCatalogue.
  void Upgrade(std::int64_t version);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::function<void()> waitNote_;
  std::unique_ptr<BusyWait> busy_;
};

// The records of one index going into a catalogue (see Catalogue::Adder).
class Catalogue::Addition : public IndexObserver {
 public:
  // True once Finished committed the index; Id() is then its id.
  virtual bool Added() const = 0;
  virtual std::int64_t Id() const = 0;
  // True when Finished met a stopped run and added nothing.
  virtual bool StoppedRun() const = 0;
};

}  // namespace quorvel
