/*
 * Copies the selection between options and records, passes records on to several observers, and
 * holds two stores that a walk fills. The subtree store keeps names and counts as two paged byte
 * arrays that spill to a scratch file. Its calls must run Add, Total, At, since the one backward
 * pass of Total turns own counts into subtree counts. The file store gathers one directory's files
 * until their count and byte sum are known, then emits the directory record ahead of the file
 * records. It needs a Clear between directories, while its run totals go on growing.
 */
#include "index/index_records.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "index/feedback.h"
#include "platform/file_error.h"
#include "platform/paths.h"

namespace quorvel {

SelectionRecord SelectionRecord::FromOptions(const IndexOptions& o) {
  SelectionRecord s;
  for (const SwitchOption& option : kSwitchOptions) {
    // A switch with a negative Place has no slot in Switches; the cast would turn it into a huge
    // index.
    if (option.Place >= 0) s.Switches[static_cast<std::size_t>(option.Place)] = o.*option.Field;
  }
  s.FileMask = o.FileMask;
  s.ExcludePatterns = o.ExcludePatterns;
  s.MaxDepth = o.MaxDepth;
  return s;
}

void SelectionRecord::ApplyTo(IndexOptions& o) const {
  for (const SwitchOption& option : kSwitchOptions) {
    if (option.Place >= 0) o.*option.Field = Switches[static_cast<std::size_t>(option.Place)];
  }
  o.FileMask = std::string(FileMask);
  o.ExcludePatterns = ExcludePatterns;
  o.MaxDepth = MaxDepth;
}

void ObserverFan::Started(const IndexRecord& index) {
  for (IndexObserver* o : observers_) o->Started(index);
}
void ObserverFan::Directory(const DirectoryRecord& dir) {
  for (IndexObserver* o : observers_) o->Directory(dir);
}
void ObserverFan::File(const FileRecord& file) {
  for (IndexObserver* o : observers_) o->File(file);
}
void ObserverFan::Tree(const TreeRecord& tree) {
  for (IndexObserver* o : observers_) o->Tree(tree);
}
void ObserverFan::Kind(const KindRecord& kind) {
  for (IndexObserver* o : observers_) o->Kind(kind);
}
void ObserverFan::Finished(const SummaryRecord& summary) {
  for (IndexObserver* o : observers_) o->Finished(summary);
}
bool ObserverFan::LeavesOut(const FileIdentity& file) const {
  for (const IndexObserver* o : observers_) {
    if (o->LeavesOut(file)) return true;
  }
  return false;
}

// Changed pages are dropped unwritten. The scratch file must go too, or PageAt would read the
// previous tree's bytes into pages that should start at zero.
void SubtreeTotals::Pages::Clear() {
  slots_.clear();
  last_ = 0;
  uses_ = 0;
  size_ = 0;
  file_.reset();
}

// The returned pointer holds only until the next call, which may evict that page and reuse its
// buffer; Read and Write therefore copy at once.
char* SubtreeTotals::Pages::PageAt(std::uint64_t page, bool write) {
  ++uses_;
  if (last_ < slots_.size() && slots_[last_].Page == page) {
    Slot& slot = slots_[last_];
    slot.LastUse = uses_;
    slot.Dirty = slot.Dirty || write;
    return slot.Data.get();
  }
  std::size_t found = slots_.size();
  std::size_t oldest = 0;
  for (std::size_t k = 0; k < slots_.size(); ++k) {
    if (slots_[k].Page == page) {
      found = k;
      break;
    }
    if (slots_[k].LastUse < slots_[oldest].LastUse) oldest = k;
  }
  try {
    if (found == slots_.size()) {
      if (slots_.size() < kCachedPages) {
        slots_.push_back(Slot{std::make_unique<char[]>(kPageBytes), page, 0, false});
        found = slots_.size() - 1;
      } else {
        // The page used longest ago makes room; what changed in it goes to the scratch file.
        found = oldest;
        Slot& evicted = slots_[found];
        if (evicted.Dirty) {
          if (!file_) file_.emplace(ScratchFile::CreateIn(TemporaryDirectory()));
          // A page has a fixed place in the file: page 3 starts at byte 3 * 65536 = 196608. If the
          // write throws, the slot still names its page and stays dirty.
          file_->WriteAt(evicted.Page * kPageBytes,
                         std::span<const char>(evicted.Data.get(), kPageBytes));
        }
        // Until the page is read, the slot holds none.
        evicted.Page = std::numeric_limits<std::uint64_t>::max();
        evicted.Dirty = false;
      }
      // A page that never left memory is new: it starts empty.
      const std::uint64_t begin = page * kPageBytes;
      const std::size_t got =
          file_ ? file_->ReadAt(begin, std::span<char>(slots_[found].Data.get(), kPageBytes)) : 0;
      // A reused buffer still has the evicted page's bytes, so whatever the file did not supply is
      // zeroed.
      std::fill(slots_[found].Data.get() + got, slots_[found].Data.get() + kPageBytes, '\0');
      slots_[found].Page = page;
    }
  } catch (const FileError& e) {
    throw IndexError("无法把子树合计存入临时文件：" + e.Reason(), e.Error());
  }
  Slot& slot = slots_[found];
  slot.LastUse = uses_;
  slot.Dirty = slot.Dirty || write;
  last_ = found;
  return slot.Data.get();
}

void SubtreeTotals::Pages::Append(const void* data, std::size_t n) {
  size_ += n;
  Write(size_ - n, data, n);
}

void SubtreeTotals::Pages::Read(std::uint64_t offset, void* into, std::size_t n) {
  auto* out = static_cast<char*>(into);
  while (n > 0) {
    const std::size_t at = static_cast<std::size_t>(offset % kPageBytes);
    // A range may cross pages: 10 bytes at offset 65530 are copied as 6 from the end of page 0 and
    // 4 from the start of page 1.
    const std::size_t part = std::min(n, kPageBytes - at);
    std::memcpy(out, PageAt(offset / kPageBytes, false) + at, part);
    out += part;
    offset += part;
    n -= part;
  }
}

void SubtreeTotals::Pages::Write(std::uint64_t offset, const void* data, std::size_t n) {
  const auto* in = static_cast<const char*>(data);
  while (n > 0) {
    const std::size_t at = static_cast<std::size_t>(offset % kPageBytes);
    const std::size_t part = std::min(n, kPageBytes - at);
    // Passing true marks the page dirty; without that, eviction would drop the change.
    std::memcpy(PageAt(offset / kPageBytes, true) + at, in, part);
    in += part;
    offset += part;
    n -= part;
  }
}

// Dir entries, which contain an ExactBytes, pass through Pages as raw bytes by memcpy, which is
// valid only for trivially copyable types.
static_assert(std::is_trivially_copyable_v<ExactBytes>);

void SubtreeTotals::Clear() {
  names_.Clear();
  dirs_.Clear();
  count_ = 0;
  namesEnd_ = 0;
  parentCursor_ = 0;
  totalled_ = false;
}

SubtreeTotals::Dir SubtreeTotals::DirAt(std::size_t i) const {
  Dir dir;
  dirs_.Read(std::uint64_t{i} * sizeof(Dir), &dir, sizeof(Dir));
  return dir;
}

void SubtreeTotals::SetDir(std::size_t i, const Dir& dir) {
  dirs_.Write(std::uint64_t{i} * sizeof(Dir), &dir, sizeof(Dir));
}

// Names lie end to end without separators. After the root, "a" and "bc" the ends are 0, 1 and 3,
// so directory 2 reads two bytes from offset 1. The view lasts until the buffer is used again.
std::string_view SubtreeTotals::Name(std::size_t i, std::string& into) const {
  const std::uint32_t begin = i == 0 ? 0 : DirAt(i - 1).NameEnd;
  into.resize(DirAt(i).NameEnd - begin);
  names_.Read(begin, into.data(), into.size());
  return into;
}

bool SubtreeTotals::HasPath(std::size_t i, std::string_view path) const {
  // Compared from the last component up the chain of parents, without making the path.
  while (i != 0) {
    const std::string_view name = Name(i, name_);
    if (!path.ends_with(name)) return false;
    path.remove_suffix(name.size());
    i = DirAt(i).Parent;
    // A directory right below the root has no slash before its name. Matching "a/bc" ends here
    // with nothing left, while "x/bc" tested against a top-level "bc" leaves "x/" and fails below.
    if (i == 0) break;
    if (path.empty() || path.back() != '/') return false;
    path.remove_suffix(1);
  }
  return path.empty();
}

bool SubtreeTotals::Add(std::string_view path, std::int64_t files, const ExactBytes& bytes) {
  // Dir keeps parent indexes and name ends in 32 bits, so the limits are checked before anything
  // is stored.
  if (count_ >= std::numeric_limits<std::uint32_t>::max() ||
      namesEnd_ + path.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw IndexError("too many directories for the subtree totals");
  }
  if (count_ == 0) {
    if (!path.empty()) return false;
    const Dir root{0, 0, files, bytes};
    dirs_.Append(&root, sizeof root);
    count_ = 1;
    return true;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = LastComponent(path);
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  // Without the second test, "/a" would have an empty parent and pass for a child of the root.
  if (name.empty() || (slash != std::string_view::npos && parent.empty())) return false;
  // Children come in the order of their parents: the parent is the last one's or a later one.
  std::size_t c = parentCursor_;
  while (c < count_ && !HasPath(c, parent)) ++c;
  if (c == count_) return false;
  // The next search starts here, so parents already passed are not searched again. With the root,
  // "a" and "b" held, "b/x" moves the cursor from 0 to 2; a later child of "a" is then refused.
  parentCursor_ = c;
  names_.Append(name.data(), name.size());
  namesEnd_ += name.size();
  const Dir dir{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(namesEnd_), files, bytes};
  dirs_.Append(&dir, sizeof dir);
  ++count_;
  return true;
}

void SubtreeTotals::Total() {
  if (totalled_) return;
  totalled_ = true;
  // Every directory comes after its parent, so going backwards a subtree is complete before it is
  // added to its parent. The parents met going backwards never rise, so the totals of one
  // parent's children are summed apart and added to it once.
  std::size_t parent = 0;
  std::int64_t files = 0;
  ExactBytes bytes;
  bool summing = false;
  const auto addToParent = [&] {
    if (!summing) return;
    Dir p = DirAt(parent);
    p.Files += files;
    p.Bytes.Add(bytes);
    SetDir(parent, p);
    summing = false;
  };
  // Index 0 is left out because the root is its own parent and would be added to itself.
  for (std::size_t i = count_; i-- > 1;) {
    // When i is the parent being summed for, its children's sum must be stored before i is read,
    // or i would pass an incomplete total upward.
    if (summing && parent == i) addToParent();
    const Dir dir = DirAt(i);
    // Take own file counts of 1 for the root, 2 for "a", 3 for "b" and 4 for "a/x". The 4 is
    // pending for "a" when "b" arrives with another parent, so "a" becomes 6; then 3 and 6 gather
    // for the root, which ends at 10.
    if (summing && dir.Parent != parent) addToParent();
    if (!summing) {
      parent = dir.Parent;
      files = 0;
      bytes = ExactBytes();
      summing = true;
    }
    files += dir.Files;
    bytes.Add(dir.Bytes);
  }
  addToParent();
}

TreeRecord SubtreeTotals::At(std::size_t i, std::string& path) const {
  path.clear();
  std::size_t chain[256];
  std::size_t depth = 0;
  std::vector<std::size_t> deeper;  // only for trees deeper than the array
  for (std::size_t j = i; j != 0; j = DirAt(j).Parent) {
    if (depth < std::size(chain)) {
      chain[depth++] = j;
    } else {
      deeper.push_back(j);
    }
  }
  // The climb starts at the deepest directory, so what overflowed the array lies nearest the root
  // and comes first. The entries of chain follow, hence a slash after each name.
  for (std::size_t k = deeper.size(); k-- > 0;) {
    path.append(Name(deeper[k], name_));
    path.push_back('/');
  }
  for (std::size_t k = depth; k-- > 0;) {
    path.append(Name(chain[k], name_));
    if (k != 0) path.push_back('/');
  }
  const Dir dir = DirAt(i);
  return TreeRecord{path, dir.Files, dir.Bytes};
}

namespace {

// Nanoseconds within a second stay below 2^30, leaving the top bit free to mark a time as present:
// 5 becomes 0x80000005.
std::uint32_t PackedNanoseconds(const FileTime& t, std::uint32_t present) {
  return (t.Nanoseconds & ~present) | (t.Present ? present : 0U);
}

FileTime UnpackedTime(std::int64_t seconds, std::uint32_t nanoseconds, std::uint32_t present) {
  FileTime t;
  t.Seconds = seconds;
  t.Nanoseconds = nanoseconds & ~present;
  t.Present = (nanoseconds & present) != 0;
  return t;
}

}  // namespace

void DirectoryFiles::Clear() {
  count_ = 0;
  // A large directory's blocks are given back; one stays for the next directory.
  if (blocks_.size() > 1) blocks_.resize(1);
  links_.clear();
  linkEnds_.clear();
}

void DirectoryFiles::Add(const ListedEntry& entry, std::uint32_t position) {
  if (count_ == blocks_.size() * kBlock) {
    // The new entries are uninitialised, so the assignments below must set every field of Held,
    // including one added later.
    blocks_.push_back(std::make_unique_for_overwrite<Held[]>(kBlock));
  }
  Held& h = blocks_[count_ / kBlock][count_ % kBlock];
  const EntryDetails& d = entry.Details;
  h.Size = entry.Size;
  h.Seconds[0] = d.Created.Seconds;
  h.Seconds[1] = d.Modified.Seconds;
  h.Seconds[2] = d.Accessed.Seconds;
  h.Seconds[3] = entry.Changed.Seconds;
  h.Nanoseconds[0] = PackedNanoseconds(d.Created, kPresent);
  h.Nanoseconds[1] = PackedNanoseconds(d.Modified, kPresent);
  h.Nanoseconds[2] = PackedNanoseconds(d.Accessed, kPresent);
  h.Nanoseconds[3] = PackedNanoseconds(entry.Changed, kPresent);
  h.Inode = static_cast<std::int64_t>(entry.Identity.Inode);
  h.Attributes = d.Attributes;
  h.Position = position;
  h.IsLink = entry.IsLink;
  if (entry.IsLink) {
    // Targets are joined in file order, and an empty one still records its end: "ab", "" and "c"
    // give ends 2, 2 and 3. Emit counts links in step with these ends.
    links_.append(entry.LinkTarget);
    linkEnds_.push_back(links_.size());
  }
  ++count_;
}

// The files stay held afterwards, so without a Clear the next directory would emit them again.
void DirectoryFiles::Emit(IndexObserver& observer, DirectoryRecord dir,
                          const std::function<std::string_view(std::uint32_t)>& nameAt) {
  path_.assign(dir.Path);
  dir.Path = path_;
  dir.Files = static_cast<std::int64_t>(count_);
  dir.Bytes = ExactBytes();
  for (std::size_t i = 0; i < count_; ++i) {
    dir.Bytes.Add(static_cast<std::uint64_t>(blocks_[i / kBlock][i % kBlock].Size));
  }
  lastBytes_ = dir.Bytes;
  observer.Directory(dir);
  FileRecord file;
  file.Directory = path_;
  std::size_t link = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const Held& h = blocks_[i / kBlock][i % kBlock];
    file.Name = nameAt(h.Position);
    file.IsLink = h.IsLink;
    // The record is reused for each file; without this a plain file would keep the target of the
    // link before it.
    file.LinkTarget = {};
    if (h.IsLink) {
      const std::size_t begin = link == 0 ? 0 : linkEnds_[link - 1];
      file.LinkTarget = std::string_view(links_).substr(begin, linkEnds_[link] - begin);
      ++link;
    }
    file.Size = h.Size;
    file.Created = UnpackedTime(h.Seconds[0], h.Nanoseconds[0], kPresent);
    file.Modified = UnpackedTime(h.Seconds[1], h.Nanoseconds[1], kPresent);
    file.Accessed = UnpackedTime(h.Seconds[2], h.Nanoseconds[2], kPresent);
    file.Changed = UnpackedTime(h.Seconds[3], h.Nanoseconds[3], kPresent);
    file.Inode = h.Inode;
    file.Attributes = h.Attributes;
    observer.File(file);
  }
  // Reached only once the observer has taken every record; if it throws, the directory stays out
  // of the run's totals.
  files_ += dir.Files;
  bytes_.Add(dir.Bytes);
}

}  // namespace quorvel
