/*
 * Gathers the new index's pushed records into whole directories and feeds them to a merge that
 * pulls the old index alongside. A directory is complete only when the next one or the end
 * arrives, so each is handed on one step late, from Directory or Finished.
 */
#include "reports/index_compare.h"

#include <utility>

#include "reports/change_policy.h"
#include "reports/ordered_merge.h"

namespace quorvel {

// The merge of the two indexes and the policy it hands its pairs to.
class IndexComparison::Engine {
 public:
  Engine(ThreadedIndexSource& old, ChangeObserver& out, CompareSettings settings)
      : old_(old), policy_(MakeChangePolicy(out, std::move(settings))), merge_(old, *policy_) {}

  void Start(const IndexHeader& newHeader) { policy_->Start(old_.Header(), newHeader); }
  void NewDirectory(const DirectoryBatch& n) { merge_.NewDirectory(n); }
  void Finish(const SummaryRecord& newSummary) {
    // Draining the old index comes first: its summary is there to read only once its last
    // directory has been taken.
    merge_.Finish(newSummary);
    policy_->Finish(old_.Summary(), newSummary);
  }

 private:
  ThreadedIndexSource& old_;
  std::unique_ptr<ChangePolicy> policy_;
  // Declared after policy_, because its constructor is given the policy by reference.
  OrderedMerge merge_;
};

IndexComparison::IndexComparison(ThreadedIndexSource& old, ChangeObserver& out,
                                 CompareSettings settings)
    : engine_(std::make_unique<Engine>(old, out, std::move(settings))) {}

IndexComparison::~IndexComparison() = default;

void IndexComparison::Started(const IndexRecord& index) {
  IndexHeader header = IndexHeader::From(index);
  // An empty version replaces both fields, so a start time the record carried is dropped with it.
  if (header.Version.empty()) {
    header.Version = version_;
    header.Started = started_;
  }
  engine_->Start(header);
}

void IndexComparison::Directory(const DirectoryRecord& dir) {
  FlushPending();
  pending_.Clear();
  pending_.SetDirectory(dir);
  havePending_ = true;
}

void IndexComparison::File(const FileRecord& file) {
  pending_.AddFile(file.Name, StateOf(file));
}

void IndexComparison::Finished(const SummaryRecord& summary) {
  FlushPending();
  engine_->Finish(summary);
}

void IndexComparison::FlushPending() {
  if (!havePending_) return;
  havePending_ = false;
  engine_->NewDirectory(pending_);
}

}  // namespace quorvel
