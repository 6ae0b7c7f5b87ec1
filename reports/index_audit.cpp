/*
 * Turns the changes of a comparison into audit entries and a summary, and renders them as a
 * document, JSON lines or CSV. Changed files are passed on at once; new and missing files with a
 * hash are held, within a shared byte budget, until Finished pairs equal contents as moves.
 * Matched files get no entry, only a count derived from the others. An observer receives Started,
 * then the entries, then Finished, and the writers rely on this: Started sets the hash algorithm,
 * Finished flushes the buffer.
 */
#include "reports/index_audit.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "index/text.h"
#include "output/record_text.h"

namespace quorvel {

// These words go into the JSON and CSV records as they stand, so changing one changes the output
// format. The return after the switch covers a value outside the enumeration.
std::string_view AuditCategoryName(AuditCategory category) {
  switch (category) {
    case AuditCategory::Matched:
      return "matched";
    case AuditCategory::Changed:
      return "changed";
    case AuditCategory::Moved:
      return "moved";
    case AuditCategory::New:
      return "new";
    case AuditCategory::Missing:
      return "missing";
  }
  return "changed";
}

namespace {

// A view into `f`, valid only as long as `f` stays where it is.
std::string_view ContentOf(const FileState& f) {
  return {reinterpret_cast<const char*>(f.Content.data()), f.ContentBytes};
}

// Two files without a hash do not count as equal: nothing is known of their contents. If only `b`
// lacks one, the lengths differ.
bool SameContent(const FileState& a, const FileState& b) {
  return a.ContentBytes != 0 && ContentOf(a) == ContentOf(b);
}

}  // namespace

// A new or missing file waiting for Finished. Taken marks one that is part of a move, so that it
// is not reported as new or missing too.
struct IndexAudit::Held {
  std::string Path;
  FileState State;
  bool Taken = false;
  // A file the comparison found moved by its content: its entry in moves_, else -1.
  std::int32_t Move = -1;
};

// The old side of a move known by content, kept apart from Held because other held files have no
// use for it.
struct IndexAudit::Move {
  std::string From;
  FileState OldState;
};

IndexAudit::IndexAudit(AuditObserver& out, std::size_t budgetBytes)
    : out_(out), budget_(budgetBytes) {}

IndexAudit::~IndexAudit() = default;

void IndexAudit::Started(const CompareStart& start) {
  out_.Started(start);
}

// Counts only new and missing files; moved and changed ones are counted where their entries are
// made.
void IndexAudit::Emit(AuditCategory category, std::string_view path, const FileState& facts) {
  AuditEntry e;
  e.Category = category;
  e.Path = path;
  e.State = facts;
  if (category == AuditCategory::New) ++summary_.New;
  if (category == AuditCategory::Missing) ++summary_.Missing;
  out_.Entry(e);
}

void IndexAudit::EmitMove(std::string_view path, std::string_view from, const FileState& facts,
                          const FileState& oldFacts) {
  ++summary_.Moved;
  AuditEntry e;
  e.Category = AuditCategory::Moved;
  e.Path = path;
  e.From = from;
  e.State = facts;
  e.OldState = oldFacts;
  out_.Entry(e);
}

// Keeps a move already known, so that it comes out among the others in the order of the new files.
// Past the budget it is passed on at once: only its place changes, no move is lost, and
// MovesSearchedFully stays as it is.
void IndexAudit::HoldMove(const ChangeRecord& c) {
  const std::size_t weight = c.Path.size() + c.From.size() + sizeof(Held) + sizeof(Move);
  if (held_ + weight > budget_) {
    EmitMove(c.Path, c.From, c.State, c.OldState);
    return;
  }
  held_ += weight;
  moves_.push_back(Move{std::string(c.From), c.OldState});
  // Taken is set from the start, so the later loop over new files skips it. The index is that of
  // the element just added to moves_, which has to be pushed first.
  news_.push_back(
      Held{std::string(c.Path), c.State, true, static_cast<std::int32_t>(moves_.size() - 1)});
}

// Holds a file for the search by content. One without a hash could not be paired and is passed on
// directly, which does not make the search incomplete; one with a hash that no longer fits the
// budget does, and clears MovesSearchedFully.
void IndexAudit::Hold(AuditCategory category, std::string_view path, const FileState& facts) {
  const std::size_t weight = path.size() + sizeof(Held);
  if (facts.ContentBytes == 0 || held_ + weight > budget_) {
    if (facts.ContentBytes != 0) summary_.MovesSearchedFully = false;
    Emit(category, path, facts);
    return;
  }
  held_ += weight;
  (category == AuditCategory::New ? news_ : missing_)
      .push_back(Held{std::string(path), facts, false, -1});
}

// Sorts one change into its category. Directories yield an entry only when moved; an added,
// removed or modified directory is dropped here, as the audit counts files.
void IndexAudit::Change(const ChangeRecord& c) {
  if (c.Type == ChangeType::NotListed) {
    ++summary_.NotListed;
    return;
  }
  if (c.IsDirectory) {
    // A directory moved as one: its files moved with it.
    if (c.Type == ChangeType::Moved) {
      // One entry stands for the whole directory, but the count rises by its files, since Finished
      // subtracts moved files from the old total. The entry carries no facts, and the writers then
      // leave out its size.
      summary_.Moved += c.Files;
      AuditEntry e;
      e.Category = AuditCategory::Moved;
      e.Path = c.Path;
      e.From = c.From;
      out_.Entry(e);
    }
    return;
  }
  switch (c.Type) {
    case ChangeType::Modified: {
      if (SameContent(c.State, c.OldState)) return;  // matched: only other facts differ
      ++summary_.Changed;
      AuditEntry e;
      e.Category = AuditCategory::Changed;
      e.Path = c.Path;
      e.State = c.State;
      e.OldState = c.OldState;
      out_.Entry(e);
      return;
    }
    case ChangeType::Moved:
      // Moved by its content: reported among the moves, in the order of the new files.
      if (SameContent(c.State, c.OldState)) {
        HoldMove(c);
        return;
      }
      // Moved by name, size and modified time, its content differing: the file is missing
      // there and new here.
      Hold(AuditCategory::Missing, c.From, FileState{});
      // The new file keeps its hash, so it may still be paired with another missing file of the
      // same content.
      Hold(AuditCategory::New, c.Path, c.State);
      return;
    case ChangeType::Added:
      Hold(AuditCategory::New, c.Path, c.State);
      return;
    case ChangeType::Removed:
      Hold(AuditCategory::Missing, c.Path, c.State);
      return;
    case ChangeType::NotListed:
      return;
  }
}

// Pairs new with missing files by content, then reports moves, new files and missing files in that
// order, and the summary last.
void IndexAudit::Finished(const CompareSummary& summary) {
  // The keys are views into the elements of missing_, so that vector must not grow or shrink while
  // the map is in use.
  std::unordered_multimap<std::string_view, std::size_t> byHash;
  byHash.reserve(missing_.size());
  for (std::size_t i = 0; i < missing_.size(); ++i) byHash.emplace(ContentOf(missing_[i].State), i);
  for (Held& n : news_) {
    // Its old side is known already and needs no search.
    if (n.Move >= 0) {
      const Move& m = moves_[static_cast<std::size_t>(n.Move)];
      EmitMove(n.Path, m.From, n.State, m.OldState);
      continue;
    }
    // Several missing files may share one content. The first one still free is taken, each at most
    // once: two missing and three new copies give two moves and one new file.
    auto [it, end] = byHash.equal_range(ContentOf(n.State));
    for (; it != end; ++it) {
      Held& m = missing_[it->second];
      if (m.Taken) continue;
      m.Taken = n.Taken = true;
      EmitMove(n.Path, m.Path, n.State, m.State);
      break;
    }
  }
  for (const Held& n : news_) {
    if (!n.Taken) Emit(AuditCategory::New, n.Path, n.State);
  }
  for (const Held& m : missing_) {
    if (!m.Taken) Emit(AuditCategory::Missing, m.Path, m.State);
  }
  // The comparison's own search for moves may have stopped at its budget too; either one is enough
  // to clear the flag.
  if (!summary.MovesSearchedFully) summary_.MovesSearchedFully = false;
  // Counts the old files that did not stay as they were; new files are left out, as they are not
  // in the old index. With 10 old files, 1 changed, 2 moved and 3 missing, 4 matched. The result
  // does not go below 0.
  const std::int64_t gone = summary_.Changed + summary_.Moved + summary_.Missing;
  summary_.Matched = summary.OldFiles > gone ? summary.OldFiles - gone : 0;
  out_.Finished(summary_);
}

// ---------------------------------------------------------------------------------------------
// The report in the index's look

namespace {

// Writes a count such as "相同:4个". Zeros are written too, so the summary has the same five items
// each time.
void AppendCount(std::u16string& line, std::u16string_view name, std::int64_t n) {
  line.append(name);
  line.push_back(u':');
  AppendDecimal(line, n);
  line.push_back(u'个');
}

}  // namespace

void AuditReport::Started(const CompareStart& start) {
  doc_.Clear();
  doc_.SetPlainText(false);
  root_ = start.Old.Root;
}

// Writes one black line per entry; a move shows the old path, an arrow and then the new path.
void AuditReport::Entry(const AuditEntry& e) {
  std::u16string line;
  switch (e.Category) {
    case AuditCategory::Matched:
      return;
    case AuditCategory::Changed:
      line = u"改变：";
      break;
    case AuditCategory::Moved:
      line = u"移动：";
      AppendShownText(line, e.From);
      line.append(u" → ");
      break;
    case AuditCategory::New:
      line = u"新增：";
      break;
    case AuditCategory::Missing:
      line = u"缺失：";
      break;
  }
  AppendShownText(line, e.Path);
  doc_.SetCurrentColor(kBlack);
  doc_.AppendLine(line);
}

// Everything here is inserted at the top, so the summary is built last to stand above the notes.
void AuditReport::Finished(const AuditSummary& s) {
  doc_.SetCurrentColor(kRed);
  if (s.NotListed > 0) {
    std::u16string note = u"注意：";
    AppendDecimal(note, s.NotListed);
    note.append(u"个目录未能列出，其下未核对");
    doc_.InsertFirstLine(note);
  }
  if (!s.MovesSearchedFully) {
    doc_.InsertFirstLine(u"注意：只出现在一边的文件超出了内存预算，此后的新增和缺失未再查找移动");
  }
  std::u16string line = u"核对：";
  AppendCount(line, u"相同", s.Matched);
  line.push_back(u'；');
  AppendCount(line, u"改变", s.Changed);
  line.push_back(u'；');
  AppendCount(line, u"移动", s.Moved);
  line.push_back(u'；');
  AppendCount(line, u"新增", s.New);
  line.push_back(u'；');
  AppendCount(line, u"缺失", s.Missing);
  line.append(s.Differs() ? u"；索引:" : u"；全部相同；索引:");
  AppendShownText(line, root_);
  doc_.InsertFirstLine(line);
}

// ---------------------------------------------------------------------------------------------
// The records

namespace {

// Holds what both record writers share: the buffered output, the hash algorithm's name and two
// strings reused from record to record. AppendHash needs algorithm_, which the derived classes set
// in Started.
class AuditWriterBase : public AuditObserver {
 public:
  explicit AuditWriterBase(ByteSink& sink) : out_(sink) {}

 protected:
  // Replacing invalid bytes loses the original name, so the writers also give such a path in
  // Base64.
  void AppendText(std::string& to, std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
      to.append(bytes);
    } else {
      AppendUtf8Replacing(to, bytes);
    }
  }
  // "ALGORITHM:HEX", or nothing when the facts carry no hash.
  void AppendHash(std::string& to, const FileState& f) {
    if (f.ContentBytes == 0) return;
    static constexpr char kHex[] = "0123456789abcdef";
    to.append(algorithm_);
    to.push_back(':');
    for (std::size_t i = 0; i < f.ContentBytes; ++i) {
      // The high four bits come first, so the byte 63 becomes "3f".
      to.push_back(kHex[f.Content[i] >> 4]);
      to.push_back(kHex[f.Content[i] & 15]);
    }
  }

  BufferedSink out_;
  std::string algorithm_;
  std::string line_;
  std::string field_;
};

// Writes one JSON object per line. Each method starts line_ afresh, leaves the object open while
// fields are added, and has End close it and pass it on.
class JsonlAuditWriter final : public AuditWriterBase {
 public:
  using AuditWriterBase::AuditWriterBase;

  void Started(const CompareStart& start) override {
    algorithm_ = start.Old.HashAlgorithm;
    line_.assign(R"({"type":"verify","format":1,"root":)");
    AppendPath(start.Old.Root, "root_bytes");
    line_.append(R"(,"hash_algorithm":)");
    AppendJsonString(line_, algorithm_);
    End();
  }

  void Entry(const AuditEntry& e) override {
    line_.assign(R"({"type":"file","category":")");
    line_.append(AuditCategoryName(e.Category));
    line_.append(R"(","path":)");
    AppendPath(e.Path, "path_bytes");
    if (e.Category == AuditCategory::Moved) {
      line_.append(R"(,"from":)");
      AppendPath(e.From, "from_bytes");
    }
    // Moved files are paired by content and so have a hash; a moved entry without one is a
    // directory, which has no size to give.
    if (e.Category != AuditCategory::Moved || e.State.ContentBytes != 0) {
      line_.append(R"(,"size":)");
      AppendInteger(line_, e.State.Size);
    }
    Hash("hash", e.State);
    if (e.Category == AuditCategory::Changed) Hash("old_hash", e.OldState);
    End();
  }

  void Finished(const AuditSummary& s) override {
    line_.assign(R"({"type":"summary","matched":)");
    AppendInteger(line_, s.Matched);
    line_.append(R"(,"changed":)");
    AppendInteger(line_, s.Changed);
    line_.append(R"(,"moved":)");
    AppendInteger(line_, s.Moved);
    line_.append(R"(,"new":)");
    AppendInteger(line_, s.New);
    line_.append(R"(,"missing":)");
    AppendInteger(line_, s.Missing);
    line_.append(R"(,"not_listed":)");
    AppendInteger(line_, s.NotListed);
    line_.append(s.MovesSearchedFully ? R"(,"moves_searched_fully":true)"
                                      : R"(,"moves_searched_fully":false)");
    End();
    // Without this the last records could remain in the buffer.
    out_.Flush();
  }

 private:
  // Begins with a comma, so it must follow another field. Without a hash the key is left out
  // altogether.
  void Hash(std::string_view key, const FileState& f) {
    if (f.ContentBytes == 0) return;
    line_.append(",\"");
    line_.append(key);
    line_.append("\":\"");
    AppendHash(line_, f);
    line_.push_back('"');
  }
  // The caller has already written the key and colon. A path that is not valid UTF-8 is written
  // with replacements, followed by a second field, named by `bytesKey`, with the exact bytes.
  void AppendPath(std::string_view path, std::string_view bytesKey) {
    if (IsValidUtf8(path)) {
      AppendJsonString(line_, path);
      return;
    }
    field_.clear();
    AppendUtf8Replacing(field_, path);
    AppendJsonString(line_, field_);
    line_.append(",\"");
    line_.append(bytesKey);
    line_.append("\":\"");
    AppendBase64(line_, path);
    line_.push_back('"');
  }
  void End() {
    line_.append("}\n");
    out_.Put(line_);
  }
};

// Writes one row per entry under a fixed header of eight columns. An empty column still gets its
// comma, or the values after it would shift.
class CsvAuditWriter final : public AuditWriterBase {
 public:
  using AuditWriterBase::AuditWriterBase;

  void Started(const CompareStart& start) override {
    algorithm_ = start.Old.HashAlgorithm;
    // The byte order mark is a literal of its own: joined to "category", its last escape would
    // take in the "c" and "a" as further hex digits.
    out_.Put(
        "\xEF\xBB\xBF"
        "category,path,from,size,hash,old_hash,path_bytes,from_bytes\r\n");
  }

  void Entry(const AuditEntry& e) override {
    line_.assign(AuditCategoryName(e.Category));
    line_.push_back(',');
    AppendField(e.Path);
    line_.push_back(',');
    AppendField(e.From);
    line_.push_back(',');
    if (e.Category != AuditCategory::Moved || e.State.ContentBytes != 0) {
      AppendInteger(line_, e.State.Size);
    }
    line_.push_back(',');
    AppendHash(line_, e.State);
    line_.push_back(',');
    if (e.Category == AuditCategory::Changed) AppendHash(line_, e.OldState);
    line_.push_back(',');
    if (!IsValidUtf8(e.Path)) AppendBase64(line_, e.Path);
    line_.push_back(',');
    // An empty origin is valid UTF-8 and leaves the column empty.
    if (!IsValidUtf8(e.From)) AppendBase64(line_, e.From);
    line_.append("\r\n");
    out_.Put(line_);
  }

  // The counts are not written, so the file holds nothing but the header and the rows of entries.
  void Finished(const AuditSummary&) override { out_.Flush(); }

 private:
  // The text is made valid UTF-8 in field_ first and only then added to the row as a CSV field.
  void AppendField(std::string_view bytes) {
    field_.clear();
    AppendText(field_, bytes);
    AppendCsvField(line_, field_);
  }
};

}  // namespace

// Every format other than Csv gets JSON lines.
std::unique_ptr<AuditObserver> MakeAuditWriter(RecordFormat format, ByteSink& sink) {
  if (format == RecordFormat::Csv) return std::make_unique<CsvAuditWriter>(sink);
  return std::make_unique<JsonlAuditWriter>(sink);
}

}  // namespace quorvel
