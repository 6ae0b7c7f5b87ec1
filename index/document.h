#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The place after `text` when it is put in at `from`.
TextPosition PlaceAfter(TextPosition from, std::u16string_view text);

// Appends a run of `length` units in `color` to `runs`, joining it with the last one when the
// colours match; a run of no length adds nothing.
void AppendRun(std::vector<ColorRun>& runs, std::size_t length, Color color);

// Appends `tail` to `head`: the closing unit of `head` gives way to the units of `tail`.
void AppendRichText(RichText& head, const RichText& tail);

}  // namespace quorvel
