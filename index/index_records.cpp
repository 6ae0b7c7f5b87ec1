#include "index/index_records.h"

#include <limits>

#include "index/feedback.h"

namespace quorvel {

SelectionRecord SelectionRecord::FromOptions(const IndexOptions& o) {
  SelectionRecord s;
  for (const SwitchOption& option : kSwitchOptions) {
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

void SubtreeTotals::Clear() {
  names_.clear();
  dirs_.clear();
  parentCursor_ = 0;
  totalled_ = false;
}

std::string_view SubtreeTotals::Name(std::size_t i) const {
  const std::size_t begin = i == 0 ? 0 : dirs_[i - 1].NameEnd;
  return std::string_view(names_).substr(begin, dirs_[i].NameEnd - begin);
}

bool SubtreeTotals::HasPath(std::size_t i, std::string_view path) const {
  // Compared from the last component up the chain of parents, without making the path.
  while (i != 0) {
    const std::string_view name = Name(i);
    if (!path.ends_with(name)) return false;
    path.remove_suffix(name.size());
    i = dirs_[i].Parent;
    if (i == 0) break;
    if (path.empty() || path.back() != '/') return false;
    path.remove_suffix(1);
  }
  return path.empty();
}

bool SubtreeTotals::Add(std::string_view path, std::int64_t files, const ExactBytes& bytes) {
  if (dirs_.size() >= std::numeric_limits<std::uint32_t>::max() ||
      names_.size() + path.size() >= std::numeric_limits<std::uint32_t>::max()) {
    throw IndexError("too many directories for the subtree totals");
  }
  if (dirs_.empty()) {
    if (!path.empty()) return false;
    dirs_.push_back(Dir{0, 0, files, bytes});
    return true;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view parent =
      slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (name.empty() || (slash != std::string_view::npos && parent.empty())) return false;
  // Children come in the order of their parents: the parent is the last one's or a later one.
  std::size_t c = parentCursor_;
  while (c < dirs_.size() && !HasPath(c, parent)) ++c;
  if (c == dirs_.size()) return false;
  parentCursor_ = c;
  names_.append(name);
  dirs_.push_back(
      Dir{static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(names_.size()), files, bytes});
  return true;
}

void SubtreeTotals::Total() {
  if (totalled_) return;
  totalled_ = true;
  // Every directory comes after its parent, so going backwards a subtree is complete before it is
  // added to its parent.
  for (std::size_t i = dirs_.size(); i-- > 1;) {
    Dir& parent = dirs_[dirs_[i].Parent];
    parent.Files += dirs_[i].Files;
    parent.Bytes.Add(dirs_[i].Bytes);
  }
}

TreeRecord SubtreeTotals::At(std::size_t i, std::string& path) const {
  path.clear();
  std::size_t chain[256];
  std::size_t depth = 0;
  std::vector<std::size_t> deeper;  // only for trees deeper than the array
  for (std::size_t j = i; j != 0; j = dirs_[j].Parent) {
    if (depth < std::size(chain)) {
      chain[depth++] = j;
    } else {
      deeper.push_back(j);
    }
  }
  for (std::size_t k = deeper.size(); k-- > 0;) {
    path.append(Name(deeper[k]));
    path.push_back('/');
  }
  for (std::size_t k = depth; k-- > 0;) {
    path.append(Name(chain[k]));
    if (k != 0) path.push_back('/');
  }
  return TreeRecord{path, dirs_[i].Files, dirs_[i].Bytes};
}

namespace {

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

void DirectoryFacts::Clear() {
  count_ = 0;
  // A large directory's blocks are given back; one stays for the next directory.
  if (blocks_.size() > 1) blocks_.resize(1);
  links_.clear();
  linkEnds_.clear();
}

void DirectoryFacts::Add(const TSearchRec& entry, std::uint32_t position) {
  if (count_ == blocks_.size() * kBlock) {
    blocks_.push_back(std::make_unique_for_overwrite<Held[]>(kBlock));
  }
  Held& h = blocks_[count_ / kBlock][count_ % kBlock];
  const FindDataRec& d = entry.FindData;
  h.Size = entry.Size;
  h.Seconds[0] = d.ftCreationTime.Seconds;
  h.Seconds[1] = d.ftLastWriteTime.Seconds;
  h.Seconds[2] = d.ftLastAccessTime.Seconds;
  h.Nanoseconds[0] = PackedNanoseconds(d.ftCreationTime, kPresent);
  h.Nanoseconds[1] = PackedNanoseconds(d.ftLastWriteTime, kPresent);
  h.Nanoseconds[2] = PackedNanoseconds(d.ftLastAccessTime, kPresent);
  h.Attributes = d.dwFileAttributes;
  h.Position = position;
  h.IsLink = entry.IsLink;
  if (entry.IsLink) {
    links_.append(entry.LinkTarget);
    linkEnds_.push_back(links_.size());
  }
  ++count_;
}

void DirectoryFacts::Emit(IndexObserver& observer, DirectoryRecord dir,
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
    file.Attributes = h.Attributes;
    observer.File(file);
  }
  ++directories_;
  files_ += dir.Files;
  bytes_.Add(dir.Bytes);
}

}  // namespace quorvel
