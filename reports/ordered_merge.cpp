#include "reports/ordered_merge.h"

#include "platform/name_order.h"
#include "platform/name_text.h"

namespace quorvel {
namespace {

int SideIndex(CompareSide s) {
  return s == CompareSide::Old ? 0 : 1;
}

std::string_view ParentPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The listing keys of a directory's file names, one after another, with where each ends.
void MakeNameKeys(const DirectoryBatch& dir, std::u16string& keys, std::vector<std::size_t>& ends) {
  keys.clear();
  ends.clear();
  for (const DirectoryBatch::File& f : dir.Files) {
    AppendListingKey(keys, dir.Name(f));
    ends.push_back(keys.size());
  }
}

std::u16string_view KeyOf(const std::u16string& keys, const std::vector<std::size_t>& ends,
                          std::size_t i) {
  const std::size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::u16string_view(keys).substr(begin, ends[i] - begin);
}

}  // namespace

void DirectoryMarks::Mark(CompareSide side, std::string_view path, std::int32_t mark) {
  const int s = SideIndex(side);
  const auto [it, added] = level_[s].try_emplace(std::string(path), mark);
  if (!added) {
    it->second = mark;
    return;
  }
  // A node of the table (its link, text, mark and cached hash) and its bucket.
  levelBytes_[s] += 64 + HeapOf(it->first);
}

std::int32_t DirectoryMarks::Parent(CompareSide side, std::string_view path) const {
  if (path.empty()) return kNoMark;
  const auto& map = above_[SideIndex(side)];
  const auto it = map.find(std::string(ParentPath(path)));
  return it == map.end() ? kNoMark : it->second;
}

void DirectoryMarks::EnterDepth(std::string_view path) {
  const int d = DirectoryDepth(path);
  if (d == depth_) return;
  for (int s = 0; s < 2; ++s) {
    if (d == depth_ + 1) {
      above_[s] = std::move(level_[s]);
      aboveBytes_[s] = levelBytes_[s];
    } else {
      above_[s] = {};
      aboveBytes_[s] = 0;
    }
    level_[s] = {};
    levelBytes_[s] = 0;
  }
  depth_ = d;
}

void DirectoryMarks::Clear() {
  for (int s = 0; s < 2; ++s) {
    level_[s] = {};
    above_[s] = {};
    levelBytes_[s] = aboveBytes_[s] = 0;
  }
}

void OrderedMerge::NewDirectory(const DirectoryBatch& n) {
  if (oldEnded_) {
    policy_.NotReached(CompareSide::Old);
    return;
  }
  const DirectoryBatch* o = nullptr;
  while ((o = old_.Peek()) != nullptr) {
    const int c = CompareDirectoryPaths(o->Path, n.Path);
    if (c > 0) break;
    if (c == 0) {
      Both(*o, n);
      old_.Pop();
      return;
    }
    OneSided(CompareSide::Old, *o);
    old_.Pop();
  }
  // The old stream goes on past this directory, so it reached the place and did not find it
  // there. Only once it has ended (and its summary is read) may it be a stopped run that never
  // came this far: then this directory and every one after it is not known, not one-sided.
  if (o == nullptr && old_.Summary().Stopped) {
    oldEnded_ = true;
    policy_.NotReached(CompareSide::Old);
    return;
  }
  OneSided(CompareSide::New, n);
}

void OrderedMerge::Finish(const SummaryRecord& newSummary) {
  while (const DirectoryBatch* o = old_.Peek()) {
    if (newSummary.Stopped) {
      policy_.NotReached(CompareSide::New);
    } else {
      OneSided(CompareSide::Old, *o);
    }
    old_.Pop();
  }
  marks_.Clear();
}

void OrderedMerge::OneSided(CompareSide side, const DirectoryBatch& dir) {
  marks_.EnterDepth(dir.Path);
  policy_.OneSidedDirectory(side, dir, marks_.Parent(side, dir.Path), marks_);
}

void OrderedMerge::Both(const DirectoryBatch& o, const DirectoryBatch& n) {
  marks_.EnterDepth(n.Path);
  if (!policy_.BothDirectories(o, n, marks_)) return;
  MakeNameKeys(o, oldKeys_, oldKeyEnds_);
  MakeNameKeys(n, newKeys_, newKeyEnds_);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < o.Files.size() || j < n.Files.size()) {
    int c = 0;
    if (i == o.Files.size()) {
      c = 1;
    } else if (j == n.Files.size()) {
      c = -1;
    } else {
      c = CompareListedNames(KeyOf(oldKeys_, oldKeyEnds_, i), o.Name(o.Files[i]),
                             KeyOf(newKeys_, newKeyEnds_, j), n.Name(n.Files[j]));
    }
    if (c < 0) {
      policy_.OneSidedFile(CompareSide::Old, o, i, n);
      ++i;
    } else if (c > 0) {
      policy_.OneSidedFile(CompareSide::New, n, j, o);
      ++j;
    } else {
      policy_.BothFiles(o, i, n, j);
      ++i;
      ++j;
    }
  }
}

}  // namespace quorvel
