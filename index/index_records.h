#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "index/exact_bytes.h"
#include "index/options.h"
#include "platform/file_info.h"
#include "platform/scratch_file.h"

namespace quorvel {

// The number of the JSON Lines index format this program writes. Readers keep reading every
// older format; format 1 lacks the directories' own details, links, subtree totals, the walk's
// selection and its volume.
inline constexpr int kIndexFormat = 2;
// The format of an index whose walk hashed its files' content (its files carry their hashes, the
// changed times and inodes the hashes were taken with); a walk without hashes writes kIndexFormat.
inline constexpr int kHashIndexFormat = 3;

// The options that chose which files a walk indexed (the display options shape only the lines
// and are not part of an index's records).
struct SelectionRecord {
  // The switches of kSwitchOptions that choose files, by their Place; all off in a record made
  // here. operator[] reaches one by its IndexOptions field (std::out_of_range for a display one).
  std::array<bool, kSelectionSwitchCount> Switches{};
  bool& operator[](bool IndexOptions::*field) {
    return Switches.at(static_cast<std::size_t>(SwitchOf(field).Place));
  }
  bool operator[](bool IndexOptions::*field) const {
    return Switches.at(static_cast<std::size_t>(SwitchOf(field).Place));
  }
  std::string_view FileMask;  // UTF-8, as typed; views `options` for FromOptions
  // Our own options (absent from older indexes, which walked without them): the exclude patterns
  // (UTF-8, as typed) and the depth limit (-1: none); whether the walk kept to the root's file
  // system is a switch.
  std::vector<std::string> ExcludePatterns;
  int MaxDepth = -1;

  // The selection of `options`; the mask stays a view of options.FileMask.
  static SelectionRecord FromOptions(const IndexOptions& options);
  // Sets the selection fields of `options` (the mask copied), leaving every other field.
  void ApplyTo(IndexOptions& options) const;
  friend bool operator==(const SelectionRecord&, const SelectionRecord&) = default;
};

// The key of the selection's list that names the attribute or the kind options set.
constexpr std::string_view SelectionListKey(SwitchRole role) {
  return role == SwitchRole::Attribute ? "attributes" : "kinds";
}
// The selection's mask ("mask") is written, and read, before the switch of this place.
inline constexpr auto kMaskPlace = static_cast<std::size_t>(SwitchOf("include-subdirs").Place);

// What the system tells of the file system that holds the root; each text is empty where it is
// not known.
struct VolumeRecord {
  std::string_view FileSystem;  // "ext4", "btrfs", "nfs4", ...
  std::string_view Label;
  std::string_view Uuid;
  bool Empty() const { return FileSystem.empty() && Label.empty() && Uuid.empty(); }
};

// The first record of an index: what was walked, by which program, when and with which selection.
struct IndexRecord {
  // The format number of the file read; a walk gives kIndexFormat.
  int Format = kIndexFormat;
  // The root as the walk used it (trimmed), raw bytes.
  std::string_view Root;
  // The same directory as an absolute path, links, "." and ".." resolved, raw bytes; empty where
  // it is not known (an index that did not record it, of a relative root).
  std::string_view AbsoluteRoot;
  // The program's version text and when the run started (UTC); a walk leaves them empty and
  // absent, and a record writer then writes its own.
  std::string_view Version;
  FileTime Started;
  // False for a format 1 file, which does not say.
  bool HasSelection = false;
  SelectionRecord Selection;
  VolumeRecord Volume;
  // The algorithm the walk hashed content with ("xxh128", "sha256"); empty when it did not hash.
  std::string_view HashAlgorithm;
};

// How much of a directory the walk could read.
enum class ListingExtent : std::uint8_t {
  Complete,    // every entry
  Partial,     // reading its names failed part-way (Reason: the system's text); the entries read
               // are there
  Stopped,     // the run was stopped while its names were read; the entries read are there
  NotListed,   // the system refused to open it (Reason: the system's text); no entries
  NotEntered,  // on a pseudo file system below the root (Reason: its name, "proc"); no entries
  OtherFileSystem,  // on another device than the root's, not entered as the walk kept to the
                    // root's file system (Reason: the type of the other, "tmpfs"); no entries
};

// True for a directory that has a header in the index and may have files.
constexpr bool IsListed(ListingExtent listing) {
  return listing != ListingExtent::NotListed && listing != ListingExtent::NotEntered &&
         listing != ListingExtent::OtherFileSystem;
}

// The facts of one directory, given before its files. A directory that could not be listed is
// given too, in its place in the walk's order, with no files.
struct DirectoryRecord {
  // Raw bytes of the path relative to the root, "/" between components, "" for the root.
  std::string_view Path;
  std::int64_t Files = 0;  // selected files in it
  ExactBytes Bytes;        // their sizes added up
  // The directory's own times and attribute word (described from its open listing); only when
  // HasDetails. A format 1 file and a directory that could not be listed have none.
  bool HasDetails = false;
  EntryDetails Details;
  ListingExtent Listing = ListingExtent::Complete;
  std::string_view Reason;  // see ListingExtent; empty otherwise
};

// The facts of one selected file.
struct FileRecord {
  std::string_view Directory;  // its directory's Path, as in the DirectoryRecord
  std::string_view Name;       // raw bytes of its name
  std::int64_t Size = 0;
  FileTime Created;  // absent where the file system keeps no birth time
  FileTime Modified;
  FileTime Accessed;
  std::uint32_t Attributes = 0;  // the attribute word (Attribute::ReadOnly, Attribute::Hidden, ...)
  // True when the entry is a symbolic link (its size, times and attributes are its target's);
  // LinkTarget then holds what the link says, raw bytes (empty when it could not be read).
  bool IsLink = false;
  std::string_view LinkTarget;
  // Only in a run that hashes content (Hashing set): the hash text ("xxh128:HEX"), or, when it
  // could not be taken, an empty Hash and the reason in HashError.
  bool Hashing = false;
  std::string_view Hash;
  std::string_view HashError;
  // The changed time and inode: from the walk's look at the file (the one that gave its size and
  // times), and in a run that hashes, those it had when it was hashed (what a later run compares
  // to take the hash over unread). Written only where Hashing is set.
  FileTime Changed;
  std::int64_t Inode = 0;
};

// The totals of a directory's whole subtree (itself and every directory below it), one per
// directory in the order of the DirectoryRecords, given after the last directory.
struct TreeRecord {
  std::string_view Path;  // as in the DirectoryRecord
  std::int64_t Files = 0;
  ExactBytes Bytes;
};

// One extension of the per-extension statistics, in the order the index lists them.
struct KindRecord {
  std::u16string_view Extension;  // as the index spells it, the dot included; "" for none
  std::int64_t Files = 0;
  ExactBytes Bytes;
};

// The totals of a run.
struct SummaryRecord {
  std::int64_t Directories = 0;  // listed directories (those with a header), the root included
  std::int64_t Files = 0;
  ExactBytes Bytes;
  std::int64_t Kinds = 0;
  // A run stopped by its caller, and the directories it left queued, not indexed.
  bool Stopped = false;
  std::int64_t NotIndexed = 0;
  // Directories left out because their paths were too long for the system.
  std::int64_t TooLong = 0;
  // Entries left out by the selection's exclude patterns (a directory left out counts once, what
  // lies below it is never seen); meaningful only where the selection has patterns.
  std::int64_t Excluded = 0;
  // Files a run that hashes content could not hash (their records say why); meaningful only
  // where the index record names an algorithm.
  std::int64_t Unhashed = 0;
};

// The fields of each record, declared once, in the order the record forms write them (JSON Lines
// keys; for a file, CSV columns where Csv): the JSON Lines writer and reader, the CSV writer and
// the record spool go through these declarations. A new field of a record is one entry in its
// list and its member above, plus what fills it and what shows it. A kind of field says how it is
// written and read; a kind is a template of the record it belongs to, so the same kind serves
// every record that has such a field.

// Where a field that is not always written is written.
enum class Written : std::uint8_t {
  Always,
  WhereNonZero,    // only where its count is not 0
  WhereExcluding,  // only where the index's selection has exclude patterns (also when 0)
  WhereHashing,    // only in a run that hashes content (the index record names an algorithm)
};

// An integer, written as it is: "size":N. A reader refuses it in an index of a format older
// than Since.
template <typename Record>
struct CountField {
  std::string_view Key;
  std::int64_t Record::*Member;
  bool Csv = false;
  Written When = Written::Always;
  int Since = 1;
};
template <typename Record, typename... Rest>
CountField(std::string_view, std::int64_t Record::*, Rest...) -> CountField<Record>;

// A byte total, written as exact decimal digits (it may pass 2^64): "bytes":N. A directory's row
// of the CSV form has it in the file column named CsvColumn (none where empty).
template <typename Record>
struct TotalField {
  std::string_view Key;
  ExactBytes Record::*Member;
  std::string_view CsvColumn = {};
};
template <typename Record, typename... Rest>
TotalField(std::string_view, ExactBytes Record::*, Rest...) -> TotalField<Record>;

// A time, always written: "modified":TIME, null where absent (with milliseconds from format 2).
template <typename Record>
struct TimeField {
  std::string_view Key;
  FileTime Record::*Member;
  bool Csv = false;
};
template <typename Record, typename... Rest>
TimeField(std::string_view, FileTime Record::*, Rest...) -> TimeField<Record>;

// The attribute word as its letters, always written: "attributes":"RA". Read back, a
// directory's word has Attribute::Directory and a file's without letters is Attribute::Normal.
template <typename Record>
struct AttributeField {
  std::string_view Key;
  std::uint32_t Record::*Member;
  bool Csv = false;
  bool Directory = false;
};
template <typename Record, typename... Rest>
AttributeField(std::string_view, std::uint32_t Record::*, Rest...) -> AttributeField<Record>;

// A path relative to the root, or the root itself (raw bytes), always written: "path":TEXT, and
// where the bytes are not valid UTF-8 also BytesKey with all of them in base64.
template <typename Record>
struct PathField {
  std::string_view Key;
  std::string_view BytesKey;
  std::string_view Record::*Member;
};
template <typename Record>
PathField(std::string_view, std::string_view, std::string_view Record::*) -> PathField<Record>;

// A directory again as an absolute path (raw bytes), beside Given, the same directory as it was
// given: written only where it is known and differs from Given ("absolute_root":TEXT, with
// BytesKey as for paths), so that an index of an absolute root stays as older readers read it.
// A reader refuses one that is not absolute, and where it is absent takes Given when that is
// absolute (and nothing otherwise).
template <typename Record>
struct AbsolutePathField {
  std::string_view Key;
  std::string_view BytesKey;
  std::string_view Record::*Member;
  std::string_view Record::*Given;
};
template <typename Record>
AbsolutePathField(std::string_view, std::string_view, std::string_view Record::*,
                  std::string_view Record::*) -> AbsolutePathField<Record>;

// A text that is not a name (UTF-8, U+FFFD for bytes that are not): "version":TEXT; where
// Optional, written only where it is not empty.
template <typename Record>
struct TextField {
  std::string_view Key;
  std::string_view Record::*Member;
  bool Optional = false;
};
template <typename Record, typename... Rest>
TextField(std::string_view, std::string_view Record::*, Rest...) -> TextField<Record>;

// A flag written only where it is set, with the count that goes with it: "stopped":true,
// "not_indexed":N (from format Since).
template <typename Record>
struct FlagCountField {
  std::string_view Key;
  std::string_view CountKey;
  bool Record::*Flag;
  std::int64_t Record::*Count;
  int Since = 1;
};
template <typename Record, typename... Rest>
FlagCountField(std::string_view, std::string_view, bool Record::*, std::int64_t Record::*, Rest...)
    -> FlagCountField<Record>;

// The times and attributes of an entry (kDetailFields), written only where Has is set (from
// format Since); a reader takes all of them or none.
template <typename Record>
struct DetailsField {
  bool Record::*Has;
  EntryDetails Record::*Details;
  int Since = 1;
};
template <typename Record, typename... Rest>
DetailsField(bool Record::*, EntryDetails Record::*, Rest...) -> DetailsField<Record>;
inline constexpr std::tuple kDetailFields{
    TimeField{"created", &EntryDetails::Created},
    TimeField{"modified", &EntryDetails::Modified},
    TimeField{"accessed", &EntryDetails::Accessed},
    AttributeField{"attributes", &EntryDetails::Attributes, false, true},
};

// How much of a directory was listed, written only where not all of it was (from format 2):
// "complete":false with "reason":R or "stopped":true; "listed":false with "reason":R,
// "pseudo":NAME or "other_file_system":TYPE (see ListingExtent).
struct ListingField {
  ListingExtent DirectoryRecord::*Listing;
  std::string_view DirectoryRecord::*Reason;
  int Since = 2;
};

// A file that is a symbolic link (from format 2), written only where IsLink is set:
// "link":TARGET (null when empty; with BytesKey as for paths).
struct LinkField {
  std::string_view Key;
  std::string_view BytesKey;
  bool FileRecord::*IsLink;
  std::string_view FileRecord::*Target;
  bool Csv;
};
// Written only where Hashing is set: "hash":TEXT, or "hash":null,"hash_error":REASON; a CSV
// column (the hash text, empty where there is none) only in a run that hashes.
struct HashField {
  std::string_view Key;
  std::string_view ErrorKey;
  bool FileRecord::*Hashing;
  std::string_view FileRecord::*Hash;
  std::string_view FileRecord::*Error;
  bool Csv;
};
// Written only where Hashing is set: the changed time and the inode, "changed":TIME,"inode":N.
struct StampField {
  std::string_view Key;  // the changed time's
  std::string_view InodeKey;
  bool FileRecord::*Hashing;
  FileTime FileRecord::*Changed;
  std::int64_t FileRecord::*Inode;
  bool Csv;
};

// The format number of an index: a writer writes kHashIndexFormat for a run that hashes and
// kIndexFormat for any other, whatever the record holds; a reader refuses one newer than it reads.
struct FormatField {
  std::string_view Key;
  int IndexRecord::*Member;
};
// The selection (see SelectionRecord; from format 2), written only where Has is set.
struct SelectionField {
  std::string_view Key;
  bool IndexRecord::*Has;
  SelectionRecord IndexRecord::*Member;
  int Since = 2;
};
// The volume (from format 2): {"type":T,"label":L,"uuid":U}, each only where known, and the
// whole left out where none is.
struct VolumeField {
  std::string_view Key;
  VolumeRecord IndexRecord::*Member;
  int Since = 2;
};
// A kind's extension (UTF-16 text), written as UTF-8: "extension":".txt", "" for none.
struct ExtensionField {
  std::string_view Key;
  std::u16string_view KindRecord::*Member;
};

// The index record. A record writer fills a walk's empty version and start with its own.
inline constexpr std::tuple kIndexRecordFields{
    FormatField{"format", &IndexRecord::Format},
    PathField{"root", "root_bytes", &IndexRecord::Root},
    AbsolutePathField{"absolute_root", "absolute_root_bytes", &IndexRecord::AbsoluteRoot,
                      &IndexRecord::Root},
    TextField{"version", &IndexRecord::Version},
    TimeField{"started", &IndexRecord::Started},
    SelectionField{"selection", &IndexRecord::HasSelection, &IndexRecord::Selection},
    VolumeField{"volume", &IndexRecord::Volume},
    TextField{"hash", &IndexRecord::HashAlgorithm, true},
};

// A directory record. Its CSV row holds its path and, in the size column, its bytes.
inline constexpr std::tuple kDirectoryFields{
    PathField{"path", "path_bytes", &DirectoryRecord::Path},
    CountField{"files", &DirectoryRecord::Files},
    TotalField{"bytes", &DirectoryRecord::Bytes, "size"},
    DetailsField{&DirectoryRecord::HasDetails, &DirectoryRecord::Details, 2},
    ListingField{&DirectoryRecord::Listing, &DirectoryRecord::Reason},
};

// A file record after its path (the directory's path joined with its name, "path" and
// "path_bytes" as for a directory).
inline constexpr std::tuple kFileFields{
    CountField{"size", &FileRecord::Size, true},
    TimeField{"created", &FileRecord::Created, true},
    TimeField{"modified", &FileRecord::Modified, true},
    TimeField{"accessed", &FileRecord::Accessed, true},
    AttributeField{"attributes", &FileRecord::Attributes, true},
    LinkField{"link", "link_bytes", &FileRecord::IsLink, &FileRecord::LinkTarget, false},
    StampField{"changed", "inode", &FileRecord::Hashing, &FileRecord::Changed, &FileRecord::Inode,
               false},
    HashField{"hash", "hash_error", &FileRecord::Hashing, &FileRecord::Hash, &FileRecord::HashError,
              true},
};

// A tree record (a directory's subtree totals).
inline constexpr std::tuple kTreeFields{
    PathField{"path", "path_bytes", &TreeRecord::Path},
    CountField{"files", &TreeRecord::Files},
    TotalField{"bytes", &TreeRecord::Bytes},
};

// A kind record (one extension's statistics).
inline constexpr std::tuple kKindFields{
    ExtensionField{"extension", &KindRecord::Extension},
    CountField{"files", &KindRecord::Files},
    TotalField{"bytes", &KindRecord::Bytes},
};

// The summary record.
inline constexpr std::tuple kSummaryFields{
    CountField{"dirs", &SummaryRecord::Directories},
    CountField{"files", &SummaryRecord::Files},
    TotalField{"bytes", &SummaryRecord::Bytes},
    CountField{"kinds", &SummaryRecord::Kinds},
    FlagCountField{"stopped", "not_indexed", &SummaryRecord::Stopped, &SummaryRecord::NotIndexed,
                   2},
    CountField{"too_long", &SummaryRecord::TooLong, false, Written::WhereNonZero, 2},
    CountField{"excluded", &SummaryRecord::Excluded, false, Written::WhereExcluding, 2},
    CountField{"unhashed", &SummaryRecord::Unhashed, false, Written::WhereHashing},
};

// Calls `each(field)` for every field of the declaration `fields` (one of the lists above), in
// their order.
template <typename Fields, typename Each>
constexpr void ForEachDeclared(const Fields& fields, Each&& each) {
  std::apply([&](const auto&... field) { (each(field), ...); }, fields);
}
// The same for kFileFields.
template <typename Each>
constexpr void ForEachFileField(Each&& each) {
  ForEachDeclared(kFileFields, std::forward<Each>(each));
}

// Receives an index record by record: from a walk as it goes, or from a saved index
// as it is read. Started comes first; then, per directory in the walk's order, Directory followed
// by File for each of its selected files in the listing's order; after the last directory Tree
// for every directory, in the same order; then Kind for every extension and last Finished. A walk
// or a read that ends with an error stops calling where it stands (no Finished). Views passed in
// are valid only during the call. Whatever an observer raises ends the walk or the read like any
// other error.
class IndexObserver {
 public:
  virtual ~IndexObserver() = default;
  virtual void Started(const IndexRecord& index) = 0;
  virtual void Directory(const DirectoryRecord& dir) = 0;
  virtual void File(const FileRecord& file) = 0;
  virtual void Tree(const TreeRecord& tree) { (void)tree; }
  virtual void Kind(const KindRecord& kind) = 0;
  virtual void Finished(const SummaryRecord& summary) = 0;
  // True for the file the observer itself writes to, which the run then passes over as if it
  // were not there (a machine-readable index saved inside the tree it indexes).
  virtual bool LeavesOut(const FileIdentity& file) const {
    (void)file;
    return false;
  }
};

// Gives every record it receives to each of its observers in turn, in the order added. LeavesOut
// is true when one of them leaves the file out.
class ObserverFan final : public IndexObserver {
 public:
  void Add(IndexObserver& observer) { observers_.push_back(&observer); }
  bool Empty() const { return observers_.empty(); }

  void Started(const IndexRecord& index) override;
  void Directory(const DirectoryRecord& dir) override;
  void File(const FileRecord& file) override;
  void Tree(const TreeRecord& tree) override;
  void Kind(const KindRecord& kind) override;
  void Finished(const SummaryRecord& summary) override;
  bool LeavesOut(const FileIdentity& file) const override;

 private:
  std::vector<IndexObserver*> observers_;
};

// The subtree totals of directories given in the walk's order (breadth first: every directory
// after its parent, the children of one parent together and in the order of their parents),
// kept compactly (its name, its parent and two counters per directory) until the walk ends. What
// it holds in memory is bounded (kCachedPages pages of kPageBytes for the directories' counts and
// as many for their names): past that, the pages it used longest ago go to a scratch file
// (ScratchFile in $TMPDIR or /tmp, created when first needed) and are read back as they are
// needed, so a small tree never touches the disk. A scratch file that cannot be created, written
// or read raises IndexError.
class SubtreeTotals {
 public:
  void Clear();
  // Adds the directory at `path` (raw bytes, "" for the root) with its own files and bytes.
  // Returns false, adding nothing, when `path` does not follow the walk's order: the first path is
  // not "", or its parent is not among the directories added (at or after the parent of the
  // directory added before it), or a component is empty.
  bool Add(std::string_view path, std::int64_t files, const ExactBytes& bytes);
  std::size_t Count() const { return count_; }
  // Adds each directory's totals to its parent's, once, after the last Add.
  void Total();
  // The path (raw bytes) and subtree totals of directory `i` (< Count(), after Total), in the
  // order added; `path` is reused.
  TreeRecord At(std::size_t i, std::string& path) const;
  // The bytes it holds in memory.
  std::size_t MemoryUse() const { return dirs_.MemoryUse() + names_.MemoryUse(); }
  // True once pages have gone to the scratch file (for tests of the spilling).
  bool Spilled() const { return dirs_.Spilled() || names_.Spilled(); }

  static constexpr std::size_t kPageBytes = std::size_t{64} << 10U;
  static constexpr std::size_t kCachedPages = 32;

 private:
  struct Dir {
    std::uint32_t Parent;   // index of the parent; 0 for the root (itself)
    std::uint32_t NameEnd;  // end of its name in names_; it begins where the previous one ends
    std::int64_t Files;
    ExactBytes Bytes;
  };
  // Bytes addressed by offset, in pages of kPageBytes of which at most kCachedPages are in
  // memory; the others are in a scratch file.
  class Pages {
   public:
    void Clear();
    std::uint64_t Size() const { return size_; }
    void Append(const void* data, std::size_t n);
    // Copies `n` bytes from `offset` (their end <= Size()) into `into`.
    void Read(std::uint64_t offset, void* into, std::size_t n);
    // Overwrites `n` bytes at `offset` (their end <= Size()).
    void Write(std::uint64_t offset, const void* data, std::size_t n);
    std::size_t MemoryUse() const { return slots_.size() * (kPageBytes + sizeof(Slot)); }
    bool Spilled() const { return file_.has_value(); }

   private:
    struct Slot {
      std::unique_ptr<char[]> Data;
      std::uint64_t Page = 0;
      std::uint64_t LastUse = 0;
      bool Dirty = false;
    };
    // The page `page` in memory, read back or made (past the end) when it is not.
    char* PageAt(std::uint64_t page, bool write);

    std::vector<Slot> slots_;
    std::size_t last_ = 0;  // the slot used last
    std::uint64_t uses_ = 0;
    std::uint64_t size_ = 0;
    std::optional<ScratchFile> file_;
  };

  Dir DirAt(std::size_t i) const;
  void SetDir(std::size_t i, const Dir& dir);
  // True when directory `i` has the path `path`.
  bool HasPath(std::size_t i, std::string_view path) const;
  // The name of directory `i`, read into `into`.
  std::string_view Name(std::size_t i, std::string& into) const;

  // Mutable: reading a directory's counts may bring a page back into memory.
  mutable Pages names_;
  mutable Pages dirs_;
  mutable std::string name_;  // the name read last
  std::size_t count_ = 0;
  std::uint64_t namesEnd_ = 0;
  std::size_t parentCursor_ = 0;  // the parent of the directory added last
  bool totalled_ = false;
};

// The selected files of the directory being listed, held until its Directory record can be made
// (it carries their count and bytes), and the run's totals. A file is held compactly: its facts
// (80 bytes) and its place in the directory's listing, which keeps the name; links keep their
// targets beside. Storage comes in blocks that are never copied to grow.
class DirectoryFiles {
 public:
  // Forgets the files of the previous directory.
  void Clear();
  // Keeps the facts of a selected file, whose name the listing holds at `position`.
  void Add(const ListedEntry& entry, std::uint32_t position);
  // Gives the directory `dir` (its Files and Bytes set here from the files held) and then its
  // files to `observer`, each with its name from `nameAt` (a position given to Add), and adds
  // them to the run's totals.
  void Emit(IndexObserver& observer, DirectoryRecord dir,
            const std::function<std::string_view(std::uint32_t)>& nameAt);

  // The selected files held, and after Emit their bytes.
  std::int64_t Count() const { return static_cast<std::int64_t>(count_); }
  const ExactBytes& Bytes() const { return lastBytes_; }
  std::int64_t FilesEmitted() const { return files_; }
  const ExactBytes& BytesEmitted() const { return bytes_; }
  // The bytes it holds for the files of the directory.
  std::size_t MemoryUse() const {
    return blocks_.size() * kBlock * sizeof(Held) + links_.capacity() +
           linkEnds_.capacity() * sizeof(std::size_t);
  }

 private:
  struct Held {
    std::int64_t Size;
    std::int64_t Seconds[4];       // created, modified, accessed, changed
    std::uint32_t Nanoseconds[4];  // with kPresent set where the time is there
    std::int64_t Inode;
    std::uint32_t Attributes;
    std::uint32_t Position;  // in the listing
    bool IsLink;             // its target is the next of links_
  };
  static constexpr std::uint32_t kPresent = 1U << 31U;
  static constexpr std::size_t kBlock = 1024;  // files a block holds

  std::vector<std::unique_ptr<Held[]>> blocks_;
  std::size_t count_ = 0;
  std::string links_;
  std::vector<std::size_t> linkEnds_;
  std::string path_;  // the directory's relative path, kept for the records' views
  ExactBytes lastBytes_;
  std::int64_t files_ = 0;
  ExactBytes bytes_;
};

}  // namespace quorvel
