#include "index/index_records.h"

namespace quorvel {

void DirectoryFacts::Clear() {
  names_.clear();
  held_.clear();
}

void DirectoryFacts::Add(const TSearchRec& entry) {
  names_.append(entry.Name);
  held_.push_back(Held{names_.size(), entry.Size, entry.FindData});
}

void DirectoryFacts::Emit(IndexObserver& observer, std::string_view relativePath) {
  path_.assign(relativePath);
  DirectoryRecord dir;
  dir.Path = path_;
  dir.Files = static_cast<std::int64_t>(held_.size());
  for (const Held& h : held_) dir.Bytes.Add(static_cast<std::uint64_t>(h.Size));
  observer.Directory(dir);
  FileRecord file;
  file.Directory = path_;
  std::size_t begin = 0;
  for (const Held& h : held_) {
    file.Name = std::string_view(names_).substr(begin, h.NameEnd - begin);
    begin = h.NameEnd;
    file.Size = h.Size;
    file.Created = h.Data.ftCreationTime;
    file.Modified = h.Data.ftLastWriteTime;
    file.Accessed = h.Data.ftLastAccessTime;
    file.Attributes = h.Data.dwFileAttributes;
    observer.File(file);
  }
  ++directories_;
  files_ += dir.Files;
  bytes_.Add(dir.Bytes);
}

}  // namespace quorvel
