#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/document.h"
#include "index/text_lines.h"

namespace quorvel {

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
// pass. An undo history (editor/undo_history.h) edits it through Prepare and Apply, and learns
// from Generation of the changes it did not make.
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

  // Replace in two steps, for a caller that must make room of its own between them so that the
  // whole is all or nothing (an undo history). Prepare checks the places, makes the new lines and
  // the room for them, and leaves the text as it is (a document without lines has its empty first
  // line, as Replace gives it); it throws as Replace does. Apply puts the edit in place and cannot
  // fail. An edit dropped unapplied takes that first line back. Nothing else may change the
  // document between the two.
  class PreparedEdit;
  PreparedEdit Prepare(TextPosition from, TextPosition to, const RichText& text);
  TextPosition Apply(PreparedEdit& edit) noexcept;

  // Counts the changes made otherwise than by Replace and Apply: the IndexDocument operations (a
  // new run, a document read) and SetLineRuns. A history of edits is void once it moves.
  std::uint64_t Generation() const { return generation_; }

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
  void CloseEmpty() noexcept { lines_.pop_back(); }
  // An edit in three steps, so that it is all or nothing: MakePlan checks the places and makes
  // the new lines (the document unchanged), Reserve makes room for them (only capacities grow),
  // and Commit puts them in place without allocating, so it cannot fail half-way.
  Plan MakePlan(TextPosition from, TextPosition to, const RichText& text) const;
  void Reserve(TextPosition from, TextPosition to, const Plan& plan);
  void Commit(TextPosition from, TextPosition to, Plan& plan) noexcept;
  std::uint32_t NewSlot(std::u16string text, std::vector<ColorRun> runs);
  void FreeSlot(Line& line);
  void Forget() { ++generation_; }  // a change an undo history does not know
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
  std::uint64_t generation_ = 0;

 public:
  class PreparedEdit {
   public:
    // The new text as it will stand (as Extract would then give it) and the place after it.
    const RichText& Inserted() const { return plan_.Inserted; }
    RichText& Inserted() { return plan_.Inserted; }
    TextPosition End() const { return plan_.End; }

    PreparedEdit(const PreparedEdit&) = delete;
    PreparedEdit& operator=(const PreparedEdit&) = delete;
    ~PreparedEdit() {
      if (opened_ && !applied_) doc_.CloseEmpty();
    }

   private:
    friend class MemoryDocument;
    PreparedEdit(MemoryDocument& doc, TextPosition from, TextPosition to, const RichText& text);

    MemoryDocument& doc_;
    TextPosition from_;
    TextPosition to_;
    Plan plan_;
    bool opened_ = false;
    bool applied_ = false;
  };
};

}  // namespace quorvel
