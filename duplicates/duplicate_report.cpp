#include "duplicates/duplicate_report.h"

#include <limits>
#include <string>

#include "index/entry_texts.h"
#include "index/text.h"
#include "output/record_text.h"

namespace quorvel {
namespace {

std::int64_t Shown(std::uint64_t bytes) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(bytes > kMax ? kMax : bytes);
}

void AppendPath(std::u16string& out, std::string_view path) {
  out.push_back(u'/');
  AppendShownText(out, path);
}

void AppendCount(std::u16string& out, std::u16string_view label, std::int64_t n) {
  out.append(u"；");
  out.append(label);
  AppendDecimal(out, n);
  out.append(u"个");
}

void AppendUnsigned(std::string& out, std::uint64_t n) {
  out.append(std::to_string(n));
}

// A JSON string of raw path bytes, and whether they were valid UTF-8.
bool AppendJsonPath(std::string& out, std::string_view path) {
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
    valid = AppendJsonPath(out, paths[i]) && valid;
  }
  out.push_back(']');
  return valid;
}

// A JSON array of the paths' bytes in base64, null for a path that is valid UTF-8.
void AppendJsonBytesArray(std::string& out, const std::vector<std::string_view>& paths) {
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

void WriteJsonl(ByteSink& sink, const DuplicateRunInfo& info, const DuplicateResult& result) {
  std::string out = "{\"type\":\"duplicates\",\"format\":1,\"root\":";
  AppendJsonPath(out, info.Root);
  if (!IsValidUtf8(info.Root)) {
    out.append(",\"root_bytes\":\"");
    AppendBase64(out, info.Root);
    out.push_back('"');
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
    if (out.size() < (std::size_t{1} << 16)) return;
    sink.Write(out);
    out.clear();
  };
  for (const DuplicateGroup& group : result.Groups) {
    out.append("{\"type\":\"group\",\"count\":");
    AppendUnsigned(out, group.Files.size());
    out.append(",\"size\":");
    AppendInteger(out, group.Size);
    out.append(",\"wasted\":");
    AppendUnsigned(out, group.Wasted());
    out.append(",\"hash\":\"");
    out.append(group.Hash.Text());
    out.push_back('"');
    std::vector<std::string_view> paths;
    for (const DuplicateFile& file : group.Files) paths.push_back(file.Path);
    out.append(",\"paths\":");
    if (!AppendJsonArray(out, paths)) {
      out.append(",\"paths_bytes\":");
      AppendJsonBytesArray(out, paths);
    }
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
  }
  for (const UnhashedFile& file : result.Unhashed) {
    out.append("{\"type\":\"unhashed\",\"path\":");
    const bool valid = AppendJsonPath(out, file.Path);
    if (!valid) {
      out.append(",\"path_bytes\":\"");
      AppendBase64(out, file.Path);
      out.push_back('"');
    }
    out.append(",\"reason\":");
    std::string reason;
    AppendUtf8Replacing(reason, file.Reason);
    AppendJsonString(out, reason);
    out.append("}\n");
    flush();
  }
  const DuplicateCounts& c = result.Counts;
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
  out.append(",\"unique_size\":");
  AppendInteger(out, c.UniqueSize);
  out.append(",\"prefix_read\":");
  AppendInteger(out, c.PrefixRead);
  out.append(",\"whole_read\":");
  AppendInteger(out, c.WholeRead);
  out.append(",\"bytes_read\":");
  AppendUnsigned(out, c.BytesRead);
  out.append(",\"unhashed\":");
  AppendUnsigned(out, result.Unhashed.size());
  out.append("}\n");
  sink.Write(out);
}

void AppendCsvPath(std::string& out, std::string_view path) {
  std::string text;
  AppendUtf8Replacing(text, path);
  AppendCsvField(out, text);
}

void AppendCsvRow(std::string& out, std::string_view type, std::size_t groupNo,
                  const DuplicateGroup* group, std::string_view path, std::string_view linkOf,
                  std::string_view reason) {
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
  if (!IsValidUtf8(path)) AppendBase64(out, path);
  out.append("\r\n");
}

void WriteCsv(ByteSink& sink, const DuplicateResult& result) {
  std::string out =
      "\xEF\xBB\xBFtype,group,count,size,wasted,hash,path,link_of,reason,path_bytes\r\n";
  std::size_t number = 0;
  for (const DuplicateGroup& group : result.Groups) {
    ++number;
    for (const DuplicateFile& file : group.Files) {
      AppendCsvRow(out, "file", number, &group, file.Path, {}, {});
      for (const std::string& link : file.Links) {
        AppendCsvRow(out, "file", number, &group, link, file.Path, {});
      }
    }
    if (out.size() >= (std::size_t{1} << 16)) {
      sink.Write(out);
      out.clear();
    }
  }
  for (const UnhashedFile& file : result.Unhashed) {
    AppendCsvRow(out, "unhashed", 0, nullptr, file.Path, {}, file.Reason);
  }
  sink.Write(out);
}

}  // namespace

void RenderDuplicateReport(IndexDocument& doc, const DuplicateRunInfo& info,
                           const DuplicateResult& result, const RegionalSettings& settings) {
  const std::u16string_view separator = settings.DecimalSeparator;
  const DuplicateCounts& c = result.Counts;
  doc.Clear();
  doc.SetPlainText(false);
  std::u16string line;
  AppendShownText(line, info.Root);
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
  if (c.ExtraLinks > 0) AppendCount(line, u"硬链接（同一文件）:", c.ExtraLinks);
  AppendCount(line, u"大小唯一未读:", c.UniqueSize);
  if (!result.Unhashed.empty()) {
    AppendCount(line, u"未能读取:", static_cast<std::int64_t>(result.Unhashed.size()));
  }
  doc.SetCurrentColor(kRed);
  doc.AppendLine(line);
  if (result.Groups.empty()) {
    doc.SetCurrentColor(kBlack);
    doc.AppendLine(u"没有重复文件");
  }
  std::int64_t number = 0;
  for (const DuplicateGroup& group : result.Groups) {
    // Emptied and appended to rather than assigned: g++ 12's Release build warns falsely
    // (-Wrestrict) of assigning a literal to a string that has held a longer text.
    line.clear();
    line.push_back(u'(');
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
      line.assign(u"├─");
      AppendPath(line, file.Path);
      doc.AppendLine(line);
      for (const std::string& link : file.Links) {
        line.assign(u"├─");
        AppendPath(line, link);
        line.append(u"（硬链接，同一文件）");
        doc.AppendLine(line);
      }
    }
  }
  if (!result.Unhashed.empty()) {
    line.assign(u"未能读取:");
    AppendDecimal(line, static_cast<long long>(result.Unhashed.size()));
    line.append(u"个");
    doc.SetCurrentColor(kRed);
    doc.AppendLine(line);
    doc.SetCurrentColor(kBlack);
    for (const UnhashedFile& file : result.Unhashed) {
      line.assign(u"├─");
      AppendPath(line, file.Path);
      line.append(u"；");
      AppendBytesAsText(line, file.Reason);
      doc.AppendLine(line);
    }
  }
}

void WriteDuplicateRecords(RecordFormat format, ByteSink& sink, const DuplicateRunInfo& info,
                           const DuplicateResult& result) {
  if (format == RecordFormat::Jsonl) {
    WriteJsonl(sink, info, result);
  } else {
    WriteCsv(sink, result);
  }
}

}  // namespace quorvel
