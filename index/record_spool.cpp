/*
 * Turns a stream of index records into bytes and later gives the same stream to another observer.
 * Each observer method encodes its record into record_ and hands it to Keep, which puts it in the
 * write buffer, first sending the buffer to the scratch file when room runs out. Replay reads the
 * file's bytes and then the buffer's, cuts them into records by their lengths and decodes each by
 * its tag. Put and Get overloads come in pairs chosen by the field's type, and both must treat the
 * same members in the same order and width.
 */
#include "index/record_spool.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "index/feedback.h"

namespace quorvel {
namespace {

// Each record is its length (a 32-bit count of the bytes after it), its tag and its fields in
// the order of their declarations (kIndexRecordFields, ...); numbers in the machine's own order
// (the spool lives and dies with the process), texts as their length and their units.
enum class Tag : std::uint8_t { kStarted = 1, kDirectory, kFile, kTree, kKind, kFinished };

// A file's directory is the directory given last; it is written only where it is not.
constexpr std::uint8_t kSameDirectory = 0;
// A file record with this marker has the directory's text right after it, before the name.
constexpr std::uint8_t kOwnDirectory = 1;

// The most that Fill asks of the scratch file at once. A record may straddle two blocks; Read
// joins the parts.
constexpr std::size_t kReadBlock = std::size_t{1} << 20U;
// Replay reports after records 4096, 8192 and so on, so 10000 records give two reports and a small
// spool gives none.
constexpr std::uint64_t kProgressEvery = 4096;

[[noreturn]] void ScratchFailed(int error) {
  throw IndexError("Cannot keep the index in a scratch file: " + SystemErrorText(error), error);
}

// The spool's own bytes do not read back as it wrote them.
[[noreturn]] void Damaged() {
  // No system call failed here, so there is no error number to pass on.
  throw IndexError("Cannot keep the index in a scratch file: it reads back damaged");
}

// Builds one record in a string that the caller owns. The constructor sets four bytes aside for
// the length, the Put calls append after them and Close fills them in, so a record is ready for
// Keep only after Close.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) { out_.assign(sizeof(std::uint32_t), '\0'); }

  // Appends the value's bytes as they lie in memory. The reader must ask for a type of the same
  // width, or every field after this one is read from the wrong place.
  template <class T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void Put(T value) { out_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  // Preferred to the template for a bool, this fixes it at one byte holding 0 or 1, which is what
  // Decoder::Bool reads.
  void Put(bool value) { Put(static_cast<std::uint8_t>(value ? 1 : 0)); }
  void Put(std::string_view text) {
    Put(static_cast<std::uint32_t>(text.size()));
    out_.append(text);
  }
  // The length counts units, not bytes: a text of three units takes 4 + 6 = 10 bytes.
  void Put(std::u16string_view text) {
    Put(static_cast<std::uint32_t>(text.size()));
    out_.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  }
  // Written member by member, so that no padding enters the record: 8 + 4 + 1 + 4 = 17 bytes, in
  // the order in which Decoder::Time reads them.
  void Put(const FileTime& time) {
    Put(time.Seconds);
    Put(time.Nanoseconds);
    Put(time.Present);
    Put(static_cast<std::uint32_t>(time.RecordedOffsetCode));
  }
  void Put(const ExactBytes& bytes) {
    Put(bytes.Low());
    Put(bytes.High());
  }
  // Writes the record's length in front of it.
  void Close() {
    // The length leaves out its own four bytes: when out_ holds 20 bytes, it is 16.
    const auto length = static_cast<std::uint32_t>(out_.size() - sizeof(std::uint32_t));
    std::memcpy(out_.data(), &length, sizeof length);
  }

 private:
  std::string& out_;
};

// Reads a record's fields back; the texts are views of the record.
class Decoder {
 public:
  explicit Decoder(std::string_view record) : in_(record) {}

  template <class T>
  requires std::is_arithmetic_v<T> || std::is_enum_v<T> T Get() {
    T value{};
    // Copied rather than read in place, since a field can start at any byte of the record,
    // whatever alignment T needs.
    std::memcpy(&value, Take(sizeof value).data(), sizeof value);
    return value;
  }
  bool Bool() { return Get<std::uint8_t>() != 0; }
  std::string_view Text() { return Take(Get<std::uint32_t>()); }
  // The view is of text16_, so it holds only until the next Text16 call on this decoder or the
  // decoder's end.
  std::u16string_view Text16() {
    const auto units = Get<std::uint32_t>();
    const std::string_view bytes = Take(std::size_t{units} * sizeof(char16_t));
    // The record's storage keeps no alignment; the units are copied into aligned storage.
    text16_.resize(units);
    std::memcpy(text16_.data(), bytes.data(), bytes.size());
    return text16_;
  }
  FileTime Time() {
    FileTime time;
    time.Seconds = Get<std::int64_t>();
    time.Nanoseconds = Get<std::uint32_t>();
    time.Present = Bool();
    // Only the low 24 bits are handed on, so the member never receives more than 0xFFFFFF.
    time.RecordedOffsetCode = Get<std::uint32_t>() & 0xFFFFFFU;
    return time;
  }
  ExactBytes Bytes() {
    // Read into locals because the order in which a call's arguments are evaluated is not fixed;
    // inside the call below, the two halves could change places.
    const auto low = Get<std::uint64_t>();
    const auto high = Get<std::uint64_t>();
    return ExactBytes(low, high);
  }

 private:
  // Every getter takes its bytes here, so this one check keeps them all inside the record. With 3
  // bytes left and 4 asked for, it raises before anything is consumed.
  std::string_view Take(std::size_t n) {
    if (n > in_.size()) Damaged();
    const std::string_view taken = in_.substr(0, n);
    in_.remove_prefix(n);
    return taken;
  }

  std::string_view in_;
  std::u16string text16_;
};

// Each declared field in the spool: its members in their order, whatever the record forms leave
// out (a spool gives back exactly what it was given).
template <typename Record>
void Put(Encoder& out, const CountField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const CountField<Record>& field, Record& record) {
  // Put took its width from the member, while Get names the type itself; a change of the member's
  // type must be made here too.
  record.*field.Member = in.Get<std::int64_t>();
}
template <typename Record>
void Put(Encoder& out, const TotalField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const TotalField<Record>& field, Record& record) {
  record.*field.Member = in.Bytes();
}
template <typename Record>
void Put(Encoder& out, const TimeField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const TimeField<Record>& field, Record& record) {
  record.*field.Member = in.Time();
}
template <typename Record>
void Put(Encoder& out, const AttributeField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const AttributeField<Record>& field, Record& record) {
  record.*field.Member = in.Get<std::uint32_t>();
}
template <typename Record>
void Put(Encoder& out, const PathField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const PathField<Record>& field, Record& record) {
  record.*field.Member = in.Text();
}
template <typename Record>
void Put(Encoder& out, const AbsolutePathField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const AbsolutePathField<Record>& field, Record& record) {
  record.*field.Member = in.Text();
}
template <typename Record>
void Put(Encoder& out, const TextField<Record>& field, const Record& record) {
  out.Put(record.*field.Member);
}
template <typename Record>
void Get(Decoder& in, const TextField<Record>& field, Record& record) {
  record.*field.Member = in.Text();
}
template <typename Record>
void Put(Encoder& out, const FlagCountField<Record>& field, const Record& record) {
  out.Put(record.*field.Flag);
  out.Put(record.*field.Count);
}
template <typename Record>
void Get(Decoder& in, const FlagCountField<Record>& field, Record& record) {
  record.*field.Flag = in.Bool();
  record.*field.Count = in.Get<std::int64_t>();
}
// The details are written even when Has is false, so the reader needs no branch and the record
// gives back whatever they held.
template <typename Record>
void Put(Encoder& out, const DetailsField<Record>& field, const Record& record) {
  out.Put(record.*field.Has);
  const EntryDetails& details = record.*field.Details;
  ForEachDeclared(kDetailFields, [&](const auto& detail) { Put(out, detail, details); });
}
template <typename Record>
void Get(Decoder& in, const DetailsField<Record>& field, Record& record) {
  record.*field.Has = in.Bool();
  EntryDetails& details = record.*field.Details;
  ForEachDeclared(kDetailFields, [&](const auto& detail) { Get(in, detail, details); });
}
void Put(Encoder& out, const ListingField& field, const DirectoryRecord& dir) {
  out.Put(dir.*field.Listing);
  out.Put(dir.*field.Reason);
}
void Get(Decoder& in, const ListingField& field, DirectoryRecord& dir) {
  dir.*field.Listing = in.Get<ListingExtent>();
  dir.*field.Reason = in.Text();
}
void Put(Encoder& out, const LinkField& field, const FileRecord& file) {
  out.Put(file.*field.IsLink);
  out.Put(file.*field.Target);
}
void Get(Decoder& in, const LinkField& field, FileRecord& file) {
  file.*field.IsLink = in.Bool();
  file.*field.Target = in.Text();
}
void Put(Encoder& out, const StampField& field, const FileRecord& file) {
  out.Put(file.*field.Hashing);
  out.Put(file.*field.Changed);
  out.Put(file.*field.Inode);
}
void Get(Decoder& in, const StampField& field, FileRecord& file) {
  file.*field.Hashing = in.Bool();
  file.*field.Changed = in.Time();
  file.*field.Inode = in.Get<std::int64_t>();
}
void Put(Encoder& out, const HashField& field, const FileRecord& file) {
  out.Put(file.*field.Hash);
  out.Put(file.*field.Error);
}
void Get(Decoder& in, const HashField& field, FileRecord& file) {
  file.*field.Hash = in.Text();
  file.*field.Error = in.Text();
}
void Put(Encoder& out, const FormatField& field, const IndexRecord& index) {
  out.Put(index.*field.Member);
}
void Get(Decoder& in, const FormatField& field, IndexRecord& index) {
  index.*field.Member = in.Get<int>();
}
// The switches go without a count, as their number is the same on both sides; the patterns vary in
// number and have theirs in front. The two patterns "*.o" and "tmp" take 4 + 7 + 7 = 18 bytes.
void Put(Encoder& out, const SelectionField& field, const IndexRecord& index) {
  out.Put(index.*field.Has);
  const SelectionRecord& s = index.*field.Member;
  for (const bool flag : s.Switches) out.Put(flag);
  out.Put(s.FileMask);
  out.Put(static_cast<std::uint32_t>(s.ExcludePatterns.size()));
  for (const std::string& pattern : s.ExcludePatterns) out.Put(std::string_view(pattern));
  out.Put(s.MaxDepth);
}
void Get(Decoder& in, const SelectionField& field, IndexRecord& index) {
  index.*field.Has = in.Bool();
  SelectionRecord& s = index.*field.Member;
  for (bool& flag : s.Switches) flag = in.Bool();
  s.FileMask = in.Text();
  // Patterns are added to those already there, so the record must come in with an empty list;
  // Replay decodes each one into a new IndexRecord.
  for (auto patterns = in.Get<std::uint32_t>(); patterns > 0; --patterns) {
    s.ExcludePatterns.emplace_back(in.Text());
  }
  s.MaxDepth = in.Get<int>();
}
void Put(Encoder& out, const VolumeField& field, const IndexRecord& index) {
  const VolumeRecord& volume = index.*field.Member;
  out.Put(volume.FileSystem);
  out.Put(volume.Label);
  out.Put(volume.Uuid);
}
void Get(Decoder& in, const VolumeField& field, IndexRecord& index) {
  VolumeRecord& volume = index.*field.Member;
  volume.FileSystem = in.Text();
  volume.Label = in.Text();
  volume.Uuid = in.Text();
}
void Put(Encoder& out, const ExtensionField& field, const KindRecord& kind) {
  out.Put(kind.*field.Member);
}
void Get(Decoder& in, const ExtensionField& field, KindRecord& kind) {
  kind.*field.Member = in.Text16();
}

// A record's declared fields, and back.
template <typename Fields, typename Record>
void PutFields(Encoder& out, const Fields& fields, const Record& record) {
  // The list of fields alone decides what is written and in which order. GetFields walks the same
  // list, so a new type of field needs both a Put and a Get.
  ForEachDeclared(fields, [&](const auto& field) { Put(out, field, record); });
}
template <typename Fields, typename Record>
void GetFields(Decoder& in, const Fields& fields, Record& record) {
  ForEachDeclared(fields, [&](const auto& field) { Get(in, field, record); });
}

// The spool's bytes in order: the scratch file's, then the buffer's.
class SpoolReader {
 public:
  // Keeps a reference to the file and a view of the buffer, not copies, so the spool must not
  // change while a reader is in use.
  SpoolReader(const std::optional<ScratchFile>& file, std::uint64_t fileBytes,
              std::span<const char> buffered)
      : file_(file), fileBytes_(fileBytes), buffered_(buffered) {}

  // offset_ counts through both parts as one stream: with 1000 bytes in the file and 200 in the
  // buffer, the end is at 1200.
  bool AtEnd() const { return offset_ == fileBytes_ + buffered_.size(); }

  // Copies the next `n` bytes into `into`.
  void Read(char* into, std::size_t n) {
    while (n > 0) {
      if (offset_ >= fileBytes_) {
        const auto at = static_cast<std::size_t>(offset_ - fileBytes_);
        // offset_ never goes past the end, so the subtraction cannot wrap; asking for more than is
        // left means that a length was wrong.
        if (n > buffered_.size() - at) Damaged();
        std::memcpy(into, buffered_.data() + at, n);
        offset_ += n;
        return;
      }
      // blockFilled_ starts at 0, so the very first read from the file fills the block as well.
      if (offset_ < blockStart_ || offset_ >= blockStart_ + blockFilled_) Fill();
      const auto at = static_cast<std::size_t>(offset_ - blockStart_);
      // With 100 bytes left in the block and 300 wanted, 100 are copied and the loop comes round
      // for the other 200.
      const std::size_t part = std::min(n, blockFilled_ - at);
      std::memcpy(into, block_.data() + at, part);
      into += part;
      n -= part;
      offset_ += part;
    }
  }

 private:
  void Fill() {
    block_.resize(kReadBlock);
    blockStart_ = offset_;
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, fileBytes_ - offset_));
    try {
      blockFilled_ = file_->ReadAt(offset_, std::span<char>(block_.data(), wanted));
    } catch (const FileError& e) {
      ScratchFailed(e.Error());
    }
    // Read comes here only while bytes of the file are still due, so getting none means the file
    // is shorter than what was written. A short read does no harm, as Read calls again for the
    // rest.
    if (blockFilled_ == 0) Damaged();
  }

  const std::optional<ScratchFile>& file_;
  std::uint64_t fileBytes_;
  std::span<const char> buffered_;
  std::uint64_t offset_ = 0;
  std::vector<char> block_;
  std::uint64_t blockStart_ = 0;
  std::size_t blockFilled_ = 0;
};

}  // namespace

// Even a request for 0 bytes gives a buffer of 64. The memory is not taken until the first Keep.
RecordSpool::RecordSpool(std::size_t bufferBytes)
    : bufferBytes_(std::max<std::size_t>(bufferBytes, 64)) {}

// buffer_ keeps its memory for the next index; with buffered_ at 0 its old bytes no longer count.
void RecordSpool::Clear() {
  // A fresh file rather than an emptied one: emptying can fail, forgetting cannot.
  file_.reset();
  fileBytes_ = 0;
  buffered_ = 0;
  records_ = 0;
  root_.clear();
  lastDirectory_.clear();
  finished_ = false;
  failure_ = 0;
}

// Clear sets failure_ to 0, so the error must be noted after it.
void RecordSpool::Fail(int error) {
  Clear();
  failure_ = error;
}

void RecordSpool::Spill() {
  try {
    if (!file_) file_.emplace(ScratchFile::CreateIn(TemporaryDirectory()));
    file_->Append(std::span<const char>(buffer_.data(), buffered_));
  } catch (const FileError& e) {
    Fail(e.Error());
    return;
  }
  // Reached only when the append succeeded, so fileBytes_ counts just what the file took.
  fileBytes_ += buffered_;
  buffered_ = 0;
}

// Puts whole records either in the buffer or in the file, never split between them. With a buffer
// of 64 bytes holding 40, a record of 30 sends the 40 to the file and then starts the buffer anew;
// a record of 100 follows the 40 into the file.
void RecordSpool::Keep() {
  if (failure_ != 0) return;
  if (buffer_.empty()) buffer_.resize(bufferBytes_);
  if (buffered_ + record_.size() > buffer_.size()) {
    Spill();
    // Spill has then dropped all earlier records; keeping this one would leave a spool that starts
    // in the middle of an index.
    if (failure_ != 0) return;
  }
  // The buffer was emptied just above in this case, so writing straight to the file keeps the
  // records in order.
  if (record_.size() > buffer_.size()) {
    // A record larger than the buffer goes straight to the file.
    try {
      if (!file_) file_.emplace(ScratchFile::CreateIn(TemporaryDirectory()));
      file_->Append(std::span<const char>(record_.data(), record_.size()));
    } catch (const FileError& e) {
      Fail(e.Error());
      return;
    }
    fileBytes_ += record_.size();
  } else {
    std::memcpy(buffer_.data() + buffered_, record_.data(), record_.size());
    buffered_ += record_.size();
  }
  ++records_;
}

// Clear also takes back an earlier failure, so each new index gets a fresh try at the scratch
// file.
void RecordSpool::Started(const IndexRecord& index) {
  Clear();
  root_.assign(index.Root);
  Encoder out(record_);
  out.Put(Tag::kStarted);
  PutFields(out, kIndexRecordFields, index);
  out.Close();
  Keep();
}

void RecordSpool::Directory(const DirectoryRecord& dir) {
  Encoder out(record_);
  out.Put(Tag::kDirectory);
  PutFields(out, kDirectoryFields, dir);
  out.Close();
  Keep();
  // Copied, because later File calls compare against it after the caller's record may be gone.
  lastDirectory_.assign(dir.Path);
}

void RecordSpool::File(const FileRecord& file) {
  Encoder out(record_);
  out.Put(Tag::kFile);
  // Every file of a walk names the directory given just before it; only another one is kept.
  if (file.Directory == lastDirectory_) {
    out.Put(kSameDirectory);
  } else {
    // lastDirectory_ stays as it is here, and Replay likewise leaves its own copy alone, so a
    // following file of the earlier directory can still use the short form.
    out.Put(kOwnDirectory);
    out.Put(file.Directory);
  }
  out.Put(file.Name);
  PutFields(out, kFileFields, file);
  out.Close();
  Keep();
}

void RecordSpool::Tree(const TreeRecord& tree) {
  Encoder out(record_);
  out.Put(Tag::kTree);
  PutFields(out, kTreeFields, tree);
  out.Close();
  Keep();
}

void RecordSpool::Kind(const KindRecord& kind) {
  Encoder out(record_);
  out.Put(Tag::kKind);
  PutFields(out, kKindFields, kind);
  out.Close();
  Keep();
}

void RecordSpool::Finished(const SummaryRecord& summary) {
  Encoder out(record_);
  out.Put(Tag::kFinished);
  PutFields(out, kSummaryFields, summary);
  out.Close();
  Keep();
  // Keep may have given up on this very record, and then the spool is not whole.
  if (failure_ == 0) finished_ = true;
}

// Changes nothing in the spool and reads with a reader of its own, so each call starts at the
// first record. The observer must not add to this spool or clear it meanwhile, as the reader looks
// at its file and buffer directly.
bool RecordSpool::Replay(IndexObserver& observer,
                         const std::function<void(std::uint64_t)>& progress,
                         std::stop_token stop) const {
  if (failure_ != 0) ScratchFailed(failure_);
  SpoolReader reader(file_, fileBytes_, std::span<const char>(buffer_.data(), buffered_));
  std::string record;
  std::string directory;  // the path of the directory given last
  std::uint64_t given = 0;
  while (!reader.AtEnd()) {
    if (stop.stop_requested()) return false;
    std::uint32_t length = 0;
    reader.Read(reinterpret_cast<char*>(&length), sizeof length);
    record.resize(length);
    reader.Read(record.data(), length);
    // The decoded texts are views of `record`, which the next round overwrites; an observer that
    // needs them longer must copy them.
    Decoder in(record);
    switch (in.Get<Tag>()) {
      case Tag::kStarted: {
        IndexRecord index;
        GetFields(in, kIndexRecordFields, index);
        observer.Started(index);
        break;
      }
      case Tag::kDirectory: {
        DirectoryRecord dir;
        GetFields(in, kDirectoryFields, dir);
        // The files that follow may leave their directory out, and by then dir.Path would point
        // into an overwritten record, hence the copy.
        directory.assign(dir.Path);
        observer.Directory(dir);
        break;
      }
      case Tag::kFile: {
        FileRecord file;
        file.Directory =
            in.Get<std::uint8_t>() == kSameDirectory ? std::string_view(directory) : in.Text();
        file.Name = in.Text();
        GetFields(in, kFileFields, file);
        observer.File(file);
        break;
      }
      case Tag::kTree: {
        TreeRecord tree;
        GetFields(in, kTreeFields, tree);
        observer.Tree(tree);
        break;
      }
      case Tag::kKind: {
        KindRecord kind;
        GetFields(in, kKindFields, kind);
        observer.Kind(kind);
        break;
      }
      case Tag::kFinished: {
        SummaryRecord summary;
        GetFields(in, kSummaryFields, summary);
        observer.Finished(summary);
        break;
      }
      default:
        Damaged();
    }
    // `given` is counted only when there is a callback, and the last count is reported only if it
    // is a multiple of kProgressEvery.
    if (progress && ++given % kProgressEvery == 0) progress(given);
  }
  return true;
}

}  // namespace quorvel
