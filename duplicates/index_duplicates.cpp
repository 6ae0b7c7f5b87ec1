/*
 * Groups identical files of several saved indexes by passing them through two sorts.
 * FindIndexDuplicates reads each source through a FileCollector, which encodes hashed files into
 * the first sort, keyed by size and digest. GroupMaker takes that sort's records in order, closes
 * a group when size or digest changes and encodes it into the second sort, whose byte order is the
 * report's. The sources must all be read before the first sort is walked, because walking it ends
 * the adding. IndexDuplicates keeps the encoded results and decodes them again on each walk.
 */
#include "duplicates/index_duplicates.h"

#include <algorithm>
#include <limits>

#include "index/feedback.h"
#include "platform/file_error.h"

namespace quorvel {
namespace {

// Integers in big-endian order, so that records compare by them byte by byte.
void AppendBig(std::string& out, std::uint64_t value, int bytes) {
  // The highest byte goes first: 258 in 4 bytes becomes 0, 0, 1, 2. Bits above the given width are
  // dropped, so the value must fit it.
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFFU));
  }
}

// Takes the integer off the front of `in` and moves the view past it, so successive reads must
// follow the order of the appends. The view must hold at least `bytes` bytes.
std::uint64_t ReadBig(std::string_view& in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bits already read.
    value = (value << 8U) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
  }
  in.remove_prefix(static_cast<std::size_t>(bytes));
  return value;
}

// A text with its length before it.
void AppendSized(std::string& out, std::string_view text) {
  AppendBig(out, text.size(), 4);
  out.append(text);
}

// The text returned points into the record's own bytes, so it must be copied before the record
// goes away.
std::string_view ReadSized(std::string_view& in) {
  const auto length = static_cast<std::size_t>(ReadBig(in, 4));
  const std::string_view text = in.substr(0, length);
  in.remove_prefix(length);
  return text;
}

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  // The test subtracts from the maximum because a + b would already have wrapped: with a two below
  // the maximum and b = 5, 5 > 2 gives the maximum.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// A hashed file of an index as the first sort keeps it, in the order wanted:
//   size (8) | digest | index (4) | inode (8) | path
// so that files of one content come together, the names of one inode of one index next to each
// other and in byte order.
struct SortedFile {
  std::int64_t Size = 0;
  std::string_view Digest;
  std::uint32_t Index = 0;
  std::uint64_t Inode = 0;
  std::string_view Path;

  // The digest is stored without a length, so `digestBytes` must be the size it was written with,
  // or the fields after it are read from the wrong place. Digest and Path are views into `record`
  // and last no longer than it does.
  static SortedFile Decode(std::string_view record, std::size_t digestBytes) {
    SortedFile f;
    f.Size = static_cast<std::int64_t>(ReadBig(record, 8));
    f.Digest = record.substr(0, digestBytes);
    record.remove_prefix(digestBytes);
    f.Index = static_cast<std::uint32_t>(ReadBig(record, 4));
    f.Inode = ReadBig(record, 8);
    f.Path = record;
    return f;
  }
};

std::size_t DigestBytes(HashAlgorithm algorithm) {
  return algorithm == HashAlgorithm::Xxh128 ? 16 : 32;
}

// Takes each index's file records into the sorts, checking that the indexes hash alike.
class FileCollector final : public IndexObserver {
 public:
  FileCollector(const std::string& name, std::uint32_t index, std::optional<HashAlgorithm>& wanted,
                std::vector<DuplicateIndexInfo>& indexes, SpooledSort& files, SpooledSort& unhashed,
                DuplicateCounts& counts)
      : name_(name),
        index_(index),
        wanted_(wanted),
        indexes_(indexes),
        files_(files),
        unhashed_(unhashed),
        counts_(counts) {}

  void Started(const IndexRecord& index) override {
    const std::optional<HashAlgorithm> algorithm = ParseHashAlgorithm(index.HashAlgorithm);
    if (!algorithm) {
      throw IndexError("'" + name_ +
                       "' carries no content hashes: duplicates are found from indexes made "
                       "with --hash");
    }
    // wanted_ is shared by the collectors of one search: it holds settings.Algorithm or, failing
    // that, what the first index carried, so each later index is held to the same one.
    if (wanted_ && *wanted_ != *algorithm) {
      const std::string wanted(HashAlgorithmName(*wanted_));
      // From the second source on, the message names the first index as the one differed from; for
      // the first source the algorithm wanted can only have come from the settings.
      throw IndexError(
          "'" + name_ + "' carries " + std::string(index.HashAlgorithm) + " hashes, " +
          (index_ > 0 ? "'" + indexes_.front().File + "' " + wanted : "--hash asks for " + wanted) +
          ": duplicates are found among hashes of one algorithm");
    }
    wanted_ = algorithm;
    // Records refer to an index by number, so the entries here must be added in the order of the
    // sources, one for each.
    indexes_.push_back({name_, std::string(index.Root), std::string(index.Volume.Label)});
  }
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord& file) override {
    ++counts_.Files;
    // Size is tested before the hash, so an empty file without a hash counts as empty and is not
    // listed as unhashed.
    if (file.Size == 0) {
      ++counts_.Empty;
      return;
    }
    record_.clear();
    if (file.Hash.empty()) {
      // An unhashed record is index (4) | path | NUL | reason, which sorts by index and then path;
      // ForEachUnhashed splits it at the NUL.
      AppendBig(record_, index_, 4);
      AppendPath(file);
      record_.push_back('\0');
      record_.append(file.HashError);
      unhashed_.Add(record_);
      return;
    }
    const std::optional<ContentHash> hash = ContentHash::FromText(file.Hash);
    if (!hash) throw IndexError("'" + name_ + "': a hash that is none: " + std::string(file.Hash));
    AppendBig(record_, static_cast<std::uint64_t>(file.Size), 8);
    const std::span<const unsigned char> digest = hash->Digest();
    record_.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    AppendBig(record_, index_, 4);
    AppendBig(record_, static_cast<std::uint64_t>(file.Inode), 8);
    AppendPath(file);
    files_.Add(record_);
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

 private:
  void AppendPath(const FileRecord& file) {
    // A file directly in the root has an empty directory and gets no leading slash: "a" and
    // "b.txt" give "a/b.txt", an empty directory gives "b.txt".
    if (!file.Directory.empty()) {
      record_.append(file.Directory);
      record_.push_back('/');
    }
    record_.append(file.Name);
  }

  const std::string& name_;
  std::uint32_t index_;
  std::optional<HashAlgorithm>& wanted_;
  std::vector<DuplicateIndexInfo>& indexes_;
  SpooledSort& files_;
  SpooledSort& unhashed_;
  DuplicateCounts& counts_;
  std::string record_;
};

// A group as the second sort keeps it, in the report's order:
//   ~wasted (8) | ~size (8) | first file's index (4) | its path | NUL
// then the digest and the files: their count (4) and each file's index (4), path and names
// (each with its length before it).
void EncodeGroup(std::string& out, const DuplicateGroup& group) {
  out.clear();
  // Complementing turns the ascending byte order into a descending one: ~200 is less than ~100, so
  // a group wasting 200 bytes comes before one wasting 100. Equal waste falls back to the larger
  // size, then to the first file's index and path.
  AppendBig(out, ~group.Wasted(), 8);
  AppendBig(out, ~static_cast<std::uint64_t>(group.Size), 8);
  // The key takes the front file, so Files must not be empty and must already be sorted.
  AppendBig(out, group.Files.front().Index, 4);
  out.append(group.Files.front().Path);
  // The NUL keeps the digest bytes from being compared as part of the path, and it tells
  // DecodeGroup where the key ends.
  out.push_back('\0');
  const std::span<const unsigned char> digest = group.Hash.Digest();
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  AppendBig(out, group.Files.size(), 4);
  for (const DuplicateFile& file : group.Files) {
    AppendBig(out, file.Index, 4);
    AppendSized(out, file.Path);
    AppendBig(out, file.Links.size(), 4);
    for (const std::string& link : file.Links) AppendSized(out, link);
  }
}

// Undoes EncodeGroup field by field; a change to one layout needs the same change in the other.
// The caller may pass the same group again, as its files are cleared and its size and hash
// overwritten.
void DecodeGroup(std::string_view in, HashAlgorithm algorithm, DuplicateGroup& group) {
  group.Files.clear();
  in.remove_prefix(8);
  group.Size = static_cast<std::int64_t>(~ReadBig(in, 8));
  // The first file's index and path are skipped here because the list of files below holds them
  // again.
  in.remove_prefix(4);
  in.remove_prefix(in.find('\0') + 1);
  const std::size_t digestBytes = DigestBytes(algorithm);
  group.Hash = ContentHash(
      algorithm, std::span(reinterpret_cast<const unsigned char*>(in.data()), digestBytes));
  in.remove_prefix(digestBytes);
  const std::uint64_t files = ReadBig(in, 4);
  for (std::uint64_t f = 0; f < files; ++f) {
    DuplicateFile& file = group.Files.emplace_back();
    file.Index = static_cast<std::uint32_t>(ReadBig(in, 4));
    file.Path.assign(ReadSized(in));
    const std::uint64_t links = ReadBig(in, 4);
    for (std::uint64_t l = 0; l < links; ++l) file.Links.emplace_back(ReadSized(in));
  }
}

// Gathers the files of one size and one hash as the first sort gives them, and makes a group of
// those that are two files or more.
class GroupMaker {
 public:
  GroupMaker(HashAlgorithm algorithm, SpooledSort& groups, DuplicateCounts& counts)
      : algorithm_(algorithm),
        digestBytes_(DigestBytes(algorithm)),
        groups_(groups),
        counts_(counts) {}

  // Records must come in the first sort's order, because each is compared only with the open group
  // and the file just before it.
  void Add(std::string_view record) {
    const SortedFile f = SortedFile::Decode(record, digestBytes_);
    if (!files_.empty() && (f.Size != size_ || f.Digest != digest_)) Close();
    // Take three records of one size and digest: index 0 inode 5 "a", index 0 inode 5 "b", index 1
    // inode 5 "c". The first opens the group, the second becomes a link of "a", and the third is a
    // new file because its index differs. The first record of a group skips the inode comparison,
    // so values left from the group before do not matter.
    if (files_.empty()) {
      size_ = f.Size;
      // The digest is copied because the record's view ends with this call.
      digest_.assign(f.Digest);
    } else if (f.Index == index_ && f.Inode == inode_) {
      // Another name of the file before it.
      files_.back().Links.emplace_back(f.Path);
      ++counts_.ExtraLinks;
      return;
    }
    index_ = f.Index;
    inode_ = f.Inode;
    DuplicateFile& file = files_.emplace_back();
    // Names of one inode arrive in byte order, so the smallest becomes the path and the later ones
    // its links.
    file.Path.assign(f.Path);
    file.Index = f.Index;
  }

  // Makes the group of the files gathered, if they are several.
  void Close() {
    // A lone file, even one with several links, makes no group and is dropped by the clear below.
    if (files_.size() >= 2) {
      DuplicateGroup group;
      group.Size = size_;
      group.Hash = ContentHash(
          algorithm_,
          std::span(reinterpret_cast<const unsigned char*>(digest_.data()), digest_.size()));
      group.Files = std::move(files_);
      // The files came ordered by inode within an index, not by path, and EncodeGroup needs the
      // smallest index and path in front.
      std::sort(group.Files.begin(), group.Files.end(),
                [](const DuplicateFile& a, const DuplicateFile& b) {
                  return a.Index != b.Index ? a.Index < b.Index : a.Path < b.Path;
                });
      ++counts_.Groups;
      // One file of the group counts as the original, so three files add two copies.
      counts_.Copies += static_cast<std::int64_t>(group.Files.size() - 1);
      counts_.Wasted = SaturatingSum(counts_.Wasted, group.Wasted());
      EncodeGroup(record_, group);
      groups_.Add(record_);
    }
    // Also needed after the move above, so that the next record finds files_ empty and opens a new
    // group.
    files_.clear();
  }

 private:
  HashAlgorithm algorithm_;
  std::size_t digestBytes_;
  SpooledSort& groups_;
  DuplicateCounts& counts_;
  std::vector<DuplicateFile> files_;
  std::int64_t size_ = 0;
  std::string digest_;
  std::uint32_t index_ = 0;
  std::uint64_t inode_ = 0;
  std::string record_;
};

// A scratch file that fails is the search's error, named as one.
[[noreturn]] void ScratchFailed(const FileError& e) {
  throw IndexError("Cannot keep the duplicate search in a scratch file: " + e.Reason(), e.Error());
}

}  // namespace

std::vector<DuplicateIndexSource> IndexFileSources(std::span<const std::string> paths,
                                                   ReadFeedback* feedback) {
  std::vector<DuplicateIndexSource> sources;
  for (const std::string& path : paths) {
    // The path is captured by value, so the source does not depend on `paths` once this returns.
    // Any outcome but Complete is passed on as a stop.
    sources.push_back({path, [path, feedback](IndexObserver& records) {
                         return ReadIndexFile(path, records, feedback) == ReadOutcome::Complete;
                       }});
  }
  return sources;
}

IndexDuplicates::IndexDuplicates(const IndexDuplicateSettings& settings)
    : groups_(std::make_unique<SpooledSort>(settings.ScratchDirectory, settings.SortBytes)),
      unhashed_(std::make_unique<SpooledSort>(settings.ScratchDirectory, settings.SortBytes)) {}

IndexDuplicates::~IndexDuplicates() = default;

std::uint64_t IndexDuplicates::UnhashedCount() const {
  return unhashed_->Count();
}

void IndexDuplicates::ForEachGroup(const std::function<void(const DuplicateGroup&)>& each) const {
  DuplicateGroup group;
  try {
    groups_->ForEach([&](std::string_view record) {
      // One group object serves all the records, so `each` must copy what it wants to keep after
      // its call.
      DecodeGroup(record, algorithm_, group);
      each(group);
    });
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
}

void IndexDuplicates::ForEachUnhashed(const std::function<void(const UnhashedFile&)>& each) const {
  UnhashedFile file;
  file.Status = HashStatus::Unreadable;
  try {
    unhashed_->ForEach([&](std::string_view record) {
      // Reading the index moves `record` on to the path, so the NUL is then searched for from
      // there.
      file.Index = static_cast<std::uint32_t>(ReadBig(record, 4));
      const std::size_t end = record.find('\0');
      file.Path.assign(record.substr(0, end));
      file.Reason.assign(record.substr(end + 1));
      each(file);
    });
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
}

std::unique_ptr<IndexDuplicates> FindIndexDuplicates(std::span<const DuplicateIndexSource> sources,
                                                     const IndexDuplicateSettings& settings) {
  auto found = std::make_unique<IndexDuplicates>(settings);
  // This local copy is what the collectors share and fill in, so the caller's settings stay
  // unchanged.
  std::optional<HashAlgorithm> algorithm = settings.Algorithm;
  try {
    SpooledSort files(settings.ScratchDirectory, settings.SortBytes);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      FileCollector collector(sources[i].Name, static_cast<std::uint32_t>(i), algorithm,
                              found->indexes_, files, *found->unhashed_, found->counts_);
      // A stopped source discards everything found so far, rather than giving groups from part of
      // the indexes.
      if (!sources[i].Read(collector)) return nullptr;
    }
    // Without sources and without an algorithm in the settings there is nothing to decode, and the
    // fallback merely gives the field a value.
    found->algorithm_ = algorithm.value_or(HashAlgorithm::Xxh128);
    GroupMaker groups(found->algorithm_, *found->groups_, found->counts_);
    files.ForEach([&](std::string_view record) { groups.Add(record); });
    // A group is closed by the record that follows it, and the last one has none.
    groups.Close();
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
  return found;
}

}  // namespace quorvel
