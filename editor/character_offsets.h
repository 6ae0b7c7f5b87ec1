#pragma once

#include <cstddef>
#include <vector>

#include "index/memory_document.h"

namespace quorvel {

// Offsets in a document's whole text (its lines joined by line feeds) counted in characters, as
// screen readers count them: a character outside the Basic Multilingual Plane (a surrogate pair in
// the store) counts once. The document's own offsets (MemoryDocument::OffsetOf) count UTF-16
// units; this keeps the places of the surrogate pairs to go between the two.
//
// Each question is O(log n) once the pairs are known. Lines appended since the last question are
// looked through then and added to what is known; any other change of the document must be
// announced with Forget, and the next question looks through the whole text once.
//
// Holds a reference to the document, which must outlive it. Not thread-safe (questions update
// what is known).
class CharacterOffsets {
 public:
  explicit CharacterOffsets(const MemoryDocument& doc) : doc_(doc) {}

  // The document changed other than by appending lines (cleared, edited, a first line put in).
  void Forget() { valid_ = false; }

  // The character offset of `at`. A place between the two halves of a pair is the pair's
  // character. Throws std::out_of_range for a place outside the document, as OffsetOf does.
  std::size_t OffsetOf(TextPosition at) const;
  // The place of the character offset `offset`, clamped to the document's end (needs a line).
  TextPosition PositionOf(std::size_t offset) const;
  // The number of characters in the whole text, line feeds included.
  std::size_t Total() const;

 private:
  // Brings pairs_ up to date with the document.
  void Count() const;

  const MemoryDocument& doc_;
  // The unit offsets of the surrogate pairs in the whole text, ascending, for the lines before
  // lines_ (which start at unit offset end_); counted from the start again when not valid_.
  mutable std::vector<std::size_t> pairs_;
  mutable std::size_t lines_ = 0;
  mutable std::size_t end_ = 0;
  mutable bool valid_ = false;
};

}  // namespace quorvel
