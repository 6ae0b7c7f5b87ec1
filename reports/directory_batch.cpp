/*
 * Supplies the data the comparison works on and the order in which directories are compared.
 * Headers and directories are copied into strings of their own, and a file's hash text is turned
 * into bytes so that contents can be compared directly. A DirectoryBatch is filled by SetDirectory
 * and AddFile and emptied by Clear before it is used again.
 */
#include "reports/directory_batch.h"

#include <algorithm>

#include "platform/name_order.h"

namespace quorvel {
namespace {

// Two paths of one depth component by component, each component as the listing orders the
// names of a directory: the walk lists a directory's subdirectories in that order and enters
// them breadth first, so this is the order of its directories.
int CompareComponents(std::string_view a, std::string_view b) {
  // Whole paths cannot be compared as text, because '/' would then be ranked against characters of
  // names, such as the space that sorts below it.
  while (true) {
    const std::size_t slashA = a.find('/');
    const std::size_t slashB = b.find('/');
    if (const int c = CompareListedNames(a.substr(0, slashA), b.substr(0, slashB)); c != 0) {
      return c;
    }
    // One path has run out of components. Both end together when their depths are equal; otherwise
    // the shorter one comes first.
    if (slashA == std::string_view::npos || slashB == std::string_view::npos) {
      if (slashA == slashB) return 0;
      return slashA == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(slashA + 1);
    b.remove_prefix(slashB + 1);
  }
}

}  // namespace

IndexHeader IndexHeader::From(const IndexRecord& index) {
  IndexHeader h;
  h.Format = index.Format;
  h.Root.assign(index.Root);
  h.AbsoluteRoot.assign(index.AbsoluteRoot);
  h.Version.assign(index.Version);
  h.Started = index.Started;
  h.HasSelection = index.HasSelection;
  h.Selection = index.Selection;
  h.FileMask.assign(index.Selection.FileMask);
  // The mask is kept in h.FileMask alone; Record puts it back into the selection.
  h.Selection.FileMask = {};
  h.FileSystem.assign(index.Volume.FileSystem);
  h.Label.assign(index.Volume.Label);
  h.Uuid.assign(index.Volume.Uuid);
  h.HashAlgorithm.assign(index.HashAlgorithm);
  return h;
}

IndexRecord IndexHeader::Record() const {
  IndexRecord r;
  r.Format = Format;
  r.Root = Root;
  r.Version = Version;
  r.Started = Started;
  r.HasSelection = HasSelection;
  r.Selection = Selection;
  r.Selection.FileMask = FileMask;
  r.Volume = VolumeRecord{FileSystem, Label, Uuid};
  r.HashAlgorithm = HashAlgorithm;
  return r;
}

void DirectoryBatch::Clear() {
  Path.clear();
  Listed = true;
  Complete = true;
  HasAttributes = false;
  Attributes = 0;
  Names.clear();
  Files.clear();
}

void DirectoryBatch::AddFile(std::string_view name, const FileState& facts) {
  // The offset is taken before the name is appended: "ab" and then "cde" begin at 0 and 2. Offsets
  // stay right when Names grows and moves its buffer, which views would not.
  Files.push_back(File{Names.size(), name.size(), facts});
  Names.append(name);
}

void DirectoryBatch::SetDirectory(const DirectoryRecord& dir) {
  Path.assign(dir.Path);
  Listed = IsListed(dir.Listing);
  Complete = dir.Listing == ListingExtent::Complete;
  HasAttributes = dir.HasDetails;
  Attributes = dir.Details.Attributes;
}

// "X:0aff" gives the bytes 10 and 255 and a ContentBytes of 2. A missing hash, an odd number of
// digits, too many of them or a character that is no hex digit gives a ContentBytes of 0, which
// stands for no hash.
FileState StateOf(const FileRecord& file) {
  FileState facts{file.Size, file.Created, file.Modified, file.Attributes};
  if (!file.Hashing || file.Hash.empty()) return facts;
  const std::size_t colon = file.Hash.find(':');
  const std::string_view hex =
      colon == std::string_view::npos ? file.Hash : file.Hash.substr(colon + 1);
  if (hex.size() % 2 != 0 || hex.size() / 2 > facts.Content.size()) return facts;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    // Built afresh, because facts.Content may already hold bytes of the digits read so far.
    if (high < 0 || low < 0)
      return FileState{file.Size, file.Created, file.Modified, file.Attributes};
    facts.Content[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
  facts.ContentBytes = static_cast<std::uint8_t>(hex.size() / 2);
  return facts;
}

// One more than the number of slashes: "a/b" has depth 2.
int DirectoryDepth(std::string_view path) {
  return path.empty() ? 0 : 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

// Depth decides before names do, so "z" comes before "a/b".
int CompareDirectoryPaths(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const int da = DirectoryDepth(a);
  const int db = DirectoryDepth(b);
  if (da != db) return da < db ? -1 : 1;
  return CompareComponents(a, b);
}

}  // namespace quorvel
