/*
 * Renders one listing of duplicate files as a coloured document, JSON Lines or CSV. Each form goes
 * through the groups first and the unhashed files after them, using the callbacks of the listing.
 * More than one entry in info.Indexes makes each form say which index a file came from. The record
 * writers gather text in one string and hand it to the sink once it reaches 64 KiB, while the
 * document takes one line at a time. The overloads for a DuplicateResult wrap it in a
 * ResultListing and go the same way.
 */
#include "duplicates/duplicate_report.h"

#include <limits>
#include <string>

#include "index/entry_texts.h"
#include "index/text.h"
#include "output/record_text.h"
#include "platform/paths.h"

namespace quorvel {
namespace {

// Caps a byte count at the largest signed value, since a larger one would turn negative in the
// cast: 2^63 is shown as 2^63 - 1.
std::int64_t Shown(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(bytes > kMax ? kMax : bytes);
}

// The document shows paths with a leading slash, "a/b" as "/a/b"; the CSV and JSON forms write
// them without it.
void AppendPath(std::u16string& out, std::string_view path) {
  out.push_back(u'/');
  AppendShownText(out, path);
}

// Starts with its own separator, so calls can be chained without punctuation between them: the
// label "多余副本:" with 3 gives "；多余副本:3个".
void AppendCount(std::u16string& out, std::u16string_view label, std::int64_t n) {
  out.append(u"；");
  out.append(label);
  AppendDecimal(out, n);
  out.append(u"个");
}

// Keeps the full unsigned range, so the records can hold a total that the document caps through
// Shown.
void AppendUnsigned(std::string& out, std::uint64_t n) {
  out.append(std::to_string(n));
}

// The file name of a saved index, as the report names it.
std::string_view IndexName(const DuplicateIndexInfo& index) {
  const std::string_view name = LastComponent(index.File);
  // The whole File text stands in when LastComponent finds nothing. The result then points into
  // `index`, which must outlive it.
  return name.empty() ? std::string_view(index.File) : name;
}

// "NAME（LABEL）:" (the root where there is no label), before a path of that index.
void AppendIndexTag(std::u16string& out, const DuplicateIndexInfo& index) {
  AppendShownText(out, IndexName(index));
  out.append(u"（");
  AppendShownText(out, index.Label.empty() ? index.Root : index.Label);
  out.append(u"）:");
}

// A JSON string of raw path bytes, and whether they were valid UTF-8.
bool AppendJsonPath(std::string& out, std::string_view path) {
  // The JSON text is lossy for invalid UTF-8. A false result tells the caller to write the raw
  // bytes in base64 as well.
  std::string text;
  AppendUtf8Replacing(text, path);
  AppendJsonString(out, text);
  return IsValidUtf8(path);
}

// A JSON array of raw path bytes as texts; true when every path was valid UTF-8.
bool AppendJsonArray(std::string& out, const std::vector<std::string_view>& paths) {
  out.push_back('[');
  bool valid = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out.push_back(',');
    // The call stands before `&& valid` on purpose: the other way round, the first invalid path
    // would short-circuit the rest and leave them out of the array.
    valid = AppendJsonPath(out, paths[i]) && valid;
  }
  out.push_back(']');
  return valid;
}

// A JSON array of the paths' bytes in base64, null for a path that is valid UTF-8.
void AppendJsonBytesArray(std::string& out, const std::vector<std::string_view>& paths) {
  // Each path keeps its position, so element i here belongs to element i of the text array: a
  // valid path followed by an invalid one gives null, then a base64 string.
  out.push_back('[');
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (IsValidUtf8(paths[i])) {
      out.append("null");
    } else {
      out.push_back('"');
      AppendBase64(out, paths[i]);
      out.push_back('"');
    }
  }
  out.push_back(']');
}

// ,"KEY":PATH and, where the path is not valid UTF-8, ,"KEY_bytes":BASE64 (without the first
// comma when `first`).
void AppendJsonPathField(std::string& out, std::string_view key, std::string_view path,
                         bool first = false) {
  out.append(first ? "\"" : ",\"");
  out.append(key);
  out.append("\":");
  if (!AppendJsonPath(out, path)) {
    out.append(",\"");
    out.append(key);
    out.append("_bytes\":\"");
    AppendBase64(out, path);
    out.push_back('"');
  }
}

// Writes one JSON object per line: a header, the groups, the unhashed files and a summary. The
// header stays in `out` until the first flush, so a small report reaches the sink in a single
// write.
void WriteJsonl(ByteSink& sink, const DuplicateRunInfo& info, const DuplicateListing& listing) {
  const bool several = info.Indexes.size() > 1;
  std::string out = "{\"type\":\"duplicates\",\"format\":1";
  if (several) {
    out.append(",\"indexes\":[");
    for (std::size_t i = 0; i < info.Indexes.size(); ++i) {
      const DuplicateIndexInfo& index = info.Indexes[i];
      out.append(i > 0 ? ",{" : "{");
      AppendJsonPathField(out, "file", index.File, true);
      AppendJsonPathField(out, "root", index.Root);
      out.append(",\"label\":");
      std::string label;
      AppendUtf8Replacing(label, index.Label);
      AppendJsonString(out, label);
      out.push_back('}');
    }
    out.push_back(']');
  } else {
    AppendJsonPathField(out, "root", info.Root);
  }
  out.append(",\"algorithm\":\"");
  out.append(HashAlgorithmName(info.Algorithm));
  out.append("\",\"version\":");
  AppendJsonString(out, info.Version);
  out.append(",\"started\":");
  IsoTimeText times(true);
  times.AppendJson(out, info.Started);
  out.append("}\n");
  const auto flush = [&] {
    // Called only after a complete line, so each write ends at a line boundary. The buffer can
    // pass 65,536 bytes by the length of one record.
    if (out.size() < (std::size_t{1} << 16)) return;
    sink.Write(out);
    out.clear();
  };
  listing.ForEachGroup([&](const DuplicateGroup& group) {
    out.append("{\"type\":\"group\",\"count\":");
    AppendUnsigned(out, group.Files.size());
    out.append(",\"size\":");
    AppendInteger(out, group.Size);
    out.append(",\"wasted\":");
    AppendUnsigned(out, group.Wasted());
    out.append(",\"hash\":\"");
    // Goes in without escaping, so the hash text must hold no quote, backslash or control
    // character.
    out.append(group.Hash.Text());
    out.push_back('"');
    // These views borrow from `group` and are used only within this callback.
    std::vector<std::string_view> paths;
    for (const DuplicateFile& file : group.Files) paths.push_back(file.Path);
    out.append(",\"paths\":");
    if (!AppendJsonArray(out, paths)) {
      out.append(",\"paths_bytes\":");
      AppendJsonBytesArray(out, paths);
    }
    if (several) {
      out.append(",\"indexes\":[");
      for (std::size_t i = 0; i < group.Files.size(); ++i) {
        if (i > 0) out.push_back(',');
        // Index counts from 0 but is written from 1: a file of info.Indexes[0] gets 1, the first
        // entry of the header's array. The numbers run parallel to "paths".
        AppendUnsigned(out, group.Files[i].Index + 1U);
      }
      out.push_back(']');
    }
    // One set per file that has links, led by the file's own path: file a with links b and c gives
    // ["a","b","c"]. Files without links are skipped, so the sets do not line up with "paths".
    std::vector<std::vector<std::string_view>> linked;
    for (const DuplicateFile& file : group.Files) {
      if (file.Links.empty()) continue;
      linked.push_back({file.Path});
      linked.back().insert(linked.back().end(), file.Links.begin(), file.Links.end());
    }
    if (!linked.empty()) {
      out.append(",\"hard_links\":[");
      bool valid = true;
      for (std::size_t i = 0; i < linked.size(); ++i) {
        if (i > 0) out.push_back(',');
        valid = AppendJsonArray(out, linked[i]) && valid;
      }
      out.push_back(']');
      // One invalid path anywhere brings in the bytes of every set, which keeps both outer arrays
      // the same length.
      if (!valid) {
        out.append(",\"hard_links_bytes\":[");
        for (std::size_t i = 0; i < linked.size(); ++i) {
          if (i > 0) out.push_back(',');
          AppendJsonBytesArray(out, linked[i]);
        }
        out.push_back(']');
      }
    }
    out.append("}\n");
    flush();
  });
  listing.ForEachUnhashed([&](const UnhashedFile& file) {
    out.append("{\"type\":\"unhashed\"");
    AppendJsonPathField(out, "path", file.Path);
    if (several) {
      out.append(",\"index\":");
      AppendUnsigned(out, file.Index + 1U);
    }
    out.append(",\"reason\":");
    std::string reason;
    AppendUtf8Replacing(reason, file.Reason);
    AppendJsonString(out, reason);
    out.append("}\n");
    flush();
  });
  const DuplicateCounts& c = listing.Counts();
  out.append("{\"type\":\"summary\",\"groups\":");
  AppendInteger(out, c.Groups);
  out.append(",\"copies\":");
  AppendInteger(out, c.Copies);
  out.append(",\"wasted\":");
  AppendUnsigned(out, c.Wasted);
  out.append(",\"files\":");
  AppendInteger(out, c.Files);
  out.append(",\"empty\":");
  AppendInteger(out, c.Empty);
  out.append(",\"extra_links\":");
  AppendInteger(out, c.ExtraLinks);
  // The reading counts appear only when no index is given; a single index already leaves them out,
  // unlike the `several` fields, which need two.
  if (info.Indexes.empty()) {
    out.append(",\"unique_size\":");
    AppendInteger(out, c.UniqueSize);
    out.append(",\"prefix_read\":");
    AppendInteger(out, c.PrefixRead);
    out.append(",\"whole_read\":");
    AppendInteger(out, c.WholeRead);
    out.append(",\"bytes_read\":");
    AppendUnsigned(out, c.BytesRead);
  }
  out.append(",\"unhashed\":");
  AppendUnsigned(out, listing.UnhashedCount());
  out.append("}\n");
  sink.Write(out);
}

void AppendCsvPath(std::string& out, std::string_view path) {
  std::string text;
  AppendUtf8Replacing(text, path);
  AppendCsvField(out, text);
}

// Appends one row in the column order of the header in WriteCsv, so the two must change together.
// A null `group` or an empty `linkOf` leaves its fields blank but keeps their commas.
void AppendCsvRow(std::string& out, std::string_view type, std::size_t groupNo,
                  const DuplicateGroup* group, std::string_view path, std::string_view linkOf,
                  std::string_view reason, const DuplicateIndexInfo* index) {
  out.append(type);
  out.push_back(',');
  if (group != nullptr) {
    AppendUnsigned(out, groupNo);
    out.push_back(',');
    AppendUnsigned(out, group->Files.size());
    out.push_back(',');
    AppendInteger(out, group->Size);
    out.push_back(',');
    AppendUnsigned(out, group->Wasted());
    out.push_back(',');
    out.append(group->Hash.Text());
  } else {
    // Four commas leave group, count, size, wasted and hash empty; the comma after the branch ends
    // the hash field.
    out.append(",,,,");
  }
  out.push_back(',');
  AppendCsvPath(out, path);
  out.push_back(',');
  if (!linkOf.empty()) AppendCsvPath(out, linkOf);
  out.push_back(',');
  std::string text;
  AppendUtf8Replacing(text, reason);
  AppendCsvField(out, text);
  out.push_back(',');
  // Covers `path` alone. When `linkOf` is not valid UTF-8, its bytes are found in the row of the
  // file it names.
  if (!IsValidUtf8(path)) AppendBase64(out, path);
  if (index != nullptr) {
    out.push_back(',');
    AppendCsvPath(out, index->File);
    out.push_back(',');
    AppendCsvPath(out, index->Label);
    out.push_back(',');
    AppendCsvPath(out, index->Root);
  }
  out.append("\r\n");
}

void WriteCsv(ByteSink& sink, const DuplicateRunInfo& info, const DuplicateListing& listing) {
  const bool several = info.Indexes.size() > 1;
  // The byte order mark lets spreadsheet programs recognise the text as UTF-8.
  std::string out = "\xEF\xBB\xBFtype,group,count,size,wasted,hash,path,link_of,reason,path_bytes";
  out.append(several ? ",index,label,root\r\n" : "\r\n");
  const auto indexOf = [&](std::uint32_t index) {
    // Null for a single index or none, which drops the three extra fields from the rows just as
    // the header drops their names. With several, `index` must be below info.Indexes.size().
    return several ? &info.Indexes[index] : nullptr;
  };
  std::size_t number = 0;
  listing.ForEachGroup([&](const DuplicateGroup& group) {
    ++number;
    for (const DuplicateFile& file : group.Files) {
      AppendCsvRow(out, "file", number, &group, file.Path, {}, {}, indexOf(file.Index));
      // A link gets a row of its own with the group's figures repeated. As count covers
      // group->Files only, two files, one of them with one link, give three rows that each say 2.
      for (const std::string& link : file.Links) {
        AppendCsvRow(out, "file", number, &group, link, file.Path, {}, indexOf(file.Index));
      }
    }
    // Tested once per group, after its last row, so the buffer may grow by a whole group beyond
    // the limit.
    if (out.size() >= (std::size_t{1} << 16)) {
      sink.Write(out);
      out.clear();
    }
  });
  listing.ForEachUnhashed([&](const UnhashedFile& file) {
    AppendCsvRow(out, "unhashed", 0, nullptr, file.Path, {}, file.Reason, indexOf(file.Index));
    if (out.size() >= (std::size_t{1} << 16)) {
      sink.Write(out);
      out.clear();
    }
  });
  // Sends what is left; for an empty listing that is the header row alone.
  sink.Write(out);
}

}  // namespace

// Replaces whatever `doc` held with a red summary line, the groups under red headings with their
// paths in black, and last the unhashed files, if there are any.
void RenderDuplicateReport(IndexDocument& doc, const DuplicateRunInfo& info,
                           const DuplicateListing& listing, const RegionalSettings& settings) {
  const std::u16string_view separator = settings.DecimalSeparator;
  const DuplicateCounts& c = listing.Counts();
  const bool fromIndexes = !info.Indexes.empty();
  const bool several = info.Indexes.size() > 1;
  const std::uint64_t unhashed = listing.UnhashedCount();
  doc.Clear();
  doc.SetPlainText(false);
  std::u16string line;
  if (several) {
    for (std::size_t i = 0; i < info.Indexes.size(); ++i) {
      const DuplicateIndexInfo& index = info.Indexes[i];
      if (i > 0) line.append(u"、");
      AppendShownText(line, IndexName(index));
      line.append(u"（");
      if (!index.Label.empty()) {
        AppendShownText(line, index.Label);
        line.push_back(u':');
      }
      AppendShownText(line, index.Root);
      line.append(u"）");
    }
  } else {
    AppendShownText(line, info.Root);
  }
  line.append(u"；重复文件:");
  AppendDecimal(line, c.Groups);
  line.append(u"组");
  AppendCount(line, u"多余副本:", c.Copies);
  line.append(u"；浪费:");
  AppendFileSize(line, Shown(c.Wasted), separator);
  line.append(u"；");
  line.append(Utf8ToText(HashAlgorithmName(info.Algorithm)));
  AppendCount(line, u"查看文件数:", c.Files);
  AppendCount(line, u"空文件（不计）:", c.Empty);
  // Zero extra links or unhashed files are not mentioned here, whereas the JSON summary always
  // gives both counts.
  if (c.ExtraLinks > 0) AppendCount(line, u"硬链接（同一文件）:", c.ExtraLinks);
  // One index is enough for this branch: an unhashed file then counts as lacking a hash rather
  // than as unreadable.
  if (fromIndexes) {
    if (unhashed > 0) AppendCount(line, u"无哈希（不计）:", Shown(unhashed));
  } else {
    AppendCount(line, u"大小唯一未读:", c.UniqueSize);
    if (unhashed > 0) AppendCount(line, u"未能读取:", Shown(unhashed));
  }
  doc.SetCurrentColor(kRed);
  doc.AppendLine(line);
  if (c.Groups == 0) {
    doc.SetCurrentColor(kBlack);
    doc.AppendLine(u"没有重复文件");
  }
  // Leaves the text in the shared `line` instead of appending it to the document, so that the
  // caller can add a link note or a reason first.
  const auto pathLine = [&](std::uint32_t index, std::string_view path) {
    line.assign(u"├─");
    if (several) AppendIndexTag(line, info.Indexes[index]);
    AppendPath(line, path);
  };
  std::int64_t number = 0;
  listing.ForEachGroup([&](const DuplicateGroup& group) {
    // Emptied and appended to rather than assigned: g++ 12's Release build warns falsely
    // (-Wrestrict) of assigning a literal to a string that has held a longer text.
    line.clear();
    line.push_back(u'(');
    // Raised before use, so the first group is (1), as in the CSV group column.
    AppendDecimal(line, ++number);
    line.append(u") ");
    AppendDecimal(line, static_cast<long long>(group.Files.size()));
    line.append(u"个相同文件；大小:");
    AppendFileSize(line, group.Size, separator);
    line.append(u"；浪费:");
    AppendFileSize(line, Shown(group.Wasted()), separator);
    line.append(u"；");
    line.append(Utf8ToText(group.Hash.Text()));
    doc.SetCurrentColor(kRed);
    doc.AppendLine(line);
    doc.SetCurrentColor(kBlack);
    for (const DuplicateFile& file : group.Files) {
      pathLine(file.Index, file.Path);
      doc.AppendLine(line);
      for (const std::string& link : file.Links) {
        pathLine(file.Index, link);
        line.append(u"（硬链接，同一文件）");
        doc.AppendLine(line);
      }
    }
  });
  if (unhashed > 0) {
    line.assign(fromIndexes ? u"无哈希:" : u"未能读取:");
    AppendDecimal(line, Shown(unhashed));
    line.append(u"个");
    doc.SetCurrentColor(kRed);
    doc.AppendLine(line);
    doc.SetCurrentColor(kBlack);
    listing.ForEachUnhashed([&](const UnhashedFile& file) {
      pathLine(file.Index, file.Path);
      line.append(u"；");
      AppendBytesAsText(line, file.Reason);
      doc.AppendLine(line);
    });
  }
}

void RenderDuplicateReport(IndexDocument& doc, const DuplicateRunInfo& info,
                           const DuplicateResult& result, const RegionalSettings& settings) {
  // The temporary ResultListing lives until the call returns, which is long enough because the
  // rendering is finished by then.
  RenderDuplicateReport(doc, info, ResultListing(result), settings);
}

void WriteDuplicateRecords(RecordFormat format, ByteSink& sink, const DuplicateRunInfo& info,
                           const DuplicateListing& listing) {
  // Any format other than Jsonl is written as CSV.
  if (format == RecordFormat::Jsonl) {
    WriteJsonl(sink, info, listing);
  } else {
    WriteCsv(sink, info, listing);
  }
}

void WriteDuplicateRecords(RecordFormat format, ByteSink& sink, const DuplicateRunInfo& info,
                           const DuplicateResult& result) {
  WriteDuplicateRecords(format, sink, info, ResultListing(result));
}

}  // namespace quorvel
