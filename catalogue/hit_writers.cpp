/*
 * Turns a stream of catalogue hits into tab-separated lines, CSV, JSON Lines or a coloured
 * document, and describes a catalogued index as a line or a JSON record. The streaming writers
 * gather text in a buffer and pass it to the sink once a block has filled. HitDocument instead
 * holds back the hits of one index, because the header above them carries their count. These
 * observers expect their hits first and then one Finished call, which hands on whatever is still
 * held; without it the tail of the output would be lost.
 */
#include "catalogue/hit_writers.h"

#include "index/text.h"
#include "output/record_text.h"

namespace quorvel {
namespace {

void Put(ByteSink& sink, const std::string& text) {
  sink.Write(std::span<const char>(text.data(), text.size()));
}

// The hits' lines, passed on to the sink in blocks of this size (and at the end).
constexpr std::size_t kBlock = std::size_t{1} << 16U;

std::string TimeText(const std::optional<WallTime>& t) {
  std::string out;
  if (t) AppendWallTimeText(out, *t);
  return out;
}

class LineHitWriter final : public HitObserver {
 public:
  LineHitWriter(ByteSink& sink, bool csv) : sink_(sink), csv_(csv) {}
  void Hit(const CatalogueHit& hit) override {
    if (!csv_) {
      // The directory's part of the line once per directory: the separator that joins the name
      // is ASCII, so the text of the whole path is the text of its two parts.
      if (hit.Index != prefixOf_ || hit.DirectoryId != prefixDir_ || hit.DirectoryId == 0) {
        // The two keys and prefix_ must change together. The index is recognised by its address,
        // so a CatalogueIndex has to stay in place while its hits arrive. A directory id of 0 is
        // never served from the cache.
        prefixOf_ = hit.Index;
        prefixDir_ = hit.DirectoryId;
        CatalogueHit directory = hit;
        directory.Name = {};
        const std::string head = FullPath(directory);
        prefix_.clear();
        AppendDisplayUtf8(prefix_, head);
        // A root of "/" already ends in the separator, so its entry "etc" shows as "/etc" and not
        // "//etc".
        if (!head.empty() && head.back() != '/') prefix_ += '/';
      }
      line_ += prefix_;
      AppendDisplayUtf8(line_, hit.Name);
      line_ += '\t';
      AppendInteger(line_, hit.Size);
      line_ += '\t';
      // Without a modified time the field stays empty, but its tabs are still written, so the
      // label remains the fourth field.
      if (hit.Modified) AppendWallTimeText(line_, *hit.Modified);
      line_ += '\t';
      if (hit.Index != labelOf_) {
        labelOf_ = hit.Index;
        label_ = DisplayUtf8(hit.Index->Label);
      }
      line_ += label_;
    } else {
      const std::string fields[] = {DisplayUtf8(FullPath(hit)), std::to_string(hit.Size),
                                    TimeText(hit.Modified), DisplayUtf8(hit.Index->Label)};
      for (const std::string& field : fields) {
        // Comparing addresses finds the first field, the one that gets no comma before it.
        if (&field != fields) line_ += ',';
        AppendCsvField(line_, field);
      }
    }
    line_ += '\n';
    // Tested only after a whole line, so a block can run past 65536 bytes but never ends in the
    // middle of a hit.
    if (line_.size() >= kBlock) {
      Put(sink_, line_);
      line_.clear();
    }
  }
  void Finished(std::int64_t, bool) override {
    Put(sink_, line_);
    line_.clear();
  }

 private:
  ByteSink& sink_;
  bool csv_;
  std::string line_;  // the lines not yet passed on
  const CatalogueIndex* labelOf_ = nullptr;
  std::string label_;  // the label of labelOf_, as lines show it
  const CatalogueIndex* prefixOf_ = nullptr;
  std::int64_t prefixDir_ = 0;
  std::string prefix_;  // the text of the full path of prefixDir_ of prefixOf_, with its '/'
};

class JsonHitWriter final : public HitObserver {
 public:
  explicit JsonHitWriter(ByteSink& sink) : sink_(sink) {}
  void Hit(const CatalogueHit& hit) override {
    const CatalogueIndex& index = *hit.Index;
    const std::string path = RelativePath(hit);
    line_ += "{\"type\":\"hit\",\"index\":";
    AppendInteger(line_, index.Id);
    line_ += ",\"volume\":{\"type\":";
    AppendJsonString(line_, DisplayUtf8(index.FileSystem));
    line_ += ",\"label\":";
    AppendJsonString(line_, DisplayUtf8(index.Label));
    line_ += ",\"uuid\":";
    AppendJsonString(line_, DisplayUtf8(index.Uuid));
    line_ += "},\"root\":";
    Text(index.Root);
    line_ += ",\"path\":";
    Text(path);
    // Replacing bad bytes with U+FFFD loses them, so a path that is not valid UTF-8 also gets its
    // exact bytes in base64.
    if (!IsValidUtf8(path)) {
      line_ += ",\"path_bytes\":\"";
      AppendBase64(line_, path);
      line_ += '"';
    }
    line_ += hit.IsDirectory ? ",\"kind\":\"dir\",\"size\":" : ",\"kind\":\"file\",\"size\":";
    AppendInteger(line_, hit.Size);
    line_ += ",\"modified\":";
    if (hit.Modified) {
      line_ += '"';
      AppendWallTimeText(line_, *hit.Modified);
      line_ += '"';
    } else {
      line_ += "null";
    }
    line_ += "}\n";
    if (line_.size() >= kBlock) {
      Put(sink_, line_);
      line_.clear();
    }
  }
  void Finished(std::int64_t hits, bool more) override {
    // The closing record goes through the same buffer as the hits, which keeps it behind the last
    // of them.
    line_ += "{\"type\":\"search\",\"hits\":";
    AppendInteger(line_, hits);
    if (more) line_ += ",\"more\":true";
    line_ += "}\n";
    Put(sink_, line_);
    line_.clear();
  }

 private:
  void Text(std::string_view bytes) {
    std::string utf8;
    AppendUtf8Replacing(utf8, bytes);
    AppendJsonString(line_, utf8);
  }
  ByteSink& sink_;
  std::string line_;
};

}  // namespace

std::unique_ptr<HitObserver> MakeHitWriter(HitFormat format, ByteSink& sink) {
  if (format == HitFormat::Jsonl) return std::make_unique<JsonHitWriter>(sink);
  return std::make_unique<LineHitWriter>(sink, format == HitFormat::Csv);
}

void HitDocument::Hit(const CatalogueHit& hit) {
  // Hits of one index must come in a row: each change of index closes a group, so an index that
  // came back later would get a second header.
  if (hit.Index != index_) FlushIndex();
  index_ = hit.Index;
  std::string line = DisplayUtf8(FullPath(hit));
  line += "  ";
  line += std::to_string(hit.Size);
  if (hit.Modified) {
    line += "  ";
    AppendWallTimeText(line, *hit.Modified);
  }
  lines_.push_back(Utf8ToText(line));
}

void HitDocument::Finished(std::int64_t, bool) {
  FlushIndex();
}

void HitDocument::FlushIndex() {
  // True before the first hit and after a flush, so a search without hits adds nothing to the
  // document.
  if (index_ == nullptr) return;
  std::string header = DisplayUtf8(index_->Label.empty() ? "-" : index_->Label);
  header += "  ";
  header += DisplayUtf8(index_->Root);
  header += "  ";
  header += index_->Walked;
  header += "  ";
  header += std::to_string(lines_.size());
  header += " 处";
  doc_.SetCurrentColor(kRed);
  doc_.AppendLine(Utf8ToText(header));
  doc_.SetCurrentColor(kBlack);
  for (const std::u16string& line : lines_) doc_.AppendLine(line);
  // Emptying both members starts the next group's count at zero and makes a repeated flush do
  // nothing.
  lines_.clear();
  index_ = nullptr;
}

std::string CatalogueIndexLine(const CatalogueIndex& index) {
  std::string line;
  AppendInteger(line, index.Id);
  for (const std::string* field : {&index.Label, &index.Uuid, &index.Root, &index.Walked}) {
    line += '\t';
    line += DisplayUtf8(*field);
  }
  line += '\t';
  AppendInteger(line, index.Files);
  line += '\t';
  line += index.Bytes;
  line += '\t';
  line += DisplayUtf8(index.AddedFrom);
  line += '\n';
  return line;
}

std::string CatalogueIndexJson(const CatalogueIndex& index) {
  std::string line = "{\"type\":\"catalogue_index\",\"id\":";
  AppendInteger(line, index.Id);
  const std::pair<const char*, const std::string*> texts[] = {
      {"label", &index.Label}, {"uuid", &index.Uuid},     {"file_system", &index.FileSystem},
      {"root", &index.Root},   {"walked", &index.Walked}, {"added_from", &index.AddedFrom}};
  for (const auto& [name, value] : texts) {
    line += ",\"";
    line += name;
    line += "\":";
    std::string utf8;
    AppendUtf8Replacing(utf8, *value);
    AppendJsonString(line, utf8);
  }
  line += ",\"files\":";
  AppendInteger(line, index.Files);
  line += ",\"bytes\":";
  // Bytes is held as text and goes out unquoted, so it must be a plain number for the record to be
  // valid JSON.
  line += index.Bytes;
  line += "}\n";
  return line;
}

}  // namespace quorvel
