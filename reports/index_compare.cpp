#include "reports/index_compare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unordered_map>

#include "index/feedback.h"
#include "platform/file_error.h"
#include "platform/name_order.h"
#include "platform/name_text.h"
#include "platform/paths.h"
#include "platform/scratch_file.h"

namespace quorvel {
namespace {

// The attributes an index keeps (its letters RHSACE): "normal" and "directory" are not facts of
// their own, so they never make a change.
constexpr std::uint32_t kKeptAttributes = Attribute::ReadOnly | Attribute::Hidden |
                                          Attribute::System | Attribute::Archive |
                                          Attribute::Compressed | Attribute::Encrypted;

// A saved index keeps times to the millisecond (format 1: to the second): what lies below that is
// no change.
bool SameTime(const FileTime& a, const FileTime& b, bool milliseconds) {
  if (a.Present != b.Present) return false;
  if (!a.Present) return true;
  return a.Seconds == b.Seconds &&
         (!milliseconds || a.Nanoseconds / 1'000'000 == b.Nanoseconds / 1'000'000);
}

std::uint8_t ChangedFields(const FileState& a, const FileState& b, bool milliseconds, bool contents,
                           bool missingHashIsAChange) {
  std::uint8_t changed = 0;
  if (contents && a.ContentBytes != 0 && b.ContentBytes != 0 &&
      (a.ContentBytes != b.ContentBytes || a.Content != b.Content)) {
    changed |= kContentChanged;
  }
  if (contents && missingHashIsAChange && (a.ContentBytes != 0) != (b.ContentBytes != 0)) {
    changed |= kContentChanged;
  }
  if (a.Size != b.Size) changed |= kSizeChanged;
  if (!SameTime(a.Created, b.Created, milliseconds)) changed |= kCreatedChanged;
  if (!SameTime(a.Modified, b.Modified, milliseconds)) changed |= kModifiedChanged;
  if ((a.Attributes & kKeptAttributes) != (b.Attributes & kKeptAttributes)) {
    changed |= kAttributesChanged;
  }
  return changed;
}

// The facts of `file` the comparison looks at: the hash text's hex digits ("ALGORITHM:HEX") as
// bytes, where it has one that fits.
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
    if (high < 0 || low < 0)
      return FileState{file.Size, file.Created, file.Modified, file.Attributes};
    facts.Content[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
  }
  facts.ContentBytes = static_cast<std::uint8_t>(hex.size() / 2);
  return facts;
}

int Depth(std::string_view path) {
  return path.empty() ? 0 : 1 + static_cast<int>(std::count(path.begin(), path.end(), '/'));
}

std::string_view ParentPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// A root as typed, "/r/" and "/r" alike ("/" stays itself).
std::string_view WithoutFinalSlashes(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  return root;
}

// Two paths of one depth component by component, each component as the listing orders the
// names of a directory: the walk lists a directory's subdirectories in that order and enters
// them breadth first, so this is the order of its directories.
int CompareComponents(std::string_view a, std::string_view b) {
  while (true) {
    const std::size_t slashA = a.find('/');
    const std::size_t slashB = b.find('/');
    if (const int c = CompareListedNames(a.substr(0, slashA), b.substr(0, slashB)); c != 0) {
      return c;
    }
    if (slashA == std::string_view::npos || slashB == std::string_view::npos) {
      if (slashA == slashB) return 0;
      return slashA == std::string_view::npos ? -1 : 1;
    }
    a.remove_prefix(slashA + 1);
    b.remove_prefix(slashB + 1);
  }
}

// Where a change is reported, in the index's order: its folder as directories are ordered, the
// folder's own record before its files, files by name as the listing orders them.
struct Position {
  std::string_view Folder;
  std::string_view Name;
  bool IsFile = false;

  void Make(std::string_view folder, std::string_view name, bool isFile) {
    Folder = folder;
    Name = name;
    IsFile = isFile;
  }
  friend int Compare(const Position& a, const Position& b) {
    if (const int c = CompareDirectoryPaths(a.Folder, b.Folder); c != 0) return c;
    if (a.IsFile != b.IsFile) return a.IsFile ? 1 : -1;
    return a.IsFile ? CompareListedNames(a.Name, b.Name) : 0;
  }
};

// A change waiting to be reported.
struct Pending {
  ChangeType Type = ChangeType::Added;
  bool IsDirectory = false;
  std::uint8_t Changed = 0;
  CompareSide Side = CompareSide::Old;
  bool Complete = false;
  std::int32_t OneSided = -1;  // the one-sided subtree it lies in, or -1
  std::int64_t Files = 0;
  ExactBytes Bytes;
  FileState OldState;
  FileState State;
  std::string Folder;
  std::string Name;
  std::string From;
};

// The fixed part of a Pending as the spool stores it.
struct PendingHead {
  std::uint8_t Type, IsDirectory, Changed, Side, Complete;
  std::int32_t OneSided;
  std::int64_t Files;
  std::uint64_t BytesLow, BytesHigh;
  FileState OldState, State;
  std::uint32_t FolderLength, NameLength, FromLength;
};

// Bytes appended and read back once in the same order, kept in memory up to a limit and then in a
// scratch file (in `scratchDirectory`, or $TMPDIR or /tmp when that is "" or cannot take one).
// Raises IndexError naming `what` when the scratch file fails.
class ByteSpool {
 public:
  ByteSpool(std::string scratchDirectory, std::size_t memoryBytes, const char* what)
      : scratchDirectory_(std::move(scratchDirectory)), memoryBytes_(memoryBytes), what_(what) {}

  void Append(std::string_view bytes) { buffer_.append(bytes); }
  // Called after a whole item has been appended: moves what is in memory to the file when it
  // has grown past the limit.
  void Appended() {
    if (buffer_.size() >= memoryBytes_) Spill();
  }
  bool AtEnd() const { return readPos_ == fileBytes_ + buffer_.size(); }
  void ReadString(std::string& s, std::size_t n) {
    s.resize(n);
    ReadBytes(s.data(), n);
  }
  void ReadBytes(char* into, std::size_t n) {
    while (n > 0) {
      std::size_t got = 0;
      if (readPos_ < fileBytes_) {
        if (readPos_ < windowStart_ || readPos_ >= windowStart_ + window_.size()) {
          window_.resize(kWindowBytes);
          windowStart_ = readPos_;
          try {
            window_.resize(file_->ReadAt(readPos_, window_));
          } catch (const FileError& e) {
            Fail(e);
          }
          if (window_.empty()) throw IndexError(std::string("Cannot keep ") + what_);
        }
        got = std::min<std::uint64_t>(n, windowStart_ + window_.size() - readPos_);
        std::memcpy(into, window_.data() + (readPos_ - windowStart_), got);
      } else {
        got = n;
        std::memcpy(into, buffer_.data() + (readPos_ - fileBytes_), got);
      }
      into += got;
      n -= got;
      readPos_ += got;
    }
  }

 private:
  [[noreturn]] void Fail(const FileError& e) const {
    throw IndexError(std::string("Cannot keep ") + what_ + ": " + SystemErrorText(e.Error()),
                     e.Error());
  }
  void Spill() {
    try {
      if (!file_) {
        try {
          file_.emplace(ScratchFile::CreateIn(scratchDirectory_.empty() ? TemporaryDirectory()
                                                                        : scratchDirectory_));
        } catch (const FileError&) {
          if (scratchDirectory_.empty()) throw;
          file_.emplace(ScratchFile::CreateIn(TemporaryDirectory()));
        }
      }
      file_->Append(buffer_);
    } catch (const FileError& e) {
      Fail(e);
    }
    fileBytes_ += buffer_.size();
    buffer_.clear();
  }

  static constexpr std::size_t kWindowBytes = std::size_t{1} << 20;
  std::string scratchDirectory_;
  std::size_t memoryBytes_;
  const char* what_;
  std::string buffer_;
  std::optional<ScratchFile> file_;
  std::uint64_t fileBytes_ = 0;
  std::uint64_t readPos_ = 0;
  std::vector<char> window_;
  std::uint64_t windowStart_ = 0;
};

template <typename T>
void AppendRaw(ByteSpool& spool, const T& value) {
  spool.Append(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}
template <typename T>
void ReadRaw(ByteSpool& spool, T& value) {
  spool.ReadBytes(reinterpret_cast<char*>(&value), sizeof value);
}

// Changes in the order they are found, read back once in the same order.
class ChangeSpool {
 public:
  ChangeSpool(std::string scratchDirectory, std::size_t memoryBytes)
      : bytes_(std::move(scratchDirectory), memoryBytes, "the changes in a scratch file") {}

  void Append(const Pending& p) {
    PendingHead head{static_cast<std::uint8_t>(p.Type),
                     p.IsDirectory,
                     p.Changed,
                     static_cast<std::uint8_t>(p.Side),
                     p.Complete,
                     p.OneSided,
                     p.Files,
                     p.Bytes.Low(),
                     p.Bytes.High(),
                     p.OldState,
                     p.State,
                     static_cast<std::uint32_t>(p.Folder.size()),
                     static_cast<std::uint32_t>(p.Name.size()),
                     static_cast<std::uint32_t>(p.From.size())};
    AppendRaw(bytes_, head);
    bytes_.Append(p.Folder);
    bytes_.Append(p.Name);
    bytes_.Append(p.From);
    bytes_.Appended();
  }

  // Reads the next change into `p`; false after the last.
  bool Read(Pending& p) {
    if (bytes_.AtEnd()) return false;
    PendingHead head;
    ReadRaw(bytes_, head);
    p.Type = static_cast<ChangeType>(head.Type);
    p.IsDirectory = head.IsDirectory != 0;
    p.Changed = head.Changed;
    p.Side = static_cast<CompareSide>(head.Side);
    p.Complete = head.Complete != 0;
    p.OneSided = head.OneSided;
    p.Files = head.Files;
    p.Bytes = ExactBytes(head.BytesLow, head.BytesHigh);
    p.OldState = head.OldState;
    p.State = head.State;
    bytes_.ReadString(p.Folder, head.FolderLength);
    bytes_.ReadString(p.Name, head.NameLength);
    bytes_.ReadString(p.From, head.FromLength);
    return true;
  }

 private:
  ByteSpool bytes_;
};

// A 64-bit digest built piece by piece (FNV-1a, then mixed), for the subtrees of directories.
class Digest {
 public:
  Digest& Bytes(std::string_view bytes) {
    for (const char c : bytes) {
      h_ ^= static_cast<unsigned char>(c);
      h_ *= 0x100000001B3ULL;
    }
    return *this;
  }
  Digest& Number(std::uint64_t v) {
    h_ = Mix(h_ ^ v);
    return *this;
  }
  std::uint64_t Value() const { return Mix(h_); }
  static std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
  }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ULL;
};

// The name, size and modified time that make a file the same file in another place.
struct FileIdentityKey {
  std::string_view Name;
  std::int64_t Size;
  std::int64_t Modified;
  bool HasModified;
  friend bool operator==(const FileIdentityKey&, const FileIdentityKey&) = default;
};
struct FileIdentityHash {
  std::size_t operator()(const FileIdentityKey& k) const noexcept {
    return Digest()
        .Bytes(k.Name)
        .Number(static_cast<std::uint64_t>(k.Size))
        .Number(static_cast<std::uint64_t>(k.Modified) + k.HasModified)
        .Value();
  }
};

// The subtree of a one-sided directory that makes it the same directory in another place.
struct SubtreeKey {
  std::uint64_t Digest;
  std::int64_t Files;
  std::int64_t Directories;
  ExactBytes Bytes;
  friend bool operator==(const SubtreeKey&, const SubtreeKey&) = default;
};
struct SubtreeHash {
  std::size_t operator()(const SubtreeKey& k) const noexcept { return k.Digest; }
};

// A directory record as a batch's own facts (its files follow).
void SetDirectory(DirectoryBatch& batch, const DirectoryRecord& dir) {
  batch.Path.assign(dir.Path);
  batch.Listed = IsListed(dir.Listing);
  batch.Complete = dir.Listing == ListingExtent::Complete;
  batch.HasAttributes = dir.HasDetails;
  batch.Attributes = dir.Details.Attributes;
}

constexpr std::int32_t kUnknown = -2;  // a directory the other index could not list (or below)
constexpr std::int32_t kNone = -1;
constexpr std::int32_t kWithinFolder = -3;  // a file of a directory reported on its own line

}  // namespace

IndexHeader IndexHeader::From(const IndexRecord& index) {
  IndexHeader h;
  h.Format = index.Format;
  h.Root.assign(index.Root);
  h.Version.assign(index.Version);
  h.Started = index.Started;
  h.HasSelection = index.HasSelection;
  h.Selection = index.Selection;
  h.FileMask.assign(index.Selection.FileMask);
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
  Files.push_back(File{Names.size(), name.size(), facts});
  Names.append(name);
}

int CompareDirectoryPaths(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const int da = Depth(a);
  const int db = Depth(b);
  if (da != db) return da < db ? -1 : 1;
  return CompareComponents(a, b);
}

// ---------------------------------------------------------------------------------------------
// ThreadedIndexSource

namespace {
// Raised into the producer when the consumer has gone: it ends the producer's run.
struct ProducerCancelled {};
}  // namespace

// The directories of a producer that ran on the caller's thread, in their order.
class ThreadedIndexSource::BatchStore {
 public:
  explicit BatchStore(std::size_t memoryBytes)
      : bytes_(std::string(), memoryBytes, "the old index in a scratch file") {}

  void Put(const DirectoryBatch& batch) {
    const Head head{batch.Path.size(), batch.Names.size(), batch.Files.size(), batch.Attributes,
                    batch.Listed,      batch.Complete,     batch.HasAttributes};
    AppendRaw(bytes_, head);
    bytes_.Append(batch.Path);
    bytes_.Append(batch.Names);
    bytes_.Append(std::string_view(reinterpret_cast<const char*>(batch.Files.data()),
                                   batch.Files.size() * sizeof(DirectoryBatch::File)));
    bytes_.Appended();
  }
  // The next directory into `batch`; false after the last.
  bool Take(DirectoryBatch& batch) {
    if (bytes_.AtEnd()) return false;
    Head head;
    ReadRaw(bytes_, head);
    bytes_.ReadString(batch.Path, head.PathLength);
    bytes_.ReadString(batch.Names, head.NamesLength);
    batch.Files.resize(head.FileCount);
    bytes_.ReadBytes(reinterpret_cast<char*>(batch.Files.data()),
                     head.FileCount * sizeof(DirectoryBatch::File));
    batch.Attributes = head.Attributes;
    batch.Listed = head.Listed;
    batch.Complete = head.Complete;
    batch.HasAttributes = head.HasAttributes;
    return true;
  }

 private:
  struct Head {
    std::size_t PathLength;
    std::size_t NamesLength;
    std::size_t FileCount;
    std::uint32_t Attributes;
    bool Listed;
    bool Complete;
    bool HasAttributes;
  };
  ByteSpool bytes_;
};

class ThreadedIndexSource::Collector final : public IndexObserver {
 public:
  explicit Collector(ThreadedIndexSource& owner) : owner_(owner) {}

  void Started(const IndexRecord& index) override {
    IndexHeader header = IndexHeader::From(index);
    std::lock_guard lock(owner_.mutex_);
    if (owner_.cancelled_) throw ProducerCancelled{};
    owner_.header_ = std::move(header);
    owner_.started_ = true;
    owner_.changed_.notify_all();
  }
  void Directory(const DirectoryRecord& dir) override {
    Push();
    SetDirectory(batch_, dir);
    open_ = true;
  }
  void File(const FileRecord& file) override { batch_.AddFile(file.Name, StateOf(file)); }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord& summary) override {
    Push();
    std::lock_guard lock(owner_.mutex_);
    owner_.summary_ = summary;
    owner_.finished_ = true;
    owner_.changed_.notify_all();
  }

 private:
  void Push() {
    if (!open_) return;
    open_ = false;
    if (owner_.alone_) {
      owner_.alone_->Put(batch_);
      batch_.Clear();
      return;
    }
    const std::size_t weight = batch_.Weight();
    std::unique_lock lock(owner_.mutex_);
    owner_.changed_.wait(lock, [&] {
      return owner_.cancelled_ || owner_.queue_.empty() ||
             owner_.queuedBytes_ + weight <= owner_.queueLimit_;
    });
    if (owner_.cancelled_) throw ProducerCancelled{};
    owner_.queuedBytes_ += weight;
    owner_.queue_.push_back(std::move(batch_));
    owner_.changed_.notify_all();
    if (!owner_.spare_.empty()) {
      batch_ = std::move(owner_.spare_.back());
      owner_.spare_.pop_back();
    } else {
      batch_ = DirectoryBatch();
    }
    batch_.Clear();
  }

  ThreadedIndexSource& owner_;
  DirectoryBatch batch_;
  bool open_ = false;
};

ThreadedIndexSource::ThreadedIndexSource(Producer produce, std::size_t queueBytes)
    : queueLimit_(queueBytes), produce_(std::move(produce)) {
  try {
    thread_ = std::thread([this] { Run(produce_); });
  } catch (const std::system_error&) {
    // No thread to be had: the producer runs to its end here, as the walk and the save do
    // without one, its directories kept aside for the comparison to take in turn.
    alone_ = std::make_unique<BatchStore>(queueLimit_);
    Run(produce_);
  }
}

ThreadedIndexSource::~ThreadedIndexSource() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void ThreadedIndexSource::Run(const Producer& produce) {
  std::exception_ptr error;
  try {
    Collector collector(*this);
    produce(collector);
  } catch (const ProducerCancelled&) {
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  error_ = error;
  ended_ = true;
  changed_.notify_all();
}

const IndexHeader& ThreadedIndexSource::Header() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return started_ || ended_; });
  if (!started_) {
    if (error_) std::rethrow_exception(error_);
    throw IndexError("旧索引没有开始");
  }
  return header_;
}

const DirectoryBatch* ThreadedIndexSource::Peek() {
  if (front_) return &*front_;
  if (alone_) {
    DirectoryBatch batch;
    if (!spare_.empty()) {
      batch = std::move(spare_.back());
      spare_.pop_back();
    }
    if (alone_->Take(batch)) {
      front_.emplace(std::move(batch));
      return &*front_;
    }
    if (finished_) return nullptr;
    if (error_) std::rethrow_exception(error_);
    throw IndexError("旧索引不完整");
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !queue_.empty() || finished_ || ended_; });
  if (!queue_.empty()) {
    front_.emplace(std::move(queue_.front()));
    queue_.pop_front();
    queuedBytes_ -= front_->Weight();
    changed_.notify_all();
    return &*front_;
  }
  if (finished_) return nullptr;
  if (error_) std::rethrow_exception(error_);
  throw IndexError("旧索引不完整");
}

void ThreadedIndexSource::Pop() {
  if (!front_) return;
  std::lock_guard lock(mutex_);
  if (spare_.size() < 4) spare_.push_back(std::move(*front_));
  front_.reset();
}

// ---------------------------------------------------------------------------------------------
// The comparison

class IndexComparison::Engine {
 public:
  Engine(ThreadedIndexSource& old, ChangeObserver& out, CompareSettings settings)
      : old_(old),
        out_(out),
        budget_(settings.MoveBudgetBytes),
        directoryBudget_(settings.DirectoryBudgetBytes),
        spool_(settings.ScratchDirectory, settings.SpoolBytes) {
    missingHashIsAChange_ = settings.MissingHashIsAChange;
  }

  void Start(const IndexHeader& newHeader) {
    CompareStart start;
    start.Old = old_.Header();
    start.New = newHeader;
    milliseconds_ = start.Old.Format >= 2 && start.New.Format >= 2;
    contents_ =
        !start.Old.HashAlgorithm.empty() && start.Old.HashAlgorithm == start.New.HashAlgorithm;
    summary_.ContentsCompared = contents_;
    start.SelectionDiffers = start.Old.HasSelection && start.New.HasSelection &&
                             !(start.Old.Record().Selection == start.New.Record().Selection);
    start.RootDiffers = WithoutFinalSlashes(start.Old.Root) != WithoutFinalSlashes(start.New.Root);
    out_.Started(start);
  }

  void NewDirectory(const DirectoryBatch& n) {
    if (oldEnded_) return;
    const DirectoryBatch* o = nullptr;
    while ((o = old_.Peek()) != nullptr) {
      const int c = CompareDirectoryPaths(o->Path, n.Path);
      if (c > 0) break;
      if (c == 0) {
        BothDirectories(*o, n);
        old_.Pop();
        return;
      }
      OneSidedDirectory(CompareSide::Old, *o);
      old_.Pop();
    }
    // The old index goes on past this directory, so it reached the place and did not find it
    // there. Only once it has ended (and its summary is read) may it be a stopped run that never
    // came this far: then this directory and every one after it is not known, not added.
    if (o == nullptr && old_.Summary().Stopped) {
      oldEnded_ = true;
      summary_.Incomplete = true;
      return;
    }
    OneSidedDirectory(CompareSide::New, n);
  }

  void Finish(const SummaryRecord& newSummary) {
    while (const DirectoryBatch* o = old_.Peek()) {
      // What a stopped walk did not reach is not removed.
      if (newSummary.Stopped) {
        summary_.Incomplete = true;
      } else {
        OneSidedDirectory(CompareSide::Old, *o);
      }
      old_.Pop();
    }
    if (newSummary.Stopped || old_.Summary().Stopped) summary_.Incomplete = true;
    summary_.OldBytes = old_.Summary().Bytes;
    summary_.OldFiles = old_.Summary().Files;
    summary_.NewBytes = newSummary.Bytes;
    summary_.NewFiles = newSummary.Files;
    summary_.MovesSearchedFully = !limited_;
    for (int s = 0; s < 2; ++s) {
      levels_[s] = {};
      previous_[s] = {};
      directoriesHeld_ -= levelBytes_[s] + previousBytes_[s];
      levelBytes_[s] = previousBytes_[s] = 0;
    }
    MatchDirectories();
    MatchFiles();
    Report();
    out_.Finished(summary_);
  }

 private:
  struct Held {            // a file on one side only, kept to find its move
    std::uint32_t Folder;  // index into folders_
    CompareSide Side;
    bool Matched = false;           // an old file that moved, or a new file that was moved here
    std::int32_t OneSided = kNone;  // the one-sided subtree it lies in
    std::int32_t From = -1;         // for a new file moved here: the old held file
    std::string Name;
    FileState State;
  };
  struct OneSidedSubtree {  // a directory on one side only whose parent is on both sides
    CompareSide Side;
    std::string Path;
    Digest Subtree;
    std::int64_t Files = 0;
    std::int64_t Directories = 0;
    ExactBytes Bytes;
    bool Candidate = false;  // taken into the search for moves
    bool Listed = true;
    std::int32_t Match = -1;  // the one-sided subtree on the other side it moved from or to
  };

  static int SideIndex(CompareSide s) { return s == CompareSide::Old ? 0 : 1; }
  static CompareSide Other(CompareSide s) {
    return s == CompareSide::Old ? CompareSide::New : CompareSide::Old;
  }

  // Keeps the one-sided and unknown directories of the depth being merged and of the one above,
  // which is all a directory's parent can be.
  // Their memory is counted while they are kept and given back with them.
  void EnterDepth(std::string_view path) {
    const int d = Depth(path);
    if (d == depth_) return;
    for (int s = 0; s < 2; ++s) {
      directoriesHeld_ -= previousBytes_[s];
      if (d == depth_ + 1) {
        previous_[s] = std::move(levels_[s]);
        previousBytes_[s] = levelBytes_[s];
      } else {
        previous_[s] = {};
        previousBytes_[s] = 0;
      }
      levels_[s] = {};
      levelBytes_[s] = 0;
    }
    depth_ = d;
  }
  // Notes the state of a directory of the depth being merged for its subdirectories.
  void Remember(CompareSide side, std::string_view path, std::int32_t state) {
    const int s = SideIndex(side);
    const auto [it, added] = levels_[s].try_emplace(std::string(path), state);
    if (!added) {
      it->second = state;
      return;
    }
    // A node of the table (its link, text, state and cached hash) and its bucket.
    const std::size_t bytes = 64 + HeapOf(it->first);
    levelBytes_[s] += bytes;
    HoldDirectory(bytes);
  }
  std::int32_t ParentState(CompareSide side, std::string_view path) const {
    if (path.empty()) return kNone;
    const auto& map = previous_[SideIndex(side)];
    const auto it = map.find(std::string(ParentPath(path)));
    return it == map.end() ? kNone : it->second;
  }

  void Hold(std::size_t bytes) {
    held_ += bytes;
    if (held_ > budget_) limited_ = true;
  }
  void HoldDirectory(std::size_t bytes) {
    directoriesHeld_ += bytes;
    if (directoriesHeld_ > directoryBudget_) directoriesLimited_ = true;
  }
  // The heap a text takes beyond its object (the short ones live inside it).
  static std::size_t HeapOf(const std::string& s) {
    return s.capacity() > 15 ? s.capacity() + 1 + 16 : 0;
  }
  // Keeps a file seen on one side only, its memory counted (the table's growth included).
  void HoldFile(CompareSide side, std::int32_t oneSided, std::string_view folder,
                std::string_view name, const FileState& facts) {
    if (folders_.empty() || folders_.back() != folder) {
      const std::size_t capacity = folders_.capacity();
      folders_.emplace_back(folder);
      Hold((folders_.capacity() - capacity) * sizeof(std::string) + HeapOf(folders_.back()));
    }
    const std::size_t capacity = heldFiles_.capacity();
    heldFiles_.push_back(Held{static_cast<std::uint32_t>(folders_.size() - 1), side, false,
                              oneSided, -1, std::string(name), facts});
    Hold((heldFiles_.capacity() - capacity) * sizeof(Held) + HeapOf(heldFiles_.back().Name));
  }

  void Spool(Pending& p) {
    spool_.Append(p);
    p = Pending();
  }

  void NotListedRecord(CompareSide side, const DirectoryBatch& dir) {
    Pending p;
    p.Type = ChangeType::NotListed;
    p.IsDirectory = true;
    p.Side = side;
    p.Complete = dir.Listed;  // listed, so only in part
    p.Folder = dir.Path;
    Spool(p);
  }

  void BothDirectories(const DirectoryBatch& o, const DirectoryBatch& n) {
    EnterDepth(n.Path);
    const bool oFull = o.Listed && o.Complete;
    const bool nFull = n.Listed && n.Complete;
    if (!oFull) NotListedRecord(CompareSide::Old, o);
    if (!nFull) NotListedRecord(CompareSide::New, n);
    // What one side lacks below a directory it could not list fully is not known there.
    if (!oFull) Remember(CompareSide::New, n.Path, kUnknown);
    if (!nFull) Remember(CompareSide::Old, o.Path, kUnknown);
    if (o.HasAttributes && n.HasAttributes &&
        (o.Attributes & kKeptAttributes) != (n.Attributes & kKeptAttributes)) {
      Pending p;
      p.Type = ChangeType::Modified;
      p.IsDirectory = true;
      p.Changed = kAttributesChanged;
      p.Folder = n.Path;
      p.OldState.Attributes = o.Attributes;
      p.State.Attributes = n.Attributes;
      Spool(p);
    }
    if (!o.Listed || !n.Listed) return;

    oldKeys_.clear();
    newKeys_.clear();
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
        if (n.Complete)
          OneSidedFile(CompareSide::Old, o.Path, o.Name(o.Files[i]), o.Files[i].State);
        ++i;
      } else if (c > 0) {
        if (o.Complete)
          OneSidedFile(CompareSide::New, n.Path, n.Name(n.Files[j]), n.Files[j].State);
        ++j;
      } else {
        const FileState& a = o.Files[i].State;
        const FileState& b = n.Files[j].State;
        if (const std::uint8_t changed =
                ChangedFields(a, b, milliseconds_, contents_, missingHashIsAChange_);
            changed != 0) {
          Pending p;
          p.Type = ChangeType::Modified;
          p.Changed = changed;
          p.Folder = n.Path;
          p.Name = n.Name(n.Files[j]);
          p.OldState = a;
          p.State = b;
          Spool(p);
        }
        ++i;
        ++j;
      }
    }
  }

  static void MakeNameKeys(const DirectoryBatch& dir, std::u16string& keys,
                           std::vector<std::size_t>& ends) {
    ends.clear();
    for (const DirectoryBatch::File& f : dir.Files) {
      AppendListingKey(keys, dir.Name(f));
      ends.push_back(keys.size());
    }
  }
  static std::u16string_view KeyOf(const std::u16string& keys, const std::vector<std::size_t>& ends,
                                   std::size_t i) {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::u16string_view(keys).substr(begin, ends[i] - begin);
  }

  void OneSidedFile(CompareSide side, std::string_view folder, std::string_view name,
                    const FileState& facts) {
    if (!limited_) {
      HoldFile(side, kNone, folder, name, facts);
      return;
    }
    Pending p;
    p.Type = side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
    p.Folder = folder;
    p.Name = name;
    p.State = facts;
    Spool(p);
  }

  void OneSidedDirectory(CompareSide side, const DirectoryBatch& dir) {
    EnterDepth(dir.Path);
    const std::int32_t parent = ParentState(side, dir.Path);
    if (parent == kUnknown) {
      Remember(side, dir.Path, kUnknown);
      return;
    }
    // Past the budget a directory that starts a one-sided subtree is not held to the end: it is
    // reported where it stands, on its own line with its own files.
    if (parent == kNone && directoriesLimited_) {
      FlatDirectory(side, dir);
      return;
    }
    std::int32_t oneSided = parent;
    if (oneSided == kNone) {
      oneSided = static_cast<std::int32_t>(subtrees_.size());
      OneSidedSubtree r;
      r.Side = side;
      r.Path = dir.Path;
      r.Candidate = !limited_ && dir.Listed;
      r.Listed = dir.Listed;
      const std::size_t capacity = subtrees_.capacity();
      subtrees_.push_back(std::move(r));
      HoldDirectory((subtrees_.capacity() - capacity) * sizeof(OneSidedSubtree) +
                    HeapOf(subtrees_.back().Path));
      if (!dir.Listed || !dir.Complete) NotListedRecord(side, dir);
    } else {
      OneSidedSubtree& r = subtrees_[static_cast<std::size_t>(oneSided)];
      ++r.Directories;
      r.Subtree.Bytes(Relative(r, dir.Path)).Number(0xD1);
      if (!dir.Listed || !dir.Complete) r.Candidate = false;
    }
    if (directoriesLimited_) {
      // Its subdirectories will not be found in it, so its totals are no longer the subtree's.
      subtrees_[static_cast<std::size_t>(oneSided)].Candidate = false;
      summary_.DirectoriesWhole = false;
    } else {
      Remember(side, dir.Path, oneSided);
    }
    for (const DirectoryBatch::File& f : dir.Files) {
      InnerFile(oneSided, dir.Path, dir.Name(f), f.State);
    }
  }

  // A one-sided directory reported at once: its own files and bytes, its files within it.
  void FlatDirectory(CompareSide side, const DirectoryBatch& dir) {
    summary_.DirectoriesWhole = false;
    if (!dir.Listed || !dir.Complete) NotListedRecord(side, dir);
    const ChangeType type = side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
    Pending p;
    p.Type = type;
    p.IsDirectory = true;
    p.Folder = dir.Path;
    p.Files = static_cast<std::int64_t>(dir.Files.size());
    for (const DirectoryBatch::File& f : dir.Files) {
      p.Bytes.Add(static_cast<std::uint64_t>(f.State.Size));
    }
    Spool(p);
    for (const DirectoryBatch::File& f : dir.Files) {
      p.Type = type;
      p.Folder = dir.Path;
      p.Name = dir.Name(f);
      p.State = f.State;
      p.OneSided = kWithinFolder;
      Spool(p);
    }
  }

  static std::string_view Relative(const OneSidedSubtree& r, std::string_view path) {
    if (r.Path.empty()) return path;
    return path.size() > r.Path.size() ? path.substr(r.Path.size() + 1) : std::string_view();
  }

  void InnerFile(std::int32_t oneSidedIndex, std::string_view folder, std::string_view name,
                 const FileState& facts) {
    OneSidedSubtree& r = subtrees_[static_cast<std::size_t>(oneSidedIndex)];
    ++r.Files;
    r.Bytes.Add(static_cast<std::uint64_t>(facts.Size));
    r.Subtree.Bytes(Relative(r, folder))
        .Bytes("/")
        .Bytes(name)
        .Number(static_cast<std::uint64_t>(facts.Size))
        .Number(static_cast<std::uint64_t>(facts.Modified.Seconds) +
                (facts.Modified.Present ? 1 : 0));
    if (!limited_) {
      HoldFile(r.Side, oneSidedIndex, folder, name, facts);
      return;
    }
    Pending p;
    p.Type = r.Side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
    p.Folder = folder;
    p.Name = name;
    p.State = facts;
    p.OneSided = oneSidedIndex;
    Spool(p);
  }

  // The key that makes a one-sided directory the same directory elsewhere. An empty directory
  // says nothing of where it came from but its name, so its name is part of its key.
  SubtreeKey SubtreeKeyOf(const OneSidedSubtree& r) const {
    std::uint64_t digest = r.Subtree.Value();
    if (r.Files == 0 && r.Directories == 0) {
      digest = Digest().Bytes(LastComponent(r.Path)).Number(digest).Value();
    }
    return SubtreeKey{digest, r.Files, r.Directories, r.Bytes};
  }

  // Candidates of one key on the old side, in the index's order: `first` is the next one not yet
  // taken, `next` (one slot per entry of the table) links each to the one after it, so that
  // many candidates of one key cost no more than one each, and are taken in the order met.
  struct Chain {
    std::int32_t First = -1;
    std::int32_t Last = -1;
  };
  static void Link(Chain& chain, std::vector<std::int32_t>& next, std::int32_t i) {
    if (chain.Last >= 0) {
      next[static_cast<std::size_t>(chain.Last)] = i;
    } else {
      chain.First = i;
    }
    chain.Last = i;
  }
  static std::int32_t Take(Chain& chain, const std::vector<std::int32_t>& next) {
    const std::int32_t i = chain.First;
    if (i >= 0) chain.First = next[static_cast<std::size_t>(i)];
    return i;
  }

  void MatchDirectories() {
    std::unordered_map<SubtreeKey, Chain, SubtreeHash> olds;
    std::vector<std::int32_t> next(subtrees_.size(), -1);
    for (std::size_t i = 0; i < subtrees_.size(); ++i) {
      const OneSidedSubtree& r = subtrees_[i];
      if (r.Side == CompareSide::Old && r.Candidate) {
        Link(olds[SubtreeKeyOf(r)], next, static_cast<std::int32_t>(i));
      }
    }
    if (olds.empty()) return;
    for (std::size_t i = 0; i < subtrees_.size(); ++i) {
      OneSidedSubtree& r = subtrees_[i];
      if (r.Side != CompareSide::New || !r.Candidate) continue;
      const auto it = olds.find(SubtreeKeyOf(r));
      if (it == olds.end()) continue;
      const std::int32_t from = Take(it->second, next);
      if (from < 0) continue;
      subtrees_[static_cast<std::size_t>(from)].Match = static_cast<std::int32_t>(i);
      r.Match = from;
    }
  }

  // Whether held file `h` may still be a move: not inside a directory that moved as a whole.
  bool Free(const Held& h) const {
    return h.OneSided < 0 || subtrees_[static_cast<std::size_t>(h.OneSided)].Match < 0;
  }

  static FileIdentityKey IdentityOf(const Held& h) {
    return FileIdentityKey{h.Name, h.State.Size, h.State.Modified.Seconds,
                           h.State.Modified.Present};
  }

  void MatchFiles() {
    std::unordered_map<FileIdentityKey, Chain, FileIdentityHash> olds;
    std::vector<std::int32_t> next(heldFiles_.size(), -1);
    for (std::size_t i = 0; i < heldFiles_.size(); ++i) {
      const Held& h = heldFiles_[i];
      if (h.Side != CompareSide::Old || !Free(h)) continue;
      Link(olds[IdentityOf(h)], next, static_cast<std::int32_t>(i));
    }
    if (olds.empty()) return;
    for (Held& h : heldFiles_) {
      if (h.Side != CompareSide::New || !Free(h)) continue;
      const auto it = olds.find(IdentityOf(h));
      if (it == olds.end()) continue;
      const std::int32_t from = Take(it->second, next);
      if (from < 0) continue;
      heldFiles_[static_cast<std::size_t>(from)].Matched = true;
      h.Matched = true;
      h.From = from;
    }
  }

  // A change known only at the end: a one-sided directory or a held file.
  struct Late {
    bool IsOneSidedSubtree;
    std::uint32_t Index;
  };
  void MakePosition(Position& at, const Late& late) const {
    if (late.IsOneSidedSubtree) {
      at.Make(subtrees_[late.Index].Path, {}, false);
    } else {
      const Held& h = heldFiles_[late.Index];
      at.Make(folders_[h.Folder], h.Name, true);
    }
  }
  // The Pending of a late change.
  void MakePending(Pending& p, const Late& late) const {
    p = Pending();
    if (late.IsOneSidedSubtree) {
      const OneSidedSubtree& r = subtrees_[late.Index];
      p.IsDirectory = true;
      p.Folder = r.Path;
      p.Files = r.Files;
      p.Bytes = r.Bytes;
      if (r.Match >= 0) {
        p.Type = ChangeType::Moved;
        p.From = subtrees_[static_cast<std::size_t>(r.Match)].Path;
      } else {
        p.Type = r.Side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
      }
      return;
    }
    const Held& h = heldFiles_[late.Index];
    p.Folder = folders_[h.Folder];
    p.Name = h.Name;
    p.State = h.State;
    if (h.From >= 0) {
      const Held& o = heldFiles_[static_cast<std::size_t>(h.From)];
      p.Type = ChangeType::Moved;
      p.From = folders_[o.Folder];
      if (!p.From.empty()) p.From.push_back('/');
      p.From.append(o.Name);
      p.OldState = o.State;
    } else {
      p.Type = h.Side == CompareSide::Old ? ChangeType::Removed : ChangeType::Added;
      p.OneSided = h.OneSided;
    }
  }

  // The changes known only at the end, in order, merged with those spooled on the way. They are
  // sorted as references into the table, their places made as they are compared, so the end
  // needs little beyond the table itself.
  void Report() {
    std::vector<Late> late;
    for (std::size_t i = 0; i < subtrees_.size(); ++i) {
      const OneSidedSubtree& r = subtrees_[i];
      if (r.Match >= 0 && r.Side == CompareSide::Old) continue;
      late.push_back(Late{true, static_cast<std::uint32_t>(i)});
    }
    for (std::size_t i = 0; i < heldFiles_.size(); ++i) {
      const Held& h = heldFiles_[i];
      // An old file that moved is reported where it went; files of a moved directory not at all.
      if (!Free(h) || (h.Side == CompareSide::Old && h.Matched)) continue;
      late.push_back(Late{false, static_cast<std::uint32_t>(i)});
    }
    Position a;
    Position b;
    std::stable_sort(late.begin(), late.end(), [&](const Late& x, const Late& y) {
      MakePosition(a, x);
      MakePosition(b, y);
      return Compare(a, b) < 0;
    });

    Pending spooled;
    Pending pending;
    bool haveSpooled = spool_.Read(spooled);
    Position at;
    Position next;
    if (haveSpooled) at.Make(spooled.Folder, spooled.Name, !spooled.IsDirectory);
    std::size_t k = 0;
    if (k < late.size()) MakePosition(next, late[k]);
    while (haveSpooled || k < late.size()) {
      if (haveSpooled && (k == late.size() || Compare(at, next) <= 0)) {
        Emit(spooled);
        haveSpooled = spool_.Read(spooled);
        if (haveSpooled) at.Make(spooled.Folder, spooled.Name, !spooled.IsDirectory);
      } else {
        MakePending(pending, late[k]);
        Emit(pending);
        if (++k < late.size()) MakePosition(next, late[k]);
      }
    }
  }

  void Emit(const Pending& p) {
    ChangeRecord c;
    if (p.OneSided >= 0) {
      const OneSidedSubtree& r = subtrees_[static_cast<std::size_t>(p.OneSided)];
      if (r.Match >= 0) return;  // moved as a whole
      c.Within = r.Path;
    } else if (p.OneSided == kWithinFolder) {
      c.Within = p.Folder;
    }
    c.Type = p.Type;
    c.IsDirectory = p.IsDirectory;
    c.Folder = p.Folder;
    if (p.IsDirectory) {
      c.Path = p.Folder;
    } else {
      path_.assign(p.Folder);
      if (!path_.empty()) path_.push_back('/');
      path_.append(p.Name);
      c.Path = path_;
      c.Name = p.Name;
    }
    c.From = p.From;
    c.Changed = p.Changed;
    c.OldState = p.OldState;
    c.State = p.State;
    c.Files = p.Files;
    c.Bytes = p.Bytes;
    c.Side = p.Side;
    c.Complete = p.Complete;
    switch (p.Type) {
      case ChangeType::Added:
        ++summary_.Added;
        break;
      case ChangeType::Removed:
        ++summary_.Removed;
        break;
      case ChangeType::Modified:
        ++summary_.Modified;
        if (ContentOnlyChange(p.Changed)) ++summary_.ContentOnly;
        break;
      case ChangeType::Moved:
        ++summary_.Moved;
        break;
      case ChangeType::NotListed:
        ++summary_.NotListed;
        break;
    }
    out_.Change(c);
  }

  ThreadedIndexSource& old_;
  ChangeObserver& out_;
  std::size_t budget_;
  std::size_t held_ = 0;
  bool limited_ = false;
  std::size_t directoryBudget_;
  std::size_t directoriesHeld_ = 0;
  bool directoriesLimited_ = false;
  bool milliseconds_ = false;  // both indexes keep times to the millisecond
  bool contents_ = false;      // both indexes hash with one algorithm
  bool missingHashIsAChange_ = false;
  bool oldEnded_ = false;  // the old index was stopped before the directories still coming
  ChangeSpool spool_;
  CompareSummary summary_;
  int depth_ = -1;
  std::unordered_map<std::string, std::int32_t> levels_[2];
  std::unordered_map<std::string, std::int32_t> previous_[2];
  std::size_t levelBytes_[2] = {0, 0};  // counted in directoriesHeld_
  std::size_t previousBytes_[2] = {0, 0};
  std::vector<OneSidedSubtree> subtrees_;
  std::vector<Held> heldFiles_;
  std::vector<std::string> folders_;  // of the held files, each run of one folder once
  std::u16string oldKeys_;
  std::u16string newKeys_;
  std::vector<std::size_t> oldKeyEnds_;
  std::vector<std::size_t> newKeyEnds_;
  std::string path_;
};

IndexComparison::IndexComparison(ThreadedIndexSource& old, ChangeObserver& out,
                                 CompareSettings settings)
    : engine_(std::make_unique<Engine>(old, out, std::move(settings))) {}

IndexComparison::~IndexComparison() = default;

void IndexComparison::Started(const IndexRecord& index) {
  IndexHeader header = IndexHeader::From(index);
  if (header.Version.empty()) {
    header.Version = version_;
    header.Started = started_;
  }
  engine_->Start(header);
}

void IndexComparison::Directory(const DirectoryRecord& dir) {
  FlushPending();
  pending_.Clear();
  SetDirectory(pending_, dir);
  havePending_ = true;
}

void IndexComparison::File(const FileRecord& file) {
  pending_.AddFile(file.Name, StateOf(file));
}

void IndexComparison::Finished(const SummaryRecord& summary) {
  FlushPending();
  engine_->Finish(summary);
}

void IndexComparison::FlushPending() {
  if (!havePending_) return;
  havePending_ = false;
  engine_->NewDirectory(pending_);
}

}  // namespace quorvel
