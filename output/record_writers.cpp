#include "output/record_writers.h"

#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "index/feedback.h"
#include "index/text.h"
#include "output/index_line_limit.h"
#include "output/record_text.h"

namespace quorvel {
namespace {

// A sink that keeps what it is given in the string it is pointed at.
class StringSink final : public ByteSink {
 public:
  void Write(std::span<const char> bytes) override { into_->append(bytes.data(), bytes.size()); }
  void PointAt(std::string* into) { into_ = into; }

 private:
  std::string* into_ = nullptr;
};

// The lines of a directory's files made ahead: one after the other, with where each ends.
class RecordLinesAhead final : public FilesAheadPart {
 public:
  std::size_t MemoryUse() const override {
    return sizeof(*this) + Text.capacity() + Ends.capacity() * sizeof(std::size_t);
  }
  std::string Text;
  std::vector<std::size_t> Ends;
};

// What both forms share: the buffer, the time texts and the path of the current record.
class RecordWriterBase : public RecordWriter {
 public:
  RecordWriterBase(ByteSink& sink, RecordRunInfo info, bool milliseconds)
      : out_(sink), info_(std::move(info)), times_(milliseconds) {}

  bool LeavesOut(const FileIdentity& file) const override {
    return info_.Own != FileIdentity{} && file == info_.Own;
  }

  void DirectoryAhead(const DirectoryRecord& dir, const FilesAheadPart& part,
                      std::span<const std::uint32_t> kept) override {
    Directory(dir);
    const auto& lines = static_cast<const RecordLinesAhead&>(part);
    if (kept.size() == lines.Ends.size()) {
      out_.Put(lines.Text);
      return;
    }
    for (const std::uint32_t k : kept) {
      const std::size_t begin = k == 0 ? 0 : lines.Ends[k - 1];
      out_.Put(std::string_view(lines.Text).substr(begin, lines.Ends[k] - begin));
    }
  }

 protected:
  // MakeAhead of a form: its File for each file, by a writer of its own that `make` gives for a
  // sink (its buffer and time texts are not shared with this one), kept for the next directory:
  // the time texts' cache of local times serves a whole run.
  template <typename Make>
  std::unique_ptr<FilesAheadPart> MakeLinesAhead(std::span<const FileRecord> files,
                                                 const Make& make) const {
    std::unique_ptr<AheadWriter> ahead;
    {
      const std::lock_guard lock(spareMutex_);
      if (!spare_.empty()) {
        ahead = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!ahead) {
      ahead = std::make_unique<AheadWriter>();
      ahead->Writer = make(ahead->Sink);
    }
    auto part = std::make_unique<RecordLinesAhead>();
    ahead->Sink.PointAt(&part->Text);
    part->Ends.reserve(files.size());
    for (const FileRecord& file : files) {
      ahead->Writer->File(file);
      ahead->Writer->out_.Flush();
      part->Ends.push_back(part->Text.size());
    }
    ahead->Sink.PointAt(nullptr);
    const std::lock_guard lock(spareMutex_);
    spare_.push_back(std::move(ahead));
    return part;
  }

  // Makes path_ (raw bytes) the path of `dir` joined with `name` ("" for none).
  void SetPath(std::string_view dir, std::string_view name) {
    path_.assign(dir);
    if (!name.empty()) {
      if (!path_.empty()) path_.push_back('/');
      path_.append(name);
    }
    pathValid_ = IsValidUtf8(path_);
  }
  // Appends the text of path_: as it is when valid, else with U+FFFD for the bad bytes.
  void AppendPathText(std::string& to) const {
    if (pathValid_) {
      to.append(path_);
    } else {
      AppendUtf8Replacing(to, path_);
    }
  }

  // A writer of MakeLinesAhead's with its sink.
  struct AheadWriter {
    StringSink Sink;
    std::unique_ptr<RecordWriterBase> Writer;
  };
  mutable std::mutex spareMutex_;
  mutable std::vector<std::unique_ptr<AheadWriter>> spare_;  // writers not in use
  BufferedSink out_;
  RecordRunInfo info_;
  IsoTimeText times_;
  std::string line_;
  std::string field_;
  std::string path_;
  bool pathValid_ = true;
};

class JsonlWriter final : public RecordWriterBase {
 public:
  JsonlWriter(ByteSink& sink, RecordRunInfo info) : RecordWriterBase(sink, std::move(info), true) {}

  std::unique_ptr<FilesAheadPart> MakeAhead(std::span<const FileRecord> files) const override {
    return MakeLinesAhead(files, [this](ByteSink& sink) {
      auto writer = std::make_unique<JsonlWriter>(sink, info_);
      writer->hashing_ = hashing_;
      return writer;
    });
  }

  void Started(const IndexRecord& index) override {
    hashing_ = !index.HashAlgorithm.empty();
    excludes_ = index.HasSelection && !index.Selection.ExcludePatterns.empty();
    // A walk's record leaves the version and the start to the writer.
    IndexRecord written = index;
    written.Format = hashing_ ? kHashIndexFormat : kIndexFormat;
    if (written.Version.empty()) written.Version = info_.Version;
    if (!written.Started.Present) written.Started = info_.Started;
    Line("index", kIndexRecordFields, written);
  }

  void Directory(const DirectoryRecord& dir) override { Line("dir", kDirectoryFields, dir); }

  void File(const FileRecord& file) override {
    line_.assign(R"({"type":"file","path":)");
    SetPath(file.Directory, file.Name);
    AppendPath("path_bytes");
    ForEachFileField([&](const auto& field) { AppendField(field, file); });
    End();
  }

  void Tree(const TreeRecord& tree) override { Line("tree", kTreeFields, tree); }

  void Kind(const KindRecord& kind) override { Line("kind", kKindFields, kind); }

  void Finished(const SummaryRecord& summary) override {
    Line("summary", kSummaryFields, summary);
    out_.Flush();
  }

 private:
  // The line of a record of type `type` whose fields are declared in `fields`: its first field
  // follows the type.
  template <typename Fields, typename Record>
  void Line(std::string_view type, const Fields& fields, const Record& record) {
    line_.assign(R"({"type":")");
    line_.append(type);
    line_.push_back('"');
    ForEachDeclared(fields, [&](const auto& field) { AppendField(field, record); });
    End();
  }
  // The path's text and, when it is not valid UTF-8, its bytes under `bytesKey`.
  void AppendPath(std::string_view bytesKey) {
    if (pathValid_) {
      AppendJsonString(line_, path_);
      return;
    }
    field_.clear();
    AppendPathText(field_);
    AppendJsonString(line_, field_);
    line_.append(",\"");
    line_.append(bytesKey);
    line_.append("\":\"");
    AppendBase64(line_, path_);
    line_.push_back('"');
  }
  // A text that is not a name (a system's message, a label): U+FFFD for bytes that are not UTF-8.
  void AppendText(std::string_view text) {
    if (IsValidUtf8(text)) {
      AppendJsonString(line_, text);
      return;
    }
    field_.clear();
    AppendUtf8Replacing(field_, text);
    AppendJsonString(line_, field_);
  }
  // A declared field: `,"key":value`, where it is written.
  void AppendKey(std::string_view key) {
    line_.append(",\"");
    line_.append(key);
    line_.append("\":");
  }
  bool Writes(Written when, std::int64_t count) const {
    switch (when) {
      case Written::Always:
        return true;
      case Written::WhereNonZero:
        return count != 0;
      case Written::WhereExcluding:
        return excludes_;
      case Written::WhereHashing:
        return hashing_;
    }
    return true;
  }
  template <typename Record>
  void AppendField(const CountField<Record>& field, const Record& record) {
    if (!Writes(field.When, record.*field.Member)) return;
    AppendKey(field.Key);
    AppendInteger(line_, record.*field.Member);
  }
  template <typename Record>
  void AppendField(const TotalField<Record>& field, const Record& record) {
    AppendKey(field.Key);
    (record.*field.Member).AppendDecimal(line_);
  }
  template <typename Record>
  void AppendField(const TimeField<Record>& field, const Record& record) {
    AppendKey(field.Key);
    AppendTime(record.*field.Member);
  }
  template <typename Record>
  void AppendField(const AttributeField<Record>& field, const Record& record) {
    AppendKey(field.Key);
    line_.push_back('"');
    AppendAttributeLetters(line_, record.*field.Member);
    line_.push_back('"');
  }
  template <typename Record>
  void AppendField(const PathField<Record>& field, const Record& record) {
    AppendKey(field.Key);
    SetPath(record.*field.Member, {});
    AppendPath(field.BytesKey);
  }
  template <typename Record>
  void AppendField(const AbsolutePathField<Record>& field, const Record& record) {
    const std::string_view path = record.*field.Member;
    if (path.empty() || path == record.*field.Given) return;
    AppendKey(field.Key);
    SetPath(path, {});
    AppendPath(field.BytesKey);
  }
  template <typename Record>
  void AppendField(const TextField<Record>& field, const Record& record) {
    if (field.Optional && (record.*field.Member).empty()) return;
    AppendKey(field.Key);
    AppendText(record.*field.Member);
  }
  template <typename Record>
  void AppendField(const FlagCountField<Record>& field, const Record& record) {
    if (!(record.*field.Flag)) return;
    AppendKey(field.Key);
    line_.append("true");
    AppendKey(field.CountKey);
    AppendInteger(line_, record.*field.Count);
  }
  template <typename Record>
  void AppendField(const DetailsField<Record>& field, const Record& record) {
    if (!(record.*field.Has)) return;
    const EntryDetails& details = record.*field.Details;
    ForEachDeclared(kDetailFields, [&](const auto& detail) { AppendField(detail, details); });
  }
  void AppendField(const ListingField& field, const DirectoryRecord& dir) {
    const std::string_view reason = dir.*field.Reason;
    switch (dir.*field.Listing) {
      case ListingExtent::Complete:
        break;
      case ListingExtent::Partial:
        line_.append(R"(,"complete":false,"reason":)");
        AppendText(reason);
        break;
      case ListingExtent::Stopped:
        line_.append(R"(,"complete":false,"stopped":true)");
        break;
      case ListingExtent::NotListed:
        line_.append(R"(,"listed":false,"reason":)");
        AppendText(reason);
        break;
      case ListingExtent::NotEntered:
        line_.append(R"(,"listed":false,"pseudo":)");
        AppendText(reason);
        break;
      case ListingExtent::OtherFileSystem:
        line_.append(R"(,"listed":false,"other_file_system":)");
        AppendText(reason);
        break;
    }
  }
  void AppendField(const LinkField& field, const FileRecord& file) {
    if (!(file.*field.IsLink)) return;
    AppendKey(field.Key);
    if ((file.*field.Target).empty()) {
      line_.append("null");
    } else {
      SetPath(file.*field.Target, {});
      AppendPath(field.BytesKey);
    }
  }
  void AppendField(const StampField& field, const FileRecord& file) {
    if (!(file.*field.Hashing)) return;
    AppendKey(field.Key);
    AppendTime(file.*field.Changed);
    AppendKey(field.InodeKey);
    AppendInteger(line_, file.*field.Inode);
  }
  void AppendField(const HashField& field, const FileRecord& file) {
    if (!(file.*field.Hashing)) return;
    AppendKey(field.Key);
    if ((file.*field.Hash).empty()) {
      line_.append("null");
      AppendKey(field.ErrorKey);
      AppendText(file.*field.Error);
    } else {
      AppendJsonString(line_, file.*field.Hash);
    }
  }
  void AppendField(const FormatField& field, const IndexRecord& index) {
    AppendKey(field.Key);
    AppendInteger(line_, index.*field.Member);
  }
  void AppendField(const SelectionField& field, const IndexRecord& index) {
    if (index.*field.Has) AppendSelection(field.Key, index.*field.Member);
  }
  void AppendField(const VolumeField& field, const IndexRecord& index) {
    const VolumeRecord& volume = index.*field.Member;
    if (volume.Empty()) return;
    AppendKey(field.Key);
    line_.push_back('{');
    bool first = true;
    for (const auto& [key, value] :
         {std::pair{"type", volume.FileSystem}, {"label", volume.Label}, {"uuid", volume.Uuid}}) {
      if (value.empty()) continue;
      if (!first) line_.push_back(',');
      first = false;
      line_.push_back('"');
      line_.append(key);
      line_.append("\":");
      AppendText(value);
    }
    line_.push_back('}');
  }
  void AppendField(const ExtensionField& field, const KindRecord& kind) {
    AppendKey(field.Key);
    AppendJsonString(line_, TextToUtf8(kind.*field.Member));
  }
  // The selection's switches in the order of their places: the names of the attribute and kind
  // options set in one list each, every other switch of the first format under its key, the mask
  // before the switch of kMaskPlace; then our own options, each only where it was used, so that
  // an index made without them is what it always was.
  void AppendSelection(std::string_view selectionKey, const SelectionRecord& s) {
    AppendKey(selectionKey);
    line_.push_back('{');
    bool firstKey = true;
    const auto key = [&](std::string_view name) {
      if (!firstKey) line_.push_back(',');
      firstKey = false;
      line_.push_back('"');
      line_.append(name);
      line_.append("\":");
    };
    SwitchRole list = SwitchRole::Display;  // the role of the list open, Display for none
    bool firstItem = true;
    const auto closeList = [&] {
      if (list != SwitchRole::Display) line_.push_back(']');
      list = SwitchRole::Display;
    };
    for (std::size_t place = 0; place < kSelectionSwitchCount; ++place) {
      const SwitchOption& option = SwitchAtPlace(place);
      const bool on = s.Switches[place];
      if (option.Role == SwitchRole::Attribute || option.Role == SwitchRole::Kind) {
        if (list != option.Role) {
          closeList();
          key(SelectionListKey(option.Role));
          line_.push_back('[');
          list = option.Role;
          firstItem = true;
        }
        if (!on) continue;
        if (!firstItem) line_.push_back(',');
        firstItem = false;
        line_.push_back('"');
        line_.append(option.Key);
        line_.push_back('"');
        continue;
      }
      closeList();
      if (place == kMaskPlace) {
        key("mask");
        AppendText(s.FileMask);
      }
      if (option.Role == SwitchRole::Selection) {
        key(option.Key);
        line_.append(on ? "true" : "false");
      }
    }
    closeList();
    if (!s.ExcludePatterns.empty()) {
      line_.append(R"(,"exclude":[)");
      for (std::size_t i = 0; i < s.ExcludePatterns.size(); ++i) {
        if (i > 0) line_.push_back(',');
        AppendText(s.ExcludePatterns[i]);
      }
      line_.push_back(']');
    }
    if (s.MaxDepth >= 0) {
      line_.append(R"(,"max_depth":)");
      AppendInteger(line_, s.MaxDepth);
    }
    for (std::size_t place = 0; place < kSelectionSwitchCount; ++place) {
      const SwitchOption& option = SwitchAtPlace(place);
      if (option.Role != SwitchRole::OwnSelection || !s.Switches[place]) continue;
      line_.append(",\"");
      line_.append(option.Key);
      line_.append("\":true");
    }
    line_.push_back('}');
  }
  void AppendTime(const FileTime& t) { times_.AppendJson(line_, t); }
  bool excludes_ = false;  // the selection has exclude patterns: the summary counts what they left
  bool hashing_ = false;   // the run hashes content: format 3, the hashes and their stamps
  void End() {
    line_.push_back('}');
    // A line the reader would refuse is never written: the save fails instead.
    if (line_.size() > kMaxIndexLineBytes) {
      throw IndexError("记录过长：JSON Lines 索引的一行最长 " +
                       std::to_string(kMaxIndexLineBytes >> 20U) + " MiB，这条记录有 " +
                       std::to_string(line_.size()) + " 字节");
    }
    line_.push_back('\n');
    out_.Put(line_);
  }
};

class CsvWriter final : public RecordWriterBase {
 public:
  CsvWriter(ByteSink& sink, RecordRunInfo info) : RecordWriterBase(sink, std::move(info), false) {}

  std::unique_ptr<FilesAheadPart> MakeAhead(std::span<const FileRecord> files) const override {
    return MakeLinesAhead(files, [this](ByteSink& sink) {
      auto writer = std::make_unique<CsvWriter>(sink, info_);
      writer->hashing_ = hashing_;
      return writer;
    });
  }

  // The header row: the type, the path, the file fields that are columns, the path's bytes.
  void Started(const IndexRecord& index) override {
    hashing_ = !index.HashAlgorithm.empty();
    line_.assign(
        "\xEF\xBB\xBF"
        "type,path");
    ForEachFileField([&](const auto& field) {
      if (!Column(field)) return;
      line_.push_back(',');
      line_.append(field.Key);
    });
    line_.append(",path_bytes\r\n");
    out_.Put(line_);
  }

  void Directory(const DirectoryRecord& dir) override {
    if (!IsListed(dir.Listing)) return;
    line_.assign("dir,");
    SetPath(dir.Path, {});
    AppendPath();
    // The file columns, each with the directory's field that names it (its bytes under the
    // size), the others empty.
    ForEachFileField([&](const auto& column) {
      if (!Column(column)) return;
      line_.push_back(',');
      ForEachDeclared(kDirectoryFields, [&](const auto& field) {
        if constexpr (requires { field.CsvColumn; }) {
          if (field.CsvColumn == column.Key) (dir.*field.Member).AppendDecimal(line_);
        }
      });
    });
    line_.push_back(',');
    End();
  }

  void File(const FileRecord& file) override {
    line_.assign("file,");
    SetPath(file.Directory, file.Name);
    AppendPath();
    ForEachFileField([&](const auto& field) {
      if (!Column(field)) return;
      line_.push_back(',');
      AppendColumn(field, file);
    });
    line_.push_back(',');
    End();
  }

  void Kind(const KindRecord&) override {}

  void Finished(const SummaryRecord&) override { out_.Flush(); }

 private:
  void AppendPath() {
    field_.clear();
    AppendPathText(field_);
    AppendCsvField(line_, field_);
  }
  // The column of a field of kFileFields.
  void AppendColumn(const CountField<FileRecord>& field, const FileRecord& file) {
    AppendInteger(line_, file.*field.Member);
  }
  void AppendColumn(const TimeField<FileRecord>& field, const FileRecord& file) {
    times_.Append(line_, file.*field.Member);
  }
  void AppendColumn(const AttributeField<FileRecord>& field, const FileRecord& file) {
    AppendAttributeLetters(line_, file.*field.Member);
  }
  void AppendColumn(const LinkField&, const FileRecord&) {}
  void AppendColumn(const StampField&, const FileRecord&) {}
  void AppendColumn(const HashField& field, const FileRecord& file) {
    line_.append(file.*field.Hash);
  }
  // True for a field that is a column of this run: the hash only when it hashes.
  template <typename Field>
  bool Column(const Field& field) const {
    if constexpr (std::is_same_v<Field, HashField>) return field.Csv && hashing_;
    return field.Csv;
  }
  bool hashing_ = false;
  // Ends the row, with the path's bytes in its last column when they are not valid UTF-8.
  void End() {
    if (!pathValid_) AppendBase64(line_, path_);
    line_.append("\r\n");
    out_.Put(line_);
  }
};

}  // namespace

std::string_view RecordFileExtension(RecordFormat format) {
  return format == RecordFormat::Csv ? ".csv" : ".jsonl";
}

std::unique_ptr<RecordWriter> MakeRecordWriter(RecordFormat format, ByteSink& sink,
                                               RecordRunInfo info) {
  if (format == RecordFormat::Csv) return std::make_unique<CsvWriter>(sink, std::move(info));
  return std::make_unique<JsonlWriter>(sink, std::move(info));
}

}  // namespace quorvel
