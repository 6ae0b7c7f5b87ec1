/*
 * Each step runs a QTextBoundaryFinder over the text of the caret's own line, so a boundary is
 * never looked for across a line break. The rows are asked only when a character step leaves the
 * line, and the word steps hand that case to the character steps. No finder or position is kept
 * between calls, so a caller may edit the store between two steps as long as the next place given
 * is valid again.
 */
#include "ui/caret_steps.h"

#include <QTextBoundaryFinder>
#include <algorithm>

#include "ui/view_text.h"

namespace quorvel {

TextPosition CaretSteps::NextCharacter(TextPosition at) const {
  const std::u16string_view text = store_.LineView(at.Line);
  if (at.Column >= text.size()) {
    // The rows, not `at.Line + 1`, name the next line, so lines that are not shown are skipped. A
    // result that is not greater means there is no shown line below.
    const std::size_t next = rows_.LineMovedBy(at.Line, 1);
    if (next > at.Line) return TextPosition{next, 0};
    return at;
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, ToQString(text));
  finder.setPosition(ToInt(at.Column));
  const qsizetype next = finder.toNextBoundary();
  return TextPosition{at.Line, next < 0 ? text.size() : static_cast<std::size_t>(next)};
}

TextPosition CaretSteps::PreviousCharacter(TextPosition at) const {
  if (at.Column == 0) {
    const std::size_t previous = rows_.LineMovedBy(at.Line, -1);
    if (previous < at.Line) return TextPosition{previous, store_.LineLength(previous)};
    return at;
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, ToQString(store_.LineView(at.Line)));
  finder.setPosition(ToInt(at.Column));
  const qsizetype previous = finder.toPreviousBoundary();
  return TextPosition{at.Line, previous < 0 ? 0 : static_cast<std::size_t>(previous)};
}

TextPosition CaretSteps::NextWord(TextPosition at) const {
  const std::u16string_view text = store_.LineView(at.Line);
  if (at.Column >= text.size()) return NextCharacter(at);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, ToQString(text));
  finder.setPosition(ToInt(at.Column));
  // The start of the next word, or the line's end.
  for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
    // A boundary that only ends a word is passed over: in "ab cd" from column 0 the finder stops
    // at 2, then at 3, and 3 is returned.
    if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) {
      return TextPosition{at.Line, static_cast<std::size_t>(next)};
    }
  }
  return TextPosition{at.Line, text.size()};
}

TextPosition CaretSteps::PreviousWord(TextPosition at) const {
  if (at.Column == 0) return PreviousCharacter(at);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, ToQString(store_.LineView(at.Line)));
  finder.setPosition(ToInt(at.Column));
  for (qsizetype previous = finder.toPreviousBoundary(); previous >= 0;
       previous = finder.toPreviousBoundary()) {
    if (finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) {
      return TextPosition{at.Line, static_cast<std::size_t>(previous)};
    }
  }
  return TextPosition{at.Line, 0};
}

TextRange CaretSteps::WordAt(TextPosition at) const {
  const std::u16string_view text = store_.LineView(at.Line);
  if (text.empty()) return TextRange{at, at};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Word, ToQString(text));
  const int column = ToInt(std::min(at.Column, text.size()));
  finder.setPosition(column);
  std::size_t from = ToSize(column);
  std::size_t to = ToSize(column);
  if (!(finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem) || !finder.isAtBoundary()) {
    const qsizetype previous = finder.toPreviousBoundary();
    from = previous < 0 ? 0 : static_cast<std::size_t>(previous);
    // The search backwards moved the finder, so it is put back before looking forwards. In "ab cd"
    // at column 4, `from` becomes 3 and, from column 4 again, `to` becomes 5.
    finder.setPosition(column);
  }
  const qsizetype next = finder.toNextBoundary();
  to = next < 0 ? text.size() : static_cast<std::size_t>(next);
  return TextRange{{at.Line, from}, {at.Line, to}};
}

}  // namespace quorvel
