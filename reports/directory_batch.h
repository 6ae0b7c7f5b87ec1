#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/change_records.h"
#include "index/index_records.h"

namespace quorvel {

// One directory of an index with its files, as the comparison takes it.
struct DirectoryBatch {
  struct File {
    std::size_t NameBegin = 0;  // in Names
    std::size_t NameLength = 0;
    FileState State;
  };
  std::string Path;  // raw bytes relative to the root, "" for the root
  bool Listed = true;
  bool Complete = true;
  bool HasAttributes = false;  // older indexes do not give a directory's own attributes
  std::uint32_t Attributes = 0;
  std::string Names;
  std::vector<File> Files;

  std::string_view Name(const File& f) const {
    return std::string_view(Names).substr(f.NameBegin, f.NameLength);
  }
  void Clear();
  // Takes `dir`'s own facts (its files follow through AddFile).
  void SetDirectory(const DirectoryRecord& dir);
  void AddFile(std::string_view name, const FileState& facts);
  // Bytes held, for memory budgets.
  std::size_t Weight() const { return Path.size() + Names.size() + Files.size() * sizeof(File); }
};

// The heap a text takes beyond its object (the short ones live inside it), for memory budgets.
inline std::size_t HeapOf(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 + 16 : 0;
}

// The facts of `file` the comparison looks at: the hash text's hex digits ("ALGORITHM:HEX") as
// bytes, where it has one that fits (else none).
FileState StateOf(const FileRecord& file);

// The number of components of a path relative to the root (0 for the root, "").
int DirectoryDepth(std::string_view path);

// The order of an index, which is the walk's: directories by depth, then by their paths'
// components compared one by one, each as a listing orders names (CompareListedNames: by key,
// equal keys by the component's raw bytes). Negative when `a` comes first, 0 when equal. For
// paths relative to the root ("" is the root).
int CompareDirectoryPaths(std::string_view a, std::string_view b);

}  // namespace quorvel
