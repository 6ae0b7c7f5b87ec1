#include "reports/change_policy.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/paths.h"
#include "reports/change_spool.h"
#include "reports/subtree_digest.h"

namespace quorvel {
namespace {

// The attributes an index keeps (its letters RHSACE): "normal" and "directory" are not facts of
// their own, so they never make a change.
constexpr std::uint32_t kKeptAttributes = Attribute::ReadOnly | Attribute::Hidden |
                                          Attribute::System | Attribute::Archive |
                                          Attribute::Compressed | Attribute::Encrypted;

// A saved index keeps times to the millisecond (format 1: to the second): what lies below that is
// no change.
bool SameTime(const FileTime& a, const FileTime& b, bool milliseconds) {
  if (a.Present != b.Present) return false;
  if (!a.Present) return true;
  return a.Seconds == b.Seconds &&
         (!milliseconds || a.Nanoseconds / 1'000'000 == b.Nanoseconds / 1'000'000);
}

std::uint8_t ChangedFields(const FileState& a, const FileState& b, bool milliseconds, bool contents,
                           bool missingHashIsAChange) {
  std::uint8_t changed = 0;
  if (contents && a.ContentBytes != 0 && b.ContentBytes != 0 &&
      (a.ContentBytes != b.ContentBytes || a.Content != b.Content)) {
    changed |= kContentChanged;
  }
  if (contents && missingHashIsAChange && (a.ContentBytes != 0) != (b.ContentBytes != 0)) {
    changed |= kContentChanged;
  }
  if (a.Size != b.Size) changed |= kSizeChanged;
  if (!SameTime(a.Created, b.Created, milliseconds)) changed |= kCreatedChanged;
  if (!SameTime(a.Modified, b.Modified, milliseconds)) changed |= kModifiedChanged;
  if ((a.Attributes & kKeptAttributes) != (b.Attributes & kKeptAttributes)) {
    changed |= kAttributesChanged;
  }
  return changed;
}

// A root as typed, "/r/" and "/r" alike ("/" stays itself).
std::string_view WithoutFinalSlashes(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

// The name, size and modified time that make a file the same file in another place.
struct FileIdentityKey {
  std::string_view Name;
  std::int64_t Size;
  std::int64_t Modified;
  bool HasModified;
  friend bool operator==(const FileIdentityKey&, const FileIdentityKey&) = default;
};
struct FileIdentityHash {
  std::size_t operator()(const FileIdentityKey& k) const noexcept {
    return Digest()
        .Bytes(k.Name)
        .Number(static_cast<std::uint64_t>(k.Size))
        .Number(static_cast<std::uint64_t>(k.Modified) + k.HasModified)
        .Value();
  }
};

// The content that makes a file the same file in another place, and (for the first choice) its
// name.
struct ContentKey {
  std::string_view Content;  // the hash's bytes
  std::int64_t Size;
  std::string_view Name;
  friend bool operator==(const ContentKey&, const ContentKey&) = default;
};
struct ContentKeyHash {
  std::size_t operator()(const ContentKey& k) const noexcept {
    return Digest()
        .Bytes(k.Content)
        .Number(static_cast<std::uint64_t>(k.Size))
        .Bytes(k.Name)
        .Value();
  }
};

// The subtree of a one-sided directory that makes it the same directory in another place.
struct SubtreeKey {
  std::uint64_t Digest;
  std::int64_t Files;
  std::int64_t Directories;
  ExactBytes Bytes;
  friend bool operator==(const SubtreeKey&, const SubtreeKey&) = default;
};
struct SubtreeHash {
  std::size_t operator()(const SubtreeKey& k) const noexcept { return k.Digest; }
};

constexpr std::int32_t kUnknown = -2;  // a directory the other index could not list (or below)
constexpr std::int32_t kNone = DirectoryMarks::kNoMark;  // no one-sided subtree
constexpr std::int32_t kWithinFolder = -3;  // a file of a directory reported on its own line

class Policy final : public ChangePolicy {
 public:
  Policy(ChangeObserver& out, CompareSettings settings)
      : out_(out),
        budget_(settings.MoveBudgetBytes),
        directoryBudget_(settings.DirectoryBudgetBytes),
        spool_(settings.ScratchDirectory, settings.SpoolBytes) {
    missingHashIsAChange_ = settings.MissingHashIsAChange;
  }

  void Start(const IndexHeader& oldHeader, const IndexHeader& newHeader) override {
    CompareStart start;
    start.Old = oldHeader;
    start.New = newHeader;
    milliseconds_ = start.Old.Format >= 2 && start.New.Format >= 2;
    contents_ =
        !start.Old.HashAlgorithm.empty() && start.Old.HashAlgorithm == start.New.HashAlgorithm;
    summary_.ContentsCompared = contents_;
    start.SelectionDiffers = start.Old.HasSelection && start.New.HasSelection &&
                             !(start.Old.Record().Selection == start.New.Record().Selection);
    start.RootDiffers = WithoutFinalSlashes(start.Old.Root) != WithoutFinalSlashes(start.New.Root);
    out_.Started(start);
  }

  void NotReached(CompareSide) override { summary_.Incomplete = true; }

  void Finish(const SummaryRecord& oldSummary, const SummaryRecord& newSummary) override {
    if (newSummary.Stopped || oldSummary.Stopped) summary_.Incomplete = true;
    summary_.OldBytes = oldSummary.Bytes;
    summary_.OldFiles = oldSummary.Files;
    summary_.NewBytes = newSummary.Bytes;
    summary_.NewFiles = newSummary.Files;
    summary_.MovesSearchedFully = !limited_;
    MatchDirectories();
    MatchFiles();
    Report();
    out_.Finished(summary_);
  }

 private:
  // A file on one side only, kept to find its move. Its state is kept field by field and its
  // hash, where it has one, in heldContents_: the table may hold millions of files.
  struct Held {
    std::uint32_t Folder;  // index into folders_
    CompareSide Side;
    bool Matched = false;           // an old file that moved, or a new file that was moved here
    std::uint8_t ContentBytes = 0;  // the bytes of its hash, heldContents_[Content]; 0: none
    std::int32_t OneSided = kNone;  // the one-sided subtree it lies in
    std::int32_t From = -1;         // for a new file moved here: the old held file
    std::uint32_t Content = 0;
    std::uint32_t Attributes = 0;
    std::int64_t Size = 0;
    FileTime Created;
    FileTime Modified;
    std::string Name;
  };
  struct OneSidedSubtree {  // a directory on one side only whose parent is on both sides
    CompareSide Side;
    std::string Path;
    Digest Subtree;
    std::int64_t Files = 0;
    std::int64_t Directories = 0;
    ExactBytes Bytes;
    bool Candidate = false;  // taken into the search for moves
    bool Listed = true;
    std::int32_t Match = -1;  // the one-sided subtree on the other side it moved from or to
  };

  // Marks a directory of the depth being merged for its subdirectories: the one-sided subtree it
  // lies in, or kUnknown. The marks' memory counts in the directories' budget.
  void Remember(DirectoryMarks& marks, CompareSide side, std::string_view path,
                std::int32_t state) {
    marks.Mark(side, path, state);
    HoldDirectory(marks, 0);
  }

  void Hold(std::size_t bytes) {
    held_ += bytes;
    if (held_ > budget_) limited_ = true;
  }
  void HoldDirectory(const DirectoryMarks& marks, std::size_t bytes) {
    directoriesHeld_ += bytes;
    if (directoriesHeld_ + marks.Bytes() > directoryBudget_) directoriesLimited_ = true;
  }
  // Keeps a file seen on one side only, its memory counted (the table's growth included).
  void HoldFile(CompareSide side, std::int32_t oneSided, std::string_view folder,
                std::string_view name, const FileState& facts) {
    if (folders_.empty() || folders_.back() != folder) {
      const std::size_t capacity = folders_.capacity();
      folders_.emplace_back(folder);
      Hold((folders_.capacity() - capacity) * sizeof(std::string) + HeapOf(folders_.back()));
    }
    Held h{static_cast<std::uint32_t>(folders_.size() - 1),
           side,
           false,
           facts.ContentBytes,
           oneSided,
           -1,
           0,
           facts.Attributes,
           facts.Size,
           facts.Created,
           facts.Modified,
           std::string(name)};
    if (facts.ContentBytes > 0) {
      h.Content = static_cast<std::uint32_t>(heldContents_.size());
      const std::size_t contents = heldContents_.capacity();
      heldContents_.push_back(facts.Content);
      Hold((heldContents_.capacity() - contents) * sizeof(facts.Content));
    }
    const std::size_t capacity = heldFiles_.capacity();
    heldFiles_.push_back(std::move(h));
    Hold((heldFiles_.capacity() - capacity) * sizeof(Held) + HeapOf(heldFiles_.back().Name));
  }
  // The state of held file `h` again.
  FileState StateOf(const Held& h) const {
    FileState state;
    state.Size = h.Size;
    state.Created = h.Created;
    state.Modified = h.Modified;
    state.Attributes = h.Attributes;
    state.ContentBytes = h.ContentBytes;
    if (h.ContentBytes > 0) state.Content = heldContents_[h.Content];
    return state;
  }

  void Spool(Pending& p) {
    spool_.Append(p);
    p = Pending();
  }

  void NotListedRecord(CompareSide side, const DirectoryBatch& dir) {
    Pending p;
    p.Type = ChangeType::NotListed;
    p.IsDirectory = true;
    p.Side = side;
    p.Complete = dir.Listed;  // listed, so only in part
    p.Folder = dir.Path;
    Spool(p);
  }

  bool BothDirectories(const DirectoryBatch& o, const DirectoryBatch& n,
                       DirectoryMarks& marks) override {
    const bool oFull = o.Listed && o.Complete;
    const bool nFull = n.Listed && n.Complete;
    if (!oFull) NotListedRecord(CompareSide::Old, o);
    if (!nFull) NotListedRecord(CompareSide::New, n);
    // What one side lacks below a directory it could not list fully is not known there.
    if (!oFull) Remember(marks, CompareSide::New, n.Path, kUnknown);
    if (!nFull) Remember(marks, CompareSide::Old, o.Path, kUnknown);
    if (o.HasAttributes && n.HasAttributes &&
        (o.Attributes & kKeptAttributes) != (n.Attributes & kKeptAttributes)) {
      Pending p;
      p.Type = ChangeType::Modified;
      p.IsDirectory = true;
      p.Changed = kAttributesChanged;
      p.Folder = n.Path;
      p.OldState.Attributes = o.Attributes;
      p.State.Attributes = n.Attributes;
      Spool(p);
    }
    return o.Listed && n.Listed;
  }

  void BothFiles(const DirectoryBatch& o, std::size_t i, const DirectoryBatch& n,
                 std::size_t j) override {
    const FileState& a = o.Files[i].State;
    const FileState& b = n.Files[j].State;
    if (const std::uint8_t changed =
            ChangedFields(a, b, milliseconds_, contents_, missingHashIsAChange_);
        changed != 0) {
      Pending p;
      p.Type = ChangeType::Modified;
      p.Changed = changed;
      p.Folder = n.Path;
      p.Name = n.Name(n.Files[j]);
      p.OldState = a;
      p.State = b;
      Spool(p);
    }
  }

  // A file missing on the other side is not known there when that side listed its directory only
  // in part.
  void OneSidedFile(CompareSide side, const DirectoryBatch& dir, std::size_t i,
                    const DirectoryBatch& other) override {
    if (other.Complete) OneSidedFile(side, dir.Path, dir.Name(dir.Files[i]), dir.Files[i].State);
  }

  void OneSidedFile(CompareSide side, std::string_view folder, std::string_view name,
                    const FileState& facts) {
    if (!limited_) {
      HoldFile(side, kNone, folder, name, facts);
      return;
    }
    Pending p;
    p.Type = side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
    p.Folder = folder;
    p.Name = name;
    p.State = facts;
    Spool(p);
  }

  void OneSidedDirectory(CompareSide side, const DirectoryBatch& dir, std::int32_t parent,
                         DirectoryMarks& marks) override {
    if (parent == kUnknown) {
      Remember(marks, side, dir.Path, kUnknown);
      return;
    }
    // Past the budget a directory that starts a one-sided subtree is not held to the end: it is
    // reported where it stands, on its own line with its own files.
    if (parent == kNone && directoriesLimited_) {
      FlatDirectory(side, dir);
      return;
    }
    std::int32_t oneSided = parent;
    if (oneSided == kNone) {
      oneSided = static_cast<std::int32_t>(subtrees_.size());
      OneSidedSubtree r;
      r.Side = side;
      r.Path = dir.Path;
      r.Candidate = !limited_ && dir.Listed;
      r.Listed = dir.Listed;
      const std::size_t capacity = subtrees_.capacity();
      subtrees_.push_back(std::move(r));
      HoldDirectory(marks, (subtrees_.capacity() - capacity) * sizeof(OneSidedSubtree) +
                               HeapOf(subtrees_.back().Path));
      if (!dir.Listed || !dir.Complete) NotListedRecord(side, dir);
    } else {
      OneSidedSubtree& r = subtrees_[static_cast<std::size_t>(oneSided)];
      ++r.Directories;
      r.Subtree.Bytes(Relative(r, dir.Path)).Number(0xD1);
      if (!dir.Listed || !dir.Complete) r.Candidate = false;
    }
    if (directoriesLimited_) {
      // Its subdirectories will not be found in it, so its totals are no longer the subtree's.
      subtrees_[static_cast<std::size_t>(oneSided)].Candidate = false;
      summary_.DirectoriesWhole = false;
    } else {
      Remember(marks, side, dir.Path, oneSided);
    }
    for (const DirectoryBatch::File& f : dir.Files) {
      InnerFile(oneSided, dir.Path, dir.Name(f), f.State);
    }
  }

  // A one-sided directory reported at once: its own files and bytes, its files within it.
  void FlatDirectory(CompareSide side, const DirectoryBatch& dir) {
    summary_.DirectoriesWhole = false;
    if (!dir.Listed || !dir.Complete) NotListedRecord(side, dir);
    const ChangeType type = side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
    Pending p;
    p.Type = type;
    p.IsDirectory = true;
    p.Folder = dir.Path;
    p.Files = static_cast<std::int64_t>(dir.Files.size());
    for (const DirectoryBatch::File& f : dir.Files) {
      p.Bytes.Add(static_cast<std::uint64_t>(f.State.Size));
    }
    Spool(p);
    for (const DirectoryBatch::File& f : dir.Files) {
      p.Type = type;
      p.Folder = dir.Path;
      p.Name = dir.Name(f);
      p.State = f.State;
      p.OneSided = kWithinFolder;
      Spool(p);
    }
  }

  static std::string_view Relative(const OneSidedSubtree& r, std::string_view path) {
    if (r.Path.empty()) return path;
    return path.size() > r.Path.size() ? path.substr(r.Path.size() + 1) : std::string_view();
  }

  void InnerFile(std::int32_t oneSidedIndex, std::string_view folder, std::string_view name,
                 const FileState& facts) {
    OneSidedSubtree& r = subtrees_[static_cast<std::size_t>(oneSidedIndex)];
    ++r.Files;
    r.Bytes.Add(static_cast<std::uint64_t>(facts.Size));
    r.Subtree.Bytes(Relative(r, folder))
        .Bytes("/")
        .Bytes(name)
        .Number(static_cast<std::uint64_t>(facts.Size))
        .Number(static_cast<std::uint64_t>(facts.Modified.Seconds) +
                (facts.Modified.Present ? 1 : 0));
    if (!limited_) {
      HoldFile(r.Side, oneSidedIndex, folder, name, facts);
      return;
    }
    Pending p;
    p.Type = r.Side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
    p.Folder = folder;
    p.Name = name;
    p.State = facts;
    p.OneSided = oneSidedIndex;
    Spool(p);
  }

  // The key that makes a one-sided directory the same directory elsewhere. An empty directory
  // says nothing of where it came from but its name, so its name is part of its key.
  SubtreeKey SubtreeKeyOf(const OneSidedSubtree& r) const {
    std::uint64_t digest = r.Subtree.Value();
    if (r.Files == 0 && r.Directories == 0) {
      digest = Digest().Bytes(LastComponent(r.Path)).Number(digest).Value();
    }
    return SubtreeKey{digest, r.Files, r.Directories, r.Bytes};
  }

  // Candidates of one key on the old side, in the index's order: `first` is the next one not yet
  // taken, `next` (one slot per entry of the table) links each to the one after it, so that
  // many candidates of one key cost no more than one each, and are taken in the order met.
  struct Chain {
    std::int32_t First = -1;
    std::int32_t Last = -1;
  };
  static void Link(Chain& chain, std::vector<std::int32_t>& next, std::int32_t i) {
    if (chain.Last >= 0) {
      next[static_cast<std::size_t>(chain.Last)] = i;
    } else {
      chain.First = i;
    }
    chain.Last = i;
  }
  static std::int32_t Take(Chain& chain, const std::vector<std::int32_t>& next) {
    const std::int32_t i = chain.First;
    if (i >= 0) chain.First = next[static_cast<std::size_t>(i)];
    return i;
  }

  void MatchDirectories() {
    std::unordered_map<SubtreeKey, Chain, SubtreeHash> olds;
    std::vector<std::int32_t> next(subtrees_.size(), -1);
    for (std::size_t i = 0; i < subtrees_.size(); ++i) {
      const OneSidedSubtree& r = subtrees_[i];
      if (r.Side == CompareSide::Old && r.Candidate) {
        Link(olds[SubtreeKeyOf(r)], next, static_cast<std::int32_t>(i));
      }
    }
    if (olds.empty()) return;
    for (std::size_t i = 0; i < subtrees_.size(); ++i) {
      OneSidedSubtree& r = subtrees_[i];
      if (r.Side != CompareSide::New || !r.Candidate) continue;
      const auto it = olds.find(SubtreeKeyOf(r));
      if (it == olds.end()) continue;
      const std::int32_t from = Take(it->second, next);
      if (from < 0) continue;
      subtrees_[static_cast<std::size_t>(from)].Match = static_cast<std::int32_t>(i);
      r.Match = from;
    }
  }

  // Whether held file `h` may still be a move: not inside a directory that moved as a whole.
  bool Free(const Held& h) const {
    return h.OneSided < 0 || subtrees_[static_cast<std::size_t>(h.OneSided)].Match < 0;
  }

  static std::optional<FileIdentityKey> IdentityOf(const Held& h) {
    return FileIdentityKey{h.Name, h.Size, h.Modified.Seconds, h.Modified.Present};
  }

  // A file's content key (its hash and size), with its name when `withName`; nothing for a file
  // without a hash, and for an empty one: every empty file has one hash, which says nothing of
  // where it came from.
  std::optional<ContentKey> ContentOf(const Held& h, bool withName) const {
    if (h.ContentBytes == 0 || h.Size <= 0) return std::nullopt;
    const std::string_view content(reinterpret_cast<const char*>(heldContents_[h.Content].data()),
                                   h.ContentBytes);
    return ContentKey{content, h.Size, withName ? std::string_view(h.Name) : ""};
  }

  // Moves of files, each file paired once. Where both indexes hash with one algorithm, a file
  // moves to one of the same content wherever it went and whatever its name and times became:
  // first to one of its own name, then to the first in the index's order. What is left pairs by
  // name, size and modified time, as without hashes.
  void MatchFiles() {
    if (contents_) {
      MatchBy<ContentKey, ContentKeyHash>([this](const Held& h) { return ContentOf(h, true); });
      MatchBy<ContentKey, ContentKeyHash>([this](const Held& h) { return ContentOf(h, false); });
    }
    MatchBy<FileIdentityKey, FileIdentityHash>(IdentityOf);
  }

  // Pairs the held files still unpaired whose keys agree (`keyOf` gives a file's key, or nothing
  // when it takes no part): each new file, in the index's order, takes the first old one of its
  // key not yet taken.
  template <typename Key, typename Hash, typename KeyOf>
  void MatchBy(const KeyOf& keyOf) {
    std::unordered_map<Key, Chain, Hash> olds;
    std::vector<std::int32_t> next(heldFiles_.size(), -1);
    for (std::size_t i = 0; i < heldFiles_.size(); ++i) {
      const Held& h = heldFiles_[i];
      if (h.Side != CompareSide::Old || h.Matched || !Free(h)) continue;
      if (const std::optional<Key> key = keyOf(h)) {
        Link(olds[*key], next, static_cast<std::int32_t>(i));
      }
    }
    if (olds.empty()) return;
    for (Held& h : heldFiles_) {
      if (h.Side != CompareSide::New || h.Matched || !Free(h)) continue;
      const std::optional<Key> key = keyOf(h);
      if (!key) continue;
      const auto it = olds.find(*key);
      if (it == olds.end()) continue;
      const std::int32_t from = Take(it->second, next);
      if (from < 0) continue;
      heldFiles_[static_cast<std::size_t>(from)].Matched = true;
      h.Matched = true;
      h.From = from;
    }
  }

  // A change known only at the end: a one-sided directory or a held file.
  struct Late {
    bool IsOneSidedSubtree;
    std::uint32_t Index;
  };
  void MakePosition(Position& at, const Late& late) const {
    if (late.IsOneSidedSubtree) {
      at.Make(subtrees_[late.Index].Path, {}, false);
    } else {
      const Held& h = heldFiles_[late.Index];
      at.Make(folders_[h.Folder], h.Name, true);
    }
  }
  // The Pending of a late change.
  void MakePending(Pending& p, const Late& late) const {
    p = Pending();
    if (late.IsOneSidedSubtree) {
      const OneSidedSubtree& r = subtrees_[late.Index];
      p.IsDirectory = true;
      p.Folder = r.Path;
      p.Files = r.Files;
      p.Bytes = r.Bytes;
      if (r.Match >= 0) {
        p.Type = ChangeType::Moved;
        p.From = subtrees_[static_cast<std::size_t>(r.Match)].Path;
      } else {
        p.Type = r.Side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
      }
      return;
    }
    const Held& h = heldFiles_[late.Index];
    p.Folder = folders_[h.Folder];
    p.Name = h.Name;
    p.State = StateOf(h);
    if (h.From >= 0) {
      const Held& o = heldFiles_[static_cast<std::size_t>(h.From)];
      p.Type = ChangeType::Moved;
      p.From = folders_[o.Folder];
      if (!p.From.empty()) p.From.push_back('/');
      p.From.append(o.Name);
      p.OldState = StateOf(o);
    } else {
      p.Type = h.Side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
      p.OneSided = h.OneSided;
    }
  }

  // The changes known only at the end, in order, merged with those spooled on the way. They are
  // sorted as references into the table, their places made as they are compared, so the end
  // needs little beyond the table itself.
  void Report() {
    std::vector<Late> late;
    for (std::size_t i = 0; i < subtrees_.size(); ++i) {
      const OneSidedSubtree& r = subtrees_[i];
      if (r.Match >= 0 && r.Side == CompareSide::Old) continue;
      late.push_back(Late{true, static_cast<std::uint32_t>(i)});
    }
    for (std::size_t i = 0; i < heldFiles_.size(); ++i) {
      const Held& h = heldFiles_[i];
      // An old file that moved is reported where it went; files of a moved directory not at all.
      if (!Free(h) || (h.Side == CompareSide::Old && h.Matched)) continue;
      late.push_back(Late{false, static_cast<std::uint32_t>(i)});
    }
    Position a;
    Position b;
    std::stable_sort(late.begin(), late.end(), [&](const Late& x, const Late& y) {
      MakePosition(a, x);
      MakePosition(b, y);
      return Compare(a, b) < 0;
    });

    Pending spooled;
    Pending pending;
    bool haveSpooled = spool_.Read(spooled);
    Position at;
    Position next;
    if (haveSpooled) at.Make(spooled.Folder, spooled.Name, !spooled.IsDirectory);
    std::size_t k = 0;
    if (k < late.size()) MakePosition(next, late[k]);
    while (haveSpooled || k < late.size()) {
      if (haveSpooled && (k == late.size() || Compare(at, next) <= 0)) {
        Emit(spooled);
        haveSpooled = spool_.Read(spooled);
        if (haveSpooled) at.Make(spooled.Folder, spooled.Name, !spooled.IsDirectory);
      } else {
        MakePending(pending, late[k]);
        Emit(pending);
        if (++k < late.size()) MakePosition(next, late[k]);
      }
    }
  }

  void Emit(const Pending& p) {
    ChangeRecord c;
    if (p.OneSided >= 0) {
      const OneSidedSubtree& r = subtrees_[static_cast<std::size_t>(p.OneSided)];
      if (r.Match >= 0) return;  // moved as a whole
      c.Within = r.Path;
    } else if (p.OneSided == kWithinFolder) {
      c.Within = p.Folder;
    }
    c.Type = p.Type;
    c.IsDirectory = p.IsDirectory;
    c.Folder = p.Folder;
    if (p.IsDirectory) {
      c.Path = p.Folder;
    } else {
      path_.assign(p.Folder);
      if (!path_.empty()) path_.push_back('/');
      path_.append(p.Name);
      c.Path = path_;
      c.Name = p.Name;
    }
    c.From = p.From;
    c.Changed = p.Changed;
    c.OldState = p.OldState;
    c.State = p.State;
    c.Files = p.Files;
    c.Bytes = p.Bytes;
    c.Side = p.Side;
    c.Complete = p.Complete;
    switch (p.Type) {
      case ChangeType::Added:
        ++summary_.Added;
        break;
      case ChangeType::Removed:
        ++summary_.Removed;
        break;
      case ChangeType::Modified:
        ++summary_.Modified;
        if (ContentOnlyChange(p.Changed)) ++summary_.ContentOnly;
        break;
      case ChangeType::Moved:
        ++summary_.Moved;
        break;
      case ChangeType::NotListed:
        ++summary_.NotListed;
        break;
    }
    out_.Change(c);
  }

  ChangeObserver& out_;
  std::size_t budget_;
  std::size_t held_ = 0;
  bool limited_ = false;
  std::size_t directoryBudget_;
  std::size_t directoriesHeld_ = 0;  // by the one-sided subtrees; the marks count as well
  bool directoriesLimited_ = false;
  bool milliseconds_ = false;  // both indexes keep times to the millisecond
  bool contents_ = false;      // both indexes hash with one algorithm
  bool missingHashIsAChange_ = false;
  ChangeSpool spool_;
  CompareSummary summary_;
  std::vector<OneSidedSubtree> subtrees_;
  std::vector<Held> heldFiles_;
  std::vector<std::array<std::uint8_t, 32>> heldContents_;  // the held files' hashes
  std::vector<std::string> folders_;  // of the held files, each run of one folder once
  std::string path_;
};

}  // namespace

std::unique_ptr<ChangePolicy> MakeChangePolicy(ChangeObserver& out, CompareSettings settings) {
  return std::make_unique<Policy>(out, std::move(settings));
}

}  // namespace quorvel
