#include "output/record_writers.h"

#include <charconv>

#include "index/text.h"
#include "output/record_text.h"

namespace quorvel {
namespace {

void AppendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// What both forms share: the buffer, the time texts and the path of the current record.
class RecordWriterBase : public IndexObserver {
 public:
  RecordWriterBase(ByteSink& sink, RecordRunInfo info) : out_(sink), info_(std::move(info)) {}

  bool LeavesOut(const FileIdentity& file) const override {
    return info_.Own != FileIdentity{} && file == info_.Own;
  }

 protected:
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
  using RecordWriterBase::RecordWriterBase;

  void Started(const IndexRecord& index) override {
    line_.assign(R"({"type":"index","format":1,"root":)");
    SetPath(index.Root, {});
    AppendPath("root_bytes");
    line_.append(R"(,"version":)");
    AppendJsonString(line_, info_.Version);
    line_.append(R"(,"started":)");
    AppendTime(info_.Started);
    End();
  }

  void Directory(const DirectoryRecord& dir) override {
    line_.assign(R"({"type":"dir","path":)");
    SetPath(dir.Path, {});
    AppendPath("path_bytes");
    line_.append(R"(,"files":)");
    AppendInteger(line_, dir.Files);
    line_.append(R"(,"bytes":)");
    dir.Bytes.AppendDecimal(line_);
    End();
  }

  void File(const FileRecord& file) override {
    line_.assign(R"({"type":"file","path":)");
    SetPath(file.Directory, file.Name);
    AppendPath("path_bytes");
    line_.append(R"(,"size":)");
    AppendInteger(line_, file.Size);
    line_.append(R"(,"created":)");
    AppendTime(file.Created);
    line_.append(R"(,"modified":)");
    AppendTime(file.Modified);
    line_.append(R"(,"accessed":)");
    AppendTime(file.Accessed);
    line_.append(R"(,"attributes":")");
    AppendAttributeLetters(line_, file.Attributes);
    line_.push_back('"');
    End();
  }

  void Kind(const KindRecord& kind) override {
    if (!info_.WithKinds) return;
    line_.assign(R"({"type":"kind","extension":)");
    AppendJsonString(line_, TextToUtf8(kind.Extension));
    line_.append(R"(,"files":)");
    AppendInteger(line_, kind.Files);
    line_.append(R"(,"bytes":)");
    kind.Bytes.AppendDecimal(line_);
    End();
  }

  void Finished(const SummaryRecord& summary) override {
    line_.assign(R"({"type":"summary","dirs":)");
    AppendInteger(line_, summary.Directories);
    line_.append(R"(,"files":)");
    AppendInteger(line_, summary.Files);
    line_.append(R"(,"bytes":)");
    summary.Bytes.AppendDecimal(line_);
    line_.append(R"(,"kinds":)");
    AppendInteger(line_, summary.Kinds);
    End();
    out_.Flush();
  }

 private:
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
  void AppendTime(const FileTime& t) {
    line_.push_back('"');
    if (times_.Append(line_, t)) {
      line_.push_back('"');
    } else {
      line_.back() = 'n';
      line_.append("ull");
    }
  }
  void End() {
    line_.append("}\n");
    out_.Put(line_);
  }
};

class CsvWriter final : public RecordWriterBase {
 public:
  using RecordWriterBase::RecordWriterBase;

  void Started(const IndexRecord&) override {
    out_.Put(
        "\xEF\xBB\xBF"
        "type,path,size,created,modified,accessed,attributes,path_bytes\r\n");
  }

  void Directory(const DirectoryRecord& dir) override {
    line_.assign("dir,");
    SetPath(dir.Path, {});
    AppendPath();
    line_.push_back(',');
    dir.Bytes.AppendDecimal(line_);
    line_.append(",,,,,");
    End();
  }

  void File(const FileRecord& file) override {
    line_.assign("file,");
    SetPath(file.Directory, file.Name);
    AppendPath();
    line_.push_back(',');
    AppendInteger(line_, file.Size);
    for (const FileTime* t : {&file.Created, &file.Modified, &file.Accessed}) {
      line_.push_back(',');
      times_.Append(line_, *t);
    }
    line_.push_back(',');
    AppendAttributeLetters(line_, file.Attributes);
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

std::unique_ptr<IndexObserver> MakeRecordWriter(RecordFormat format, ByteSink& sink,
                                                RecordRunInfo info) {
  if (format == RecordFormat::Csv) return std::make_unique<CsvWriter>(sink, std::move(info));
  return std::make_unique<JsonlWriter>(sink, std::move(info));
}

}  // namespace quorvel
