#include "editor/undo_history.h"

#include <algorithm>
#include <utility>

namespace quorvel {
namespace {

// Makes room in `v` for `n` elements, growing its capacity at least twofold so that a run of
// edits costs amortised constant time.
template <class Vector>
void Grow(Vector& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
}

}  // namespace

void UndoHistory::Catch() {
  if (Current()) return;
  undo_.clear();
  redo_.clear();
  generation_ = doc_.Generation();
}

TextPosition UndoHistory::Edit(TextPosition from, TextPosition to, const RichText& text,
                               bool typing) {
  Catch();
  MemoryDocument::PreparedEdit edit = doc_.Prepare(from, to, text);
  RichText removed = doc_.Extract(from, to);
  // Nothing changes: nothing to record, and what could be redone stays.
  if (edit.Inserted() == removed) return edit.End();
  const bool joins = typing && removed.Text.empty() && !undo_.empty() && undo_.back().Typing &&
                     PlaceAfter(undo_.back().From, undo_.back().Inserted.Text) == from &&
                     undo_.back().From.Line == edit.End().Line;
  if (joins) {
    RichText& joined = undo_.back().Inserted;
    joined.Text.reserve(joined.Text.size() + edit.Inserted().Text.size());
    Grow(joined.Runs, joined.Runs.size() + edit.Inserted().Runs.size());
  } else {
    Grow(undo_, undo_.size() + 1);
  }
  // Nothing below allocates or throws.
  const TextPosition end = doc_.Apply(edit);
  redo_.clear();
  if (joins) {
    AppendRichText(undo_.back().Inserted, edit.Inserted());
  } else {
    undo_.push_back(Change{from, std::move(removed), std::move(edit.Inserted()), typing});
  }
  return end;
}

std::optional<TextRange> UndoHistory::Undo() {
  Catch();
  if (undo_.empty()) return std::nullopt;
  Grow(redo_, redo_.size() + 1);
  Change& change = undo_.back();
  const TextPosition end =
      doc_.Replace(change.From, PlaceAfter(change.From, change.Inserted.Text), change.Removed);
  const TextRange range{change.From, end};
  redo_.push_back(std::move(change));
  undo_.pop_back();
  return range;
}

std::optional<TextRange> UndoHistory::Redo() {
  Catch();
  if (redo_.empty()) return std::nullopt;
  Grow(undo_, undo_.size() + 1);
  Change& change = redo_.back();
  const TextPosition end =
      doc_.Replace(change.From, PlaceAfter(change.From, change.Removed.Text), change.Inserted);
  const TextRange range{change.From, end};
  change.Typing = false;  // a step done again never joins later typing
  undo_.push_back(std::move(change));
  redo_.pop_back();
  return range;
}

}  // namespace quorvel
