// Pairs of small indexes, the input split at its first blank line (an index has none): the
// comparison never crashes, whatever either side holds, and an index that reads whole compared
// with itself gives no change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "index/memory_document.h"
#include "output/change_writers.h"
#include "output/index_reader.h"
#include "reports/change_report.h"
#include "reports/index_compare.h"

namespace {

class NullSink final : public quorvel::ByteSink {
 public:
  void Write(std::span<const char>) override {}
};

// Passes the changes to the report and the JSON Lines writer, and keeps the summary.
class BothReports final : public quorvel::ChangeObserver {
 public:
  BothReports(quorvel::ChangeObserver& a, quorvel::ChangeObserver& b) : a_(a), b_(b) {}
  void Started(const quorvel::CompareStart& s) override {
    a_.Started(s);
    b_.Started(s);
  }
  void Change(const quorvel::ChangeRecord& c) override {
    a_.Change(c);
    b_.Change(c);
  }
  void Finished(const quorvel::CompareSummary& s) override {
    a_.Finished(s);
    b_.Finished(s);
    Summary = s;
    Done = true;
  }
  quorvel::CompareSummary Summary;
  bool Done = false;

 private:
  quorvel::ChangeObserver& a_;
  quorvel::ChangeObserver& b_;
};

// Compares `oldBytes` with `newBytes`; returns the summary's change count, or -1 when either
// index was refused. A tiny move budget and spool make the table fill and the spool spill.
std::int64_t Compare(std::string_view oldBytes, std::string_view newBytes, bool small) {
  using namespace quorvel;
  MemoryDocument doc;
  ChangeReport report(doc, RegionalSettings::ChineseDefaults());
  NullSink sink;
  const auto jsonl = MakeChangeWriter(RecordFormat::Jsonl, sink);
  BothReports both(report, *jsonl);
  CompareSettings settings;
  if (small) {
    settings.MoveBudgetBytes = 256;
    settings.SpoolBytes = 64;
  }
  try {
    ThreadedIndexSource old(
        [&](IndexObserver& records) { ReadIndexBytes(oldBytes, "old.jsonl", records); });
    IndexComparison comparison(old, both, settings);
    ReadIndexBytes(newBytes, "new.jsonl", comparison);
  } catch (const IndexError&) {
    return -1;
  }
  if (!both.Done) std::abort();  // a read that returned whole must have finished the comparison
  return both.Summary.Changes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find("\n\n");
  const std::string_view first =
      split == std::string_view::npos ? input : input.substr(0, split + 1);
  const std::string_view second = split == std::string_view::npos ? input : input.substr(split + 2);
  const bool small = size % 2 == 1;
  Compare(first, second, small);
  if (Compare(first, first, small) > 0) std::abort();
  return 0;
}
