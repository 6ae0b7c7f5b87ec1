#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/document.h"

namespace quorvel {

// Fills `doc` with an index like the run makes, of `files` files: the red summary, a red header
// per directory of 50 files, black file lines with size and time, then the blank line and blue
// statistics. The file line at line 90,000 of the document names "Contract2019.pdf".
inline void MakeSyntheticIndex(IndexDocument& doc, std::size_t files) {
  static const char* const kExts[] = {"txt", "jpg", "pdf", "iso", "cpp", "h", "mp3", "docx"};
  const auto ascii = [](const std::string& s) { return std::u16string(s.begin(), s.end()); };
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"/data；目录下子目录数:20000个；总文件数:1000000个；总大小:1GB");
  std::size_t dir = 0;
  std::uint32_t seed = 12345;
  for (std::size_t f = 0; f < files; ++f) {
    if (f % 50 == 0) {
      doc.SetCurrentColor(kRed);
      doc.AppendLine(ascii("/data/projects/folder" + std::to_string(dir++)) +
                     u"  [50个文件，1,234,567字节]  2021/3/4 5:06:07");
      doc.SetCurrentColor(kBlack);
    }
    seed = seed * 1103515245U + 12345U;
    const std::string name = doc.LineCount() == 90'000 ? "Contract2019.pdf"
                                                       : "file_" + std::to_string(seed % 100000) +
                                                             "." + kExts[(seed >> 16) % 8];
    doc.AppendLine(u"├─(" + ascii(std::to_string(f + 1) + ")" + name + "  ") +
                   ascii(std::to_string(seed % 9999999)) + u"字节  2020/11/12 13:14:15");
  }
  doc.SetCurrentColor(kBlack);
  doc.AppendLine(u"");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"文件类型统计");
  for (const char* ext : kExts) doc.AppendLine(u"." + ascii(ext) + u"；数量:125000个");
}

}  // namespace quorvel
