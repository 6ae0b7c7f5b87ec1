#pragma once

#include <memory>

#include "index/change_records.h"
#include "index/index_records.h"
#include "reports/compare_settings.h"
#include "reports/ordered_merge.h"

namespace quorvel {

// What the comparison makes of a merge of two indexes (see IndexComparison): which facts of a
// pair of files or directories count as modified (contents too when both indexes hash with one
// algorithm), which one-sided files and subtrees are moves (files by content first where both
// indexes hash with one algorithm, then by name, size and modified time; each file paired once),
// and which are added or removed. The one-sided entries wait in a table within
// settings.MoveBudgetBytes, the one-sided subtrees within settings.DirectoryBudgetBytes (the
// merge's marks count there too), and the changes found on the way in a spool; all are handed to
// `out` at Finish, in the index's order.
class ChangePolicy : public MergePolicy {
 public:
  // Hands `out` Started with both headers.
  virtual void Start(const IndexHeader& oldHeader, const IndexHeader& newHeader) = 0;
  // After the merge finished: matches the moves and hands `out` every change, then Finished.
  // Raises what `out` raises, and IndexError when the spool's scratch file fails.
  virtual void Finish(const SummaryRecord& oldSummary, const SummaryRecord& newSummary) = 0;
};

// The policy of the comparison, handing its changes to `out` (which must outlive it).
std::unique_ptr<ChangePolicy> MakeChangePolicy(ChangeObserver& out, CompareSettings settings);

}  // namespace quorvel
