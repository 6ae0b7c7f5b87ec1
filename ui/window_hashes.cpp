/*
 * Turns a hash choice into a caption, a record filter or an algorithm, and words the results of a
 * duplicate search. What an existing index was made with is read back by replaying its spool into
 * an IndexRecordTaker, whose Started keeps what the index record names and then stops that replay.
 */
#include "ui/window_hashes.h"

#include <memory>
#include <stop_token>

#include "duplicates/hash_filter.h"
#include "hashes/content_hash.h"
#include "index/text.h"

namespace quorvel {
namespace {

// Takes the index record of a replay and stops it there.
class IndexRecordTaker final : public IndexObserver {
 public:
  // Keeps a reference, so `options` must outlive the taker.
  explicit IndexRecordTaker(IndexOptions& options) : options_(options) {}
  void Started(const IndexRecord& index) override {
    // A root given relative to where the index was made is walked where it was.
    options_.RootDir = std::string(index.AbsoluteRoot.empty() ? index.Root : index.AbsoluteRoot);
    if (index.HasSelection) index.Selection.ApplyTo(options_);
    if (!index.HashAlgorithm.empty()) Hashes = ParseHashAlgorithm(index.HashAlgorithm);
    // Takes effect because both callers hand Replay a token of this same source.
    stop.request_stop();
  }
  std::optional<HashAlgorithm> Hashes;
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord&) override {}
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}
  std::stop_source stop;

 private:
  IndexOptions& options_;
};

}  // namespace

std::string HashChoiceCaption(const std::optional<HashAlgorithm>& choice) {
  return choice ? std::string(HashAlgorithmName(*choice)) : std::string(kNoHashCaption);
}

RecordFilterMaker HashingFilter(const std::optional<HashAlgorithm>& choice, std::stop_token stop) {
  if (!choice) return {};
  // The lambda holds its own copies of the algorithm and token, since `choice` is a reference that
  // may be gone when the filter is made.
  return [algorithm = *choice, stop](IndexObserver& sinks) -> std::unique_ptr<IndexObserver> {
    return std::make_unique<HashFilter>(sinks, algorithm, nullptr, HashPoolSettings{}, stop);
  };
}

HashAlgorithm DuplicatesAlgorithm(const std::optional<HashAlgorithm>& choice) {
  return choice.value_or(HashAlgorithm::Xxh128);
}

IndexOptions DuplicatesWalkOptions(const RecordSpool& records, IndexOptions current) {
  // The taker writes into the by-value `current`, so the caller's options stay untouched and
  // whatever the record doesn't name keeps its value.
  IndexRecordTaker taker(current);
  records.Replay(taker, {}, taker.stop.get_token());
  return current;
}

std::optional<HashAlgorithm> KeptHashAlgorithm(const RecordSpool& records) {
  // The taker needs options to write to; these are dropped and only Hashes is read.
  IndexOptions unused;
  IndexRecordTaker taker(unused);
  records.Replay(taker, {}, taker.stop.get_token());
  return taker.Hashes;
}

std::string DuplicatesFoundStatus(const DuplicateCounts& counts) {
  if (counts.Groups == 0) return "没有重复文件";
  std::string text = "找到 ";
  text += std::to_string(counts.Groups);
  text += " 组重复文件";
  return text;
}

std::string DuplicatesRootGone(const std::string& root) {
  std::string text = "无法查找重复文件：索引的总目录 '";
  text += TextToUtf8(ShownText(root));
  text += "' 不存在或不是目录";
  return text;
}

}  // namespace quorvel
