/*
 * Turns a user's editing commands into edits recorded by the undo history. The inserting and
 * deleting commands all end in Replace, which checks that editing is allowed, tells the listener
 * before and after, and moves the caret. Undo and Redo go to the history directly. Two free
 * functions prepare line breaks and find the code point before a place.
 */
#include "editor/edit_commands.h"

namespace quorvel {

bool EditCommands::Replace(TextRange range, const RichText& text, bool typing) {
  if (!Accepting()) return false;
  if (listener_ != nullptr) listener_->EditComing(range, text);
  // The listener is called on both sides of this line because the old text is gone after it. If it
  // throws, neither the caret move nor EditMade happens.
  const TextPosition end = history_.Edit(range.From, range.To, text, typing);
  selection_.Collapse(end);
  if (listener_ != nullptr) listener_->EditMade(text);
  return true;
}

bool EditCommands::InsertText(std::u16string_view text, bool typing) {
  // Clamped first, because the range and the colour below are read from the document at these
  // positions.
  selection_.Clamp();
  const TextRange range = selection_.Range();
  const Color colour = doc_.LineCount() == 0 ? kAutomaticColor : doc_.ColorAt(range.From);
  return Replace(range, RichText::Plain(DocumentText(text), colour),
                 typing && !selection_.HasSelection());
}

bool EditCommands::InsertColouredText(RichText text) {
  selection_.Clamp();
  return Replace(selection_.Range(), text, false);
}

bool EditCommands::ReplaceRange(TextRange range, std::u16string_view text) {
  if (refused_) return false;
  selection_.Select(range.From, range.To);
  return InsertText(text);
}

bool EditCommands::DeleteSelection() {
  if (!selection_.HasSelection()) return false;
  return Replace(selection_.Range(), RichText{}, false);
}

std::optional<TextRange> EditCommands::Undo() {
  if (!Accepting()) return std::nullopt;
  const std::optional<TextRange> range = history_.Undo();
  if (range) selection_.Collapse(range->To);
  return range;
}

std::optional<TextRange> EditCommands::Redo() {
  if (!Accepting()) return std::nullopt;
  const std::optional<TextRange> range = history_.Redo();
  if (range) selection_.Collapse(range->To);
  return range;
}

std::u16string DocumentText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == u'\r') {
      // Skips the LF of a CR LF so that the two give one break: "a\r\nb" becomes "a\nb".
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out.push_back(u'\n');
    } else if (unit == 0x2029 || unit == 0x2028) {
      out.push_back(u'\n');
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

TextPosition CodePointBefore(const MemoryDocument& doc, TextPosition at) {
  const std::u16string_view text = doc.LineView(at.Line);
  const auto low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  const auto high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  // The column is tested first, so Column - 2 cannot wrap in column 1.
  const bool pair = at.Column >= 2 && low(text[at.Column - 1]) && high(text[at.Column - 2]);
  return TextPosition{at.Line, at.Column - (pair ? 2 : 1)};
}

}  // namespace quorvel
