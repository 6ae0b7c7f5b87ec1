#pragma once

#include <array>
#include <optional>
#include <stop_token>
#include <string>

#include "duplicates/duplicate_report.h"
#include "hashes/duplicate_finder.h"
#include "index/options.h"
#include "index/record_spool.h"
#include "index/walk_into_document.h"

// The window's content hashes, without widgets: the hash choice of a run (as `--hash` of
// `quorvel-index`), the record filter it puts between the walk and its sinks, and what
// "查找重复文件" walks and says. Texts are UTF-8.
namespace quorvel {

// The items of the hash choice (HashChoiceBox) in order: none (the default), then each algorithm.
inline constexpr std::array<std::optional<HashAlgorithm>, 3> kHashChoices{
    std::nullopt, HashAlgorithm::Xxh128, HashAlgorithm::Sha256};
// An item's caption: kNoHashCaption for none, the algorithm's name ("xxh128") otherwise.
std::string HashChoiceCaption(const std::optional<HashAlgorithm>& choice);
inline constexpr const char* kNoHashCaption = "无哈希";
inline constexpr const char* kHashChoiceName = "哈希算法";
inline constexpr const char* kHashChoiceHint =
    "索引时读取每个文件的内容并记下其哈希（保存为 JSON Lines 或 CSV "
    "时写入）；查找重复文件时用此算法"
    "（无哈希时用 xxh128）";

// The record filter of a run that hashes with `choice` (a HashFilter, as `quorvel-index --hash`
// puts between the walk and its sinks); none without a choice. Once `stop` is requested the
// filter reads no further file (the run's stop: the files not read go on unhashed).
RecordFilterMaker HashingFilter(const std::optional<HashAlgorithm>& choice,
                                std::stop_token stop = {});

// The algorithm "查找重复文件" groups with: the one chosen, xxh128 without a choice (as
// `--duplicates` without `--hash`).
HashAlgorithm DuplicatesAlgorithm(const std::optional<HashAlgorithm>& choice);

// The options of the walk that finds the duplicates of the index in the window: `current` (the
// window's options) with the root and the selection the index's record of `records` names, so that
// the walk goes over the same tree as the run or the walk that made the index did. An index that
// names no selection (the first format) keeps `current`'s. Raises what records.Replay raises.
IndexOptions DuplicatesWalkOptions(const RecordSpool& records, IndexOptions current);

// The algorithm of the content hashes `records` carry (their index record names it: a run that
// hashed, or an index saved by one), or nothing when they carry none. Raises what records.Replay
// raises.
std::optional<HashAlgorithm> KeptHashAlgorithm(const RecordSpool& records);

// A walk's duplicates, owned, as a listing.
class OwnedDuplicates final : public DuplicateListing {
 public:
  explicit OwnedDuplicates(DuplicateResult result)
      : result_(std::move(result)), listing_(result_) {}
  const DuplicateCounts& Counts() const override { return listing_.Counts(); }
  std::uint64_t UnhashedCount() const override { return listing_.UnhashedCount(); }
  void ForEachGroup(const std::function<void(const DuplicateGroup&)>& each) const override {
    listing_.ForEachGroup(each);
  }
  void ForEachUnhashed(const std::function<void(const UnhashedFile&)>& each) const override {
    listing_.ForEachUnhashed(each);
  }

 private:
  DuplicateResult result_;
  ResultListing listing_;
};

// The status text after the duplicates were found: "找到 N 组重复文件", or "没有重复文件".
std::string DuplicatesFoundStatus(const DuplicateCounts& counts);

// The notice before any run or index, and the one for an index whose root is gone.
inline constexpr const char* kDuplicatesNeedAnIndex = "请先开始索引或打开一个索引，再查找重复文件";
// "无法查找重复文件：索引的总目录 'ROOT' 不存在或不是目录" (the root shown with U+FFFD for bytes
// that are not UTF-8).
std::string DuplicatesRootGone(const std::string& root);
inline constexpr const char* kDuplicatesStopped = "已停止，未查找重复文件";

}  // namespace quorvel
