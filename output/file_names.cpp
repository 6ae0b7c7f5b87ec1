/*
 * Makes the name of an index file from the output path by exchanging its extension for that of the
 * chosen format. A path to a stream object or a descriptor is kept, since with another extension
 * it would name something else. HTML has a temporary and a final name, both built from the trimmed
 * path.
 */
#include "output/file_names.h"

#include "index/text.h"
#include "platform/paths.h"

namespace quorvel {
namespace {

// The file of an index with the extension `ext`: the output path with its extension replaced,
// unless it KeepsItsName.
std::string OutputFileName(std::string_view outputPath, std::string_view ext) {
  std::string path(outputPath);
  if (KeepsItsName(path)) return path;
  return ReplaceExtension(outputPath, ext);
}

}  // namespace

bool KeepsItsName(const std::string& outputPath) {
  return NamesStreamObject(outputPath) || NamesDescriptor(outputPath);
}

std::string ReplaceExtension(std::string_view path, std::string_view ext) {
  // Finds whichever mark comes last: "a.b/c" stops at the "/" and becomes "a.b/c.txt", while
  // "a.b/c.old" loses ".old" first.
  const std::size_t mark = path.find_last_of("./");
  if (mark != std::string_view::npos && path[mark] == '.') path = path.substr(0, mark);
  std::string name(path);
  name += ext;
  return name;
}

std::string TxtFileName(std::string_view outputPath) {
  return OutputFileName(outputPath, ".txt");
}

std::string RtfFileName(std::string_view outputPath) {
  return OutputFileName(outputPath, ".rtf");
}

std::string HtmlTempFileName(std::string_view outputPath) {
  return ReplaceExtension(TrimControls(outputPath), ".temp");
}

std::string HtmlFinalFileName(std::string_view outputPath) {
  const std::string trimmed(TrimControls(outputPath));
  if (KeepsItsName(trimmed)) return trimmed;
  // Goes by way of the temporary name, so both share one stem: "list.txt" gives "list.temp", then
  // "list.htm".
  return ReplaceExtension(HtmlTempFileName(outputPath), ".htm");
}

std::string IndexFileName(IndexFileFormat format, std::string_view outputPath) {
  switch (format) {
    case IndexFileFormat::Html:
      return HtmlFinalFileName(outputPath);
    case IndexFileFormat::Rtf:
      return RtfFileName(outputPath);
    case IndexFileFormat::Txt:
      break;
  }
  return TxtFileName(outputPath);
}

}  // namespace quorvel
