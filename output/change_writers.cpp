/*
 * Turns the differences between two indexes into JSON Lines or CSV. The observer gets Started,
 * then a Change for each difference, then Finished; each Change builds a complete record in line_
 * and hands it to the buffer out_. Only Finished flushes that buffer, so without it the end of the
 * output can be lost. line_ and field_ are scratch strings reused from record to record, which
 * makes a writer unfit for calls from several threads at once.
 */
#include "output/change_writers.h"

#include "output/record_text.h"

namespace quorvel {
namespace {

std::string_view TypeName(ChangeType type) {
  switch (type) {
    case ChangeType::Added:
      return "added";
    case ChangeType::Removed:
      return "removed";
    case ChangeType::Modified:
      return "modified";
    case ChangeType::Moved:
      return "moved";
    case ChangeType::NotListed:
      return "not_listed";
  }
  // Reached only by a value outside the enumerators above.
  return "";
}

// The order here is the order of the names in the output, whatever the bit values: a change of
// size and modified time gives "size","modified" in JSON and size|modified in CSV.
constexpr std::pair<ChangedFact, std::string_view> kFactNames[] = {
    {kSizeChanged, "size"},         {kCreatedChanged, "created"},
    {kModifiedChanged, "modified"}, {kAttributesChanged, "attributes"},
    {kContentChanged, "content"},
};

class ChangeWriterBase : public ChangeObserver {
 public:
  explicit ChangeWriterBase(ByteSink& sink) : out_(sink) {}

 protected:
  // `bytes` as text: as it is when valid UTF-8, else with U+FFFD for the bad bytes.
  void AppendText(std::string& to, std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
      to.append(bytes);
    } else {
      AppendUtf8Replacing(to, bytes);
    }
  }

  BufferedSink out_;
  IsoTimeText times_{true};  // to the millisecond, as the index keeps them
  std::string line_;
  // Holds a path's text between the repair of bad UTF-8 and the JSON or CSV quoting; cleared for
  // each path.
  std::string field_;
};

class JsonlChangeWriter final : public ChangeWriterBase {
 public:
  using ChangeWriterBase::ChangeWriterBase;

  void Started(const CompareStart& start) override {
    line_.assign(R"({"type":"compare","format":1,"old":)");
    AppendIndex(start.Old);
    line_.append(R"(,"new":)");
    AppendIndex(start.New);
    End();
  }

  void Change(const ChangeRecord& c) override {
    line_.assign(R"({"type":")");
    line_.append(TypeName(c.Type));
    // Each literal begins with the quote that closes the type's value and stops right before the
    // path's value, which AppendPath supplies with its quotes.
    line_.append(c.IsDirectory ? R"(","kind":"dir","path":)" : R"(","kind":"file","path":)");
    AppendPath(c.Path, "path_bytes");
    if (c.Type == ChangeType::Moved) {
      line_.append(R"(,"from":)");
      AppendPath(c.From, "from_bytes");
    }
    switch (c.Type) {
      case ChangeType::Added:
      case ChangeType::Removed:
      case ChangeType::Moved:
        // A directory is described by the totals of its subtree, a file by its own facts.
        if (c.IsDirectory) {
          line_.append(R"(,"files":)");
          AppendInteger(line_, c.Files);
          line_.append(R"(,"bytes":)");
          c.Bytes.AppendDecimal(line_);
        } else {
          // AppendState puts no comma before its first key, so the one after the path is added
          // here.
          line_.push_back(',');
          AppendState(c.State, 0xFF);
        }
        if (!c.Within.empty()) {
          line_.append(R"(,"within":)");
          AppendPath(c.Within, "within_bytes");
        }
        break;
      case ChangeType::Modified: {
        // Limits the "old" and "new" objects of a directory to its attributes. The "changed" list
        // is not limited by it and follows c.Changed alone.
        const std::uint8_t shown = c.IsDirectory ? kAttributesChanged : 0xFF;
        line_.append(R"(,"changed":[)");
        // Tracks whether a name has been written, since the first bit set may belong to any row of
        // the table.
        bool first = true;
        for (const auto& [bit, name] : kFactNames) {
          if ((c.Changed & bit) == 0) continue;
          if (!first) line_.push_back(',');
          first = false;
          line_.push_back('"');
          line_.append(name);
          line_.push_back('"');
        }
        line_.append(R"(],"old":{)");
        AppendState(c.OldState, shown);
        line_.append(R"(},"new":{)");
        AppendState(c.State, shown);
        line_.push_back('}');
        break;
      }
      case ChangeType::NotListed:
        line_.append(c.Side == CompareSide::Old ? R"(,"index":"old")" : R"(,"index":"new")");
        line_.append(c.Complete ? R"(,"complete":false)" : R"(,"listed":false)");
        break;
    }
    End();
  }

  void Finished(const CompareSummary& s) override {
    line_.assign(R"({"type":"summary","added":)");
    AppendInteger(line_, s.Added);
    line_.append(R"(,"removed":)");
    AppendInteger(line_, s.Removed);
    line_.append(R"(,"modified":)");
    AppendInteger(line_, s.Modified);
    line_.append(R"(,"moved":)");
    AppendInteger(line_, s.Moved);
    line_.append(R"(,"not_listed":)");
    AppendInteger(line_, s.NotListed);
    line_.append(R"(,"old_files":)");
    AppendInteger(line_, s.OldFiles);
    line_.append(R"(,"new_files":)");
    AppendInteger(line_, s.NewFiles);
    line_.append(R"(,"old_bytes":)");
    s.OldBytes.AppendDecimal(line_);
    line_.append(R"(,"new_bytes":)");
    s.NewBytes.AppendDecimal(line_);
    // Only where both indexes hashed with one algorithm: the modifications seen in the content
    // alone, their size and modified time unchanged (counted in "modified" as well).
    if (s.ContentsCompared) {
      line_.append(R"(,"content_only":)");
      AppendInteger(line_, s.ContentOnly);
    }
    line_.append(s.MovesSearchedFully ? R"(,"moves_searched":true)" : R"(,"moves_searched":false)");
    line_.append(s.Incomplete ? R"(,"complete":false)" : R"(,"complete":true)");
    End();
    // The buffer does not flush itself when destroyed, so the last records would be lost without
    // this.
    out_.Flush();
  }

 private:
  // The index's first record as the index's own writer makes it.
  void AppendIndex(const IndexHeader& h) {
    // The record writer runs into a string, with no entries between Started and Finished. Its
    // first line is a complete JSON object, which is nested as it stands in the compare record, so
    // both outputs keep the same header form.
    class LineSink final : public ByteSink {
     public:
      void Write(std::span<const char> bytes) override { text.append(bytes.data(), bytes.size()); }
      std::string text;
    } sink;
    {
      // The inner block destroys the writer before its text is read below.
      const std::unique_ptr<IndexObserver> writer =
          MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{h.Version, h.Started, {}});
      writer->Started(h.Record());
      writer->Finished(SummaryRecord{});
    }
    // Stops before the first line feed, which leaves out the summary record and keeps the compare
    // record on one line.
    line_.append(std::string_view(sink.text).substr(0, sink.text.find('\n')));
  }
  // Writes the facts whose bits are set in `shown`, without braces or a leading comma, so the
  // caller can put them in an object of their own or among other keys. 0xFF gives all four;
  // kContentChanged has no key here, as a content change has no value to show.
  void AppendState(const FileState& f, std::uint8_t shown) {
    bool first = true;
    auto key = [&](std::string_view k) {
      if (!first) line_.push_back(',');
      first = false;
      line_.push_back('"');
      line_.append(k);
      line_.append("\":");
    };
    if ((shown & kSizeChanged) != 0) {
      key("size");
      AppendInteger(line_, f.Size);
    }
    if ((shown & kCreatedChanged) != 0) {
      key("created");
      AppendTime(f.Created);
    }
    if ((shown & kModifiedChanged) != 0) {
      key("modified");
      AppendTime(f.Modified);
    }
    if ((shown & kAttributesChanged) != 0) {
      key("attributes");
      line_.push_back('"');
      AppendAttributeLetters(line_, f.Attributes);
      line_.push_back('"');
    }
  }
  // A path's text and, when it is not valid UTF-8, its bytes in base64 under `bytesKey`.
  void AppendPath(std::string_view path, std::string_view bytesKey) {
    if (IsValidUtf8(path)) {
      AppendJsonString(line_, path);
      return;
    }
    // Replacement loses information: names that differ only in a bad byte, such as 0xFE against
    // 0xFF, can end up with the same text. The base64 key after it keeps them apart.
    field_.clear();
    AppendUtf8Replacing(field_, path);
    AppendJsonString(line_, field_);
    line_.append(",\"");
    line_.append(bytesKey);
    line_.append("\":\"");
    AppendBase64(line_, path);
    line_.push_back('"');
  }
  void AppendTime(const FileTime& t) { times_.AppendJson(line_, t); }
  void End() {
    // Closes the brace that the caller opened with line_.assign.
    line_.append("}\n");
    out_.Put(line_);
  }
};

class CsvChangeWriter final : public ChangeWriterBase {
 public:
  using ChangeWriterBase::ChangeWriterBase;

  void Started(const CompareStart&) override {
    // Seventeen columns. Change has to put sixteen separating commas in every row, in this order,
    // whichever branch it takes.
    out_.Put(
        "\xEF\xBB\xBF"
        "type,kind,path,from,within,changed,size,created,modified,attributes,old_size,"
        "old_created,old_modified,old_attributes,files,path_bytes,from_bytes\r\n");
  }

  void Change(const ChangeRecord& c) override {
    line_.assign(TypeName(c.Type));
    line_.append(c.IsDirectory ? ",dir," : ",file,");
    AppendField(c.Path);
    line_.push_back(',');
    AppendField(c.From);
    line_.push_back(',');
    AppendField(c.Within);
    line_.push_back(',');
    bool first = true;
    for (const auto& [bit, name] : kFactNames) {
      if ((c.Changed & bit) == 0) continue;
      if (!first) line_.push_back('|');
      first = false;
      line_.append(name);
    }
    line_.push_back(',');
    // A directory that was not listed has no totals, so its size and files columns stay empty
    // rather than showing 0.
    const bool hasFacts = c.Type != ChangeType::NotListed;
    // An added directory "src" with 3 files and 1200 bytes, and no "within", gives
    // added,dir,src,,,,1200,,,,,,,,3,, where the total stands in the size column and the count in
    // files.
    if (c.IsDirectory) {
      if (c.Type != ChangeType::Modified && hasFacts) c.Bytes.AppendDecimal(line_);
      // Moves from size past created and modified to attributes.
      line_.append(",,,");
      if (c.Type == ChangeType::Modified) AppendAttributeLetters(line_, c.State.Attributes);
      // Moves from attributes past the old size and times to old_attributes.
      line_.append(",,,,");
      if (c.Type == ChangeType::Modified) AppendAttributeLetters(line_, c.OldState.Attributes);
      line_.push_back(',');
      if (c.Type != ChangeType::Modified && hasFacts) AppendInteger(line_, c.Files);
    } else {
      AppendState(c.State);
      line_.push_back(',');
      if (c.Type == ChangeType::Modified) {
        AppendState(c.OldState);
      } else {
        // Keeps the four old_ columns in place, empty, when there is no earlier state to show.
        line_.append(",,,");
      }
      // Leads to the files column, which stays empty for a file.
      line_.push_back(',');
    }
    line_.push_back(',');
    if (!IsValidUtf8(c.Path)) AppendBase64(line_, c.Path);
    line_.push_back(',');
    if (!IsValidUtf8(c.From)) AppendBase64(line_, c.From);
    line_.append("\r\n");
    out_.Put(line_);
  }

  void Finished(const CompareSummary&) override { out_.Flush(); }

 private:
  void AppendField(std::string_view bytes) {
    field_.clear();
    // Repair comes before quoting, so the CSV field is built from valid UTF-8.
    AppendText(field_, bytes);
    AppendCsvField(line_, field_);
  }
  void AppendState(const FileState& f) {
    AppendInteger(line_, f.Size);
    line_.push_back(',');
    times_.Append(line_, f.Created);
    line_.push_back(',');
    times_.Append(line_, f.Modified);
    line_.push_back(',');
    AppendAttributeLetters(line_, f.Attributes);
  }
};

}  // namespace

// Any format other than Csv gets JSON Lines. The writer keeps a reference to `sink`, which must
// outlive it.
std::unique_ptr<ChangeObserver> MakeChangeWriter(RecordFormat format, ByteSink& sink) {
  if (format == RecordFormat::Csv) return std::make_unique<CsvChangeWriter>(sink);
  return std::make_unique<JsonlChangeWriter>(sink);
}

}  // namespace quorvel
