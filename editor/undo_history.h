#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "index/document.h"
#include "index/memory_document.h"

namespace quorvel {

// The undo history of the edits made to one MemoryDocument (the window's editor), which must
// outlive it. Any change made to the document otherwise than through this history (a new run
// through the IndexDocument operations, SetLineRuns) forgets the history.
class UndoHistory {
 public:
  explicit UndoHistory(MemoryDocument& doc) : doc_(doc), generation_(doc.Generation()) {}

  // MemoryDocument::Replace, recorded for undo; clears what could be redone. With `typing`, an
  // insertion that continues the previous typed insertion on the same line joins it as one step.
  // An edit that changes nothing (the text and colours it puts in are those it takes out)
  // records nothing and keeps what could be redone. All or nothing, the history included: it
  // throws as Replace does and then leaves the document and the history as they were.
  TextPosition Edit(TextPosition from, TextPosition to, const RichText& text, bool typing = false);
  bool CanUndo() const { return Current() && !undo_.empty(); }
  bool CanRedo() const { return Current() && !redo_.empty(); }
  // How many steps Undo can take back (typing on one line is one step).
  std::size_t UndoSteps() const { return Current() ? undo_.size() : 0; }
  // Takes back the last edit (or does again the last one taken back) and returns the range of the
  // text it put in place; nothing when there is nothing to undo (redo). All or nothing.
  std::optional<TextRange> Undo();
  std::optional<TextRange> Redo();

 private:
  struct Change {  // one step of the history
    TextPosition From;
    RichText Removed;
    RichText Inserted;
    bool Typing = false;
  };

  bool Current() const { return generation_ == doc_.Generation(); }
  // Drops the history when the document changed behind it.
  void Catch();

  MemoryDocument& doc_;
  std::uint64_t generation_;
  std::vector<Change> undo_;
  std::vector<Change> redo_;
};

}  // namespace quorvel
