// Times loading a large read-me file: the whole path of the About box's text (shared-lock read
// and decoding), once per encoding. Usage: readme_bench [megabytes] (default 40).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "index/readme_text.h"

namespace {

std::string Repeat(const std::string& line, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

// CPU time of the process, so a figure means something on a busy machine too.
double CpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 40;
  const std::size_t size = megabytes << 20U;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvel-readme-bench";
  std::filesystem::create_directories(dir);
  struct Kind {
    const char* Name;
    std::string Bytes;
  };
  const Kind kinds[] = {
      {"UTF-8 (no mark)", Repeat("说明：这是一行中文文字 with some ASCII text, 12345\r\n", size)},
      {"GBK (no mark)",
       Repeat("\xCB\xB5\xC3\xF7\xA3\xBA readme line of mostly ASCII text\n", size)},
      {"UTF-16LE", "\xFF\xFE" + Repeat(std::string("\x34\x8A\x0E\x66 \0a\0b\0\r\0\n\0", 14), size)},
  };
  for (const Kind& kind : kinds) {
    std::ofstream(dir / "Readme.txt", std::ios::binary | std::ios::trunc) << kind.Bytes;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuMilliseconds();
    const std::u16string text = quorvel::LoadReadmeText(dir.string());
    const double cpu = CpuMilliseconds() - cpuStart;
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%-16s %6.1f MB -> %9zu units: %7.1f ms wall, %7.1f ms CPU\n", kind.Name,
                static_cast<double>(kind.Bytes.size()) / 1048576.0, text.size(), took.count(), cpu);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
