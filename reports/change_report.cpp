/*
 * Renders the stream of changes from a comparison as coloured lines of a document. A folder's
 * lines, counts and size change are gathered in lines_, counts_ and delta_ and written only when a
 * change of another folder arrives or the comparison ends, because the red header above the lines
 * carries totals known only then. The summary and its notes go in last, inserted at the top.
 * Started must come first and Finished last; changes of one folder must follow one another, or the
 * folder gets a second header.
 */
#include "reports/change_report.h"

#include <limits>

#include "index/entry_texts.h"
#include "index/text.h"

namespace quorvel {
namespace {

// The attributes the index names and keeps; "normal" is no fact of its own.
constexpr std::uint32_t kNamedAttributes = Attribute::ReadOnly | Attribute::Hidden |
                                           Attribute::System | Attribute::Archive |
                                           Attribute::Compressed | Attribute::Encrypted;

// The largest size AppendFileSize is given; wider totals are cut to this for display only, while
// the sums stay exact.
constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int64_t>::max();

// Joins the two 64-bit halves: High 1 and Low 5 give 2^64 + 5. Totals below 2^126 fit the signed
// type, and so does the difference of two of them.
ByteDelta Wide(const ExactBytes& b) {
  return static_cast<ByteDelta>((static_cast<WideBytes>(b.High()) << 64U) | b.Low());
}

void AppendPath(std::u16string& out, std::string_view path) {
  out.push_back(u'/');
  AppendShownText(out, path);
}

}  // namespace

ChangeReport::ChangeReport(IndexDocument& doc, const RegionalSettings& settings)
    : doc_(doc), separator_(settings.DecimalSeparator), dates_(settings) {}

ChangeReport::~ChangeReport() = default;

// Resets what the previous run left, so one report can serve several comparisons. folder_ may keep
// its old text, since it is ignored while haveFolder_ is false. The document is not touched yet.
void ChangeReport::Started(const CompareStart& start) {
  start_ = start;
  cleared_ = false;
  haveFolder_ = false;
  lines_.clear();
  counts_ = {};
  delta_ = 0;
  headers_ = 0;
}

// Counts of zero are left out. Each item brings its own leading "；", so the result can follow any
// text: two added and one moved give "；新增:2个；移动:1个".
void ChangeReport::AppendCounts(std::u16string& out, const Counts& counts) const {
  const std::pair<std::u16string_view, std::int64_t> items[] = {
      {u"新增:", counts.Added},         {u"删除:", counts.Removed},
      {u"修改:", counts.Modified},      {u"移动:", counts.Moved},
      {u"未能列出:", counts.NotListed}, {u"内容改变，时间未变:", counts.ContentOnly},
  };
  for (const auto& [label, n] : items) {
    if (n == 0) continue;
    out.append(u"；");
    out.append(label);
    AppendDecimal(out, n);
    out.append(u"个");
  }
}

// Writes the sign itself and then the magnitude, so no change at all reads as "+" and a size of
// zero.
void ChangeReport::AppendSizeChange(std::u16string& out, ByteDelta delta) const {
  out.push_back(delta < 0 ? u'-' : u'+');
  // Negating after adding 1 keeps even the lowest value of the type from overflowing: -5 becomes
  // 4, and the final 1, added unsigned, makes it 5.
  const WideBytes magnitude =
      delta < 0 ? static_cast<WideBytes>(-(delta + 1)) + 1 : static_cast<WideBytes>(delta);
  const std::int64_t shown = magnitude > static_cast<WideBytes>(kMaxBytes)
                                 ? kMaxBytes
                                 : static_cast<std::int64_t>(magnitude);
  AppendFileSize(out, shown, separator_);
}

void ChangeReport::AppendTime(std::u16string& out, const FileTime& t) const {
  if (t.Present) {
    dates_.AppendFileTime(out, t);
  } else {
    out.append(u"无");
  }
}

void ChangeReport::AppendState(std::u16string& out, std::uint8_t changed, const FileState& a,
                               const FileState& b) const {
  if ((changed & kSizeChanged) != 0) {
    out.append(u"；大小:");
    // Where the old size begins in `out`, so that its rendered text can be cut out and compared
    // with the new one.
    const std::size_t from = out.size();
    AppendFileSize(out, a.Size, separator_);
    const std::u16string before = out.substr(from);
    out.append(u"→");
    const std::size_t to = out.size();
    AppendFileSize(out, b.Size, separator_);
    // Rounded to the same text, the sizes would read as no change: the exact counts follow.
    if (std::u16string_view(out).substr(to) == before) {
      out.append(u"（");
      AppendDecimal(out, a.Size);
      out.append(u"字节→");
      AppendDecimal(out, b.Size);
      out.append(u"字节）");
    }
  }
  if ((changed & kModifiedChanged) != 0) {
    out.append(u"；修改时间:");
    AppendTime(out, a.Modified);
    out.append(u"→");
    AppendTime(out, b.Modified);
  }
  if ((changed & kCreatedChanged) != 0) {
    out.append(u"；创建时间:");
    AppendTime(out, a.Created);
    out.append(u"→");
    AppendTime(out, b.Created);
  }
  // Where the size or the time changed too, the content's change is one fact among them.
  if ((changed & kContentChanged) != 0 && !ContentOnlyChange(changed)) out.append(u"；内容已改变");
  if ((changed & kAttributesChanged) != 0) {
    out.append(u"；属性:");
    for (const std::uint32_t attr : {a.Attributes, b.Attributes}) {
      // Unnamed attributes are masked off, which can leave an empty list. That case is tested
      // first, because substr(1) on an empty string throws.
      const std::u16string names = FileAttrToStr(attr & kNamedAttributes);
      // The list begins with its separator "、".
      out.append(names.empty() ? std::u16string(u"无") : names.substr(1));
      if (attr == a.Attributes) out.append(u"→");
    }
  }
}

// Called by both Change and Finished, so a comparison without changes still replaces the old
// document.
void ChangeReport::ClearOnce() {
  if (cleared_) return;
  cleared_ = true;
  doc_.Clear();
  doc_.SetPlainText(false);
}

// Adds one line to the current folder's group and updates its counts and size change. The document
// itself is written by FlushFolder.
void ChangeReport::Change(const ChangeRecord& c) {
  ClearOnce();
  // The files of a wholly added or removed directory are that directory's one line.
  if (!c.Within.empty()) return;
  // haveFolder_ tells "no folder yet" from the root, whose path is empty too: without it a first
  // change in the root would match the initial folder_ and get no header.
  if (!haveFolder_ || c.Folder != folder_) {
    FlushFolder();
    folder_.assign(c.Folder);
    haveFolder_ = true;
  }
  std::u16string line = u"├─";
  switch (c.Type) {
    case ChangeType::Added:
    case ChangeType::Removed: {
      const bool added = c.Type == ChangeType::Added;
      if (added) {
        ++counts_.Added;
      } else {
        ++counts_.Removed;
      }
      line.append(added ? u"新增" : u"删除");
      ByteDelta size = 0;
      if (c.IsDirectory) {
        line.append(u"目录；文件数:");
        AppendDecimal(line, c.Files);
        line.append(u"个；大小:");
        size = Wide(c.Bytes);
        // Only the shown size is cut; delta_ below takes the full value.
        AppendFileSize(line, size > kMaxBytes ? kMaxBytes : static_cast<std::int64_t>(size),
                       separator_);
      } else {
        line.push_back(u' ');
        AppendShownText(line, c.Name);
        line.append(u"；大小:");
        AppendFileSize(line, c.State.Size, separator_);
        size = c.State.Size;
      }
      delta_ += added ? size : -size;
      break;
    }
    case ChangeType::Modified:
      // A change of content alone has its own count, so the two counts of a header do not overlap.
      if (!c.IsDirectory && ContentOnlyChange(c.Changed)) {
        ++counts_.ContentOnly;
      } else {
        ++counts_.Modified;
      }
      if (c.IsDirectory) {
        line.append(u"目录属性");
        // The facts' first item names what changed; here it is only the attributes.
        std::u16string facts;
        AppendState(facts, c.Changed, c.OldState, c.State);
        // Keeps the text from the colon on, so "；属性:无→" becomes ":无→" behind "目录属性".
        line.append(facts.substr(facts.find(u':')));
      } else {
        line.append(ContentOnlyChange(c.Changed) ? u"内容改变，时间未变 " : u"修改 ");
        AppendShownText(line, c.Name);
        AppendState(line, c.Changed, c.OldState, c.State);
        // Widened before the subtraction, so that two 64-bit sizes cannot overflow.
        delta_ += static_cast<ByteDelta>(c.State.Size) - c.OldState.Size;
      }
      break;
    // delta_ stays as it is: a move shifts bytes between folders and is not counted as growth or
    // shrinkage of either.
    case ChangeType::Moved:
      ++counts_.Moved;
      if (c.IsDirectory) {
        line.append(u"移动目录；自:");
        AppendPath(line, c.From);
        line.append(u"；文件数:");
        AppendDecimal(line, c.Files);
        line.append(u"个");
      } else {
        line.append(u"移动 ");
        AppendShownText(line, c.Name);
        line.append(u"；自:");
        AppendPath(line, c.From);
      }
      break;
    case ChangeType::NotListed:
      ++counts_.NotListed;
      line.append(c.Complete ? u"只列出部分" : u"未能列出");
      line.append(c.Side == CompareSide::Old ? u"（旧索引），其下未比较"
                                             : u"（新索引），其下未比较");
      break;
  }
  lines_.push_back(std::move(line));
}

// Writes the gathered group, header first, and empties it for the next folder. With no lines it
// writes nothing, so no number is used up; headers_ is raised before use, so numbering starts at 1
// and runs through the whole report.
void ChangeReport::FlushFolder() {
  if (!haveFolder_ || lines_.empty()) return;
  std::u16string header = u"(";
  AppendDecimal(header, ++headers_);
  header.push_back(u')');
  if (folder_.empty()) {
    header.push_back(u'/');
  } else {
    AppendPath(header, folder_);
  }
  AppendCounts(header, counts_);
  header.append(u"；【大小变化:");
  AppendSizeChange(header, delta_);
  header.append(u"】");
  doc_.SetCurrentColor(kRed);
  doc_.AppendLine(header);
  doc_.SetCurrentColor(kBlack);
  for (const std::u16string& line : lines_) doc_.AppendLine(line);
  lines_.clear();
  counts_ = {};
  delta_ = 0;
}

// The last folder has no successor to trigger its output, so it is flushed here, before the lines
// that go on top.
void ChangeReport::Finished(const CompareSummary& summary) {
  ClearOnce();
  FlushFolder();
  haveFolder_ = false;
  if (summary.Changes() == 0) {
    doc_.SetCurrentColor(kBlack);
    doc_.AppendLine(u"没有变化");
  }
  // Inserted at the top in reverse: the summary ends up first, its notes under it.
  doc_.SetCurrentColor(kRed);
  // Each insertion pushes the earlier ones down, so the notes read from the top in the opposite
  // order to the tests below: selection, root, stopped run, moves, directories.
  if (!summary.DirectoriesWhole) {
    doc_.InsertFirstLine(
        u"注意：只出现在一边的目录超出了内存预算，此后的新增和删除目录各占一行，文件数和大小只计目"
        u"录本身的文件");
  }
  if (!summary.MovesSearchedFully) {
    doc_.InsertFirstLine(u"注意：只出现在一边的条目超出了内存预算，此后的新增和删除未再查找移动");
  }
  if (summary.Incomplete) {
    doc_.InsertFirstLine(u"注意：有一个索引来自停止的运行，它没有到达的目录未比较");
  }
  if (start_.RootDiffers) {
    doc_.InsertFirstLine(u"注意：两个索引的根目录不同，照样比较；差别也可能来自根目录");
  }
  if (start_.SelectionDiffers) {
    doc_.InsertFirstLine(u"注意：两个索引的文件选择条件不同，照样比较；差别也可能来自选择条件");
  }
  std::u16string line = u"旧索引:";
  line.append(ShownText(start_.Old.Root));
  line.append(u"（");
  AppendTime(line, start_.Old.Started);
  line.append(u"）；新索引:");
  line.append(ShownText(start_.New.Root));
  line.append(u"（");
  AppendTime(line, start_.New.Started);
  line.append(u"）");
  Counts all;
  all.Added = summary.Added;
  all.Removed = summary.Removed;
  // summary.Modified includes the changes of content alone: 5 modified with 2 of those are shown
  // as 3 and 2.
  all.Modified = summary.Modified - summary.ContentOnly;
  all.ContentOnly = summary.ContentOnly;
  all.Moved = summary.Moved;
  all.NotListed = summary.NotListed;
  AppendCounts(line, all);
  if (summary.Changes() == 0) line.append(u"；没有变化");
  line.append(u"；大小变化:");
  // Both totals are widened first, since unsigned halves could not give a negative difference.
  AppendSizeChange(line, Wide(summary.NewBytes) - Wide(summary.OldBytes));
  line.append(u"（");
  // Low() alone is enough in the second case: a total not above kMaxBytes has a high half of 0.
  AppendFileSize(line,
                 Wide(summary.NewBytes) > kMaxBytes
                     ? kMaxBytes
                     : static_cast<std::int64_t>(summary.NewBytes.Low()),
                 separator_);
  line.append(u"）");
  doc_.InsertFirstLine(line);
}

}  // namespace quorvel
