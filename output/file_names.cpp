#include "output/file_names.h"

#include "index/text.h"

namespace quorvel {

std::string ReplaceExtension(std::string_view path, std::string_view ext) {
  const std::size_t mark = path.find_last_of("./");
  if (mark != std::string_view::npos && path[mark] == '.') path = path.substr(0, mark);
  std::string name(path);
  name += ext;
  return name;
}

std::string TxtFileName(std::string_view outputPath) {
  return ReplaceExtension(outputPath, ".txt");
}

std::string RtfFileName(std::string_view outputPath) {
  return ReplaceExtension(outputPath, ".rtf");
}

std::string HtmlTempFileName(std::string_view outputPath) {
  return ReplaceExtension(TrimControls(outputPath), ".temp");
}

std::string HtmlFinalFileName(std::string_view outputPath) {
  return ReplaceExtension(HtmlTempFileName(outputPath), ".htm");
}

std::string IndexFileName(IndexFileFormat format, std::string_view outputPath) {
  switch (format) {
    case IndexFileFormat::ofHtml:
      return HtmlFinalFileName(outputPath);
    case IndexFileFormat::ofRtf:
      return RtfFileName(outputPath);
    case IndexFileFormat::ofTxt:
      break;
  }
  return TxtFileName(outputPath);
}

}  // namespace quorvel
