#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/exact_bytes.h"
#include "index/index_records.h"
#include "platform/file_info.h"

namespace quorvel {

// What an index says of itself in its first record (IndexRecord), kept beyond the call.
struct IndexHeader {
  int Format = kIndexFormat;
  std::string Root;  // raw bytes of the root as the index was made
  // The same directory as an absolute path where the index records it (raw bytes), else "".
  std::string AbsoluteRoot;
  std::string Version;  // the program's version text that made it
  FileTime Started;     // when its run started (UTC); absent when unknown
  bool HasSelection = false;
  SelectionRecord Selection;  // its FileMask is set from FileMask by Record()
  std::string FileMask;
  std::string FileSystem;
  std::string Label;
  std::string Uuid;
  std::string HashAlgorithm;  // the one its files' hashes were taken with, or ""

  static IndexHeader From(const IndexRecord& index);
  // The record again, viewing this header's texts.
  IndexRecord Record() const;
};

// The facts of a file that a comparison looks at. Accessed times are left out on purpose:
// reading a file changes them.
struct FileState {
  std::int64_t Size = 0;
  FileTime Created;
  FileTime Modified;
  std::uint32_t Attributes = 0;
  // The content hash's bytes where the index carries one for the file (ContentBytes 0: none).
  std::array<std::uint8_t, 32> Content{};
  std::uint8_t ContentBytes = 0;
};

enum class ChangeType { Added, Removed, Modified, Moved, NotListed };

// The facts of a modification, as bits of ChangeRecord::Changed.
enum ChangedFact : std::uint8_t {
  kSizeChanged = 1,
  kCreatedChanged = 2,
  kModifiedChanged = 4,
  kAttributesChanged = 8,
  // Both indexes hash with one algorithm and the file's hashes differ.
  kContentChanged = 16,
};

// A modification whose content changed while its size and modified time stayed: a change that
// hid itself, or a disk that corrupted the file.
inline bool ContentOnlyChange(std::uint8_t changed) {
  return (changed & kContentChanged) != 0 && (changed & (kSizeChanged | kModifiedChanged)) == 0;
}

// Which index a NotListed record speaks of.
enum class CompareSide : std::uint8_t { Old = 0, New = 1 };

// One change between an older and a newer index of a tree. Views are valid only during the call
// that hands the record over. Paths are raw bytes relative to the root, "/" between components.
//
// - Added / Removed, a file: State is its facts (the new ones / the old ones). A directory: the
//   whole directory, Files and Bytes its subtree's totals; the files inside it follow it as
//   records of their own with Within set to its path.
// - Modified, a file: Changed says which facts differ, OldState and State are both sides. A
//   directory: only its attributes (Changed is kAttributesChanged).
// - Moved: Path is where it is now and From where it was. A file: State is its new facts. A
//   directory: Files and Bytes are its subtree's totals, which are the same on both sides.
// - NotListed, always a directory: in the index `Side` it could not be listed (Complete false:
//   listed only in part), so what lies below it is not compared there.
struct ChangeRecord {
  ChangeType Type = ChangeType::Added;
  bool IsDirectory = false;
  std::string_view Path;
  // The directory the record belongs to in a report: a file's directory; a directory's own path.
  std::string_view Folder;
  // The last component of Path for a file, "" for a directory record.
  std::string_view Name;
  std::string_view From;    // Moved only
  std::string_view Within;  // the wholly added or removed directory this entry lies in, or ""
  std::uint8_t Changed = 0;
  FileState OldState;
  FileState State;
  std::int64_t Files = 0;
  ExactBytes Bytes;
  CompareSide Side = CompareSide::Old;  // NotListed only
  bool Complete = false;                // NotListed only
};

// What a comparison says before its changes.
struct CompareStart {
  IndexHeader Old;
  IndexHeader New;
  // True when both indexes state their selection and the selections differ: the comparison is
  // made all the same, and a report says so.
  bool SelectionDiffers = false;
  // True when the indexes are of different roots (as they were given, a final "/" aside): the
  // comparison is made all the same, and a report says so.
  bool RootDiffers = false;
};

// The totals of a comparison, given after the last change.
struct CompareSummary {
  std::int64_t Added = 0;  // records of each type handed over
  std::int64_t Removed = 0;
  std::int64_t Modified = 0;
  std::int64_t Moved = 0;
  std::int64_t NotListed = 0;
  ExactBytes OldBytes;  // the totals of the two indexes' summaries
  ExactBytes NewBytes;
  std::int64_t OldFiles = 0;
  std::int64_t NewFiles = 0;
  // False when the table of unmatched entries reached its memory budget: entries met after that
  // were reported as added or removed without looking for a move.
  bool MovesSearchedFully = true;
  // False when directories on one side only were met past that budget: each of those that is
  // not inside one held before is reported on its own, its Files and Bytes its own files' only
  // (the directories below it have lines of their own), and a directory held before that has
  // such directories below it counts only the part of its subtree held.
  bool DirectoriesWhole = true;
  // True when one of the indexes comes from a stopped run: what it did not reach is not compared.
  bool Incomplete = false;
  // True when both indexes carry hashes of one algorithm, so files were compared by content too;
  // ContentOnly counts the Modified records whose change was only seen in the content
  // (ContentOnlyChange), which Modified counts as well.
  bool ContentsCompared = false;
  std::int64_t ContentOnly = 0;

  // The changes found; a directory not listed is a caveat, not a change.
  std::int64_t Changes() const { return Added + Removed + Modified + Moved; }
};

// Receives a comparison as it is made: Started once, then Change per change in the index's order
// of the place it is reported at (directories breadth first, each directory's own record before
// its files, files by name), then Finished. A comparison that fails stops calling where it stands.
// Whatever an observer raises ends the comparison.
class ChangeObserver {
 public:
  virtual ~ChangeObserver() = default;
  virtual void Started(const CompareStart& start) = 0;
  virtual void Change(const ChangeRecord& change) = 0;
  virtual void Finished(const CompareSummary& summary) = 0;
};

}  // namespace quorvel
