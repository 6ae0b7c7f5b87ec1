/*
 * Supplies the line-by-line fallback for streaming a document's texts, and the arithmetic for
 * positions and colour runs in text that may span lines. AppendRichText merges runs through
 * AppendRun.
 */
#include "index/document.h"

#include <algorithm>

namespace quorvel {

void IndexDocument::ForEachLineText(const std::function<void(std::u16string_view)>& visit) const {
  const std::size_t count = LineCount();
  for (std::size_t i = 0; i < count; ++i) visit(LineText(i));
}

TextPosition PlaceAfter(TextPosition from, std::u16string_view text) {
  const std::size_t lastBreak = text.rfind(u'\n');
  if (lastBreak == std::u16string_view::npos) return {from.Line, from.Column + text.size()};
  const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n'));
  return {from.Line + breaks, text.size() - lastBreak - 1};
}

void AppendRun(std::vector<ColorRun>& runs, std::size_t length, Color color) {
  if (length == 0) return;
  if (!runs.empty() && runs.back().RunColor == color) {
    runs.back().Length += length;
  } else {
    runs.push_back(ColorRun{length, color});
  }
}

void AppendRichText(RichText& head, const RichText& tail) {
  head.Text += tail.Text;
  // "ab" covers 3 units and "c" covers 2; dropping one leaves 4, as "abc" needs.
  if (!head.Runs.empty() && --head.Runs.back().Length == 0) head.Runs.pop_back();
  for (const ColorRun& run : tail.Runs) AppendRun(head.Runs, run.Length, run.RunColor);
}

}  // namespace quorvel
