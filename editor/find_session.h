#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/document_search.h"
#include "index/memory_document.h"

namespace quorvel {

// What the find bar does, without widgets: it looks for the match to select (in slices, so the
// window stays responsive), then counts every match and, with the filter on, collects the lines
// the filter shows. The bar calls Step until Busy() is false, takes each finished seek's outcome
// and shows CountText().
//
// Holds a reference to the document, which must outlive it. When the document changes, call
// DocumentChanged before the next Step: work under way started on the old text.
class FindSession {
 public:
  explicit FindSession(const MemoryDocument& doc);
  FindSession(const FindSession&) = delete;
  FindSession& operator=(const FindSession&) = delete;
  ~FindSession();

  // The text in the field or match case changed: looks for the first match at or after `from`
  // (going round the end) and counts again. An empty text forgets everything.
  void SetQuery(std::u16string_view text, bool matchCase, TextPosition from);
  // Turns the collection of the filter's lines on or off (counting again when turned on).
  void SetFilter(bool on);
  // Next: the first match at or after `from`; previous: the last one that begins before `from`.
  // Both go round the document's end.
  void Seek(bool forward, TextPosition from);
  // The text changed: the count starts again, a seek under way starts again from its place.
  void DocumentChanged();
  // Forgets the query and every result (a new run replaces the document).
  void Reset();

  // Whether a seek or the count is under way.
  bool Busy() const;
  // Works for about `budget`: the seek first, then the count.
  void Step(std::chrono::nanoseconds budget);

  struct Outcome {
    std::optional<TextRange> Match;  // none: no match in the whole document
    bool Wrapped = false;            // went round the end (forward) or the start (backward)
    bool Forward = true;
  };
  // The outcome of the last finished seek, once.
  std::optional<Outcome> TakeOutcome();

  const TextFinder& Finder() const { return finder_; }
  bool CountDone() const { return count_ && count_->Done(); }
  // The number of matches, once counted.
  std::optional<std::uint64_t> Total() const;
  // The filter's lines, once collected (null before, or with the filter off).
  const std::vector<std::uint32_t>* FilterLines() const;
  // Hands the filter's lines over once collected (nothing before, with the filter off, or when
  // already taken); FilterLines then holds none until the next count.
  std::optional<std::vector<std::uint32_t>> TakeFilterLines();

  // The count as the bar shows it: "第 3 / 1,234 处" when `selection` is a match, "共 1,234 处"
  // otherwise, "无匹配" when there is none, "正在计数…" while counting; empty without a query.
  std::u16string CountText(const TextRange& selection) const;
  // The note of a seek's outcome: going round the end or the start; empty otherwise (also when
  // nothing was found, which the count tells).
  static std::u16string NoteText(const Outcome& outcome);

 private:
  void StartCount();

  const MemoryDocument& doc_;
  TextFinder finder_;
  bool filter_ = false;
  std::unique_ptr<MatchSeek> seek_;
  TextPosition seekFrom_;
  bool seekForward_ = true;
  std::optional<Outcome> outcome_;
  std::unique_ptr<MatchCount> count_;
  bool filterTaken_ = false;
};

// "1,234,567": a count with a comma between groups of three digits.
std::u16string GroupedNumber(std::uint64_t n);

// The place Go to line moves to: the start of line `typed` (1-based, spaces around it allowed),
// clamped to the document's lines; nothing when `typed` is not a positive number or the document
// has no line.
std::optional<TextPosition> LineTarget(std::u16string_view typed, std::size_t lineCount);

}  // namespace quorvel
