// The index reader over arbitrary bytes: it never crashes, refuses with InvalidIndexFile and a
// line within the input, and what it accepts renders into lines and, written again as JSON Lines,
// reads back to the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/writer_fuzz_support.h"
#include "index/index_lines.h"
#include "index/memory_document.h"
#include "output/index_reader.h"
#include "output/record_writers.h"

namespace {

class StringSink final : public quorvel::ByteSink {
 public:
  void Write(std::span<const char> bytes) override { data.append(bytes.data(), bytes.size()); }
  std::string data;
};

// Reads `bytes` into a fresh document and a JSON Lines copy; returns whether the read was whole.
bool ReadOnce(const std::string& bytes, quorvel::MemoryDocument& doc, std::string& rewritten,
              std::uint64_t& failedLine) {
  using namespace quorvel;
  IndexOptions options;
  options.ShowSize = options.ShowCreated = options.ShowModified = options.ShowAccessed = true;
  options.ShowAttributes = options.ShowKindStats = true;
  options.Numbering = NumberingMode::PerDirectory;
  IndexLineRenderer lines(doc, options, RegionalSettings::ChineseDefaults());
  StringSink sink;
  const auto writer = MakeRecordWriter(RecordFormat::Jsonl, sink, {"0.0.0.0", FileTime{}, {}});
  ObserverFan fan;
  fan.Add(lines);
  fan.Add(*writer);
  try {
    ReadIndexBytes(bytes, "fuzz.jsonl", fan);
  } catch (const InvalidIndexFile& e) {
    failedLine = e.Line();
    return false;
  }
  rewritten = sink.data;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemoryDocument doc;
  std::string rewritten;
  std::uint64_t failedLine = 0;
  if (!ReadOnce(bytes, doc, rewritten, failedLine)) {
    std::size_t lines = 0;
    for (const char c : bytes) lines += c == '\n' ? 1 : 0;
    if (failedLine > lines + 1) fuzz::Fail("an error past the last line", failedLine);
    return 0;
  }
  if (doc.LineCount() == 0) fuzz::Fail("a whole index without its summary line");
  // What was accepted is written back in the current format, which reads again to the same lines.
  MemoryDocument again;
  std::string twice;
  if (!ReadOnce(rewritten, again, twice, failedLine))
    fuzz::Fail("rewritten index refused", failedLine);
  if (twice != rewritten) fuzz::Fail("rewritten index not stable");
  if (again.LineCount() != doc.LineCount()) fuzz::Fail("rewritten index renders otherwise");
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    if (again.LineText(i) != doc.LineText(i)) fuzz::Fail("rewritten index renders otherwise", i);
  }
  return 0;
}
