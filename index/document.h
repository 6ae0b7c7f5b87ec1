#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
};

// An IndexDocument held in memory, for indexes of millions of lines: line texts are packed into
// large blocks that never move, so the document grows without copying what it holds and without
// an allocation per line. It starts empty with the automatic colour and PlainText off.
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
  // The colour of the first character of line `i` (of the line when it has one colour).
  Color LineColor(std::size_t i) const { return lines_[i].LineColor; }
  // Gives line `i` several colours, as text edited in the window has. The lengths of `runs` must
  // add up to the line's length; throws std::invalid_argument otherwise.
  void SetLineRuns(std::size_t i, std::vector<ColorRun> runs);

 private:
  struct Line {
    const char16_t* Text = nullptr;  // inside one of blocks_
    std::size_t Length = 0;
    Color LineColor;
    std::size_t ExtraRuns = 0;  // 0: one colour; else 1 + index into extraRuns_
  };
  // Copies `text` into the blocks and returns the line that refers to it.
  Line Store(std::u16string_view text);

  static constexpr std::size_t kBlockChars = std::size_t{1} << 20;
  std::vector<std::unique_ptr<char16_t[]>> blocks_;
  char16_t* next_ = nullptr;   // where the next line goes in the last block
  std::size_t blockFree_ = 0;  // characters left there
  std::vector<Line> lines_;
  std::vector<std::vector<ColorRun>> extraRuns_;
  Color current_ = kAutomaticColor;
  bool plainText_ = false;
};

}  // namespace quorvel
