#pragma once

#include "editor/row_map.h"
#include "index/memory_document.h"

namespace quorvel {

// Where the caret goes by a character or a word, over the lines a view shows: characters are
// grapheme clusters and words are Unicode words, as Qt finds their boundaries in a line; a step
// past a line's end goes to the next shown line (before its start, to the previous one), and a
// step past the first or the last shown line stays put.
//
// Holds references to the store and the rows, which must outlive it. Every place given must lie
// inside the document, on a line that has one.
class CaretSteps {
 public:
  CaretSteps(const MemoryDocument& store, const RowMap& rows) : store_(store), rows_(rows) {}

  TextPosition NextCharacter(TextPosition at) const;
  TextPosition PreviousCharacter(TextPosition at) const;
  // The start of the next word on the line (the line's end when none; at the end, the next
  // character), and the start of the word before (at the line's start, the previous character).
  TextPosition NextWord(TextPosition at) const;
  TextPosition PreviousWord(TextPosition at) const;
  // The word (or the stretch between words) that holds `at`, within its line.
  TextRange WordAt(TextPosition at) const;

 private:
  const MemoryDocument& store_;
  const RowMap& rows_;
};

}  // namespace quorvel
