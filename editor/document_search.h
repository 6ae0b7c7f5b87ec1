#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/memory_document.h"

namespace quorvel {

// What to look for: a plain piece of text, compared unit for unit with match case, otherwise by
// Unicode simple case folding of each code point (so "Ä" finds "ä", "Σ" finds "ς" and "σ", "Ａ"
// finds "ａ"). A surrogate pair is one code point; a match never starts or ends inside one.
//
// The matches of a line are found from its start, each after the end of the one before, so a line
// "aaa" holds one match of "aa". Stepping forward and back and counting all see the same matches.
class TextFinder {
 public:
  TextFinder() = default;
  TextFinder(std::u16string_view needle, bool matchCase);

  bool Empty() const { return needle_.empty(); }
  bool MatchCase() const { return matchCase_; }
  // The text as typed.
  const std::u16string& Needle() const { return needle_; }

  // A match inside one line: the units [Begin, End).
  struct Span {
    std::size_t Begin = 0;
    std::size_t End = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };
  // The first match of `line` that begins at or after `from`.
  std::optional<Span> FirstIn(std::u16string_view line, std::size_t from = 0) const;
  // The match of `line` that follows `previous` (one of its matches): linear where repeated
  // FirstIn calls would start again from the line's start each time.
  std::optional<Span> NextAfter(std::u16string_view line, const Span& previous) const {
    return Next(line, previous.End);
  }
  // The last match of `line` that begins before `before`.
  std::optional<Span> LastIn(std::u16string_view line, std::size_t before) const;
  // The number of matches in `line`.
  std::size_t CountIn(std::u16string_view line) const;
  // Whether `line` holds a match (cheaper than counting).
  bool AnyIn(std::u16string_view line) const { return Next(line, 0).has_value(); }

 private:
  // The next candidate match at or after `at`, found without the one-match-after-another rule.
  std::optional<Span> Next(std::u16string_view line, std::size_t at) const;
  // The end of a match that begins at `at`, if one does.
  std::optional<std::size_t> MatchAt(std::u16string_view line, std::size_t at) const;

  std::u16string needle_;
  std::u16string folded_;  // the needle folded code point by code point; the needle with match case
  bool matchCase_ = false;
};

// The matches as places in a document. Every function reads the lines where the store keeps them,
// without copying. An empty finder finds nothing.

// Looks for the next match after a place (or the previous one before it), a slice at a time, so
// that a window can look through millions of lines without stopping. Keeps references to the
// document and the finder, which must outlive it and not change while it runs.
class MatchSeek {
 public:
  // Forward: the first match at or after `at` (one beginning exactly there counts). Backward: the
  // last match that begins before `at`. With `wrap`, the search goes round the document's end
  // (start) back to `at`. A place past the document's end stands for its end.
  MatchSeek(const MemoryDocument& doc, const TextFinder& finder, TextPosition at, bool forward,
            bool wrap);

  // Looks for at most `budget` (checked every few thousand lines); returns Done().
  bool Step(std::chrono::nanoseconds budget);
  bool Done() const { return done_; }
  // Once Done: the match, if any, and whether the search went round to find it.
  const std::optional<TextRange>& Found() const { return found_; }
  bool Wrapped() const { return wrapped_; }

 private:
  bool Look(std::size_t line);  // one line; true when the seek is over

  const MemoryDocument& doc_;
  const TextFinder& finder_;
  TextPosition at_;
  bool forward_;
  bool wrap_;
  std::size_t next_ = 0;  // the line to look at next
  bool round_ = false;    // gone round the end
  bool done_ = false;
  bool wrapped_ = false;
  std::optional<TextRange> found_;
};

// The first match at or after `from` (a match beginning exactly at `from` counts). With `wrap`,
// the search goes on from the document's start up to `from`; *wrapped then tells whether it did.
std::optional<TextRange> FindNext(const MemoryDocument& doc, const TextFinder& finder,
                                  TextPosition from, bool wrap, bool* wrapped = nullptr);
// The last match that begins before `before`; with `wrap`, the search goes on from the end.
std::optional<TextRange> FindPrevious(const MemoryDocument& doc, const TextFinder& finder,
                                      TextPosition before, bool wrap, bool* wrapped = nullptr);
// The number of matches in lines [first, last).
std::uint64_t CountMatches(const MemoryDocument& doc, const TextFinder& finder, std::size_t first,
                           std::size_t last);

// Whether line `i` is a directory header (or the summary): the red lines of an index.
bool IsHeaderLine(const MemoryDocument& doc, std::size_t i);

// Counts every match of a finder, and optionally collects the lines a filter shows, a slice at a
// time so that a window can stay responsive: each Step does a bounded amount of work. The
// document must not change while the count runs; when it does, start a new count.
//
// The filter's lines are the matching lines in document order, each file line preceded by its
// directory's header (the nearest red line above it) once, even when the header does not match.
// Statistics rows (blue) have no header. Line numbers are 32-bit: four bytes per shown line.
class MatchCount {
 public:
  MatchCount(const MemoryDocument& doc, TextFinder finder, bool withFilter);

  // Counts for at most `budget` (checked every few thousand lines); returns whether the count is
  // complete.
  bool Step(std::chrono::nanoseconds budget);
  // Counts to the end.
  void Finish();
  bool Done() const { return next_ >= lineCount_; }

  std::uint64_t Total() const { return total_; }
  // The 1-based number of the match that begins at `at` among all matches, once Done (0 when no
  // match begins there).
  std::uint64_t Ordinal(TextPosition at) const;
  // The filter's lines (complete once Done).
  const std::vector<std::uint32_t>& FilterLines() const { return shown_; }
  // Hands the filter's lines over, leaving none here (so that they are held once).
  std::vector<std::uint32_t> TakeFilterLines() { return std::move(shown_); }
  const TextFinder& Finder() const { return finder_; }

 private:
  static constexpr std::size_t kChunk = 4096;

  const MemoryDocument& doc_;
  TextFinder finder_;
  bool withFilter_;
  std::size_t lineCount_;
  std::size_t next_ = 0;
  std::uint64_t total_ = 0;
  std::vector<std::uint64_t> before_;  // matches before each chunk of kChunk lines
  std::vector<std::uint32_t> shown_;
  std::size_t header_ = SIZE_MAX;  // the last header line seen
  bool headerShown_ = false;
};

}  // namespace quorvel
