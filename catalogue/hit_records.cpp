#include "catalogue/hit_records.h"

#include "index/run_state.h"
#include "index/text.h"
#include "output/index_reader.h"
#include "platform/name_text.h"

namespace quorvel {
namespace {

FileTime ToFileTime(const std::optional<WallTime>& t) {
  FileTime time;
  if (!t) return time;
  time.Seconds = t->LocalSeconds - t->OffsetSeconds;
  time.Present = true;
  // Shown as it was recorded, as a time read from the saved index is.
  time.SetRecordedOffset(t->OffsetSeconds);
  return time;
}

std::string_view ParentPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

HitRecords::Directory& HitRecords::Add(const std::string& path) {
  // The directory and every one above it up to the root.
  const auto [at, added] = dirs_.try_emplace(path);
  if (added && !path.empty()) Add(std::string(ParentPath(path)));
  return at->second;
}

void HitRecords::Hit(const CatalogueHit& hit) {
  if (hit.Index != index_) Flush();
  index_ = hit.Index;
  if (hit.IsDirectory) {
    Directory& dir = Add(RelativePath(hit));
    dir.IsHit = true;
    dir.Modified = hit.Modified;
    dir.Attributes = hit.Attributes;
    return;
  }
  Add(std::string(hit.Directory))
      .Files.push_back(FileHit{std::string(hit.Name), hit.Size, hit.Modified, hit.Attributes});
}

void HitRecords::Finished(std::int64_t, bool) {
  Flush();
}

void HitRecords::Flush() {
  if (index_ == nullptr) return;
  const CatalogueIndex& index = *index_;
  IndexRecord started;
  started.Root = index.Root;
  started.Volume = VolumeRecord{index.FileSystem, index.Label, index.Uuid};
  if (const std::optional<FileTime> walked = ParseRecordedTime(index.Walked)) {
    started.Started = *walked;
  }
  out_.Started(started);

  SummaryRecord summary;
  FileExtTable kinds;
  kinds.Reset(100);
  std::u16string nameText;
  // The hits' own totals per directory, then (from the last directory up) those of its subtree.
  std::vector<std::pair<std::int64_t, ExactBytes>> totals;
  totals.reserve(dirs_.size());
  for (const auto& [path, dir] : dirs_) {
    DirectoryRecord record;
    record.Path = path;
    for (const FileHit& file : dir.Files) {
      ++record.Files;
      record.Bytes.Add(static_cast<std::uint64_t>(file.Size));
    }
    if (dir.IsHit) {
      record.HasDetails = true;
      record.Details.Attributes = dir.Attributes;
      record.Details.Modified = ToFileTime(dir.Modified);
    }
    out_.Directory(record);
    for (const FileHit& file : dir.Files) {
      FileRecord f;
      f.Directory = path;
      f.Name = file.Name;
      f.Size = file.Size;
      f.Modified = ToFileTime(file.Modified);
      f.Attributes = file.Attributes;
      out_.File(f);
      nameText.clear();
      AppendNameText(nameText, file.Name);
      kinds.CountFileExt(nameText, file.Size);
    }
    ++summary.Directories;
    summary.Files += record.Files;
    summary.Bytes.Add(record.Bytes);
    totals.emplace_back(record.Files, record.Bytes);
  }
  {
    // A directory's parent comes before it, so adding each total to its parent's from the last
    // directory up leaves every directory with its subtree's.
    std::vector<const std::string*> paths;
    paths.reserve(dirs_.size());
    std::map<std::string_view, std::size_t> position;
    for (const auto& entry : dirs_) {
      position.emplace(entry.first, paths.size());
      paths.push_back(&entry.first);
    }
    for (std::size_t d = paths.size(); d-- > 1;) {
      const std::size_t parent = position.at(ParentPath(*paths[d]));
      totals[parent].first += totals[d].first;
      totals[parent].second.Add(totals[d].second);
    }
    for (std::size_t d = 0; d < paths.size(); ++d) {
      out_.Tree(TreeRecord{*paths[d], totals[d].first, totals[d].second});
    }
  }
  for (std::size_t i = 0; i < kinds.Used(); ++i) {
    const FileExtSlot& slot = kinds.Slot(i);
    // "无扩展名" is a text for people; a name without extension has none.
    const std::u16string_view ext =
        slot.Ext.starts_with(u'.') ? std::u16string_view(slot.Ext) : std::u16string_view();
    out_.Kind(KindRecord{ext, slot.Count, slot.Exact});
  }
  summary.Kinds = static_cast<std::int64_t>(kinds.Used());
  out_.Finished(summary);
  dirs_.clear();
  index_ = nullptr;
}

}  // namespace quorvel
