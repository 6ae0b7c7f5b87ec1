/*
 * Keeps the text as line records of two kinds: a packed line points into append-only character
 * blocks and has one colour, while a line with a non-zero Slot has its own string and colour runs
 * in slots_. Appending produces packed lines. An edit runs in two phases: MakePlan builds the new
 * lines and Reserve grows the vectors, both of which may throw, and then Commit swaps the lines in
 * without throwing. Conversions between offsets and positions go through a Fenwick tree of line
 * lengths, built on first need.
 */
#include "index/memory_document.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace quorvel {

namespace {

// Walks the runs of a RichText from its start, handing out the colours unit by unit.
class RunCursor {
 public:
  // Holds the runs by reference, so they must outlive the cursor. With no runs at all, the units
  // take the fallback colour.
  RunCursor(const std::vector<ColorRun>& runs, Color fallback) : runs_(runs), fallback_(fallback) {}

  // Appends the colours of the next `length` units to `out`.
  void Take(std::size_t length, std::vector<ColorRun>& out) {
    if (runs_.empty()) {
      AppendRun(out, length, fallback_);
      return;
    }
    // There is no check for running past the last run: the caller must not take more units than
    // the runs cover. MakePlan ensures this by requiring a total of the text's size plus one.
    while (length > 0) {
      const ColorRun& run = runs_[index_];
      const std::size_t n = std::min(length, run.Length - used_);
      AppendRun(out, n, run.RunColor);
      length -= n;
      Advance(n);
    }
  }
  // Takes one unit and returns its colour.
  Color TakeOne() {
    if (runs_.empty()) return fallback_;
    const Color color = runs_[index_].RunColor;
    Advance(1);
    return color;
  }

 private:
  void Advance(std::size_t n) {
    used_ += n;
    // A loop rather than a single test, so that runs of length zero following a finished one are
    // skipped too.
    while (index_ < runs_.size() && used_ == runs_[index_].Length) {
      ++index_;
      used_ = 0;
    }
  }

  const std::vector<ColorRun>& runs_;
  Color fallback_;
  std::size_t index_ = 0;
  std::size_t used_ = 0;
};

}  // namespace

// Lines point into the blocks, so both go together. With blockFree_ at 0 the next non-empty Store
// allocates a new block.
void MemoryDocument::Clear() {
  blocks_.clear();
  next_ = nullptr;
  blockFree_ = 0;
  lines_.clear();
  slots_.clear();
  freeSlots_.clear();
  LinesChanged();
  Forget();
}

MemoryDocument::Line MemoryDocument::Store(std::u16string_view text) {
  if (text.size() > blockFree_) {
    // A line longer than a block gets a block of its own size.
    const std::size_t size = std::max(kBlockChars, text.size());
    // The rest of the previous block is given up. Growing blocks_ moves the owning pointers but
    // not the characters, so the lines already stored stay valid.
    blocks_.push_back(std::make_unique_for_overwrite<char16_t[]>(size));
    next_ = blocks_.back().get();
    blockFree_ = size;
  }
  char16_t* at = next_;
  std::copy(text.begin(), text.end(), at);
  next_ += text.size();
  blockFree_ -= text.size();
  return Line{at, text.size(), current_, 0};
}

void MemoryDocument::AppendLine(std::u16string_view text) {
  lines_.push_back(Store(text));
  LinesChanged();
  Forget();
}

void MemoryDocument::AppendLines(const TextLines& lines) {
  // At least doubling: a run appends a directory at a time, and a reserve of just the room
  // needed would move every line of the document at each directory.
  const std::size_t needed = lines_.size() + lines.Count();
  if (needed > lines_.capacity()) lines_.reserve(std::max(needed, 2 * lines_.capacity()));
  for (std::size_t i = 0; i < lines.Count(); ++i) AppendLine(lines[i]);
}

void MemoryDocument::InsertFirstLine(std::u16string_view text) {
  // Shifts every line record by one, which takes time linear in the number of lines; the
  // characters stay where they are.
  lines_.insert(lines_.begin(), Store(text));
  LinesChanged();
  Forget();
}

std::u16string_view MemoryDocument::View(const Line& line) const {
  // Slot is the index plus one, since 0 marks a packed line. The view of a slot's text can be
  // invalidated when slots_ grows or the slot is freed.
  if (line.Slot != 0) return slots_[line.Slot - 1].Text;
  return std::u16string_view(line.Text, line.Length);
}

std::u16string_view MemoryDocument::LineView(std::size_t i) const {
  return View(lines_.at(i));
}

std::u16string MemoryDocument::LineText(std::size_t i) const {
  return std::u16string(LineView(i));
}

std::vector<ColorRun> MemoryDocument::LineRuns(std::size_t i) const {
  const Line& line = lines_.at(i);
  if (line.Slot != 0) return slots_[line.Slot - 1].Runs;
  return {ColorRun{line.Length, line.LineColor}};
}

std::uint32_t MemoryDocument::NewSlot(std::u16string text, std::vector<ColorRun> runs) {
  if (!freeSlots_.empty()) {
    const std::uint32_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    slots_[slot - 1] = Slot{std::move(text), std::move(runs)};
    return slot;
  }
  // Within Commit this cannot throw, because Reserve has already checked the limit and made the
  // room.
  if (slots_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("too many edited lines");
  }
  slots_.push_back(Slot{std::move(text), std::move(runs)});
  return static_cast<std::uint32_t>(slots_.size());
}

// Leaves line.Length alone, since Commit still reads the old length after freeing. A packed line
// has nothing to release.
void MemoryDocument::FreeSlot(Line& line) {
  if (line.Slot == 0) return;
  Slot& slot = slots_[line.Slot - 1];
  slot.Text = std::u16string();
  slot.Runs = std::vector<ColorRun>();
  freeSlots_.push_back(line.Slot);
  line.Slot = 0;
}

void MemoryDocument::SetLineRuns(std::size_t i, std::vector<ColorRun> runs) {
  Line& line = lines_.at(i);
  std::size_t total = 0;
  for (const ColorRun& run : runs) total += run.Length;
  // An empty line therefore needs one run of length 0, which supplies its colour.
  if (runs.empty() || total != line.Length) {
    throw std::invalid_argument("colour runs do not cover the line");
  }
  // Read before the runs are moved away.
  const Color first = runs.front().RunColor;
  if (line.Slot != 0) {
    slots_[line.Slot - 1].Runs = std::move(runs);
  } else {
    // The packed text is copied into the slot before the pointer is dropped. If the allocation
    // throws, the line is still packed and unchanged. Its length stays the same either way, so the
    // line offsets still hold.
    line.Slot = NewSlot(std::u16string(View(line)), std::move(runs));
    line.Text = nullptr;
  }
  line.LineColor = first;
  Forget();
}

void MemoryDocument::AppendRuns(std::vector<ColorRun>& out, const Line& line, std::size_t begin,
                                std::size_t end) const {
  if (line.Slot == 0) {
    AppendRun(out, end - begin, line.LineColor);
    return;
  }
  std::size_t at = 0;
  for (const ColorRun& run : slots_[line.Slot - 1].Runs) {
    // Clips the run to the range asked for. With runs of 3 and 4 units and the range 2 to 5, the
    // first gives 1 unit and the second gives 2.
    const std::size_t from = std::max(at, begin);
    const std::size_t to = std::min(at + run.Length, end);
    if (from < to) AppendRun(out, to - from, run.RunColor);
    at += run.Length;
    if (at >= end) break;
  }
}

Color MemoryDocument::ColorBefore(const Line& line, std::size_t column) const {
  // An empty line has no unit to look at, so its colour is kept in the line record.
  if (line.Slot == 0 || line.Length == 0) return line.LineColor;
  // The character before the column, or the first one at the line's start.
  const std::size_t unit = column == 0 ? 0 : column - 1;
  std::size_t at = 0;
  for (const ColorRun& run : slots_[line.Slot - 1].Runs) {
    at += run.Length;
    if (unit < at) return run.RunColor;
  }
  return line.LineColor;
}

void MemoryDocument::CheckPosition(TextPosition at) const {
  // A column equal to the length is valid: it is the place after the last character. A document
  // without lines has no valid position, not even the first.
  if (at.Line >= lines_.size() || at.Column > lines_[at.Line].Length) {
    throw std::out_of_range("text position outside the document");
  }
}

Color MemoryDocument::ColorAt(TextPosition at) const {
  CheckPosition(at);
  return ColorBefore(lines_[at.Line], at.Column);
}

// The runs cover one unit more than the text: lines "ab" and "c" give the 4 units "ab\nc" and 5
// units of colour. MakePlan asks for the same total, so the result can be passed back to Replace.
RichText MemoryDocument::Extract(TextPosition from, TextPosition to) const {
  CheckPosition(from);
  CheckPosition(to);
  if (to < from) throw std::invalid_argument("text range ends before it begins");
  RichText out;
  for (std::size_t i = from.Line; i <= to.Line; ++i) {
    const Line& line = lines_[i];
    const std::size_t begin = i == from.Line ? from.Column : 0;
    const std::size_t end = i == to.Line ? to.Column : line.Length;
    out.Text.append(View(line).substr(begin, end - begin));
    AppendRuns(out.Runs, line, begin, end);
    // The closing unit: the line break, or the end of the last line.
    if (i != to.Line) out.Text.push_back(u'\n');
    AppendRun(out.Runs, 1, ColorBefore(line, end));
  }
  return out;
}

// Gives an empty document one empty line so that an edit at its start passes CheckPosition. The
// result tells the caller whether there is a line to take back on failure.
bool MemoryDocument::OpenEmpty(TextPosition from, TextPosition to) {
  if (lines_.empty() && from == TextPosition{} && to == TextPosition{}) {
    lines_.push_back(Line{nullptr, 0, current_, 0});
    LinesChanged();
    return true;
  }
  return false;
}

namespace {

// Makes room in `v` for `n` elements, growing its capacity at least twofold so that a run of
// edits costs amortised constant time.
template <class Vector>
void Grow(Vector& v, std::size_t n) {
  if (n > v.capacity()) v.reserve(std::max(n, 2 * v.capacity()));
}

// The colour of the unit before `column` (of the first unit at 0) in a line of `runs`.
Color ColorInRuns(const std::vector<ColorRun>& runs, std::size_t column) {
  const std::size_t unit = column == 0 ? 0 : column - 1;
  std::size_t at = 0;
  for (const ColorRun& run : runs) {
    at += run.Length;
    if (unit < at) return run.RunColor;
  }
  // Needs at least one run. The owned lines of MakePlan satisfy this, as they have at least one
  // character.
  return runs.front().RunColor;
}

}  // namespace

// Splits the text at its line feeds and joins what stays of the first line to the first part and
// what stays of the last line to the last part. Replacing columns 1 to 3 of "abcd" with "X\nY"
// gives "aX" and "Yd". The document itself is not changed, so a throw here loses nothing.
MemoryDocument::Plan MemoryDocument::MakePlan(TextPosition from, TextPosition to,
                                              const RichText& text) const {
  CheckPosition(from);
  CheckPosition(to);
  if (to < from) throw std::invalid_argument("text range ends before it begins");
  if (!text.Runs.empty()) {
    std::size_t total = 0;
    for (const ColorRun& run : text.Runs) total += run.Length;
    if (total != text.Text.size() + 1) {
      throw std::invalid_argument("colour runs do not cover the text");
    }
  }
  const Line first = lines_[from.Line];
  const Line last = lines_[to.Line];
  const std::u16string_view firstText = View(first);
  const std::u16string_view lastText = View(last);
  RunCursor cursor(text.Runs, ColorBefore(first, from.Column));

  Plan plan;
  plan.End = PlaceAfter(from, text.Text);
  plan.Inserted.Text = text.Text;
  std::u16string_view rest = text.Text;
  for (bool more = true; more;) {
    const std::size_t cut = rest.find(u'\n');
    more = cut != std::u16string_view::npos;
    const std::u16string_view part = rest.substr(0, cut);
    rest = more ? rest.substr(cut + 1) : std::u16string_view();
    const bool isFirst = plan.Lines.empty();
    const bool isLast = !more;
    const std::u16string_view head = isFirst ? firstText.substr(0, from.Column) : u"";
    const std::u16string_view tail = isLast ? lastText.substr(to.Column) : u"";

    std::vector<ColorRun> partRuns;
    cursor.Take(part.size(), partRuns);
    // Must be taken for every part, even where the colour goes unused, to move the cursor past the
    // line feed. Only a line that ends up empty keeps this colour.
    const Color closing = cursor.TakeOne();

    Made line;
    if (head.empty() && part.empty() && tail.empty()) {
      line.Packed = Line{nullptr, 0, closing, 0};
    } else if (part.empty() && tail.empty() && first.Slot == 0) {
      line.Packed = Line{first.Text, head.size(), first.LineColor, 0};  // the front of a split
    } else if (part.empty() && head.empty() && last.Slot == 0) {
      // Like the front of a split, the tail goes on using the block's characters: splitting packed
      // "abcd" at column 2 gives "ab" and "cd" without copying.
      line.Packed = Line{last.Text + to.Column, tail.size(), last.LineColor, 0};
    } else {
      line.Owned = true;
      line.Text.reserve(head.size() + part.size() + tail.size());
      line.Text.append(head).append(part).append(tail);
      AppendRuns(line.Runs, first, 0, head.size());
      for (const ColorRun& run : partRuns) AppendRun(line.Runs, run.Length, run.RunColor);
      // Starts at to.Column when there is a tail; without one, both bounds are the line's length
      // and the range is empty.
      AppendRuns(line.Runs, last, last.Length - tail.size(), last.Length);
    }
    // The inserted text's colours as Extract will read them from the new line: the part's own,
    // then the colour before the place the part ends (the line break's, or the last unit's).
    for (const ColorRun& run : partRuns) AppendRun(plan.Inserted.Runs, run.Length, run.RunColor);
    const std::size_t partEnd = head.size() + part.size();
    AppendRun(plan.Inserted.Runs, 1,
              line.Owned ? ColorInRuns(line.Runs, partEnd) : line.Packed.LineColor);
    plan.Lines.push_back(std::move(line));
  }
  return plan;
}

// Makes room for what Commit will push or insert, so that its vectors need no allocation and it
// can be noexcept.
void MemoryDocument::Reserve(TextPosition from, TextPosition to, const Plan& plan) {
  const std::size_t oldCount = to.Line - from.Line + 1;
  const std::size_t newCount = plan.Lines.size();
  if (newCount > oldCount) Grow(lines_, lines_.size() + newCount - oldCount);
  std::size_t freed = 0;
  for (std::size_t i = from.Line; i <= to.Line; ++i) {
    if (lines_[i].Slot != 0) ++freed;
  }
  Grow(freeSlots_, freeSlots_.size() + freed);
  std::size_t owned = 0;
  for (const Made& m : plan.Lines) {
    if (m.Owned) ++owned;
  }
  // Commit frees the slots of the replaced lines before it takes new ones, so those count as
  // available. With 2 free, 1 freed and 5 owned lines, slots_ grows by 2.
  const std::size_t reusable = freeSlots_.size() + freed;
  if (owned > reusable) {
    const std::size_t needed = slots_.size() + owned - reusable;
    if (needed >= std::numeric_limits<std::uint32_t>::max() - 1) {
      throw std::length_error("too many edited lines");
    }
    Grow(slots_, needed);
  }
}

void MemoryDocument::Commit(TextPosition from, TextPosition to, Plan& plan) noexcept {
  const std::size_t oldCount = to.Line - from.Line + 1;
  const std::size_t newCount = plan.Lines.size();
  // Must come before the NewSlot calls below, because Reserve counted on these slots being reused.
  for (std::size_t i = from.Line; i <= to.Line; ++i) FreeSlot(lines_[i]);
  if (newCount > oldCount) {
    // Inserted after the replaced lines, so the records from from.Line onwards are then
    // overwritten in order.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(from.Line + oldCount),
                  newCount - oldCount, Line{});
  } else if (newCount < oldCount) {
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from.Line + newCount),
                 lines_.begin() + static_cast<std::ptrdiff_t>(from.Line + oldCount));
  }
  // The tree can be adjusted in place only if it is current and no line changes its index;
  // otherwise it has to be rebuilt.
  const bool sameLines = newCount == oldCount && treeValid_;
  for (std::size_t k = 0; k < newCount; ++k) {
    Made& m = plan.Lines[k];
    Line& line = lines_[from.Line + k];
    const std::size_t oldLength = line.Length;
    if (m.Owned) {
      // Length and colour are read first, since the text and runs are moved into the slot below.
      const std::size_t length = m.Text.size();
      const Color color = m.Runs.front().RunColor;
      line = Line{nullptr, length, color, NewSlot(std::move(m.Text), std::move(m.Runs))};
    } else {
      line = m.Packed;
    }
    if (sameLines && line.Length != oldLength) {
      // Fenwick point update of this line's length.
      const std::size_t n = lines_.size();
      // j & (~j + 1) is the lowest set bit of j. With 8 lines, a change to the line at index 4
      // updates nodes 5, 6 and 8. The line feed counted for the line is unaffected.
      for (std::size_t j = from.Line + k + 1; j <= n; j += j & (~j + 1)) {
        tree_[j] = tree_[j] - oldLength + line.Length;
      }
    }
  }
  if (!sameLines) LinesChanged();
}

MemoryDocument::PreparedEdit::PreparedEdit(MemoryDocument& doc, TextPosition from, TextPosition to,
                                           const RichText& text)
    : doc_(doc), from_(from), to_(to) {
  opened_ = doc.OpenEmpty(from, to);
  // The destructor does not run for an object whose constructor throws, so the line opened above
  // has to be taken back here.
  try {
    plan_ = doc.MakePlan(from, to, text);
    doc.Reserve(from, to, plan_);
  } catch (...) {
    if (opened_) doc.CloseEmpty();
    throw;
  }
}

// The plan holds line numbers, pointers into the blocks and reserved capacity, so the document
// must not change between this call and Apply.
MemoryDocument::PreparedEdit MemoryDocument::Prepare(TextPosition from, TextPosition to,
                                                     const RichText& text) {
  return PreparedEdit(*this, from, to, text);
}

// An edit can be applied once: Commit moves the texts and runs out of its plan.
TextPosition MemoryDocument::Apply(PreparedEdit& edit) noexcept {
  Commit(edit.from_, edit.to_, edit.plan_);
  edit.applied_ = true;
  return edit.plan_.End;
}

TextPosition MemoryDocument::Replace(TextPosition from, TextPosition to, const RichText& text) {
  PreparedEdit edit = Prepare(from, to, text);
  return Apply(edit);
}

// Builds in linear time by handing each node's finished sum to its parent, which requires
// ascending order. Lines count one extra unit for their line feed: lengths 3, 0 and 5 give nodes
// 4, 5 and 6.
void MemoryDocument::BuildTree() const {
  const std::size_t n = lines_.size();
  tree_.assign(n + 1, 0);
  for (std::size_t i = 1; i <= n; ++i) {
    tree_[i] += lines_[i - 1].Length + 1;
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= n) tree_[parent] += tree_[i];
  }
  treeValid_ = true;
}

std::size_t MemoryDocument::CharacterCount() const {
  if (lines_.empty()) return 0;
  // Measured to the end of the last line, which has no line feed after it: lengths 3, 0 and 5 give
  // 10.
  const TextPosition end{lines_.size() - 1, lines_.back().Length};
  return OffsetOf(end);
}

std::size_t MemoryDocument::OffsetOf(TextPosition at) const {
  CheckPosition(at);
  if (!treeValid_) BuildTree();
  std::size_t sum = at.Column;
  for (std::size_t j = at.Line; j > 0; j -= j & (~j + 1)) sum += tree_[j];
  return sum;
}

TextPosition MemoryDocument::PositionOf(std::size_t offset) const {
  if (lines_.empty()) throw std::out_of_range("text position outside the document");
  if (!treeValid_) BuildTree();
  const std::size_t n = lines_.size();
  std::size_t step = 1;
  while (step * 2 <= n) step *= 2;
  // Find the number of whole lines (with their line feeds) that end at or before `offset`.
  std::size_t line = 0;
  std::size_t rest = offset;
  for (; step > 0; step /= 2) {
    if (line + step <= n && tree_[line + step] <= rest) {
      line += step;
      rest -= tree_[line];
    }
  }
  // An offset beyond the text is clamped to the end of the last line rather than refused.
  if (line >= n) return {n - 1, lines_.back().Length};
  return {line, std::min(rest, lines_[line].Length)};
}

}  // namespace quorvel
