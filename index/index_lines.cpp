#include "index/index_lines.h"

#include <algorithm>
#include <limits>

#include "index/text.h"

namespace quorvel {
namespace {

// A byte total as the index's texts show it: held at the largest 64-bit count.
std::int64_t ShownBytes(const ExactBytes& bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return bytes.High() != 0 || bytes.Low() > kMax ? static_cast<std::int64_t>(kMax)
                                                 : static_cast<std::int64_t>(bytes.Low());
}

// The file lines of a directory made ahead: whole lines where they carry no numbering, else
// each line after its numbering.
class FileLinesAhead final : public FilesAheadPart {
 public:
  std::size_t MemoryUse() const override { return sizeof(*this) + Lines.MemoryUse(); }
  TextLines Lines;
};

}  // namespace

IndexLineRenderer::IndexLineRenderer(IndexDocument& doc, const IndexOptions& options,
                                     const RegionalSettings& settings)
    : doc_(doc), options_(options), settings_(settings), texts_(options, settings_) {}

void IndexLineRenderer::Started(const IndexRecord& index) {
  doc_.Clear();
  doc_.SetPlainText(false);
  root_.assign(index.Root);
  rootEndsWithDelimiter_ = !root_.empty() && root_.back() == '/';
  dirNo_ = 0;
  fileNo_ = 0;
  kinds_ = 0;
  notListed_ = 0;
  files_.Clear();
  hashing_ = !index.HashAlgorithm.empty();
  selectionNotes_.clear();
  excludeNote_.clear();
  if (index.HasSelection) {
    for (const std::string& pattern : index.Selection.ExcludePatterns) {
      if (!excludeNote_.empty()) excludeNote_.append(u"、");
      excludeNote_.append(Utf8ToText(pattern));
    }
    if (index.Selection.MaxDepth >= 0) {
      selectionNotes_.append(u"（子目录深度限 ");
      AppendDecimal(selectionNotes_, index.Selection.MaxDepth);
      selectionNotes_.append(u" 层）");
    }
  }
}

void IndexLineRenderer::FlushFiles() {
  if (files_.Empty()) return;
  doc_.AppendLines(files_);
  files_.Clear();
}

void IndexLineRenderer::Directory(const DirectoryRecord& dir) {
  FlushFiles();
  // A directory the system would not list has no line; the summary counts it.
  if (dir.Listing == ListingExtent::NotListed) ++notListed_;
  if (!IsListed(dir.Listing)) return;
  if (options_.Numbering == NumberingMode::PerDirectory) fileNo_ = 0;
  // The header's path is the directory's full path with the root's text taken off its front.
  line_.clear();
  line_.push_back(u'(');
  AppendDecimal(line_, dirNo_);
  line_.push_back(u')');
  if (!dir.Path.empty()) {
    if (!rootEndsWithDelimiter_) line_.push_back(u'/');
    AppendShownText(line_, dir.Path);
  }
  if (dir.Path.empty() && root_ == "/") {
    line_.append(u"盘");
  } else {
    texts_.AppendDirectoryDetails(line_, dir.HasDetails ? &dir.Details : nullptr);
  }
  line_.append(u"；目录中文件数:");
  AppendDecimal(line_, dir.Files);
  if (options_.ShowSize) {
    line_.append(u"个；【大小:");
    AppendFileSize(line_, ShownBytes(dir.Bytes), texts_.DecimalSeparator());
    line_.append(u"】");
  } else {
    line_.append(u"个");
  }
  // Stopped in the middle of its listing: the header counts the entries read, and says so.
  if (dir.Listing == ListingExtent::Stopped) line_.append(u"（已停止，未列完）");
  doc_.SetCurrentColor(kRed);
  doc_.AppendLine(line_);
  ++dirNo_;
  doc_.SetCurrentColor(kBlack);
}

void IndexLineRenderer::File(const FileRecord& file) {
  ++fileNo_;
  if (options_.DirStatsOnly) return;
  line_.clear();
  EntryDetails data;
  data.Attributes = file.Attributes;
  data.Created = file.Created;
  data.Modified = file.Modified;
  data.Accessed = file.Accessed;
  // The numbering shows the number of the directory being listed, the one whose header is next.
  texts_.AppendFileLine(line_, fileNo_, dirNo_ - 1, file.Name, file.Size, data);
  AppendHash(line_, file);
  files_.Append(line_);
  // A large directory's lines go to the document a batch at a time, not all held until its end.
  if (files_.Count() == kHeldLines) FlushFiles();
}

void IndexLineRenderer::AppendHash(std::u16string& line, const FileRecord& file) const {
  // Last on the line, where asked and where the index hashed: the hash, or why there is none.
  if (!options_.ShowHash || !file.Hashing) return;
  if (!file.Hash.empty()) {
    line.append(u"；（哈希:");
    AppendShownText(line, file.Hash);
  } else {
    line.append(u"；（无哈希:");
    AppendShownText(line, file.HashError);
  }
  line.append(u"）");
}

std::unique_ptr<FilesAheadPart> IndexLineRenderer::MakeAhead(
    std::span<const FileRecord> files) const {
  auto part = std::make_unique<FileLinesAhead>();
  if (options_.DirStatsOnly) return part;
  std::unique_ptr<EntryTexts> texts;
  {
    const std::lock_guard lock(spareTextsMutex_);
    if (!spareTexts_.empty()) {
      texts = std::move(spareTexts_.back());
      spareTexts_.pop_back();
    }
  }
  if (!texts) texts = std::make_unique<EntryTexts>(options_, settings_);
  const bool whole = options_.Numbering == NumberingMode::None;
  std::u16string line;
  for (const FileRecord& file : files) {
    line.clear();
    if (whole) texts->AppendFileLineStart(line, 0, 0);
    EntryDetails data;
    data.Attributes = file.Attributes;
    data.Created = file.Created;
    data.Modified = file.Modified;
    data.Accessed = file.Accessed;
    texts->AppendFileLineFacts(line, file.Name, file.Size, data);
    AppendHash(line, file);
    part->Lines.Append(line);
  }
  const std::lock_guard lock(spareTextsMutex_);
  spareTexts_.push_back(std::move(texts));
  return part;
}

void IndexLineRenderer::DirectoryAhead(const DirectoryRecord& dir, const FilesAheadPart& part,
                                       std::span<const std::uint32_t> kept) {
  Directory(dir);
  if (!IsListed(dir.Listing)) return;
  const TextLines& lines = static_cast<const FileLinesAhead&>(part).Lines;
  if (options_.DirStatsOnly) {
    fileNo_ += static_cast<std::int64_t>(kept.size());
    return;
  }
  const bool whole = options_.Numbering == NumberingMode::None;
  // Every file kept, with nothing to number: the lines go as they were made, in one piece.
  if (whole && kept.size() == lines.Count()) {
    doc_.AppendLines(lines);
    fileNo_ += static_cast<std::int64_t>(kept.size());
    return;
  }
  for (const std::uint32_t k : kept) {
    ++fileNo_;
    line_.clear();
    if (!whole) texts_.AppendFileLineStart(line_, fileNo_, dirNo_ - 1);
    line_.append(lines[k]);
    files_.Append(line_);
    if (files_.Count() == kHeldLines) FlushFiles();
  }
  FlushFiles();
}

void IndexLineRenderer::Kind(const KindRecord& kind) {
  FlushFiles();
  if (kinds_++ == 0) {
    doc_.AppendLine(u"");
    doc_.SetCurrentColor(kBlue);
    doc_.AppendLine(u"文件类型统计");
  }
  if (!options_.ShowKindStats) return;
  line_.clear();
  line_.push_back(u'(');
  AppendDecimal(line_, kinds_);
  line_.push_back(u')');
  if (kind.Extension.empty()) {
    line_.append(u"无扩展名");
  } else {
    const std::size_t from = line_.size();
    line_.append(kind.Extension);
    MaskBidiControls(line_, from);
  }
  line_.append(u"；数量:");
  AppendDecimal(line_, kind.Files);
  line_.append(u"个；总大小:");
  AppendFileSize(line_, ShownBytes(kind.Bytes), texts_.DecimalSeparator());
  doc_.AppendLine(line_);
}

void IndexLineRenderer::Finished(const SummaryRecord& summary) {
  FlushFiles();
  // When not even the root could be listed, no directory has a header: the summary then counts
  // no subdirectories rather than -1.
  line_ = ShownText(root_);
  line_.append(u"；目录下子目录数:");
  AppendDecimal(line_, dirNo_ > 0 ? dirNo_ - 1 : 0);
  line_.append(u"个；总文件数:");
  AppendDecimal(line_, summary.Files);
  line_.append(u"个；文件类型共计:");
  AppendDecimal(line_, summary.Kinds);
  line_.append(u"个；总大小:");
  AppendFileSize(line_, ShownBytes(summary.Bytes), texts_.DecimalSeparator());
  if (summary.TooLong > 0) {
    line_.append(u"（");
    AppendDecimal(line_, summary.TooLong);
    line_.append(u" 个目录路径过长，未索引）");
  }
  // Those too long are named by the note before; the rest could not be listed for another
  // reason (no permission, a failing disk).
  const std::int64_t cannotList = notListed_ - std::min(notListed_, summary.TooLong);
  if (cannotList > 0) {
    line_.append(u"（");
    AppendDecimal(line_, cannotList);
    line_.append(u" 个目录无法列出）");
  }
  // An index that hashed its files: those it could not hash (their lines say why with ShowHash).
  if (hashing_ && summary.Unhashed > 0) {
    line_.append(u"（");
    AppendDecimal(line_, summary.Unhashed);
    line_.append(u" 个文件未能取得哈希）");
  }
  // The user's own limits of the walk, when set: what the exclude patterns left out, the depth.
  if (!excludeNote_.empty()) {
    line_.append(u"（");
    AppendDecimal(line_, summary.Excluded);
    line_.append(u" 项符合排除模式 ");
    line_.append(excludeNote_);
    line_.append(u"，未索引）");
  }
  line_.append(selectionNotes_);
  if (summary.Stopped) {
    // The index covers what was read; the directories still queued are named by their count.
    line_.append(u"（已停止，");
    AppendDecimal(line_, summary.NotIndexed);
    line_.append(u" 个目录及其子目录未索引）");
  }
  doc_.SetCurrentColor(kRed);
  doc_.InsertFirstLine(line_);
}

}  // namespace quorvel
