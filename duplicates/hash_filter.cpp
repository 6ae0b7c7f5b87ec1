#include "duplicates/hash_filter.h"

#include <optional>
#include <utility>

#include "output/index_reader.h"

namespace quorvel {
namespace {

// Keeps the hashed files of an index read, when it hashed with the algorithm wanted.
class ReuseCollector final : public IndexObserver {
 public:
  ReuseCollector(HashReuse& into, HashAlgorithm algorithm) : into_(into), algorithm_(algorithm) {}
  void Started(const IndexRecord& index) override {
    use_ = index.HashAlgorithm == HashAlgorithmName(algorithm_);
  }
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord& file) override {
    if (!use_ || !file.Hashing || file.Hash.empty()) return;
    std::string path(file.Directory);
    if (!path.empty()) path.push_back('/');
    path.append(file.Name);
    into_.Add(std::move(path), HashReuse::Known{file.Size, file.Modified, file.Changed, file.Inode,
                                                std::string(file.Hash)});
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

 private:
  HashReuse& into_;
  HashAlgorithm algorithm_;
  bool use_ = false;
};

// Equal times as an index keeps them (to the millisecond).
bool SameTime(const FileTime& a, const FileTime& b) {
  return a.Present == b.Present && a.Seconds == b.Seconds &&
         a.Nanoseconds / 1'000'000 == b.Nanoseconds / 1'000'000;
}

}  // namespace

HashReuse HashReuse::FromIndex(const std::string& path, HashAlgorithm algorithm) {
  HashReuse reuse;
  ReuseCollector collector(reuse, algorithm);
  ReadIndexFile(path, collector);
  return reuse;
}

struct HashFilter::HeldDirectory {
  DirectoryRecord Record;
  std::string Path;
  std::string Reason;
};

struct HashFilter::HeldFile {
  FileRecord Record;
  std::string Directory;
  std::string Name;
  std::string Link;
  std::string Hash;
  std::string Error;
};

HashFilter::HashFilter(IndexObserver& next, HashAlgorithm algorithm, const HashReuse* reuse,
                       HashPoolSettings settings, std::stop_token stop)
    : next_(next),
      algorithm_(algorithm),
      reuse_(reuse),
      settings_(settings),
      stop_(std::move(stop)) {}

HashFilter::~HashFilter() = default;

void HashFilter::Started(const IndexRecord& index) {
  base_ = std::make_unique<ContentDirectory>(std::string(index.Root));
  IndexRecord record = index;
  record.HashAlgorithm = HashAlgorithmName(algorithm_);
  next_.Started(record);
}

void HashFilter::Directory(const DirectoryRecord& dir) {
  if (files_.size() >= kHeldFiles) Flush();
  HeldDirectory& held = dirs_.emplace_back();
  held.Record = dir;
  held.Path.assign(dir.Path);
  held.Reason.assign(dir.Reason);
  order_.push_back(true);
}

void HashFilter::File(const FileRecord& file) {
  HeldFile& held = files_.emplace_back();
  held.Record = file;
  held.Directory.assign(file.Directory);
  held.Name.assign(file.Name);
  held.Link.assign(file.LinkTarget);
  order_.push_back(false);
}

void HashFilter::Tree(const TreeRecord& tree) {
  Flush();
  next_.Tree(tree);
}

void HashFilter::Kind(const KindRecord& kind) {
  Flush();
  next_.Kind(kind);
}

void HashFilter::Finished(const SummaryRecord& summary) {
  Flush();
  SummaryRecord record = summary;
  record.Unhashed = counts_.Unhashed;
  next_.Finished(record);
}

void HashFilter::Flush() {
  std::vector<HashJob> jobs;
  std::vector<std::size_t> jobFile;  // the file of each job
  for (std::size_t i = 0; i < files_.size(); ++i) {
    HeldFile& file = files_[i];
    std::string path = file.Directory;
    if (!path.empty()) path.push_back('/');
    path.append(file.Name);
    if (reuse_ != nullptr) {
      if (const HashReuse::Known* known = reuse_->Find(path)) {
        ContentFailure failure;
        const std::optional<ContentStamp> stamp = StatContent(base_.get(), path, failure);
        if (stamp && stamp->Kind == ContentKind::Regular && stamp->Size == known->Size &&
            stamp->Size == file.Record.Size && SameTime(stamp->Modified, known->Modified) &&
            SameTime(stamp->Changed, known->Changed) &&
            static_cast<std::int64_t>(stamp->Identity.Inode) == known->Inode) {
          file.Hash = known->Hash;
          file.Record.Changed = stamp->Changed;
          file.Record.Inode = known->Inode;
          ++counts_.Reused;
          continue;
        }
      }
    }
    jobs.push_back({std::move(path), static_cast<std::uint64_t>(file.Record.Size), 0});
    jobFile.push_back(i);
  }
  // Thrown from the pool's callback once a stop is requested: the jobs not started are not done.
  struct Stopped {};
  std::vector<bool> done(jobs.size(), false);
  try {
    if (!jobs.empty() && stop_.stop_requested()) throw Stopped{};
    if (!jobs.empty()) {
      HashFiles(base_.get(), jobs, algorithm_, settings_, [&](std::size_t job, HashOutcome&& out) {
        done[job] = true;
        HeldFile& file = files_[jobFile[job]];
        counts_.BytesRead += out.BytesRead;
        if (out.Stamp) {
          file.Record.Changed = out.Stamp->Changed;
          file.Record.Inode = static_cast<std::int64_t>(out.Stamp->Identity.Inode);
        }
        if (out.Status == HashStatus::Hashed && out.Hash) {
          file.Hash = out.Hash->Text();
          ++counts_.Hashed;
        } else {
          file.Error = out.Reason.empty() ? std::string("unreadable") : out.Reason;
          ++counts_.Unhashed;
        }
        if (stop_.stop_requested()) throw Stopped{};
      });
    }
  } catch (const Stopped&) {
    for (std::size_t job = 0; job < jobs.size(); ++job) {
      if (done[job]) continue;
      files_[jobFile[job]].Error = kStoppedBeforeRead;
      ++counts_.Unhashed;
    }
  }
  std::size_t d = 0;
  std::size_t f = 0;
  for (const bool isDirectory : order_) {
    if (isDirectory) {
      HeldDirectory& dir = dirs_[d++];
      dir.Record.Path = dir.Path;
      dir.Record.Reason = dir.Reason;
      next_.Directory(dir.Record);
    } else {
      HeldFile& file = files_[f++];
      FileRecord& r = file.Record;
      r.Directory = file.Directory;
      r.Name = file.Name;
      r.LinkTarget = file.Link;
      r.Hashing = true;
      r.Hash = file.Hash;
      r.HashError = file.Hash.empty() ? std::string_view(file.Error) : std::string_view();
      next_.File(r);
    }
  }
  dirs_.clear();
  files_.clear();
  order_.clear();
}

}  // namespace quorvel
