#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "editor/row_map.h"
#include "editor/text_selection.h"
#include "editor/undo_history.h"
#include "index/memory_document.h"

namespace quorvel {

// Hears of every edit EditCommands makes, before and after it (a view tells screen readers what
// changed and repaints).
class EditListener {
 public:
  virtual ~EditListener() = default;
  // `range` is about to be replaced by `text`: the document still holds the text that goes.
  virtual void EditComing(TextRange range, const RichText& text) = 0;
  // The edit is made: `text` stands in the document and the caret (nothing selected) after it.
  virtual void EditMade(const RichText& text) = 0;
};

// The edits of the user of a view, without widgets: each replaces the selection (or a range) of
// the view's TextSelection in the document, is recorded in its undo history and leaves
// the caret after the new text. Undo and Redo take steps back and forth.
//
// Every command does nothing while refused (a run fills the document or a save reads it) or while
// the view hides lines (its filter): the document then changes only through its own operations.
// Refused or not, a command clamps the selection first, as the view shows it.
//
// Holds references to the document, the selection and the rows, which must outlive it. Every
// command may throw what UndoHistory::Edit throws; the document, its history and the
// selection then stay as they were.
class EditCommands {
 public:
  EditCommands(MemoryDocument& doc, TextSelection& selection, const RowMap& rows)
      : doc_(doc), history_(doc), selection_(selection), rows_(rows) {}

  // `listener` (may be null) hears of every edit from now on; it must outlive its use here.
  void SetListener(EditListener* listener) { listener_ = listener; }

  void SetRefused(bool on) { refused_ = on; }
  bool Refused() const { return refused_; }
  // Whether the commands edit: neither refused nor filtered.
  bool Accepting() const { return !refused_ && !rows_.Filtered(); }

  // Replaces `range` by `text`. With `typing`, an insertion that continues the previous typed one
  // on its line joins it as one undo step. Returns whether it edited.
  bool Replace(TextRange range, const RichText& text, bool typing);
  // Replaces the selection (or inserts at the caret) with `text`, whose line breaks of any kind
  // (LF, CR LF, CR, U+2028, U+2029) split lines, in the colour at the selection's start (the
  // automatic colour in a document without lines). `typing` joins consecutive typed characters
  // into one undo step (never when replacing a selection).
  bool InsertText(std::u16string_view text, bool typing = false);
  // Replaces the selection with `text` in its own colours (text copied in a view): `text.Runs`
  // must cover it as a RichText's do.
  bool InsertColouredText(RichText text);
  // Selects `range` and replaces it with `text` as InsertText does (the selection moves even
  // while the view hides lines, but not while refused).
  bool ReplaceRange(TextRange range, std::u16string_view text);
  bool DeleteSelection();

  bool CanUndo() const { return history_.CanUndo(); }
  bool CanRedo() const { return history_.CanRedo(); }
  const UndoHistory& History() const { return history_; }
  // Takes back the last edit (does again the last one taken back) and puts the caret after the
  // text it put in place; returns that text's range, nothing when it did nothing. The listener
  // does not hear of it: the document changed as a whole.
  std::optional<TextRange> Undo();
  std::optional<TextRange> Redo();

 private:
  MemoryDocument& doc_;
  UndoHistory history_;
  TextSelection& selection_;
  const RowMap& rows_;
  EditListener* listener_ = nullptr;
  bool refused_ = false;
};

// Plain text as the document takes it: every kind of line break (LF, CR LF, CR, U+2028, U+2029)
// becomes one u'\n'.
std::u16string DocumentText(std::u16string_view text);

// The place one code point before `at` in its line (a surrogate pair is one code point, a
// combining mark another): what Backspace removes, so that a mistyped mark goes alone. `at` must
// lie inside the document with a column above 0.
TextPosition CodePointBefore(const MemoryDocument& doc, TextPosition at);

}  // namespace quorvel
