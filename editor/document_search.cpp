/*
 * Finds a text in the lines of a document, seeks a match from a place, and counts all matches.
 * TextFinder handles one line; MatchSeek walks it over the lines in either direction, and
 * MatchCount runs it over them in chunks, gathering the filter's lines if asked. Both keep their
 * position between Step calls, so a caller repeats Step until it returns true. FindNext and
 * FindPrevious do a whole seek in one call. Seeking and counting both take their matches from
 * TextFinder::Next, restarted from each line's start, so they agree on where matches lie.
 */
#include "editor/document_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "index/text.h"

namespace quorvel {

namespace {

bool IsHigh(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The code point at `at` (a lone surrogate stands for itself) and its length in units.
char32_t Decode(std::u16string_view s, std::size_t at, std::size_t& length) {
  const char16_t u = s[at];
  if (IsHigh(u) && at + 1 < s.size() && IsLow(s[at + 1])) {
    length = 2;
    // Each half carries ten bits. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
           (static_cast<char32_t>(s[at + 1]) - 0xDC00);
  }
  length = 1;
  return u;
}

// The inverse of Decode: 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200, giving
// D83D DE00. A lone surrogate is below 0x10000 and goes back as the single unit it was.
void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

TextFinder::TextFinder(std::u16string_view needle, bool matchCase)
    : needle_(needle), matchCase_(matchCase) {
  if (matchCase) {
    folded_ = needle_;
    return;
  }
  folded_.reserve(needle.size());
  for (std::size_t i = 0; i < needle.size();) {
    std::size_t length = 0;
    // The needle is folded once here, so a comparison later folds only the line's side.
    AppendCodePoint(folded_, FoldCodePoint(Decode(needle, i, length)));
    i += length;
  }
}

std::optional<std::size_t> TextFinder::MatchAt(std::u16string_view line, std::size_t at) const {
  if (matchCase_) {
    // `at` must not exceed the line's length, or this unsigned subtraction wraps; Next passes only
    // places inside the line.
    if (line.size() - at < folded_.size()) return std::nullopt;
    if (std::memcmp(line.data() + at, folded_.data(), folded_.size() * sizeof(char16_t)) != 0) {
      return std::nullopt;
    }
    const std::size_t end = at + folded_.size();
    // A match may not end between the halves of a surrogate pair.
    if (end < line.size() && IsLow(line[end]) && IsHigh(line[end - 1])) return std::nullopt;
    return end;
  }
  const auto& fold = FoldTable();
  std::size_t i = at;
  for (std::size_t j = 0; j < folded_.size();) {
    if (i >= line.size()) return std::nullopt;
    const char16_t u = line[i];
    const char16_t v = folded_[j];
    // The table is indexed by a single unit, so it serves only when neither side is a surrogate.
    // `v` is already folded and is compared as it stands.
    if (!IsHigh(u) && !IsLow(u) && !IsHigh(v) && !IsLow(v)) {
      // The common case: two characters of the basic plane.
      if (fold[u] != v) return std::nullopt;
      ++i;
      ++j;
      continue;
    }
    std::size_t lineLength = 0;
    std::size_t needleLength = 0;
    // Decoding takes a pair in the line whole, so a needle ending in a lone high surrogate cannot
    // match just the first half of a pair. That is why this path needs no check of the end.
    if (FoldCodePoint(Decode(line, i, lineLength)) != Decode(folded_, j, needleLength)) {
      return std::nullopt;
    }
    i += lineLength;
    j += needleLength;
  }
  return i;
}

std::optional<TextFinder::Span> TextFinder::Next(std::u16string_view line, std::size_t at) const {
  // An empty needle would give matches of no length, and the loops that resume at a match's End
  // would never move on.
  if (folded_.empty()) return std::nullopt;
  const char16_t* p = line.data();
  const std::size_t n = line.size();
  const char16_t first = folded_[0];
  const auto& fold = FoldTable();
  // Without match case, a needle that starts with a supplementary character may meet any high
  // surrogate (the pair's fold is checked whole).
  const bool anyHigh = !matchCase_ && IsHigh(first);
  for (std::size_t k = at; k < n; ++k) {
    // The cheap pre-check: only units that can start a match go on to the full comparison.
    if (matchCase_) {
      while (k < n && p[k] != first) ++k;
    } else if (anyHigh) {
      while (k < n && !IsHigh(p[k])) ++k;
    } else {
      while (k < n && fold[p[k]] != first) ++k;
    }
    // The skipping loops may run off the end, so this must come before p[k] is read again.
    if (k >= n) break;
    if (k > 0 && IsLow(p[k]) && IsHigh(p[k - 1])) continue;  // inside a pair
    if (const auto end = MatchAt(line, k)) return Span{k, *end};
  }
  return std::nullopt;
}

std::optional<TextFinder::Span> TextFinder::FirstIn(std::u16string_view line,
                                                    std::size_t from) const {
  // Walks from the line's start, not from `from`, to keep to the one-after-another matches. With
  // "aa" in "aaa" and `from` 1, the match at 0 is passed over and nothing follows it; starting at
  // 1 would report a match that CountIn does not count.
  auto m = Next(line, 0);
  while (m && m->Begin < from) m = Next(line, m->End);
  return m;
}

std::optional<TextFinder::Span> TextFinder::LastIn(std::u16string_view line,
                                                   std::size_t before) const {
  std::optional<Span> last;
  // Matches come in rising order, so the last one kept is the answer. For "ab" in "abab" with
  // `before` 2, the match at 2 stops the loop and the one at 0 is returned.
  for (auto m = Next(line, 0); m && m->Begin < before; m = Next(line, m->End)) last = m;
  return last;
}

std::size_t TextFinder::CountIn(std::u16string_view line) const {
  std::size_t count = 0;
  for (auto m = Next(line, 0); m; m = Next(line, m->End)) ++count;
  return count;
}

namespace {

TextRange RangeOf(std::size_t line, TextFinder::Span span) {
  return TextRange{{line, span.Begin}, {line, span.End}};
}

}  // namespace

MatchSeek::MatchSeek(const MemoryDocument& doc, const TextFinder& finder, TextPosition at,
                     bool forward, bool wrap)
    : doc_(doc), finder_(finder), at_(at), forward_(forward), wrap_(wrap) {
  const std::size_t n = doc.LineCount();
  if (finder.Empty() || n == 0) {
    done_ = true;
    return;
  }
  if (at_.Line >= n) at_ = {n - 1, doc.LineLength(n - 1)};
  next_ = at_.Line;
}

bool MatchSeek::Look(std::size_t i) {
  const std::size_t n = doc_.LineCount();
  constexpr std::size_t kLineEnd = std::numeric_limits<std::size_t>::max();
  const std::u16string_view line = doc_.LineView(i);
  const bool atLine = i == at_.Line;
  std::optional<TextFinder::Span> m;
  if (forward_) {
    if (!round_) {
      m = finder_.FirstIn(line, atLine ? at_.Column : 0);
    } else {
      m = finder_.FirstIn(line);
      if (m && atLine && m->Begin >= at_.Column) m.reset();  // seen before going round
    }
  } else {
    if (!round_) {
      m = finder_.LastIn(line, atLine ? at_.Column : kLineEnd);
    } else {
      m = finder_.LastIn(line, kLineEnd);
      // LastIn gave the line's last match; if even that begins before the column, no match is left
      // on the side not yet seen.
      if (m && atLine && m->Begin < at_.Column) m.reset();
    }
  }
  if (m) {
    found_ = RangeOf(i, *m);
    wrapped_ = round_;
    return true;
  }
  // Without this stop, a wrapping seek with no match would circle the document forever.
  if (round_ && atLine) return true;  // back where it started: nothing more
  if (forward_) {
    if (++next_ < n) return false;
    next_ = 0;
  } else {
    if (next_-- > 0) return false;
    next_ = n - 1;
  }
  if (!wrap_) return true;
  round_ = true;
  return false;
}

bool MatchSeek::Step(std::chrono::nanoseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  while (!done_) {
    // The clock is read once per 2048 lines to keep its cost low. Even a zero budget gets one
    // batch done, so repeated calls make progress.
    for (int k = 0; k < 2048 && !done_; ++k) done_ = Look(next_);
    if (std::chrono::steady_clock::now() - start >= budget) break;
  }
  return done_;
}

std::optional<TextRange> FindNext(const MemoryDocument& doc, const TextFinder& finder,
                                  TextPosition from, bool wrap, bool* wrapped) {
  MatchSeek seek(doc, finder, from, true, wrap);
  // The elapsed time cannot reach this budget, so one Step runs the seek to its end.
  seek.Step(std::chrono::nanoseconds::max());
  if (wrapped) *wrapped = seek.Wrapped();
  return seek.Found();
}

std::optional<TextRange> FindPrevious(const MemoryDocument& doc, const TextFinder& finder,
                                      TextPosition before, bool wrap, bool* wrapped) {
  MatchSeek seek(doc, finder, before, false, wrap);
  seek.Step(std::chrono::nanoseconds::max());
  if (wrapped) *wrapped = seek.Wrapped();
  return seek.Found();
}

std::uint64_t CountMatches(const MemoryDocument& doc, const TextFinder& finder, std::size_t first,
                           std::size_t last) {
  std::uint64_t total = 0;
  if (finder.Empty()) return 0;
  last = std::min(last, doc.LineCount());
  for (std::size_t i = first; i < last; ++i) total += finder.CountIn(doc.LineView(i));
  return total;
}

bool IsHeaderLine(const MemoryDocument& doc, std::size_t i) {
  return doc.LineColor(i) == kRed;
}

// lineCount_ is computed from finder_, not from the moved-from parameter, so finder_ must stay
// declared before it. An empty finder gives zero lines, which makes the count Done at once.
MatchCount::MatchCount(const MemoryDocument& doc, TextFinder finder, bool withFilter)
    : doc_(doc),
      finder_(std::move(finder)),
      withFilter_(withFilter),
      lineCount_(finder_.Empty() ? 0 : doc.LineCount()) {
  if (withFilter_ && lineCount_ > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("too many lines for the filter");
  }
  before_.reserve(lineCount_ / kChunk + 1);
}

bool MatchCount::Step(std::chrono::nanoseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  while (next_ < lineCount_) {
    // next_ is a multiple of kChunk here, so entry c holds the matches before line c * kChunk.
    // Ordinal relies on this.
    before_.push_back(total_);
    const std::size_t end = std::min(next_ + kChunk, lineCount_);
    for (std::size_t i = next_; i < end; ++i) {
      const std::size_t count = finder_.CountIn(doc_.LineView(i));
      total_ += count;
      if (!withFilter_) continue;
      const bool header = IsHeaderLine(doc_, i);
      if (header) {
        header_ = i;
        headerShown_ = false;
      }
      // This comes after the header bookkeeping, so that a header without a match is still
      // remembered for the lines below it.
      if (count == 0) continue;
      if (header) {
        headerShown_ = true;
      } else if (!headerShown_ && header_ != SIZE_MAX && doc_.LineColor(i) != kBlue) {
        shown_.push_back(static_cast<std::uint32_t>(header_));
        headerShown_ = true;
      }
      shown_.push_back(static_cast<std::uint32_t>(i));
    }
    next_ = end;
    if (std::chrono::steady_clock::now() - start >= budget) break;
  }
  if (Done()) shown_.shrink_to_fit();
  return Done();
}

void MatchCount::Finish() {
  Step(std::chrono::nanoseconds::max());
}

std::uint64_t MatchCount::Ordinal(TextPosition at) const {
  if (!Done() || at.Line >= lineCount_) return 0;
  const std::size_t chunk = at.Line / kChunk;
  std::uint64_t number = before_[chunk] + CountMatches(doc_, finder_, chunk * kChunk, at.Line);
  const std::u16string_view line = doc_.LineView(at.Line);
  for (auto m = finder_.FirstIn(line); m; m = finder_.NextAfter(line, *m)) {
    ++number;
    if (m->Begin == at.Column) return number;
    // Matches come in order of Begin, so once past the column none can begin there.
    if (m->Begin > at.Column) break;
  }
  return 0;
}

}  // namespace quorvel
