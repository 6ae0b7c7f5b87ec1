// Times the three index file writers on a synthetic document: save_bench [LINES] [DIR].
// The document mixes red headers, black file lines with Chinese and ASCII text, and a blue
// statistics block, in the proportions of a real index (one header per 100 file lines).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/null_feedback.h"
#include "index/feedback.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "output/save_index.h"

int main(int argc, char** argv) {
  using namespace quorvel;
  const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  MemoryDocument doc;
  std::u16string line;
  for (long i = 0; i < lines; ++i) {
    line.clear();
    if (i % 101 == 0) {
      doc.SetCurrentColor(kRed);
      // Appended piece by piece: g++ 12 at -O3 misjudges the temporaries of operator+ on
      // u16string literals as overlapping copies (-Wrestrict, GCC bug 105329).
      line.append(u"(").append(Utf8ToText(std::to_string(i / 101)));
      line.append(u")/d000/sub00/目录；目录中文件数:100个");
    } else {
      doc.SetCurrentColor(kBlack);
      const std::u16string number = Utf8ToText(std::to_string(i));
      line.append(u"├─(").append(number).append(u") file_").append(number);
      line.append(u"_文件.txt；（大小:12.5KB字节）");
    }
    doc.AppendLine(line);
  }
  bench::NullFeedback feedback;
  const struct {
    IndexFileFormat Format;
    const char* Name;
  } formats[] = {{IndexFileFormat::Txt, "txt"},
                 {IndexFileFormat::Html, "html"},
                 {IndexFileFormat::Rtf, "rtf"}};
  for (const auto& f : formats) {
    const auto start = std::chrono::steady_clock::now();
    SaveIndex(doc, f.Format, dir + "/quorvel-save-bench.x", feedback);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%ld lines, %s: %.3f s\n", lines, f.Name, took.count());
  }
  return 0;
}
