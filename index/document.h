#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/text_lines.h"

namespace quorvel {

// A text colour: an RGB value, or the automatic colour (the system's window-text colour).
struct Color {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  bool Automatic = true;

  static constexpr Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color{r, g, b, false};
  }
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kAutomaticColor{};
inline constexpr Color kRed = Color::Rgb(255, 0, 0);
inline constexpr Color kBlack = Color::Rgb(0, 0, 0);
inline constexpr Color kBlue = Color::Rgb(0, 0, 255);

// A stretch of a line's text in one colour; `Length` counts UTF-16 code units.
struct ColorRun {
  std::size_t Length = 0;
  Color RunColor;
  friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

// The index as a document of lines. Each line is a text without line break; its characters
// carry colours (the index run gives every line one colour, text edited in the window may have
// several). New lines receive the current colour. `PlainText` only selects the form in which the
// document is saved (on: plain text, off: rich text) and changes nothing shown.
//
// The window's view is one implementation; MemoryDocument is another. Every operation may raise
// an exception (for instance when memory runs out); callers do not catch it.
class IndexDocument {
 public:
  virtual ~IndexDocument() = default;

  virtual void Clear() = 0;
  virtual void SetPlainText(bool on) = 0;
  virtual bool PlainText() const = 0;
  virtual void SetCurrentColor(Color color) = 0;

  // Appends one line in the current colour; an empty text is an empty line.
  virtual void AppendLine(std::u16string_view text) = 0;
  // Appends every line of `lines`, in order, in the current colour.
  virtual void AppendLines(const TextLines& lines) = 0;
  // Inserts a line in the current colour as line 0; the others move down.
  virtual void InsertFirstLine(std::u16string_view text) = 0;

  virtual std::size_t LineCount() const = 0;
  // The whole text of line `i` (i < LineCount()). Writers take lines whole.
  virtual std::u16string LineText(std::size_t i) const = 0;
  // The colours of line `i`, in order; their lengths add up to the line's length. An empty line
  // has one run of length 0 that tells its colour.
  virtual std::vector<ColorRun> LineRuns(std::size_t i) const = 0;
  // Gives `visit` the text of every line, line 0 first, as LineText gives it; each text is valid
  // during its call only. For a writer that needs the texts alone: a document that keeps its
  // lines in blocks streams them without a copy per line (this one asks LineText). Raises what
  // LineText raises and what `visit` raises.
  virtual void ForEachLineText(const std::function<void(std::u16string_view)>& visit) const;
};

// A place in a document: a line and a column inside it, in UTF-16 code units. The column may
// equal the line's length (the place after its last character).
struct TextPosition {
  std::size_t Line = 0;
  std::size_t Column = 0;
  friend auto operator<=>(const TextPosition&, const TextPosition&) = default;
};

// The stretch of text between two places, From <= To.
struct TextRange {
  TextPosition From;
  TextPosition To;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Coloured text that may span lines: the lines' texts joined by u'\n'. `Runs` cover
// Text.size() + 1 units: every character, every line break standing for the line it ends, and one
// last unit for the last line. A line's closing unit tells the colour the line keeps when it ends
// up empty, so that taking text out and putting it back restores empty lines in their colours.
// Empty `Runs` mean "no colour of its own": the text takes the colour at the place it goes to.
struct RichText {
  std::u16string Text;
  std::vector<ColorRun> Runs;

  // `text` in one colour (line breaks included).
  static RichText Plain(std::u16string_view text, Color color) {
    return RichText{std::u16string(text), {ColorRun{text.size() + 1, color}}};
  }
  friend bool operator==(const RichText&, const RichText&) = default;
};

// An IndexDocument held in memory, for indexes of millions of lines: line texts are packed into
// large blocks that never move, so the document grows without copying what it holds and without
// an allocation per line. It starts empty with the automatic colour and PlainText off.
//
// It is also the store of the window's editor. Edits replace a range of text with text that may
// hold line breaks (lines split and merge); a line an edit leaves as a plain piece of a packed
// line (the two halves of a split) keeps pointing into the blocks, other edited lines own their
// text and colours. Whole-text offsets (lines joined by one line feed each) map to positions and
// back in O(log n) through a Fenwick tree over the line lengths: edits inside lines update it,
// edits that add or remove lines and appends mark it stale, and the next query rebuilds it in one
// pass. Edits made through Edit can be undone and redone; any change made through the
// IndexDocument operations (a new run) forgets that history.
class MemoryDocument final : public IndexDocument {
 public:
  void Clear() override;
  void SetPlainText(bool on) override { plainText_ = on; }
  bool PlainText() const override { return plainText_; }
  void SetCurrentColor(Color color) override { current_ = color; }
  void AppendLine(std::u16string_view text) override;
  void AppendLines(const TextLines& lines) override;
  void InsertFirstLine(std::u16string_view text) override;
  std::size_t LineCount() const override { return lines_.size(); }
  std::u16string LineText(std::size_t i) const override;
  std::vector<ColorRun> LineRuns(std::size_t i) const override;

  // Direct view of line `i`'s text, valid until the document changes.
  std::u16string_view LineView(std::size_t i) const;
  std::size_t LineLength(std::size_t i) const { return lines_.at(i).Length; }
  // The colour of the first character of line `i` (of the line when it has one colour).
  Color LineColor(std::size_t i) const { return lines_.at(i).LineColor; }
  // Whether line `i` is in one colour (LineColor) throughout.
  bool OneColor(std::size_t i) const {
    const Line& line = lines_.at(i);
    return line.Slot == 0 || slots_[line.Slot - 1].Runs.size() <= 1;
  }
  // Gives line `i` several colours, as text edited in the window has. The lengths of `runs` must
  // add up to the line's length; throws std::invalid_argument otherwise.
  void SetLineRuns(std::size_t i, std::vector<ColorRun> runs);

  // The colour that text typed at `at` takes: that of the character before it, at a line's start
  // that of the line's first character, on an empty line the line's colour.
  Color ColorAt(TextPosition at) const;

  // The text between `from` and `to` with its colours. Throws std::out_of_range for a place
  // outside the document and std::invalid_argument when `to` comes before `from`.
  RichText Extract(TextPosition from, TextPosition to) const;

  // Replaces the text between `from` and `to` by `text` and returns the place after the new text.
  // Text without colours takes ColorAt(from). A document without lines takes text at (0, 0) in
  // an empty first line of the current colour. Not recorded for undo. Throws as Extract does, and
  // std::invalid_argument when text.Runs do not cover the text. All or nothing: when it throws
  // (memory running out included), the document is as it was.
  TextPosition Replace(TextPosition from, TextPosition to, const RichText& text);

  // Replace, recorded for undo; clears what could be redone. With `typing`, an insertion that
  // continues the previous typed insertion on the same line joins it as one step. An edit that
  // changes nothing (the text and colours it puts in are those it takes out) records nothing and
  // keeps what could be redone. All or nothing, the undo history included, as Replace.
  TextPosition Edit(TextPosition from, TextPosition to, const RichText& text, bool typing = false);
  bool CanUndo() const { return !undo_.empty(); }
  bool CanRedo() const { return !redo_.empty(); }
  // How many steps Undo can take back (typing on one line is one step).
  std::size_t UndoSteps() const { return undo_.size(); }
  // Takes back the last edit (or does again the last one taken back) and returns the range of the
  // text it put in place; nothing when there is nothing to undo (redo). All or nothing.
  std::optional<TextRange> Undo();
  std::optional<TextRange> Redo();

  // The whole text's length: every line's length plus one line feed between lines.
  std::size_t CharacterCount() const;
  // The whole-text offset of a place, and the place of an offset (clamped to the document's end).
  // Throw std::out_of_range for a place outside the document.
  std::size_t OffsetOf(TextPosition at) const;
  TextPosition PositionOf(std::size_t offset) const;

 private:
  struct Line {
    const char16_t* Text = nullptr;  // inside one of blocks_, when Slot is 0
    std::size_t Length = 0;
    Color LineColor;
    std::uint32_t Slot = 0;  // 0: packed text in one colour; else 1 + index into slots_
  };
  struct Slot {  // an edited line's own text and colours
    std::u16string Text;
    std::vector<ColorRun> Runs;
  };
  struct Change {  // one step of the undo history
    TextPosition From;
    RichText Removed;
    RichText Inserted;
    bool Typing = false;
  };
  struct Made {   // a line an edit puts in place
    Line Packed;  // used when Owned is false
    bool Owned = false;
    std::u16string Text;
    std::vector<ColorRun> Runs;
  };
  struct Plan {  // everything an edit puts in place, made before the document changes
    std::vector<Made> Lines;
    RichText Inserted;  // the new text as it will stand, as Extract would give it
    TextPosition End;   // the place after the new text
  };

  // Copies `text` into the blocks and returns the line that refers to it.
  Line Store(std::u16string_view text);
  std::u16string_view View(const Line& line) const;
  // Appends the colours of `line`'s characters [begin, end) to `out`, joining equal neighbours.
  void AppendRuns(std::vector<ColorRun>& out, const Line& line, std::size_t begin,
                  std::size_t end) const;
  Color ColorBefore(const Line& line, std::size_t column) const;
  void CheckPosition(TextPosition at) const;
  // Gives a document without lines its first, empty line when an edit starts at (0, 0); returns
  // whether it did, so that a failed edit can take the line back.
  bool OpenEmpty(TextPosition from, TextPosition to);
  // An edit in three steps, so that it is all or nothing: MakePlan checks the places and makes
  // the new lines (the document unchanged), Reserve makes room for them (only capacities grow),
  // and Commit puts them in place without allocating, so it cannot fail half-way.
  Plan MakePlan(TextPosition from, TextPosition to, const RichText& text) const;
  void Reserve(TextPosition from, TextPosition to, const Plan& plan);
  void Commit(TextPosition from, TextPosition to, Plan& plan) noexcept;
  std::uint32_t NewSlot(std::u16string text, std::vector<ColorRun> runs);
  void FreeSlot(Line& line);
  void Forget();  // drops the undo history after a change it does not know
  void LinesChanged() { treeValid_ = false; }
  void BuildTree() const;

  static constexpr std::size_t kBlockChars = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  char16_t* next_ = nullptr;   // where the next line goes in the last block
  std::size_t blockFree_ = 0;  // characters left there
  std::vector<Line> lines_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> freeSlots_;
  Color current_ = kAutomaticColor;
  bool plainText_ = false;
  // Fenwick tree over (line length + 1), 1-based; valid only when treeValid_.
  mutable std::vector<std::size_t> tree_;
  mutable bool treeValid_ = false;
  std::vector<Change> undo_;
  std::vector<Change> redo_;
};

}  // namespace quorvel
