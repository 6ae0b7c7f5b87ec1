#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/exact_bytes.h"
#include "platform/file_info.h"

namespace quorvel {

// The facts of one listed directory, given before its files.
struct DirectoryRecord {
  // Raw bytes of the path relative to the root, "/" between components, "" for the root.
  std::string_view Path;
  std::int64_t Files = 0;  // selected files in it
  ExactBytes Bytes;        // their sizes added up
};

// The facts of one selected file.
struct FileRecord {
  std::string_view Directory;  // its directory's Path, as in the DirectoryRecord
  std::string_view Name;       // raw bytes of its name
  std::int64_t Size = 0;
  FileTime Created;  // absent where the file system keeps no birth time
  FileTime Modified;
  FileTime Accessed;
  std::uint32_t Attributes = 0;  // the attribute word (faReadOnlyValue, faHiddenValue, ...)
};

// One extension of the per-extension statistics, in the order the index lists them.
struct KindRecord {
  std::u16string_view Extension;  // as the index spells it, the dot included; "" for none
  std::int64_t Files = 0;
  ExactBytes Bytes;
};

// The totals of a complete run.
struct SummaryRecord {
  std::int64_t Directories = 0;  // listed directories, the root included
  std::int64_t Files = 0;
  ExactBytes Bytes;
  std::int64_t Kinds = 0;
};

// Receives the facts of a run as it goes, for indexes that are not made of the document's lines
// (machine-readable ones). The run calls Started once the root is accepted; then, per listed
// directory in the walk's order, Directory followed by File for each of its selected files in the
// listing's order; after the walk Kind for every extension and last Finished. A run that ends
// with an error stops calling where it stands (no Finished). Views passed in are valid only
// during the call. Whatever an observer raises ends the run like any other error.
class IndexObserver {
 public:
  virtual ~IndexObserver() = default;
  // `root`: the root as the run uses it (trimmed), raw bytes.
  virtual void Started(std::string_view root) = 0;
  virtual void Directory(const DirectoryRecord& dir) = 0;
  virtual void File(const FileRecord& file) = 0;
  virtual void Kind(const KindRecord& kind) = 0;
  virtual void Finished(const SummaryRecord& summary) = 0;
  // True for the file the observer itself writes to, which the run then passes over as if it
  // were not there (a machine-readable index saved inside the tree it indexes).
  virtual bool LeavesOut(const FileIdentity& file) const {
    (void)file;
    return false;
  }
};

// The selected files of the directory being listed, held until its Directory record can be made
// (it carries their count and bytes), and the run's totals. Storage is reused from directory to
// directory, so holding a directory costs no allocation per file.
class DirectoryFacts {
 public:
  // Forgets the files of the previous directory.
  void Clear();
  // Keeps the facts of a selected file.
  void Add(const TSearchRec& entry);
  // Gives the directory at `relativePath` (raw bytes, "" for the root) and then its files to
  // `observer`, and adds them to the run's totals.
  void Emit(IndexObserver& observer, std::string_view relativePath);

  std::int64_t DirectoriesEmitted() const { return directories_; }
  std::int64_t FilesEmitted() const { return files_; }
  const ExactBytes& BytesEmitted() const { return bytes_; }

 private:
  struct Held {
    std::size_t NameEnd;
    std::int64_t Size;
    FindDataRec Data;
  };
  std::string names_;
  std::vector<Held> held_;
  std::string path_;  // the directory's relative path, kept for the records' views
  std::int64_t directories_ = 0;
  std::int64_t files_ = 0;
  ExactBytes bytes_;
};

}  // namespace quorvel
