#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/change_records.h"
#include "index/document.h"
#include "output/byte_sink.h"
#include "output/record_writers.h"

namespace quorvel {

// The audit of a tree against an index with hashes: what each file of the index became.
enum class AuditCategory : std::uint8_t { Matched, Changed, Moved, New, Missing };

// "matched", "changed", "moved", "new", "missing".
std::string_view AuditCategoryName(AuditCategory category);

// One file that is not matched. Views are valid only during the call that hands it over; paths
// are raw bytes relative to the root.
struct AuditEntry {
  AuditCategory Category = AuditCategory::Changed;
  std::string_view Path;  // where the file is now (Missing: where it was)
  std::string_view From;  // Moved only: where it was
  FileState State;        // its facts now (Missing: the index's)
  FileState OldState;     // Changed: the index's facts
};

struct AuditSummary {
  std::int64_t Matched = 0;
  std::int64_t Changed = 0;
  std::int64_t Moved = 0;
  std::int64_t New = 0;
  std::int64_t Missing = 0;
  // Directories one side could not list (what lies below them is not audited).
  std::int64_t NotListed = 0;
  // False when the files on one side only outgrew the budget: later ones are new or missing
  // without a search for a move.
  bool MovesSearchedFully = true;
  bool Differs() const { return Changed + Moved + New + Missing > 0 || NotListed > 0; }
};

// Receives an audit: Started once, an Entry per file not matched, then Finished.
class AuditObserver {
 public:
  virtual ~AuditObserver() = default;
  virtual void Started(const CompareStart& start) = 0;
  virtual void Entry(const AuditEntry& entry) = 0;
  virtual void Finished(const AuditSummary& summary) = 0;
};

// Turns the comparison of an index with hashes (old) and a hashing walk of its tree (new) into an
// audit: a file whose hash differs is changed (one whose other facts alone differ is matched); a
// file on one side only whose hash is found on the other side only is moved (the comparison's own
// moves count as moved when the hashes agree, else as missing and new); the rest of the
// one-sided files are new or missing. The one-sided files wait in a
// table keyed by hash, held to within budgetBytes (past it they are reported without a search).
// Changes are handed on as they come; moves, new and missing files at the end.
class IndexAudit final : public ChangeObserver {
 public:
  explicit IndexAudit(AuditObserver& out, std::size_t budgetBytes = kDefaultBudget);
  ~IndexAudit() override;

  void Started(const CompareStart& start) override;
  void Change(const ChangeRecord& change) override;
  void Finished(const CompareSummary& summary) override;

  static constexpr std::size_t kDefaultBudget = std::size_t{16} << 20;

 private:
  struct Held;
  struct Move;
  void Hold(AuditCategory category, std::string_view path, const FileState& facts);
  // Keeps a move the comparison found by content, to report it in its place among the moves.
  void HoldMove(const ChangeRecord& change);
  void EmitMove(std::string_view path, std::string_view from, const FileState& facts,
                const FileState& oldFacts);
  void Emit(AuditCategory category, std::string_view path, const FileState& facts);

  AuditObserver& out_;
  std::size_t budget_;
  std::size_t held_ = 0;
  std::vector<Held> news_;
  std::vector<Held> missing_;
  std::vector<Move> moves_;
  AuditSummary summary_;
};

// The audit in the index's look: a summary line first ("核对：相同:N个；改变:N个；…"), then a
// line per file not matched.
class AuditReport final : public AuditObserver {
 public:
  explicit AuditReport(IndexDocument& doc) : doc_(doc) {}
  void Started(const CompareStart& start) override;
  void Entry(const AuditEntry& entry) override;
  void Finished(const AuditSummary& summary) override;

 private:
  IndexDocument& doc_;
  std::string root_;
};

// The audit as records: CSV (a row per file not matched, its category first) or JSON Lines (a
// "verify" record, one per file not matched naming its category, and a summary record).
std::unique_ptr<AuditObserver> MakeAuditWriter(RecordFormat format, ByteSink& sink);

}  // namespace quorvel
