/*
 * Fills in file hashes as index records stream past, taking a hash over from an earlier index
 * where size, times and inode still agree and reading content for the rest. The earlier hashes
 * come either from a table filled before use or from a background reader that publishes one
 * directory at a time under a mutex. The filter looks each file up as it arrives, then passes it
 * straight on or queues it behind the records already held. A flush hashes what is queued, replays
 * everything in arrival order and empties the queues. Started has to come first, because it builds
 * the base directory that hashing uses, and the records that close a tree or the index flush
 * before they go on.
 */
#include "duplicates/hash_filter.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

#include "output/index_reader.h"

namespace quorvel {
namespace {

// Keeps the hashed files of an index read, when it hashed with the algorithm wanted.
class ReuseCollector final : public IndexObserver {
 public:
  ReuseCollector(HashReuse& into, HashAlgorithm algorithm) : into_(into), algorithm_(algorithm) {}
  void Started(const IndexRecord& index) override {
    // With another algorithm, or none, this stays false and File drops each record, so the table
    // ends up empty rather than holding hashes that cannot be compared.
    use_ = index.HashAlgorithm == HashAlgorithmName(algorithm_);
  }
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord& file) override {
    if (!use_ || !file.Hashing || file.Hash.empty()) return;
    // Joined exactly as HashFilter::Known joins it, so that lookups match: a file in the root is
    // "a.txt" with no leading slash, one below it "dir/a.txt".
    path_.assign(file.Directory);
    if (!path_.empty()) path_.push_back('/');
    path_.append(file.Name);
    into_.Add(path_,
              HashReuse::Known{file.Size, file.Modified, file.Changed, file.Inode, file.Hash});
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

 private:
  HashReuse& into_;
  HashAlgorithm algorithm_;
  bool use_ = false;
  std::string path_;
};

// Equal times as an index keeps them (to the millisecond).
bool SameTime(const FileTime& a, const FileTime& b) {
  // Integer division drops what is below a millisecond: 1,000,000 and 1,999,999 ns are equal,
  // while 999,999 and 1,000,000 ns differ, as they fall in different milliseconds.
  return a.Present == b.Present && a.Seconds == b.Seconds &&
         a.Nanoseconds / 1'000'000 == b.Nanoseconds / 1'000'000;
}

std::uint64_t PathKey(std::string_view path) {
  // Mixed so that the low bits, which pick the slot, depend on every byte.
  const std::uint64_t h = std::hash<std::string_view>()(path);
  // A multiplication carries bits only upward, so the high bits are first folded down by the
  // shift; otherwise they could not affect the low bits that the mask keeps.
  return (h ^ (h >> 29U)) * 0xBF58476D1CE4E5B9ULL;
}

constexpr std::size_t kBlockBytes = std::size_t{1} << 20U;

}  // namespace

HashReuse HashReuse::FromIndex(const std::string& path, HashAlgorithm algorithm,
                               ReadFeedback* feedback) {
  HashReuse reuse;
  ReuseCollector collector(reuse, algorithm);
  ReadIndexFile(path, collector, feedback);
  return reuse;
}

// Copies the bytes to the end of the newest block and returns a view of the copy. The view
// survives later calls, since growing blocks_ moves the pointers and not the characters they own.
std::string_view HashReuse::Keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (blocks_.empty() || blockSize_ - blockUsed_ < bytes.size()) {
    // The rest of the previous block is given up: after 600 KiB, a text of 500 KiB does not fit in
    // the remaining 424 and opens a new block. A text over 1 MiB gets a block of exactly its own
    // size, which is then full.
    blockSize_ = std::max(kBlockBytes, bytes.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::copy(bytes.begin(), bytes.end(), at);
  blockUsed_ += bytes.size();
  return {at, bytes.size()};
}

// Starts at 1024 slots and doubles, so the size stays a power of two and size - 1 works as a mask.
// Slots depend on the mask, hence the full rebuild; the stored keys spare hashing the paths again,
// and no paths are compared because the entries are already distinct.
void HashReuse::Grow() {
  slots_.assign(std::max<std::size_t>(1024, slots_.size() * 2), 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    std::size_t slot = entries_[e].Key & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(e + 1);
  }
}

void HashReuse::Add(std::string_view path, const Known& known) {
  const std::uint64_t key = PathKey(path);
  // Keeps the table at most half full, so that each probe reaches a free slot and ends. With 1024
  // slots the 512th entry still fits (1024 > 1024 is false) and the 513th doubles the table. It
  // must precede the mask, which a growth changes.
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = key & mask;
  for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
    Entry& entry = entries_[slots_[slot] - 1];
    if (entry.Key == key && entry.Path == path) {
      // The entry keeps its path and slot; the replaced hash text stays in its block until the
      // table is destroyed.
      entry.Facts = known;
      entry.Facts.Hash = Keep(known.Hash);
      return;
    }
  }
  Entry& entry = entries_.emplace_back();
  entry.Key = key;
  entry.Path = Keep(path);
  entry.Facts = known;
  entry.Facts.Hash = Keep(known.Hash);
  // The probe stopped at this free slot, and nothing has grown since. The size after the insertion
  // is the entry's index + 1, leaving 0 to mean free.
  slots_[slot] = static_cast<std::uint32_t>(entries_.size());
}

const HashReuse::Known* HashReuse::Find(std::string_view path) const {
  // An empty table has no slot to probe, and its size - 1 would wrap around to a huge mask.
  if (slots_.empty()) return nullptr;
  const std::uint64_t key = PathKey(path);
  const std::size_t mask = slots_.size() - 1;
  // A free slot proves the path absent: entries are never removed, so no gap can open in the
  // middle of a probe run.
  for (std::size_t slot = key & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const Entry& entry = entries_[slots_[slot] - 1];
    if (entry.Key == key && entry.Path == path) return &entry.Facts;
  }
  return nullptr;
}

// Asked by the read every few thousand lines: a reading no longer wanted ends there.
struct HashReuseReading::Stop final : ReadFeedback {
  // Relaxed order is enough because the flag publishes no other data; the destructor's join does
  // the real synchronising.
  bool StopRequested() override { return Requested.load(std::memory_order_relaxed); }
  std::atomic<bool> Requested{false};
};

// Gathers the hashed files of each directory of the index read, and hands the directory over
// once the read has gone past it.
class HashReuseReading::Collector final : public IndexObserver {
 public:
  Collector(HashReuseReading& reading, HashAlgorithm algorithm)
      : reading_(reading), algorithm_(algorithm) {}
  void Started(const IndexRecord& index) override {
    use_ = index.HashAlgorithm == HashAlgorithmName(algorithm_);
  }
  void Directory(const DirectoryRecord& dir) override {
    // Must run before directory_ changes, since it publishes the files gathered so far under the
    // old name.
    Pass();
    directory_.assign(dir.Path);
    open_ = true;
  }
  void File(const FileRecord& file) override {
    // A file outside the directory read (an index of another shape) is left to be hashed.
    if (!use_ || !open_ || !file.Hashing || file.Hash.empty() || file.Directory != directory_) {
      return;
    }
    // Offsets are kept instead of views because a later append may reallocate texts_. A first file
    // "a.txt" with a 10-character hash gives Name 0, Hash 5, End 15, and the next name begins at
    // 15.
    const std::size_t name = texts_.size();
    texts_.append(file.Name);
    const std::size_t hash = texts_.size();
    texts_.append(file.Hash);
    held_.push_back({name, hash, texts_.size(),
                     HashReuse::Known{file.Size, file.Modified, file.Changed, file.Inode, {}}});
  }
  void Tree(const TreeRecord&) override { Pass(); }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

 private:
  // The directory read last has all its files in.
  void Pass() {
    // Nothing is open before the first directory, or when a tree record follows one already
    // closed.
    if (!open_) return;
    open_ = false;
    // Stays null when no file had a usable hash, yet is still entered in passed_, so that a Take
    // waiting for this directory wakes now and not at the end of the read.
    std::unique_ptr<KnownDirectory> known;
    if (!held_.empty()) {
      known = std::make_unique<KnownDirectory>();
      // Moved before any view is made, because moving a short string copies its characters to a
      // new place. The views then stay valid while the unique_ptr changes hands, as the
      // KnownDirectory itself does not move.
      known->Texts = std::move(texts_);
      const std::string_view texts = known->Texts;
      known->Files.reserve(held_.size());
      for (Held& held : held_) {
        held.Facts.Hash = texts.substr(held.Hash, held.End - held.Hash);
        known->Files.push_back({texts.substr(held.Name, held.Hash - held.Name), held.Facts});
      }
    }
    {
      // The lists are built before the lock is taken, so a waiting Take is held up just for the
      // insertion.
      const std::lock_guard lock(reading_.mutex_);
      reading_.passed_.insert_or_assign(directory_, std::move(known));
    }
    held_.clear();
    // A moved-from string has unspecified content; clearing it makes the next directory's offsets
    // start at 0.
    texts_.clear();
    // Several threads may be waiting for different directories, so all of them must check again.
    reading_.passedOne_.notify_all();
  }
  // A file of the directory being read: its name and hash in texts_.
  struct Held {
    std::size_t Name;
    std::size_t Hash;
    std::size_t End;
    HashReuse::Known Facts;
  };

  HashReuseReading& reading_;
  HashAlgorithm algorithm_;
  bool use_ = false;
  bool open_ = false;
  std::string directory_;
  std::vector<Held> held_;
  std::string texts_;
};

HashReuseReading::HashReuseReading(std::string path, HashAlgorithm algorithm)
    : stop_(std::make_unique<Stop>()) {
  thread_ = std::thread([this, path = std::move(path), algorithm] {
    std::exception_ptr error;
    try {
      Collector collector(*this, algorithm);
      ReadIndexFile(path, collector, stop_.get());
    } catch (...) {
      // An exception leaving the thread's function would end the program, so it is stored for Take
      // to raise in the caller's thread.
      error = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      // Set together under the lock, so that a Take that sees done_ also sees the error.
      done_ = true;
      error_ = error;
    }
    passedOne_.notify_all();
  });
}

HashReuseReading::~HashReuseReading() {
  // The request comes before the join, which then lasts until the reader next asks; the join must
  // finish before the members the thread uses are destroyed.
  stop_->Requested = true;
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<KnownDirectory> HashReuseReading::Take(std::string_view directory) {
  std::unique_lock lock(mutex_);
  const std::string dir(directory);
  auto at = passed_.end();
  // When done_ is already true the search is skipped and `at` stays at the end, which is why the
  // directory is looked up once more below.
  passedOne_.wait(lock, [&] { return done_ || (at = passed_.find(dir)) != passed_.end(); });
  // An error outranks what was read before it: even a directory already in passed_ is no longer
  // handed over.
  if (done_ && error_) std::rethrow_exception(error_);
  if (at == passed_.end()) at = passed_.find(dir);
  if (at == passed_.end()) return nullptr;
  std::unique_ptr<KnownDirectory> known = std::move(at->second);
  passed_.erase(at);
  return known;
}

struct HashFilter::HeldDirectory {
  DirectoryRecord Record;
  std::string Path;
  std::string Reason;
};

// Owns copies of the record's texts, because the caller's may be gone by the time of the flush;
// Flush sets them in the record again before giving it on.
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

HashFilter::HashFilter(IndexObserver& next, HashAlgorithm algorithm, HashReuseReading& reading,
                       HashPoolSettings settings, std::stop_token stop)
    : next_(next),
      algorithm_(algorithm),
      reuse_(nullptr),
      reading_(&reading),
      settings_(settings),
      stop_(std::move(stop)) {}

// Defined here, where HeldDirectory and HeldFile are complete, as the vectors need in order to
// destroy their elements.
HashFilter::~HashFilter() = default;

void HashFilter::Started(const IndexRecord& index) {
  root_.assign(index.Root);
  base_ = std::make_unique<ContentDirectory>(root_);
  IndexRecord record = index;
  record.HashAlgorithm = HashAlgorithmName(algorithm_);
  next_.Started(record);
}

void HashFilter::Directory(const DirectoryRecord& dir) {
  // The limit is checked just between directories, so one with 10,000 files is held whole and
  // flushed when the next directory arrives.
  if (files_.size() >= kHeldFiles) Flush();
  // With nothing held, no earlier record can be overtaken, so this one need not wait.
  if (order_.empty()) {
    next_.Directory(dir);
    return;
  }
  HeldDirectory& held = dirs_.emplace_back();
  held.Record = dir;
  held.Path.assign(dir.Path);
  held.Reason.assign(dir.Reason);
  order_.push_back(true);
}

void HashFilter::File(const FileRecord& file) {
  const HashReuse::Known* known = Known(file);
  // The walk's look at the file against the earlier one's (a link's facts are its target's).
  const bool reused = known != nullptr && (file.Attributes & Attribute::System) == 0 &&
                      file.Size == known->Size && SameTime(file.Modified, known->Modified) &&
                      SameTime(file.Changed, known->Changed) && file.Inode == known->Inode;
  if (reused) ++counts_.Reused;
  // A reused file that arrives behind held records is queued with its hash already set; Flush then
  // makes no job for it but keeps its place in the order.
  if (reused && order_.empty()) {
    FileRecord record = file;
    record.Hashing = true;
    record.Hash = known->Hash;
    record.HashError = {};
    next_.File(record);
    return;
  }
  HeldFile& held = files_.emplace_back();
  held.Record = file;
  held.Directory.assign(file.Directory);
  held.Name.assign(file.Name);
  held.Link.assign(file.LinkTarget);
  if (reused) held.Hash.assign(known->Hash);
  order_.push_back(false);
}

const HashReuse::Known* HashFilter::Known(const FileRecord& file) {
  if (reuse_ != nullptr) {
    path_.assign(file.Directory);
    if (!path_.empty()) path_.push_back('/');
    path_.append(file.Name);
    return reuse_->Find(path_);
  }
  if (reading_ == nullptr) return nullptr;
  // tookKnown_ is needed for the root, whose path "" equals the initial knownFor_. Take is called
  // once per run of files from one directory, even if it gave null, since asking again would wait
  // for the end of the read.
  if (!tookKnown_ || knownFor_ != file.Directory) {
    known_ = reading_->Take(file.Directory);
    knownFor_.assign(file.Directory);
    tookKnown_ = true;
    knownNext_ = 0;
    // Its keys are views into the previous directory's texts and must not be used for the new one.
    knownByName_.clear();
  }
  if (!known_) return nullptr;
  const std::vector<KnownDirectory::File>& files = known_->Files;
  // While both lists agree, each lookup is one comparison. With a, b, d known and a, b, c, d
  // walked, c misses and leaves the position at d, so d matches here again.
  if (knownNext_ < files.size() && files[knownNext_].Name == file.Name) {
    return &files[knownNext_++].Facts;
  }
  // Out of step: files came or went since.
  if (knownByName_.empty()) {
    knownByName_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) knownByName_.emplace(files[i].Name, i);
  }
  const auto at = knownByName_.find(file.Name);
  if (at == knownByName_.end()) return nullptr;
  // Resumes after the match: with a, b, c known and b since removed, c is found by name at 2 and
  // the position becomes 3.
  knownNext_ = at->second + 1;
  return &files[at->second].Facts;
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
  // Read after the flush, which may still add to the count.
  record.Unhashed = counts_.Unhashed;
  next_.Finished(record);
}

// Works in three steps: a job for each held file without a hash, the hashing, whose results land
// in the held files by job number, and the replay of all held records to next_.
void HashFilter::Flush() {
  std::vector<HashJob> jobs;
  std::vector<std::size_t> jobFile;  // the file of each job
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const HeldFile& file = files_[i];
    if (!file.Hash.empty()) continue;  // taken over
    std::string path;
    path.reserve(file.Directory.size() + 1 + file.Name.size());
    path = file.Directory;
    if (!path.empty()) path.push_back('/');
    path.append(file.Name);
    jobs.push_back({std::move(path), static_cast<std::uint64_t>(file.Record.Size), 0});
    jobFile.push_back(i);
  }
  // Thrown from the pool's callback once a stop is requested: the jobs not started are not done.
  struct Stopped {};
  std::vector<bool> done(jobs.size(), false);
  try {
    // A stop that came earlier skips the pool entirely, so no file of this batch is opened.
    if (!jobs.empty() && stop_.stop_requested()) throw Stopped{};
    if (!jobs.empty()) {
      HashFiles(base_.get(), jobs, algorithm_, settings_, [&](std::size_t job, HashOutcome&& out) {
        done[job] = true;
        HeldFile& file = files_[jobFile[job]];
        counts_.BytesRead += out.BytesRead;
        // The record must describe the file as it was when hashed, which may differ from what the
        // walk saw; a later run compares against these values.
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
        // Checked after the outcome is stored, so the file just finished keeps its hash or its
        // reason.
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
  // Each counter advances for its own kind: an order of directory, file, file, directory takes
  // dirs_[0], files_[0], files_[1], dirs_[1].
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
  // All three are emptied together, as order_ is matched to the other two by position and its
  // being empty is the sign that nothing is held.
  dirs_.clear();
  files_.clear();
  order_.clear();
}

}  // namespace quorvel
