#include "output/index_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "index/run_state.h"
#include "index/text.h"
#include "output/index_line_limit.h"
#include "output/index_line_values.h"
#include "output/record_text.h"
#include "platform/name_order.h"
#include "platform/name_text.h"
#include "platform/paths.h"
#include "platform/shared_read.h"

namespace quorvel {
namespace {

using namespace index_line;

constexpr std::size_t kReadBlock = std::size_t{1} << 20U;
// The caller is asked whether to stop, and told the progress, every this many lines.
constexpr std::uint64_t kFeedbackEvery = 4096;

class Reader {
 public:
  Reader(std::string name, IndexObserver& observer, ReadFeedback* feedback)
      : name_(std::move(name)), observer_(observer), feedback_(feedback) {}

  // Reads everything `read` gives (it fills a span and returns how many bytes, 0 at the end).
  // `firstRoom` is what the buffer holds at first: a block, or less for a small index in memory;
  // it grows for a long line, up to the longest line and a block behind it.
  ReadOutcome Run(const std::function<std::size_t(std::span<char>)>& read, std::uint64_t size,
                  std::size_t firstRoom = kReadBlock) {
    // Lines are parsed where they lie in the buffer; simdjson reads a little past the end of a
    // line, so the buffer keeps that much room after its data.
    constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
    std::vector<char> buffer(std::max<std::size_t>(firstRoom, 1) + kPadding);
    std::size_t begin = 0;  // the first byte not yet parsed
    std::size_t end = 0;    // the end of the data
    std::uint64_t consumed = 0;
    bool eof = false;
    while (true) {
      const char* const data = buffer.data();
      const void* found = std::memchr(data + begin, '\n', end - begin);
      if (found == nullptr) {
        // However the line lies in the buffer, it is measured whole.
        if (end - begin > kMaxIndexLineBytes) Invalid(line_ + 1, LineTooLong());
        if (eof) {
          if (end > begin) {
            // The last line without its line feed.
            std::memset(buffer.data() + end, ' ', kPadding);
            if (Line(std::string_view(data + begin, end - begin), buffer.size() - begin)) {
              return ReadOutcome::Stopped;
            }
          }
          break;
        }
        // Moves the partial line to the front and reads behind it; a buffer full of one line
        // grows, up to the longest line, its line feed and a block.
        std::memmove(buffer.data(), data + begin, end - begin);
        end -= begin;
        begin = 0;
        if (end == buffer.size() - kPadding) {
          buffer.resize(std::min(std::max(buffer.size() * 2, end + kReadBlock + kPadding),
                                 kMaxIndexLineBytes + 1 + kReadBlock + kPadding));
        }
        const std::size_t got =
            read(std::span<char>(buffer.data() + end, buffer.size() - kPadding - end));
        if (got == 0) {
          eof = true;
        } else {
          end += got;
          consumed += got;
        }
        continue;
      }
      const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      if (at - begin > kMaxIndexLineBytes) Invalid(line_ + 1, LineTooLong());
      if (Line(std::string_view(data + begin, at - begin), buffer.size() - begin)) {
        return ReadOutcome::Stopped;
      }
      begin = at + 1;
      if (feedback_ != nullptr && line_ % kFeedbackEvery == 0) {
        feedback_->Progress(consumed - (end - begin), size);
      }
    }
    if (line_ == 0) Invalid(0, "文件是空的");
    if (phase_ != Phase::End) {
      Invalid(line_, "文件在此结束，没有 summary 记录（不完整）");
    }
    if (feedback_ != nullptr) feedback_->Progress(consumed, size);
    observer_.Finished(summary_);
    return ReadOutcome::Complete;
  }

 private:
  enum class Phase { Start, Directories, Trees, Kinds, End };

  [[noreturn]] void Invalid(std::uint64_t line, std::string reason) {
    throw InvalidIndexFile(name_, line, std::move(reason));
  }

  // Parses one line; returns true when the caller asked to stop.
  bool Line(std::string_view line, std::size_t capacity) {
    ++line_;
    if (feedback_ != nullptr && line_ % kFeedbackEvery == 0 && feedback_->StopRequested()) {
      return true;
    }
    try {
      if (line.empty()) Fail("空行");
      od::document doc;
      Check(parser_.iterate(line.data(), line.size(), capacity).get(doc));
      od::object object;
      if (const auto error = doc.get_object().get(object); error != simdjson::SUCCESS) {
        if (error == simdjson::INCORRECT_TYPE) Fail("不是 JSON 对象");
        Check(error);
      }
      Record(object);
      const char* rest = nullptr;
      if (doc.current_location().get(rest) == simdjson::SUCCESS) {
        Fail("一行中有不止一个 JSON 值");
      }
    } catch (const Fault& fault) {
      Invalid(line_, fault.Reason);
    } catch (const simdjson::simdjson_error& e) {
      Invalid(line_, JsonErrorText(e.error()));
    }
    return false;
  }

  void Record(od::object& record) {
    Fields object;
    Check(record.begin().get(object.Next));
    Check(record.end().get(object.End));
    if (object.Next == object.End) Fail("空对象");
    od::field typeField;
    Check((*object.Next).get(typeField));
    if (Key(typeField) != "type") Fail("记录不以 \"type\" 开头");
    const std::string_view type = String(typeField.value(), "type");
    ++object.Next;
    if (phase_ == Phase::Start) {
      if (type != "index") Fail("第一条记录不是 index 记录");
      IndexLine(object);
      return;
    }
    if (phase_ == Phase::End) Fail("summary 记录之后还有记录");
    if (type == "dir") {
      if (phase_ != Phase::Directories) Fail("tree 或 kind 记录之后出现 dir 记录");
      DirectoryLine(object);
    } else if (type == "file") {
      if (phase_ != Phase::Directories) Fail("tree 或 kind 记录之后出现 file 记录");
      FileLine(object);
    } else if (type == "tree") {
      if (format_ < 2) Fail("格式 1 的索引中有 tree 记录");
      if (phase_ == Phase::Directories) EndDirectories();
      if (phase_ != Phase::Trees) Fail("kind 记录之后出现 tree 记录");
      TreeLine(object);
    } else if (type == "kind") {
      if (phase_ == Phase::Directories) EndDirectories();
      if (phase_ == Phase::Trees) EndTrees();
      KindLine(object);
    } else if (type == "summary") {
      if (phase_ == Phase::Directories) EndDirectories();
      if (phase_ == Phase::Trees) EndTrees();
      SummaryLine(object);
    } else {
      Fail("未知的记录类型 " + Quoted(type));
    }
  }

  // The declared fields of a record (kIndexRecordFields, ...) as its line is read. Field i of a
  // declaration marks its keys at kBitsPerField * (i + 1) on (its first key there, its others
  // after it); the bits below are the record's own keys (a file's path). A field's Read takes a
  // key that is one of its own and returns true; its Finish, once the line is read, checks the
  // keys it must have and makes the values that need the whole line (the times, parsed with
  // the format's precision).
  static constexpr unsigned kBitsPerField = 8;

  // True where a field of format `since` on is read: in the index record every field is taken,
  // and those of a newer format than the record's are refused once its format is known.
  bool Accepts(int since) const { return readingIndex_ || format_ >= since; }

  template <typename Record>
  bool Read(const CountField<Record>& field, unsigned bit, std::string_view key, od::value& value,
            Record& record) {
    if (key != field.Key || !Accepts(field.Since)) return false;
    if (field.When == Written::WhereHashing && !hashing_) return false;
    keys_.Mark(bit, key);
    record.*field.Member = Integer(value, key);
    if (field.When == Written::WhereNonZero && record.*field.Member == 0) {
      Fail(Quoted(key) + " 只在不为 0 时写出");
    }
    return true;
  }
  template <typename Record>
  void Finish(const CountField<Record>& field, unsigned bit, Record&, std::string_view name) {
    switch (field.When) {
      case Written::Always:
        Require(keys_.Has(bit), field.Key, name);
        break;
      case Written::WhereNonZero:
        break;
      case Written::WhereExcluding:
        if (keys_.Has(bit) != excludes_) {
          Fail(Quoted(field.Key) + " 只在选择有排除模式时写出，且必须写出");
        }
        break;
      case Written::WhereHashing:
        if (hashing_) Require(keys_.Has(bit), field.Key, name);
        break;
    }
  }

  template <typename Record>
  bool Read(const TotalField<Record>& field, unsigned bit, std::string_view key, od::value& value,
            Record& record) {
    if (key != field.Key) return false;
    keys_.Mark(bit, key);
    record.*field.Member = Total(value, key);
    return true;
  }
  template <typename Record>
  void Finish(const TotalField<Record>& field, unsigned bit, Record&, std::string_view name) {
    Require(keys_.Has(bit), field.Key, name);
  }

  // A time's text is kept until the line's format is known; null is an absent time.
  bool ReadTime(unsigned bit, std::string_view key, od::value& value) {
    keys_.Mark(bit, key);
    nulls_[bit] = IsNull(value);
    if (!nulls_[bit]) texts_[bit] = String(value, key);
    return true;
  }
  FileTime TimeAt(unsigned bit, std::string_view key) {
    if (nulls_[bit]) return FileTime{};
    const std::optional<FileTime> t = ParseTime(texts_[bit], format_ >= 2, dates_[bit]);
    if (!t) Fail(Quoted(key) + " 不是时间");
    return *t;
  }
  template <typename Record>
  bool Read(const TimeField<Record>& field, unsigned bit, std::string_view key, od::value& value,
            Record&) {
    return key == field.Key && ReadTime(bit, key, value);
  }
  template <typename Record>
  void Finish(const TimeField<Record>& field, unsigned bit, Record& record, std::string_view name) {
    Require(keys_.Has(bit), field.Key, name);
    record.*field.Member = TimeAt(bit, field.Key);
  }

  template <typename Record>
  bool Read(const AttributeField<Record>& field, unsigned bit, std::string_view key,
            od::value& value, Record&) {
    if (key != field.Key) return false;
    keys_.Mark(bit, key);
    texts_[bit] = String(value, key);
    return true;
  }
  template <typename Record>
  void Finish(const AttributeField<Record>& field, unsigned bit, Record& record,
              std::string_view name) {
    Require(keys_.Has(bit), field.Key, name);
    const std::optional<std::uint32_t> word = ParseAttributes(texts_[bit], field.Directory);
    if (!word) Fail(Quoted(field.Key) + " 不是按 RHSACE 顺序的属性字母");
    record.*field.Member = *word;
  }

  // A path field keeps its text and bytes in the path value of its place.
  template <typename Record>
  bool Read(const PathField<Record>& field, unsigned bit, std::string_view key, od::value& value,
            Record&) {
    PathValue& path = paths_.at(bit / kBitsPerField);
    if (key == field.Key) {
      keys_.Mark(bit, key);
      path.SetText(String(value, key));
      return true;
    }
    if (key == field.BytesKey) {
      keys_.Mark(bit + 1, key);
      path.SetBytes(String(value, key), key);
      return true;
    }
    return false;
  }
  template <typename Record>
  void Finish(const PathField<Record>& field, unsigned bit, Record& record, std::string_view name) {
    PathValue& path = paths_.at(bit / kBitsPerField);
    Require(keys_.Has(bit), field.Key, name);
    record.*field.Member = path.Bytes(field.Key);
    // Ready for the next line; the bytes stay where the record's view points.
    path.Reset();
  }

  template <typename Record>
  bool Read(const AbsolutePathField<Record>& field, unsigned bit, std::string_view key,
            od::value& value, Record& record) {
    return Read(PathField<Record>{field.Key, field.BytesKey, field.Member}, bit, key, value,
                record);
  }
  template <typename Record>
  void Finish(const AbsolutePathField<Record>& field, unsigned bit, Record& record,
              std::string_view name) {
    if (keys_.Has(bit) || keys_.Has(bit + 1)) {
      Finish(PathField<Record>{field.Key, field.BytesKey, field.Member}, bit, record, name);
      if (!(record.*field.Member).starts_with('/')) Fail(Quoted(field.Key) + " 不是绝对路径");
      return;
    }
    const std::string_view given = record.*field.Given;
    record.*field.Member = given.starts_with('/') ? given : std::string_view();
  }

  template <typename Record>
  bool Read(const TextField<Record>& field, unsigned bit, std::string_view key, od::value& value,
            Record& record) {
    if (key != field.Key) return false;
    keys_.Mark(bit, key);
    record.*field.Member = String(value, key);
    return true;
  }
  template <typename Record>
  void Finish(const TextField<Record>& field, unsigned bit, Record&, std::string_view name) {
    if (!field.Optional) Require(keys_.Has(bit), field.Key, name);
  }

  template <typename Record>
  bool Read(const FlagCountField<Record>& field, unsigned bit, std::string_view key,
            od::value& value, Record& record) {
    if (!Accepts(field.Since)) return false;
    if (key == field.Key) {
      keys_.Mark(bit, key);
      record.*field.Flag = Bool(value, key);
      if (!(record.*field.Flag)) Fail(Quoted(key) + " 只在为 true 时写出");
      return true;
    }
    if (key == field.CountKey) {
      keys_.Mark(bit + 1, key);
      record.*field.Count = Integer(value, key);
      return true;
    }
    return false;
  }
  template <typename Record>
  void Finish(const FlagCountField<Record>& field, unsigned bit, Record&, std::string_view) {
    if (keys_.Has(bit) != keys_.Has(bit + 1)) {
      Fail(Quoted(field.Key) + " 与 " + Quoted(field.CountKey) + " 须同时写出");
    }
  }

  // The details' keys follow one another from the field's first bit.
  template <typename Record>
  bool Read(const DetailsField<Record>& field, unsigned bit, std::string_view key, od::value& value,
            Record& record) {
    if (!Accepts(field.Since)) return false;
    bool found = false;
    unsigned at = bit;
    ForEachDeclared(kDetailFields, [&](const auto& detail) {
      if (!found) found = Read(detail, at, key, value, record.*field.Details);
      ++at;
    });
    return found;
  }
  // All of them or none.
  template <typename Record>
  void Finish(const DetailsField<Record>& field, unsigned bit, Record& record,
              std::string_view name) {
    bool any = false;
    for (unsigned at = bit; at < bit + std::tuple_size_v<decltype(kDetailFields)>; ++at) {
      any = any || keys_.Has(at);
    }
    record.*field.Has = any;
    if (!any) return;
    unsigned at = bit;
    ForEachDeclared(kDetailFields,
                    [&](const auto& detail) { Finish(detail, at++, record.*field.Details, name); });
  }

  enum : unsigned { kListed, kComplete, kReason, kStopped, kPseudo, kOtherFileSystem };
  bool Read(const ListingField& field, unsigned bit, std::string_view key, od::value& value,
            DirectoryRecord&) {
    if (!Accepts(field.Since)) return false;
    static constexpr std::string_view kKeys[] = {"listed",  "complete", "reason",
                                                 "stopped", "pseudo",   "other_file_system"};
    for (unsigned i = 0; i < std::size(kKeys); ++i) {
      if (key != kKeys[i]) continue;
      keys_.Mark(bit + i, key);
      if (i == kReason || i == kPseudo || i == kOtherFileSystem) {
        listing_.Reason = String(value, key);
      } else {
        listing_.Flags[i] = Bool(value, key);
      }
      return true;
    }
    return false;
  }
  void Finish(const ListingField& field, unsigned bit, DirectoryRecord& record, std::string_view) {
    const auto has = [&](unsigned i) { return keys_.Has(bit + i); };
    const bool listed = !has(kListed) || listing_.Flags[kListed];
    const bool complete = !has(kComplete) || listing_.Flags[kComplete];
    // Written only where they are false.
    if ((has(kListed) && listed) || (has(kComplete) && complete) ||
        (has(kStopped) && !listing_.Flags[kStopped])) {
      Fail("\"listed\" 和 \"complete\" 只在为 false 时写出，\"stopped\" 只在为 true 时写出");
    }
    ListingExtent& listing = record.*field.Listing;
    if (!listed) {
      if (has(kComplete) || has(kStopped) ||
          int{has(kReason)} + int{has(kPseudo)} + int{has(kOtherFileSystem)} != 1) {
        Fail("未列出的目录有 \"reason\"、\"pseudo\" 或 \"other_file_system\" 三者之一，别无其他");
      }
      listing = has(kPseudo)            ? ListingExtent::NotEntered
                : has(kOtherFileSystem) ? ListingExtent::OtherFileSystem
                                        : ListingExtent::NotListed;
    } else if (!complete) {
      if (has(kPseudo) || has(kOtherFileSystem) || has(kReason) == has(kStopped)) {
        Fail("部分列出的目录有 \"reason\" 或 \"stopped\" 二者之一");
      }
      listing = has(kStopped) ? ListingExtent::Stopped : ListingExtent::Partial;
    } else if (has(kReason) || has(kStopped) || has(kPseudo)) {
      Fail("完整列出的目录带有原因");
    }
    record.*field.Reason = listing_.Reason;
  }

  bool Read(const LinkField& field, unsigned bit, std::string_view key, od::value& value,
            FileRecord&) {
    if (format_ < 2) return false;
    if (key == field.Key) {
      keys_.Mark(bit, key);
      linkNull_ = IsNull(value);
      if (!linkNull_) link_.SetText(String(value, key));
      return true;
    }
    if (key == field.BytesKey) {
      keys_.Mark(bit + 1, key);
      link_.SetBytes(String(value, key), key);
      return true;
    }
    return false;
  }
  void Finish(const LinkField& field, unsigned bit, FileRecord& record, std::string_view) {
    if (keys_.Has(bit)) {
      record.*field.IsLink = true;
      if (!linkNull_) record.*field.Target = link_.Bytes(field.Key);
      if (linkNull_ && keys_.Has(bit + 1)) {
        Fail(Quoted(field.Key) + " 为 null，却有 " + Quoted(field.BytesKey));
      }
    } else if (keys_.Has(bit + 1)) {
      Fail("有 " + Quoted(field.BytesKey) + " 而没有 " + Quoted(field.Key));
    }
  }

  bool Read(const StampField& field, unsigned bit, std::string_view key, od::value& value,
            FileRecord& record) {
    if (!hashing_) return false;
    if (key == field.Key) return ReadTime(bit, key, value);
    if (key == field.InodeKey) {
      keys_.Mark(bit + 1, key);
      record.*field.Inode = Integer(value, key);
      return true;
    }
    return false;
  }
  void Finish(const StampField& field, unsigned bit, FileRecord& record, std::string_view name) {
    if (!hashing_) return;
    Require(keys_.Has(bit), field.Key, name);
    Require(keys_.Has(bit + 1), field.InodeKey, name);
    record.*field.Changed = TimeAt(bit, field.Key);
  }

  bool Read(const HashField& field, unsigned bit, std::string_view key, od::value& value,
            FileRecord& record) {
    if (!hashing_) return false;
    if (key == field.Key) {
      keys_.Mark(bit, key);
      if (!IsNull(value)) {
        hash_.assign(String(value, key));
        if (!IsHashText(hash_, hashAlgorithm_)) Fail(Quoted(key) + " 不是本索引算法的哈希");
        record.*field.Hash = hash_;
      }
      return true;
    }
    if (key == field.ErrorKey) {
      keys_.Mark(bit + 1, key);
      hashError_.assign(String(value, key));
      record.*field.Error = hashError_;
      return true;
    }
    return false;
  }
  void Finish(const HashField& field, unsigned bit, FileRecord& record, std::string_view name) {
    if (!hashing_) return;
    Require(keys_.Has(bit), field.Key, name);
    if (keys_.Has(bit + 1) == !(record.*field.Hash).empty()) {
      Fail(Quoted(field.ErrorKey) + " 只在 " + Quoted(field.Key) + " 为 null 时写出，且必须写出");
    }
    record.*field.Hashing = true;
  }

  bool Read(const FormatField& field, unsigned bit, std::string_view key, od::value& value,
            IndexRecord&) {
    if (key != field.Key) return false;
    keys_.Mark(bit, key);
    formatRead_ = Integer(value, key);
    return true;
  }
  // The format decides how the rest is read: it is finished first.
  void Finish(const FormatField& field, unsigned bit, IndexRecord& record, std::string_view name) {
    Require(keys_.Has(bit), field.Key, name);
    if (formatRead_ > kHashIndexFormat) {
      Fail("格式 " + std::to_string(formatRead_) + " 比本程序能读的格式新（最高为 " +
           std::to_string(kHashIndexFormat) + "）");
    }
    if (formatRead_ < 1) Fail(Quoted(field.Key) + " 不是格式编号");
    format_ = static_cast<int>(formatRead_);
    record.*field.Member = format_;
  }

  bool Read(const SelectionField& field, unsigned bit, std::string_view key, od::value& value,
            IndexRecord& record) {
    if (key != field.Key || !Accepts(field.Since)) return false;
    keys_.Mark(bit, key);
    Selection(value, record.*field.Member);
    record.*field.Has = true;
    return true;
  }
  void Finish(const SelectionField&, unsigned, IndexRecord&, std::string_view) {}

  bool Read(const VolumeField& field, unsigned bit, std::string_view key, od::value& value,
            IndexRecord& record) {
    if (key != field.Key || !Accepts(field.Since)) return false;
    keys_.Mark(bit, key);
    Volume(value, record.*field.Member);
    return true;
  }
  void Finish(const VolumeField&, unsigned, IndexRecord&, std::string_view) {}

  bool Read(const ExtensionField& field, unsigned bit, std::string_view key, od::value& value,
            KindRecord&) {
    if (key != field.Key) return false;
    keys_.Mark(bit, key);
    texts_[bit] = String(value, key);
    return true;
  }
  void Finish(const ExtensionField& field, unsigned bit, KindRecord& record,
              std::string_view name) {
    Require(keys_.Has(bit), field.Key, name);
    const std::string_view extension = texts_[bit];
    if (!extension.empty() && (extension.front() != '.' || extension.find('/') != extension.npos)) {
      Fail(Quoted(field.Key) + " 既不是空的，也不是点及其后的文字");
    }
    extension_ = Utf8ToText(extension);
    record.*field.Member = extension_;
  }

  // Reads the fields of a line declared by `declared` into `record` (of the record type `name`):
  // `own(key, value)` first takes the record's own keys (true for one it took), a key of no
  // field goes to `unknown(key)`; then each field is finished in its order.
  template <typename Declared, typename Record, typename Own, typename Unknown>
  void ReadDeclared(Fields& object, const Declared& declared, Record& record, std::string_view name,
                    Own&& own, Unknown&& unknown) {
    keys_ = KeySet();
    listing_ = ListingKeys();
    ForEachField(object, [&](std::string_view key, od::value value) {
      if (own(key, value)) return;
      bool found = false;
      unsigned bit = kBitsPerField;
      ForEachDeclared(declared, [&](const auto& field) {
        if (!found) found = Read(field, bit, key, value, record);
        bit += kBitsPerField;
      });
      if (!found) unknown(key);
    });
    unsigned bit = kBitsPerField;
    ForEachDeclared(declared, [&](const auto& field) {
      Finish(field, bit, record, name);
      bit += kBitsPerField;
    });
  }
  template <typename Declared, typename Record>
  void ReadDeclared(Fields& object, const Declared& declared, Record& record,
                    std::string_view name) {
    ReadDeclared(
        object, declared, record, name, [](std::string_view, od::value&) { return false; },
        [&](std::string_view key) { UnknownKey(key, name); });
  }
  // True when the line had a key of a field of `declared` that is newer than its format.
  template <typename Declared>
  bool HasNewerKeys(const Declared& declared) const {
    bool newer = false;
    unsigned bit = kBitsPerField;
    ForEachDeclared(declared, [&](const auto& field) {
      if constexpr (requires { field.Since; }) {
        if (field.Since > format_) {
          for (unsigned at = bit; at < bit + kBitsPerField; ++at) newer = newer || keys_.Has(at);
        }
      }
      bit += kBitsPerField;
    });
    return newer;
  }

  // True when the line had the key of the field of `declared` whose member is `member`.
  template <typename Declared, typename Member>
  bool Met(const Declared& declared, Member member) const {
    bool met = false;
    unsigned bit = kBitsPerField;
    ForEachDeclared(declared, [&](const auto& field) {
      if constexpr (requires { field.Member; }) {
        if constexpr (std::is_same_v<std::remove_cv_t<decltype(field.Member)>, Member>) {
          if (field.Member == member) met = keys_.Has(bit);
        }
      }
      bit += kBitsPerField;
    });
    return met;
  }

  void IndexLine(Fields& object) {
    IndexRecord record;
    std::string unknown;
    // Keys of a newer format are told as such: the unknown keys wait until the format is known.
    readingIndex_ = true;
    ReadDeclared(
        object, kIndexRecordFields, record, "index",
        [](std::string_view, od::value&) { return false; },
        [&](std::string_view key) {
          if (unknown.empty()) unknown = key;
        });
    readingIndex_ = false;
    if (!unknown.empty()) UnknownKey(unknown, "index");
    if (HasNewerKeys(kIndexRecordFields)) Fail("格式 1 的 index 记录中有格式 2 的键");
    hashing_ = Met(kIndexRecordFields, &IndexRecord::HashAlgorithm);
    if (hashing_ != (format_ >= kHashIndexFormat)) {
      Fail("\"hash\" 只在格式 3 的 index 记录中写出，且必须写出");
    }
    if (hashing_ && !ParseHashName(record.HashAlgorithm)) Fail("\"hash\" 不是已知的算法");
    hashAlgorithm_.assign(record.HashAlgorithm);
    record.HashAlgorithm = hashAlgorithm_;
    excludes_ = record.HasSelection && !record.Selection.ExcludePatterns.empty();
    root_ = record.Root;
    if (root_.empty()) Fail("\"root\" 是空的");
    record.Root = root_;
    absoluteRoot_ = record.AbsoluteRoot;
    record.AbsoluteRoot = absoluteRoot_;
    phase_ = Phase::Directories;
    observer_.Started(record);
  }

  // The selection as the writer writes it (kSwitchOptions says each switch's key and role).
  static void Selection(od::value& value, SelectionRecord& s) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) Fail("\"selection\" 不是对象");
    // A switch's key is marked at its place; the other keys above them.
    constexpr unsigned kAttributeList = 24;
    constexpr unsigned kKinds = 25;
    constexpr unsigned kMask = 26;
    constexpr unsigned kExclude = 27;
    constexpr unsigned kMaxDepth = 28;
    static_assert(kSelectionSwitchCount <= kAttributeList);
    const auto listBit = [](SwitchRole role) {
      return role == SwitchRole::Attribute ? kAttributeList : kKinds;
    };
    KeySet keys;
    // The names of a list, each an option of `role` set.
    const auto names = [&s](od::value& list, std::string_view key, SwitchRole role) {
      od::array array;
      if (list.get_array().get(array) != simdjson::SUCCESS) Fail(Quoted(key) + " 不是列表");
      for (auto item : array) {
        od::value v;
        Check(std::move(item).get(v));
        const std::string_view name = String(v, key);
        bool found = false;
        for (std::size_t place = 0; place < kSelectionSwitchCount; ++place) {
          const SwitchOption& option = SwitchAtPlace(place);
          if (option.Role != role || option.Key != name) continue;
          if (s.Switches[place]) Fail(Quoted(key) + " 中 " + Quoted(name) + " 出现了两次");
          s.Switches[place] = found = true;
        }
        if (!found) Fail(Quoted(key) + " 中有未知的名称 " + Quoted(name));
      }
    };
    // The switch of key `key`, or none.
    const auto switchOf = [](std::string_view key) -> std::optional<std::size_t> {
      for (std::size_t place = 0; place < kSelectionSwitchCount; ++place) {
        const SwitchOption& option = SwitchAtPlace(place);
        if ((option.Role == SwitchRole::Selection || option.Role == SwitchRole::OwnSelection) &&
            option.Key == key) {
          return place;
        }
      }
      return std::nullopt;
    };
    ForEachField(object, [&](std::string_view key, od::value v) {
      if (key == SelectionListKey(SwitchRole::Attribute) ||
          key == SelectionListKey(SwitchRole::Kind)) {
        const SwitchRole role = key == SelectionListKey(SwitchRole::Attribute)
                                    ? SwitchRole::Attribute
                                    : SwitchRole::Kind;
        keys.Mark(listBit(role), key);
        names(v, key, role);
      } else if (const std::optional<std::size_t> place = switchOf(key)) {
        keys.Mark(static_cast<unsigned>(*place), key);
        s.Switches[*place] = Bool(v, key);
        // Our own switches, written only where they were used.
        if (SwitchAtPlace(*place).Role == SwitchRole::OwnSelection && !s.Switches[*place]) {
          Fail(Quoted(key) + " 只在为 true 时写出");
        }
      } else if (key == "mask") {
        keys.Mark(kMask, key);
        s.FileMask = String(v, key);
      } else if (key == "exclude") {
        // Our own options, written only where they were used.
        keys.Mark(kExclude, key);
        od::array array;
        if (v.get_array().get(array) != simdjson::SUCCESS) Fail(Quoted(key) + " 不是列表");
        for (auto item : array) {
          od::value pattern;
          Check(std::move(item).get(pattern));
          s.ExcludePatterns.emplace_back(String(pattern, key));
        }
        if (s.ExcludePatterns.empty()) Fail("\"exclude\" 只在列出模式时写出");
      } else if (key == "max_depth") {
        keys.Mark(kMaxDepth, key);
        const std::int64_t depth = Integer(v, key);
        if (depth > std::numeric_limits<int>::max()) Fail("\"max_depth\" 太大");
        s.MaxDepth = static_cast<int>(depth);
      } else {
        UnknownKey(key, "selection");
      }
    });
    // Every key of the first format, in the order it is written.
    SwitchRole list = SwitchRole::Display;
    for (std::size_t place = 0; place < kSelectionSwitchCount; ++place) {
      const SwitchOption& option = SwitchAtPlace(place);
      if (option.Role == SwitchRole::Attribute || option.Role == SwitchRole::Kind) {
        if (list != option.Role) {
          Require(keys.Has(listBit(option.Role)), SelectionListKey(option.Role), "selection");
        }
        list = option.Role;
        continue;
      }
      list = SwitchRole::Display;
      if (place == kMaskPlace) Require(keys.Has(kMask), "mask", "selection");
      if (option.Role == SwitchRole::Selection) {
        Require(keys.Has(static_cast<unsigned>(place)), option.Key, "selection");
      }
    }
  }

  static void Volume(od::value& value, VolumeRecord& volume) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) Fail("\"volume\" 不是对象");
    KeySet keys;
    ForEachField(object, [&](std::string_view key, od::value v) {
      if (key == "type") {
        keys.Mark(0, key);
        volume.FileSystem = String(v, key);
      } else if (key == "label") {
        keys.Mark(1, key);
        volume.Label = String(v, key);
      } else if (key == "uuid") {
        keys.Mark(2, key);
        volume.Uuid = String(v, key);
      } else {
        UnknownKey(key, "volume");
      }
    });
    if (volume.Empty()) Fail("\"volume\" 是空的");
  }

  void DirectoryLine(Fields& object) {
    EndDirectory();
    DirectoryRecord record;
    ReadDeclared(object, kDirectoryFields, record, "dir");
    CheckDirectoryName(record.Path);
    dirPath_.assign(record.Path);
    if (!IsListed(record.Listing)) {
      if (record.Files != 0 || !(record.Bytes == ExactBytes())) {
        Fail("未列出的目录有文件");
      }
      if (record.HasDetails) Fail("未列出的目录有时间或属性");
    }
    if (!trees_.Add(dirPath_, record.Files, record.Bytes)) {
      Fail(dirs_ == 0
               ? "第一个目录不是根目录（\"\"）"
               : "目录不在遍历的顺序中（它的父目录不在它之前，或不在前面各目录的父目录之后）");
    }
    ++dirs_;
    record.Path = dirPath_;
    dirListed_ = IsListed(record.Listing);
    if (dirListed_) ++listedDirs_;
    dirFiles_ = record.Files;
    dirBytes_ = record.Bytes;
    filesSeen_ = 0;
    bytesSeen_ = ExactBytes();
    inDirectory_ = true;
    observer_.Directory(record);
  }

  // Checks the counts of the directory before the next record.
  void EndDirectory() {
    if (!inDirectory_) return;
    inDirectory_ = false;
    if (filesSeen_ != dirFiles_ || !(bytesSeen_ == dirBytes_)) {
      Fail("目录 " + Quoted(TextToUtf8(BytesToText(dirPath_))) +
           " 的文件数或字节数与其 dir 记录不符");
    }
  }

  // Checks the name of the directory at `path` (the one before it is still dirPath_): never "."
  // or "..", and after the directory before it where both have one parent, in the listing's
  // order, which also refuses the same directory twice. Directories of different parents are
  // kept in the walk's order by the subtree totals (the children of one parent together, in the
  // order of their parents).
  void CheckDirectoryName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = LastComponent(path);
    if (name == "." || name == "..") Fail("目录名为 \".\" 或 \"..\"");
    nameKey_.clear();
    AppendListingKey(nameKey_, name);
    const std::size_t lastSlash = dirPath_.rfind('/');
    const std::string_view last = LastComponent(dirPath_);
    const std::string_view lastParent =
        std::string_view(dirPath_).substr(0, lastSlash == std::string::npos ? 0 : lastSlash);
    const std::string_view parent = path.substr(0, slash == std::string_view::npos ? 0 : slash);
    // The root (the first directory) has no parent and no sibling.
    if (dirs_ > 1 && lastParent == parent) {
      const int order = CompareListedNames(lastDirKey_, last, nameKey_, name);
      if (order == 0) Fail("同一目录出现了两次");
      if (order > 0) Fail("同一目录下的子目录不在名称顺序中：它应在前一个目录之前");
    }
    std::swap(lastDirKey_, nameKey_);
  }

  // Checks that the file `name` follows the file before it in its directory in the listing's
  // order, which also refuses two files of one name.
  void CheckFileName(std::string_view name) {
    // The keys are compared as they are made, and only as far as the names differ.
    if (filesSeen_ > 0) {
      const int order = CompareListedNames(lastFile_, name);
      if (order == 0) Fail("目录中有两个同名文件");
      if (order > 0) Fail("文件不在目录的名称顺序中：它应在前一个文件之前");
    }
    lastFile_.assign(name);
  }

  void FileLine(Fields& object) {
    if (!inDirectory_) Fail("第一条 dir 记录之前出现 file 记录");
    if (!dirListed_) Fail("未列出的目录中有文件");
    // The path is the file's own: its directory's joined with its name.
    enum : unsigned { kPath, kPathBytes };
    path_.Reset();
    link_.Reset();
    linkNull_ = false;
    FileRecord record;
    ReadDeclared(
        object, kFileFields, record, "file",
        [&](std::string_view key, od::value& value) {
          if (key == "path") {
            keys_.Mark(kPath, key);
            path_.SetText(String(value, key));
          } else if (key == "path_bytes") {
            keys_.Mark(kPathBytes, key);
            path_.SetBytes(String(value, key), key);
          } else {
            return false;
          }
          return true;
        },
        [](std::string_view key) { UnknownKey(key, "file"); });
    Require(path_.Seen(), "path", "file");
    const std::string_view path = path_.Bytes("path");
    std::string_view name = path;
    if (!dirPath_.empty()) {
      if (!path.starts_with(dirPath_) || path.size() <= dirPath_.size() + 1 ||
          path[dirPath_.size()] != '/') {
        Fail("文件不在它前面的目录中");
      }
      name = path.substr(dirPath_.size() + 1);
    }
    if (name.empty() || name.find('/') != std::string_view::npos) {
      Fail("文件不在它前面的目录中");
    }
    if (name == "." || name == "..") Fail("文件名为 \".\" 或 \"..\"");
    CheckFileName(name);
    record.Directory = dirPath_;
    record.Name = name;
    ++filesSeen_;
    bytesSeen_.Add(static_cast<std::uint64_t>(record.Size));
    ++files_;
    bytes_.Add(static_cast<std::uint64_t>(record.Size));
    // The kinds are counted as the walk counts them: the kind records must say the same, and a
    // format 1 file without them gets these.
    if (files_ == 1) computedKinds_.Reset(100);
    computedKinds_.CountFileExtOfBytes(name, record.Size);
    observer_.File(record);
  }

  // After the last directory: a format 1 file has no tree records, they are given here.
  void EndDirectories() {
    EndDirectory();
    if (dirs_ == 0) Fail("索引中没有目录");
    trees_.Total();
    if (format_ >= 2) {
      phase_ = Phase::Trees;
      return;
    }
    std::string path;
    for (std::size_t i = 0; i < trees_.Count(); ++i) observer_.Tree(trees_.At(i, path));
    phase_ = Phase::Kinds;
  }

  void EndTrees() {
    if (treesSeen_ != trees_.Count()) {
      Fail("tree 记录在最后一个目录的之前就结束了");
    }
    phase_ = Phase::Kinds;
  }

  void TreeLine(Fields& object) {
    TreeRecord record;
    ReadDeclared(object, kTreeFields, record, "tree");
    if (treesSeen_ >= trees_.Count()) Fail("tree 记录比目录多");
    const TreeRecord expected = trees_.At(treesSeen_++, treePath_);
    if (record.Path != expected.Path) {
      Fail("tree 记录不是下一个目录的");
    }
    if (record.Files != expected.Files || !(record.Bytes == expected.Bytes)) {
      Fail("子树合计与其下各目录的不符");
    }
    observer_.Tree(expected);
  }

  void KindLine(Fields& object) {
    KindRecord record;
    ReadDeclared(object, kKindFields, record, "kind");
    if (record.Files == 0 || record.Files > std::numeric_limits<std::int32_t>::max()) {
      Fail("kind 记录的 \"files\" 超出范围");
    }
    CheckKind(record);
    ++kindRecords_;
    observer_.Kind(record);
  }

  // The extension of slot `i` of the kinds counted, as a kind record spells it.
  std::u16string_view CountedExtension(std::size_t i) const {
    const FileExtSlot& slot = computedKinds_.Slot(i);
    return slot.Ext.starts_with(u'.') ? std::u16string_view(slot.Ext) : std::u16string_view();
  }

  // Checks a kind record against the kinds of the files read: the next extension in the order
  // they were first met, spelled as its first file spells it, with its files and bytes.
  void CheckKind(const KindRecord& kind) const {
    const auto at = static_cast<std::size_t>(kindRecords_);
    const std::size_t counted = files_ > 0 ? computedKinds_.Used() : 0;
    if (at >= counted || CountedExtension(at) != kind.Extension) {
      for (std::size_t i = 0; i < counted; ++i) {
        if (CountedExtension(i) != kind.Extension) continue;
        Fail(i < at ? "这个扩展名已有 kind 记录" : "kind 记录不在统计的顺序中");
      }
      // Extensions that differ in the case of A to Z are one kind, spelled as its first file.
      const auto upper = [](std::u16string_view text) {
        std::u16string out(text);
        for (char16_t& c : out) {
          if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        }
        return out;
      };
      if (at < counted && upper(CountedExtension(at)) == upper(kind.Extension)) {
        Fail("扩展名的写法与它的第一个文件的不同");
      }
      Fail("没有文件有这个扩展名");
    }
    const FileExtSlot& slot = computedKinds_.Slot(at);
    if (kind.Files != slot.Count || !(kind.Bytes == slot.Exact)) {
      Fail("kind 记录的文件数或字节数与这个扩展名的文件不符");
    }
  }

  void SummaryLine(Fields& object) {
    SummaryRecord record;
    ReadDeclared(object, kSummaryFields, record, "summary");
    if (record.Directories != listedDirs_) Fail("\"dirs\" 不是已列出目录的个数");
    if (record.Files != files_) Fail("\"files\" 不是 file 记录的条数");
    if (!(record.Bytes == bytes_)) Fail("\"bytes\" 不是各文件大小之和");
    if (kindRecords_ == 0 && format_ < 2 && files_ > 0) {
      // A format 1 index written without its kind records: counted while it was read.
      if (record.Kinds != static_cast<std::int64_t>(computedKinds_.Used())) {
        Fail("\"kinds\" 不是文件扩展名的个数");
      }
      for (std::size_t i = 0; i < computedKinds_.Used(); ++i) {
        const FileExtSlot& slot = computedKinds_.Slot(i);
        const std::u16string_view ext =
            slot.Ext.starts_with(u'.') ? std::u16string_view(slot.Ext) : std::u16string_view();
        observer_.Kind(KindRecord{ext, slot.Count, slot.Exact});
      }
    } else {
      if (record.Kinds != kindRecords_) Fail("\"kinds\" 不是 kind 记录的条数");
      if (files_ > 0 && kindRecords_ != static_cast<std::int64_t>(computedKinds_.Used())) {
        Fail("有扩展名没有 kind 记录");
      }
    }
    phase_ = Phase::End;
    // Given once the file is known to end here.
    summary_ = record;
  }

  // The state of the declared line being read (ReadDeclared): its keys met, the texts of its
  // times and attributes and whether a time is null (by bit), its paths (by field), its link
  // and its listing.
  KeySet keys_;
  std::array<std::string_view, KeySet::kBits> texts_;
  std::bitset<KeySet::kBits> nulls_;
  std::array<DateMemo, KeySet::kBits> dates_;  // by bit, of each time field
  std::array<PathValue, KeySet::kBits / kBitsPerField> paths_;
  bool linkNull_ = false;
  struct ListingKeys {
    bool Flags[6] = {};  // listed, complete and stopped, by their place
    std::string_view Reason;
  };
  ListingKeys listing_;
  std::int64_t formatRead_ = 0;
  bool readingIndex_ = false;  // while the index record is read, before its format is known

  std::string name_;
  IndexObserver& observer_;
  ReadFeedback* feedback_;
  od::parser parser_;
  std::uint64_t line_ = 0;
  Phase phase_ = Phase::Start;
  int format_ = 0;
  bool hashing_ = false;       // format 3 with an algorithm: files carry hashes and stamps
  std::string hashAlgorithm_;  // its name
  std::string hash_;           // the hash text of the file record read last
  std::string hashError_;      // and its reason
  bool excludes_ = false;  // the selection has exclude patterns: the summary counts their matches
  std::string root_;
  std::string absoluteRoot_;
  PathValue path_;
  PathValue link_;
  std::string dirPath_;
  bool inDirectory_ = false;
  bool dirListed_ = false;
  std::int64_t dirFiles_ = 0;
  ExactBytes dirBytes_;
  std::int64_t filesSeen_ = 0;
  ExactBytes bytesSeen_;
  std::int64_t dirs_ = 0;
  std::int64_t listedDirs_ = 0;
  std::int64_t files_ = 0;
  ExactBytes bytes_;
  SubtreeTotals trees_;
  std::size_t treesSeen_ = 0;
  std::string treePath_;
  std::int64_t kindRecords_ = 0;
  // The listing keys of the directory and the file before, and the name of that file.
  std::u16string lastDirKey_;
  std::string lastFile_;
  std::u16string nameKey_;
  std::u16string extension_;
  FileExtTable computedKinds_;
  SummaryRecord summary_;
};

}  // namespace

InvalidIndexFile::InvalidIndexFile(std::string path, std::uint64_t line, std::string reason)
    : IndexError("索引文件无效: '" + path + "': " +
                 (line > 0 ? "第 " + std::to_string(line) + " 行: " : std::string()) + reason),
      path_(std::move(path)),
      line_(line),
      reason_(std::move(reason)) {}

std::optional<FileTime> ParseRecordedTime(std::string_view text) {
  DateMemo memo;
  return ParseTime(text, false, memo);
}

ReadOutcome ReadIndexFile(const std::string& path, IndexObserver& observer,
                          ReadFeedback* feedback) {
  SequentialFile file(path);
  Reader reader(path, observer, feedback);
  return reader.Run([&file](std::span<char> into) { return file.Read(into); }, file.Size());
}

ReadOutcome ReadIndexBytes(std::string_view bytes, const std::string& name, IndexObserver& observer,
                           ReadFeedback* feedback) {
  Reader reader(name, observer, feedback);
  std::size_t at = 0;
  return reader.Run(
      [&](std::span<char> into) {
        const std::size_t n = std::min(into.size(), bytes.size() - at);
        std::memcpy(into.data(), bytes.data() + at, n);
        at += n;
        return n;
      },
      bytes.size(), std::min(bytes.size() + 1, kReadBlock));
}

}  // namespace quorvel
