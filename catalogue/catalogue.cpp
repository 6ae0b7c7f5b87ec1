#include "catalogue/catalogue.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "catalogue/catalogue_text.h"
#include "catalogue/sqlite_statement.h"
#include "output/record_text.h"
#include "platform/file_error.h"
#include "platform/file_info.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/private_files.h"

namespace quorvel {

namespace {

// The schema, as the README shows it. Entries of one index have consecutive ids in the index's
// order (a directory before its files, directories in the walk's order), so "by id" is "by index,
// then in the index's order", and an index's entries are one range of ids.
constexpr const char* kSchema = R"sql(
CREATE TABLE indexes(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  root BLOB NOT NULL,
  root_as_typed BLOB NOT NULL,
  file_system TEXT NOT NULL,
  label TEXT NOT NULL,
  uuid TEXT NOT NULL,
  walked TEXT NOT NULL,
  version TEXT NOT NULL,
  format INTEGER NOT NULL,
  selection TEXT NOT NULL,
  dirs INTEGER NOT NULL,
  files INTEGER NOT NULL,
  bytes TEXT NOT NULL,
  added_from BLOB NOT NULL,
  added TEXT NOT NULL,
  first_entry INTEGER,
  last_entry INTEGER);
CREATE INDEX indexes_by_root ON indexes(root, uuid);
CREATE TABLE dirs(
  id INTEGER PRIMARY KEY,
  index_id INTEGER NOT NULL REFERENCES indexes(id),
  path BLOB NOT NULL,
  listing INTEGER NOT NULL);
CREATE INDEX dirs_by_index ON dirs(index_id);
CREATE TABLE entries(
  id INTEGER PRIMARY KEY,
  dir INTEGER NOT NULL REFERENCES dirs(id),
  is_dir INTEGER GENERATED ALWAYS AS ((attributes & 16) <> 0) VIRTUAL,
  name BLOB NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER,
  utc_offset INTEGER,
  created INTEGER,
  attributes INTEGER NOT NULL);
CREATE TABLE links(
  id INTEGER PRIMARY KEY REFERENCES entries(id),
  target BLOB NOT NULL);
CREATE VIRTUAL TABLE names USING fts5(folded, content='', detail=none, columnsize=0,
  tokenize='trigram case_sensitive 1');
INSERT INTO names(names, rank) VALUES('hashsize', 33554432);
)sql";

// A catalogue of schema 1 brought to this one in one transaction: the entries lose their access
// times, the attribute word says which are directories (in place of a column of its own), and
// the targets of links move to a table of their own. The trigram index stays (its rows
// are the entries' ids, which stay).
constexpr const char* kFromSchema1 = R"sql(
CREATE TABLE entries_2(
  id INTEGER PRIMARY KEY,
  dir INTEGER NOT NULL REFERENCES dirs(id),
  is_dir INTEGER GENERATED ALWAYS AS ((attributes & 16) <> 0) VIRTUAL,
  name BLOB NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER,
  utc_offset INTEGER,
  created INTEGER,
  attributes INTEGER NOT NULL);
INSERT INTO entries_2(id, dir, name, size, modified, utc_offset, created, attributes)
  SELECT id, dir, name, size, modified, utc_offset, created,
    CASE WHEN is_dir <> 0 THEN attributes | 16 ELSE attributes & ~16 END FROM entries ORDER BY id;
CREATE TABLE links(
  id INTEGER PRIMARY KEY REFERENCES entries(id),
  target BLOB NOT NULL);
INSERT INTO links SELECT id, link FROM entries WHERE link IS NOT NULL ORDER BY id;
DROP TABLE entries;
ALTER TABLE entries_2 RENAME TO entries;
PRAGMA incremental_vacuum;
)sql";

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

std::uint32_t BigEndian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    value = (value << 8U) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// Waits for another connection's transaction, without end; `note` once after a second.
}  // namespace

struct Catalogue::BusyWait {
  std::function<void()>* Note = nullptr;
  std::chrono::steady_clock::time_point Since;
  bool Noted = false;
};

namespace {

int OnBusy(void* context, int attempt) {
  auto& wait = *static_cast<Catalogue::BusyWait*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) wait.Since = now;
  if (!wait.Noted && now - wait.Since >= std::chrono::seconds(1)) {
    wait.Noted = true;
    if (wait.Note != nullptr && *wait.Note) (*wait.Note)();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(attempt < 10 ? 1 : 10));
  return 1;
}

// qv_fold(name): the name folded as name terms are compared (FoldedUtf8), for the checks of a
// search and for forgetting a removed entry's trigrams.
void FoldFunction(sqlite3_context* context, int, sqlite3_value** values) {
  const void* data = sqlite3_value_blob(values[0]);
  const int size = sqlite3_value_bytes(values[0]);
  const std::string folded =
      FoldedUtf8(data == nullptr ? std::string_view()
                                 : std::string_view(static_cast<const char*>(data),
                                                    static_cast<std::size_t>(size)));
  sqlite3_result_blob64(context, folded.data(), folded.size(), SQLITE_TRANSIENT);
}

std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string SelectionJson(const IndexRecord& index) {
  if (!index.HasSelection) return "{}";
  const SelectionRecord& s = index.Selection;
  std::string out = "{";
  // The switches of the first format, in their places, each under its flag's name with "_".
  for (std::size_t place = 0; place < kSelectionSwitchCount; ++place) {
    const SwitchOption& option = SwitchAtPlace(place);
    if (option.Role == SwitchRole::OwnSelection) continue;
    out += '"';
    for (const char c : option.Flag) out += c == '-' ? '_' : c;
    out += s.Switches[place] ? "\":true," : "\":false,";
  }
  out += "\"file_mask\":";
  AppendJsonString(out, s.FileMask);
  out += '}';
  return out;
}

std::int64_t ClampedBytes(const ExactBytes& bytes) {
  if (bytes.High() != 0 || bytes.Low() > static_cast<std::uint64_t>(INT64_MAX)) return INT64_MAX;
  return static_cast<std::int64_t>(bytes.Low());
}

// The rows of an add, made from the records as they are read and written by a thread of their
// own, so that reading the index and SQLite's work overlap. Ids are given here (each after the
// highest held), so an index's entries are one range of ids.
struct PendingRow {
  enum class Kind : std::uint8_t { Directory, Entry, Size };
  Kind What = Kind::Entry;
  bool IsDir = false;
  bool HasModified = false;
  bool HasCreated = false;
  std::int64_t Id = 0;
  std::int64_t Dir = 0;  // an entry's directory; a directory's listing
  std::int64_t Size = 0;
  std::int64_t Modified = 0;
  std::int64_t Offset = 0;
  std::int64_t Created = 0;
  std::int64_t Attributes = 0;
  std::string Name;    // an entry's name, a directory's path
  std::string Folded;  // an entry's name folded (FoldedUtf8), for the trigram index
  std::string Link;
};

// A directory's entry is written with this size until its subtree's bytes come (after the last
// directory): the widest integer SQLite stores, so that the real size, never wider, fits in the
// row's place and no page has to be split for it.
constexpr std::int64_t kSizeToCome = INT64_MAX;

class Adding final : public Catalogue::Addition {
 public:
  Adding(Catalogue& catalogue, std::string addedFrom, std::string absoluteRoot)
      : db_(catalogue.Handle()),
        addedFrom_(std::move(addedFrom)),
        absoluteRoot_(std::move(absoluteRoot)),
        insertDir_(db_, "INSERT INTO dirs(id, index_id, path, listing) VALUES(?1, ?2, ?3, ?4)"),
        insertEntry_(db_, InsertEntries(1)),
        insertEntries_(db_, InsertEntries(kGroup)),
        insertName_(db_, "INSERT INTO names(rowid, folded) VALUES(?1, ?2)"),
        insertLink_(db_, "INSERT INTO links(id, target) VALUES(?1, ?2)"),
        setSize_(db_, "UPDATE entries SET size = ?2 WHERE id = ?1") {}

  ~Adding() override {
    StopWriter(false);
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  void Started(const IndexRecord& index) override {
    Execute(db_, "BEGIN IMMEDIATE");
    open_ = true;
    // The root the index recorded as an absolute path; for an older index without one, the
    // caller's, or else the root as recorded.
    if (!index.AbsoluteRoot.empty()) {
      root_ = index.AbsoluteRoot;
    } else {
      root_ = absoluteRoot_.empty() ? std::string(index.Root) : absoluteRoot_;
    }
    uuid_ = std::string(index.Volume.Uuid);
    std::string walked;
    IsoTimeText iso;
    // A walk's own index has no start yet (its record writer makes one): it starts now.
    iso.Append(walked, index.Started.Present ? index.Started : CurrentTime());
    std::string added;
    iso.Append(added, CurrentTime());
    Statement insert(db_,
                     "INSERT INTO indexes(root, root_as_typed, file_system, label, uuid, walked, "
                     "version, format, selection, dirs, files, bytes, added_from, added) "
                     "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0, '0', ?10, ?11)");
    insert.Blob(1, root_);
    insert.Blob(2, index.Root);
    insert.Text(3, index.Volume.FileSystem);
    insert.Text(4, index.Volume.Label);
    insert.Text(5, index.Volume.Uuid);
    insert.Text(6, walked);
    insert.Text(7, index.Version);
    insert.Int(8, index.Format);
    insert.Text(9, SelectionJson(index));
    insert.Blob(10, addedFrom_);
    insert.Text(11, added);
    insert.Run();
    id_ = sqlite3_last_insert_rowid(db_);
    const auto highest = [&](const char* sql) {
      Statement max(db_, sql);
      return max.Step() ? max.ColumnInt(0) : 0;
    };
    nextEntry_ = highest("SELECT coalesce(max(id), 0) FROM entries") + 1;
    nextDir_ = highest("SELECT coalesce(max(id), 0) FROM dirs") + 1;
    writer_ = std::thread([this] { Write(); });
  }

  void Directory(const DirectoryRecord& dir) override {
    const std::int64_t dirId = nextDir_++;
    PendingRow& row = Next(PendingRow::Kind::Directory);
    row.Id = dirId;
    row.Dir = static_cast<std::int64_t>(dir.Listing);
    row.Name.assign(dir.Path);
    dirPath_.assign(dir.Path);
    dirId_ = dirId;
    if (dir.Path.empty()) {
      treeEntries_.push_back(0);  // the root is never a hit
    } else {
      const std::size_t slash = dir.Path.rfind('/');
      const std::string_view parent =
          slash == std::string_view::npos ? std::string_view() : dir.Path.substr(0, slash);
      const auto found = dirIds_.find(std::string(parent));
      const std::int64_t parentId = found == dirIds_.end() ? dirId : found->second;
      const std::string_view name = LastComponent(dir.Path);
      const EntryDetails* details = dir.HasDetails ? &dir.Details : nullptr;
      treeEntries_.push_back(AddEntry(parentId, true, name, kSizeToCome, details, {}));
    }
    dirIds_.emplace(dirPath_, dirId);
  }

  void File(const FileRecord& file) override {
    if (file.Directory != dirPath_) {
      const auto found = dirIds_.find(std::string(file.Directory));
      if (found == dirIds_.end()) return;  // the reader and the walk never do this
      dirPath_.assign(file.Directory);
      dirId_ = found->second;
    }
    EntryDetails data;
    data.Attributes = file.Attributes;
    data.Created = file.Created;
    data.Modified = file.Modified;
    data.Accessed = file.Accessed;
    AddEntry(dirId_, false, file.Name, file.Size, &data, file.IsLink ? file.LinkTarget : "");
    ++files_;
  }

  void Tree(const TreeRecord& tree) override {
    if (treeAt_ < treeEntries_.size()) {
      const std::int64_t entry = treeEntries_[treeAt_];
      if (entry != 0) {
        PendingRow& row = Next(PendingRow::Kind::Size);
        row.Id = entry;
        row.Size = ClampedBytes(tree.Bytes);
      }
    }
    ++treeAt_;
  }

  void Kind(const KindRecord&) override {}

  void Finished(const SummaryRecord& summary) override {
    StopWriter(true);  // raises what the writer met
    if (summary.Stopped) {
      Execute(db_, "ROLLBACK");
      open_ = false;
      stopped_ = true;
      return;
    }
    std::string bytes;
    summary.Bytes.AppendDecimal(bytes);
    Statement totals(db_,
                     "UPDATE indexes SET dirs = ?2, files = ?3, bytes = ?4, first_entry = ?5, "
                     "last_entry = ?6 WHERE id = ?1");
    totals.Int(1, id_);
    totals.Int(2, summary.Directories);
    totals.Int(3, summary.Files);
    totals.Text(4, bytes);
    if (firstEntry_ != 0) {
      totals.Int(5, firstEntry_);
      totals.Int(6, lastEntry_);
    }
    totals.Run();
    // A directory whose subtree's bytes never came (the reader and the walk always give them)
    // holds none.
    for (; treeAt_ < treeEntries_.size(); ++treeAt_) {
      if (treeEntries_[treeAt_] == 0) continue;
      setSize_.Int(1, treeEntries_[treeAt_]);
      setSize_.Int(2, 0);
      setSize_.Run();
    }
    // The older index of the same volume and root gives way in the same transaction.
    std::vector<std::int64_t> older;
    {
      Statement find(db_, "SELECT id FROM indexes WHERE root = ?1 AND uuid = ?2 AND id <> ?3");
      find.Blob(1, root_);
      find.Text(2, uuid_);
      find.Int(3, id_);
      while (find.Step()) older.push_back(find.ColumnInt(0));
    }
    for (const std::int64_t id : older) RemoveIndex(db_, id);
    // The pages the full-text table's merges (and a replaced index) left free go back. The table
    // writes out the terms it still holds at a savepoint (and merges), so that comes first.
    Execute(db_, "SAVEPOINT terms; RELEASE terms");
    Execute(db_, "PRAGMA incremental_vacuum");
    Execute(db_, "COMMIT");
    open_ = false;
    added_ = true;
    // The write-ahead log goes back into the file, so the catalogue's size is its file's.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }

  bool Added() const override { return added_; }
  std::int64_t Id() const override { return id_; }
  bool StoppedRun() const override { return stopped_; }

  // Removes index `id` and everything of it (inside the caller's transaction).
  static void RemoveIndex(sqlite3* db, std::int64_t id) {
    Statement range(db, "SELECT first_entry, last_entry FROM indexes WHERE id = ?1");
    range.Int(1, id);
    if (range.Step() && !range.ColumnNull(0)) {
      const std::int64_t first = range.ColumnInt(0);
      const std::int64_t last = range.ColumnInt(1);
      Statement links(db, "DELETE FROM links WHERE id BETWEEN ?1 AND ?2");
      links.Int(1, first);
      links.Int(2, last);
      links.Run();
      // A contentless full-text table forgets a row when given the text it was given.
      Statement names(db,
                      "INSERT INTO names(names, rowid, folded) SELECT 'delete', id, "
                      "qv_fold(name) FROM entries WHERE id BETWEEN ?1 AND ?2");
      names.Int(1, first);
      names.Int(2, last);
      names.Run();
      Statement entries(db, "DELETE FROM entries WHERE id BETWEEN ?1 AND ?2");
      entries.Int(1, first);
      entries.Int(2, last);
      entries.Run();
    }
    Statement dirs(db, "DELETE FROM dirs WHERE index_id = ?1");
    dirs.Int(1, id);
    dirs.Run();
    Statement index(db, "DELETE FROM indexes WHERE id = ?1");
    index.Int(1, id);
    index.Run();
  }

 private:
  static constexpr std::size_t kBatch = 4096;  // rows handed to the writer at once
  static constexpr std::size_t kBatches = 4;   // batches waiting at most
  // Entries written by one statement: a statement's own steps cost about as much as a row's.
  // (Their names go into the trigram table one statement a row: a statement of several rows on a
  // virtual table opens a savepoint, at which FTS5 writes out the terms it holds, a segment each
  // time, and merges them after.)
  static constexpr int kGroup = 64;
  static constexpr int kEntryColumns = 8;

  // The insert of `rows` entries. OR IGNORE: a statement of several rows that may fail needs a
  // savepoint, which makes the trigram table write out its terms (see kGroup); none can fail
  // here, as every column is bound and the ids follow the highest held within this transaction
  // (and Put checks that every row went in).
  static std::string InsertEntries(int rows) {
    std::string sql =
        "INSERT OR IGNORE INTO entries(id, dir, name, size, modified, utc_offset, created, "
        "attributes) VALUES";
    for (int row = 0; row < rows; ++row) {
      sql += row == 0 ? "(" : ",(";
      for (int column = 1; column <= kEntryColumns; ++column) {
        if (column > 1) sql += ',';
        sql += '?';
        sql += std::to_string(row * kEntryColumns + column);
      }
      sql += ')';
    }
    return sql;
  }

  std::int64_t AddEntry(std::int64_t dir, bool isDir, std::string_view name, std::int64_t size,
                        const EntryDetails* data, std::string_view link) {
    const std::int64_t entry = nextEntry_++;
    PendingRow& row = Next(PendingRow::Kind::Entry);
    row.Id = entry;
    row.Dir = dir;
    row.IsDir = isDir;
    row.Name.assign(name);
    AppendFoldedUtf8(row.Folded, name);
    row.Size = size;
    row.Link.assign(link);
    if (data != nullptr) {
      row.Attributes = data->Attributes;
      const std::optional<WallTime> modified = wall_.Convert(data->Modified);
      // The other two times count from the modified one (0 when they agree, as they often do).
      const std::int64_t base = modified ? modified->LocalSeconds - modified->OffsetSeconds : 0;
      if (modified) {
        row.HasModified = true;
        row.Modified = modified->LocalSeconds;
        row.Offset = modified->OffsetSeconds;
      }
      row.HasCreated = data->Created.Present;
      if (row.HasCreated) row.Created = data->Created.Seconds - base;
    }
    if (firstEntry_ == 0) firstEntry_ = entry;
    lastEntry_ = entry;
    return entry;
  }

  // The next row of the batch being filled (reset to `kind`); a full batch goes to the writer.
  PendingRow& Next(PendingRow::Kind kind) {
    if (filled_ == filling_.size()) {
      if (filled_ >= kBatch) Hand();
      if (filled_ == filling_.size()) filling_.emplace_back();
    }
    PendingRow& row = filling_[filled_++];
    // Reset field by field: the strings keep their room for the next names.
    row.What = kind;
    row.IsDir = row.HasModified = row.HasCreated = false;
    row.Id = row.Dir = row.Size = row.Modified = row.Offset = 0;
    row.Created = row.Attributes = 0;
    row.Name.clear();
    row.Folded.clear();
    row.Link.clear();
    return row;
  }

  // Hands the batch being filled to the writer, waiting while kBatches wait; raises what the
  // writer met.
  void Hand() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return full_.size() < kBatches || failure_ != nullptr; });
    if (failure_ != nullptr) std::rethrow_exception(failure_);
    filling_.resize(filled_);
    full_.push_back(std::move(filling_));
    filled_ = 0;
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_.clear();
    }
    ready_.notify_one();
  }

  // Waits for the writer to end, first handing it the last batch when `finish`, and then raises
  // what it met; without `finish` (the add is abandoned) nothing is raised. Without a writer (or
  // after it ended) it does nothing.
  void StopWriter(bool finish) {
    if (!writer_.joinable()) return;
    std::exception_ptr failure;
    try {
      if (finish) Hand();
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    ready_.notify_one();
    writer_.join();
    if (failure == nullptr) failure = failure_;
    if (finish && failure != nullptr) std::rethrow_exception(failure);
  }

  // The writer's thread: the rows, batch by batch, in the order they were made.
  void Write() {
    std::vector<PendingRow> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!batch.empty() || batch.capacity() != 0) spare_.push_back(std::move(batch));
        ready_.wait(lock, [&] { return !full_.empty() || ending_; });
        if (full_.empty()) return;
        batch = std::move(full_.front());
        full_.pop_front();
        room_.notify_one();
      }
      try {
        Put(batch);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
        full_.clear();
        room_.notify_one();
        return;
      }
    }
  }

  // Writes a batch: its entries kGroup at a time and their names, each directory's path and each
  // subtree's bytes in their turn (a size after the entries before it).
  void Put(const std::vector<PendingRow>& batch) {
    std::array<const PendingRow*, kGroup> group{};
    int grouped = 0;
    const auto names = [&](int count) {
      for (int k = 0; k < count; ++k) {
        const PendingRow& row = *group[static_cast<std::size_t>(k)];
        insertName_.Int(1, row.Id);
        insertName_.StaticEndedText(2, row.Folded);
        insertName_.RunBound();
      }
    };
    const auto flush = [&] {  // the entries grouped, a statement each
      for (int k = 0; k < grouped; ++k) {
        BindEntry(insertEntry_, 0, *group[static_cast<std::size_t>(k)]);
        insertEntry_.RunBound();
        if (sqlite3_changes(db_) != 1) throw CatalogueFailure("an entry was not written");
      }
      names(grouped);
      grouped = 0;
    };
    for (const PendingRow& row : batch) {
      switch (row.What) {
        case PendingRow::Kind::Directory:
          insertDir_.Int(1, row.Id);
          insertDir_.Int(2, id_);
          insertDir_.Blob(3, row.Name);
          insertDir_.Int(4, row.Dir);
          insertDir_.Run();
          break;
        case PendingRow::Kind::Size:
          flush();
          setSize_.Int(1, row.Id);
          setSize_.Int(2, row.Size);
          setSize_.Run();
          break;
        case PendingRow::Kind::Entry:
          if (!row.Link.empty()) {
            insertLink_.Int(1, row.Id);
            insertLink_.StaticBlob(2, row.Link);
            insertLink_.Run();
          }
          group[static_cast<std::size_t>(grouped++)] = &row;
          if (grouped == kGroup) {
            for (int k = 0; k < kGroup; ++k) {
              BindEntry(insertEntries_, k, *group[static_cast<std::size_t>(k)]);
            }
            insertEntries_.RunBound();
            if (sqlite3_changes(db_) != kGroup) throw CatalogueFailure("an entry was not written");
            names(kGroup);
            grouped = 0;
          }
          break;
      }
    }
    flush();
  }

  // Binds every column of `row` as the `at`th row of an insert (none is left from before).
  static void BindEntry(Statement& insert, int at, const PendingRow& row) {
    const int base = at * kEntryColumns;
    insert.Int(base + 1, row.Id);
    insert.Int(base + 2, row.Dir);
    insert.StaticBlob(base + 3, row.Name);
    insert.Int(base + 4, row.Size);
    if (row.HasModified) {
      insert.Int(base + 5, row.Modified);
      insert.Int(base + 6, row.Offset);
    } else {
      insert.Null(base + 5);
      insert.Null(base + 6);
    }
    if (row.HasCreated) {
      insert.Int(base + 7, row.Created);
    } else {
      insert.Null(base + 7);
    }
    // The directory bit says which entries are directories (is_dir is made of it), set for those
    // and only those.
    insert.Int(base + 8, (row.Attributes & ~std::int64_t{Attribute::Directory}) |
                             (row.IsDir ? std::int64_t{Attribute::Directory} : 0));
  }

  sqlite3* db_;
  std::string addedFrom_;
  std::string absoluteRoot_;
  Statement insertDir_;
  Statement insertEntry_;
  Statement insertEntries_;
  Statement insertName_;
  Statement insertLink_;
  Statement setSize_;
  WallTimeConverter wall_;
  bool open_ = false;
  bool added_ = false;
  bool stopped_ = false;
  std::int64_t id_ = 0;
  std::string root_;
  std::string uuid_;
  std::unordered_map<std::string, std::int64_t> dirIds_;
  std::string dirPath_;
  std::int64_t dirId_ = 0;
  std::vector<std::int64_t> treeEntries_;  // per directory in order: its entry (0 for the root)
  std::size_t treeAt_ = 0;
  std::int64_t firstEntry_ = 0;
  std::int64_t lastEntry_ = 0;
  std::int64_t files_ = 0;
  std::int64_t nextEntry_ = 1;
  std::int64_t nextDir_ = 1;
  // The reader's side: the batch being filled (its first filled_ rows are made).
  std::vector<PendingRow> filling_;
  std::size_t filled_ = 0;
  // Shared with the writer, under mutex_.
  std::mutex mutex_;
  std::condition_variable ready_;  // a batch waits, or the end
  std::condition_variable room_;   // a batch was taken, or the writer failed
  std::deque<std::vector<PendingRow>> full_;
  std::vector<std::vector<PendingRow>> spare_;  // batches written, for their room
  bool ending_ = false;
  std::exception_ptr failure_;
  std::thread writer_;  // last: started last, joined before the rest goes
};

}  // namespace

InvalidCatalogue::InvalidCatalogue(const std::string& path, const std::string& reason)
    : std::runtime_error("索引库无效: '" + path + "': " + reason) {}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement_, nullptr) != SQLITE_OK) {
    throw CatalogueFailure(std::string("catalogue: ") + sqlite3_errmsg(db));
  }
}

bool Statement::Step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  const std::string reason = sqlite3_errmsg(db_);
  sqlite3_reset(statement_);
  throw CatalogueFailure(reason);
}

void Execute(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string reason = error != nullptr ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    throw CatalogueFailure(reason);
  }
}

Catalogue::Catalogue(const std::string& path, CatalogueAccess access, bool makeDirectory,
                     std::function<void()> waitNote)
    : path_(path), waitNote_(std::move(waitNote)) {
  const bool exists = FileExists(path);
  if (!exists && access == CatalogueAccess::Search) {
    throw InvalidCatalogue(path, "it does not exist");
  }
  if (!exists) {
    if (makeDirectory) {
      if (const int error = MakePrivateDirectory(DirectoryOf(path)); error != 0) {
        throw InvalidCatalogue(path, SystemErrorText(error));
      }
    }
    // Made here with 0600, before SQLite opens it: SQLite's own files take the database's mode.
    if (const int error = CreatePrivateFile(path); error != 0) {
      throw InvalidCatalogue(path, SystemErrorText(error));
    }
  }
  CheckHeader(access == CatalogueAccess::Change);
  // Before SQLite's first use in the program: no count of the memory it holds, which would take
  // a lock at each allocation. (Later calls are refused by SQLite, harmlessly.)
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
  // Searches open it for writing too where they may: only a connection that can write rolls back
  // what a crashed add left. Nothing else is written.
  int rc =
      sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const std::string reason = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw InvalidCatalogue(path, reason);
  }
  if (sqlite3_db_readonly(db_, "main") == 1) {
    sqlite3_close(db_);
    db_ = nullptr;
    if (access == CatalogueAccess::Change) {
      throw CatalogueFailure("cannot change the catalogue '" + path +
                             "': the file cannot be written (read-only)");
    }
    // A log left by an add that did not end needs undoing, which takes the right to write. (A
    // log that holds nothing is kept between programs: see below.)
    if (FileSize(path + "-wal") > 0) {
      throw InvalidCatalogue(path,
                             "an add that did not end left changes to undo, and the file cannot "
                             "be written (read-only)");
    }
    // Without the right to write, SQLite cannot make the shared memory of its log: the file is
    // read as it stands, which nobody can change while it cannot be written.
    std::string uri = "file:";
    for (const char c : path) {
      const auto byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) != 0 || c == '/' || c == '.' || c == '-' || c == '_') {
        uri += c;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        uri += '%';
        uri += kHex[byte >> 4U];
        uri += kHex[byte & 15U];
      }
    }
    uri += "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) !=
        SQLITE_OK) {
      const std::string reason = sqlite3_errmsg(db_);
      sqlite3_close(db_);
      db_ = nullptr;
      throw InvalidCatalogue(path, reason);
    }
  }
  busy_ = std::make_unique<BusyWait>();
  busy_->Note = &waitNote_;
  sqlite3_busy_handler(db_, OnBusy, busy_.get());
  sqlite3_create_function_v2(db_, "qv_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                             FoldFunction, nullptr, nullptr, nullptr);
  try {
    // The log files stay when the last connection closes, emptied: the next program (a search
    // above all) then opens them instead of making them and removing them again.
    if (sqlite3_db_readonly(db_, "main") == 0) {
      int persist = 1;
      sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
      Execute(db_, "PRAGMA journal_size_limit = 0");
    }
    CheckSchema(access);
    // A search reads the database through a mapping of the file instead of copying each page
    // it visits into memory of its own: fewer page faults and copies (its writes, only the
    // rollback of a crashed add, still go through the file).
    if (access == CatalogueAccess::Search) Execute(db_, "PRAGMA mmap_size = 1073741824");
  } catch (...) {
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

Catalogue::~Catalogue() {
  if (db_ != nullptr) sqlite3_close(db_);
}

void Catalogue::Fail(const char* what) const {
  throw CatalogueFailure(std::string("cannot ") + what + " the catalogue '" + path_ +
                         "': " + sqlite3_errmsg(db_));
}

void Catalogue::CheckHeader(bool mayBeEmpty) {
  int error = 0;
  const std::optional<FileStart> start = ReadFileStart(path_, 100, error);
  if (!start) throw InvalidCatalogue(path_, SystemErrorText(error));
  if (start->Size == 0) {
    if (mayBeEmpty) return;
    throw InvalidCatalogue(path_, "the file is empty");
  }
  const std::string& header = start->Bytes;
  if (header.size() < 100 || std::string_view(header).substr(0, 16) != kSqliteMagic) {
    throw InvalidCatalogue(path_, "not an SQLite database");
  }
  std::uint64_t pageSize = BigEndian(header, 16, 2);
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
    throw InvalidCatalogue(path_, "damaged: its header names no valid page size");
  }
  if (start->Size % pageSize != 0) {
    throw InvalidCatalogue(path_, "damaged: its size is not a whole number of pages");
  }
  // The page count in the header holds when the change counter agrees with the number it was
  // written at.
  const std::uint64_t pages = BigEndian(header, 28, 4);
  if (BigEndian(header, 24, 4) == BigEndian(header, 92, 4) && pages * pageSize > start->Size) {
    throw InvalidCatalogue(path_, "damaged: the file is shorter than its header says (" +
                                      std::to_string(start->Size / pageSize) + " of " +
                                      std::to_string(pages) + " pages)");
  }
}

void Catalogue::CheckSchema(CatalogueAccess access) {
  // The three numbers are read in one statement, so that they come from one moment: another
  // program may be making the schema meanwhile.
  const auto numbers = [&] {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT (SELECT application_id FROM pragma_application_id), "
                           "(SELECT user_version FROM pragma_user_version), "
                           "(SELECT count(*) FROM sqlite_schema)",
                           -1, &statement, nullptr) != SQLITE_OK) {
      const std::string reason = sqlite3_errmsg(db_);
      throw InvalidCatalogue(path_, reason);
    }
    const int rc = sqlite3_step(statement);
    std::array<std::int64_t, 3> values{};
    if (rc == SQLITE_ROW) {
      for (int i = 0; i < 3; ++i)
        values[static_cast<std::size_t>(i)] = sqlite3_column_int64(statement, i);
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_ROW) throw InvalidCatalogue(path_, sqlite3_errmsg(db_));
    return values;
  };
  // The schema's number; 0 for an empty file where `allowEmpty`.
  const auto check = [&](bool allowEmpty) -> std::int64_t {
    const auto [application, version, objects] = numbers();
    if (application == 0 && version == 0 && objects == 0) {
      if (allowEmpty) return 0;
      throw InvalidCatalogue(path_, "it holds no catalogue (an empty database)");
    }
    if (application != kCatalogueApplicationId) {
      throw InvalidCatalogue(path_, "not a Quorvel catalogue (another program's database)");
    }
    if (version > kCatalogueSchema) {
      throw InvalidCatalogue(path_, "made by a newer Quorvel (schema " + std::to_string(version) +
                                        ", this one reads up to " +
                                        std::to_string(kCatalogueSchema) + ")");
    }
    if (version < 1) throw InvalidCatalogue(path_, "damaged: it has no schema number");
    return version;
  };
  const bool change = access == CatalogueAccess::Change;
  if (const std::int64_t version = check(change); version == kCatalogueSchema) {
    return;
  } else if (version != 0) {
    Upgrade(version);
    return;
  }
  // A new catalogue: the schema is made once, by whichever program gets there first. Two programs
  // that both found it empty meet while its log is switched to WAL, where SQLite reports the
  // lock at once instead of waiting: the later one tries again until the first has made it.
  for (;;) {
    try {
      // Before anything is written: pages of 16 KiB (less room lost per page, a little), and
      // pages freed given back (by the adds and removes: see Vacuum).
      Execute(db_, "PRAGMA page_size = 16384");
      Execute(db_, "PRAGMA auto_vacuum = INCREMENTAL");
      Execute(db_, "PRAGMA journal_mode = WAL");
      Execute(db_, "BEGIN IMMEDIATE");
      if (check(true) == 0) {
        Execute(db_, kSchema);
        Execute(db_,
                ("PRAGMA application_id = " + std::to_string(kCatalogueApplicationId)).c_str());
        Execute(db_, ("PRAGMA user_version = " + std::to_string(kCatalogueSchema)).c_str());
      }
      Execute(db_, "COMMIT");
      return;
    } catch (const CatalogueFailure& e) {
      const int code = sqlite3_errcode(db_) & 0xff;
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      if (code != SQLITE_BUSY && code != SQLITE_LOCKED) throw InvalidCatalogue(path_, e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (check(true) != 0) return;
  }
}

void Catalogue::Upgrade(std::int64_t version) {
  if (sqlite3_db_readonly(db_, "main") == 1) {
    throw InvalidCatalogue(path_, "made by an older Quorvel (schema " + std::to_string(version) +
                                      "), which this one updates only where it can write the "
                                      "file (read-only)");
  }
  Execute(db_, "BEGIN IMMEDIATE");
  try {
    // Another program may have updated it while this one waited.
    std::int64_t now = 0;
    {
      Statement read(db_, "SELECT user_version FROM pragma_user_version");
      if (read.Step()) now = read.ColumnInt(0);
    }
    if (now == 1) {
      Execute(db_, kFromSchema1);
      Execute(db_, ("PRAGMA user_version = " + std::to_string(kCatalogueSchema)).c_str());
    }
  } catch (const CatalogueFailure& e) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw InvalidCatalogue(path_, std::string("cannot update it from schema 1: ") + e.what());
  }
  Execute(db_, "COMMIT");
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

std::vector<CatalogueIndex> Catalogue::Indexes() {
  Statement list(
      db_,
      "SELECT id, root, root_as_typed, file_system, label, uuid, walked, dirs, files, "
      "bytes, added_from, coalesce(first_entry, 0), coalesce(last_entry, 0) FROM indexes "
      "ORDER BY id");
  std::vector<CatalogueIndex> out;
  while (list.Step()) {
    CatalogueIndex& index = out.emplace_back();
    index.Id = list.ColumnInt(0);
    index.Root = list.ColumnBytes(1);
    index.RootAsTyped = list.ColumnBytes(2);
    index.FileSystem = list.ColumnBytes(3);
    index.Label = list.ColumnBytes(4);
    index.Uuid = list.ColumnBytes(5);
    index.Walked = list.ColumnBytes(6);
    index.Directories = list.ColumnInt(7);
    index.Files = list.ColumnInt(8);
    index.Bytes = list.ColumnBytes(9);
    index.AddedFrom = list.ColumnBytes(10);
    index.FirstEntry = list.ColumnInt(11);
    index.LastEntry = list.ColumnInt(12);
  }
  return out;
}

std::vector<std::int64_t> Catalogue::Remove(std::span<const std::int64_t> ids) {
  Execute(db_, "BEGIN IMMEDIATE");
  try {
    std::vector<std::int64_t> unknown;
    Statement find(db_, "SELECT 1 FROM indexes WHERE id = ?1");
    for (const std::int64_t id : ids) {
      find.Int(1, id);
      if (!find.Step()) unknown.push_back(id);
      find.Reset();
    }
    if (!unknown.empty()) {
      Execute(db_, "ROLLBACK");
      return unknown;
    }
    for (const std::int64_t id : ids) Adding::RemoveIndex(db_, id);
    Execute(db_, "PRAGMA incremental_vacuum");
    Execute(db_, "COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  return {};
}

std::unique_ptr<Catalogue::Addition> Catalogue::Adder(std::string addedFrom,
                                                      std::string absoluteRoot) {
  return std::make_unique<Adding>(*this, std::move(addedFrom), std::move(absoluteRoot));
}

}  // namespace quorvel
