// The view's model without widgets: the filtered view's rows, the caret and selection, the edits
// of the user and the character offsets, driven by the input and checked after every step against
// plain recomputations from the document's lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "editor/character_offsets.h"
#include "editor/edit_commands.h"
#include "editor/row_map.h"
#include "editor/text_selection.h"

namespace {

using namespace quorvel;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsHigh(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Forgets the character offsets after every edit, as the view does.
class ForgetOffsets final : public EditListener {
 public:
  explicit ForgetOffsets(CharacterOffsets& offsets) : offsets_(offsets) {}
  void EditComing(TextRange, const RichText&) override {}
  void EditMade(const RichText&) override { offsets_.Forget(); }

 private:
  CharacterOffsets& offsets_;
};

// The shown text of `range` the slow way: its first and last lines, and the shown ones between.
std::u16string ShownText(const MemoryDocument& doc, const std::optional<std::vector<bool>>& shown,
                         TextRange range) {
  std::u16string out;
  for (std::size_t i = range.From.Line; i <= range.To.Line; ++i) {
    if (shown && i != range.From.Line && i != range.To.Line && !(*shown)[i]) continue;
    const std::u16string text = doc.LineText(i);
    const std::size_t from = i == range.From.Line ? std::min(range.From.Column, text.size()) : 0;
    const std::size_t to =
        i == range.To.Line ? std::min(range.To.Column, text.size()) : text.size();
    if (to > from) out += text.substr(from, to - from);
    if (i != range.To.Line) out += u'\n';
  }
  return out;
}

void CheckOffsets(const MemoryDocument& doc, const CharacterOffsets& offsets, std::uint8_t probe) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string text = doc.LineText(i);
    for (std::size_t c = 0; c <= text.size(); ++c) {
      const bool insidePair = c > 0 && c < text.size() && IsLow(text[c]) && IsHigh(text[c - 1]);
      if ((i + c) % 5 == probe % 5) {
        Check(offsets.OffsetOf({i, c}) == characters);
        if (!insidePair) Check(offsets.PositionOf(characters) == (TextPosition{i, c}));
      }
      const bool pairStart = c + 1 < text.size() && IsHigh(text[c]) && IsLow(text[c + 1]);
      if (c < text.size() && !pairStart) ++characters;
    }
    if (i + 1 < doc.LineCount()) ++characters;
  }
  Check(offsets.Total() == characters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::u16string pieces[] = {u"",           u"x",       u"\n", u"a\r\nb",
                                          u"\U0001F600", u"é\u2029", u"\r", u"長\n\n"};
  MemoryDocument doc;
  for (int i = 0; i < 9; ++i) {
    doc.SetCurrentColor(i % 3 == 0 ? kRed : kBlack);
    doc.AppendLine(i % 4 == 1 ? u"├─\U00020000.txt"
                              : u"line " + std::u16string(static_cast<std::size_t>(i % 3), u'z'));
  }
  RowMap rows(doc);
  TextSelection selection(doc, rows);
  CharacterOffsets offsets(doc);
  EditCommands edits(doc, selection, rows);
  ForgetOffsets listener(offsets);
  edits.SetListener(&listener);
  std::optional<std::vector<bool>> shown;  // the filter as a plain model

  for (std::size_t at = 0; at + 3 < size && at < 4 * 300; at += 4) {
    const std::uint8_t* op = data + at;
    const std::size_t lines = doc.LineCount();
    switch (op[0] % 7) {
      case 0: {  // a filter (every line, some, or none)
        if (op[1] % 4 == 0) {
          rows.Show(std::nullopt);
          shown.reset();
          break;
        }
        std::vector<std::uint32_t> list;
        shown = std::vector<bool>(lines, false);
        for (std::size_t i = 0; i < lines; ++i) {
          if ((i * op[2] + op[3]) % (op[1] % 5 + 1) == 0 && op[1] % 4 != 3) {
            list.push_back(static_cast<std::uint32_t>(i));
            (*shown)[i] = true;
          }
        }
        rows.Show(std::move(list));
        break;
      }
      case 1:  // places anywhere, even outside the document
        selection.Select({op[1] % (lines + 2), op[2] % 40u}, {op[3] % (lines + 2), op[1] % 40u});
        selection.Clamp();
        break;
      case 2: {
        const bool accepting = edits.Accepting();
        const bool made = edits.InsertText(pieces[op[1] % std::size(pieces)], op[2] % 2 == 0);
        Check(made == accepting);
        break;
      }
      case 3: {
        const bool deletes = edits.Accepting() && selection.HasSelection();
        Check(edits.DeleteSelection() == deletes);
        break;
      }
      case 4: {
        const std::optional<TextRange> range = op[1] % 2 == 0 ? edits.Undo() : edits.Redo();
        if (range) {
          Check(edits.Accepting() && selection.Caret() == range->To);
          offsets.Forget();
        }
        break;
      }
      case 5:
        edits.SetRefused(op[1] % 3 == 0);
        break;
      default:  // a run appends a line (the view drops its filter first)
        rows.Show(std::nullopt);
        shown.reset();
        doc.AppendLine(op[1] % 2 == 0 ? u"\U0001D11E!" : u"tail");
        break;
    }

    // The rows: every shown line once, in order, and the map both ways.
    Check(rows.RowCount() ==
          (shown ? static_cast<std::size_t>(std::count(shown->begin(), shown->end(), true))
                 : doc.LineCount()));
    for (std::size_t row = 0; row < rows.RowCount(); ++row) {
      Check(rows.RowOfLine(rows.LineOfRow(row)) == row);
      Check(rows.Shown(rows.LineOfRow(row)));
    }
    // The selection, clamped, lies inside the document and on shown lines where there are any.
    selection.Clamp();
    for (const TextPosition place : {selection.Caret(), selection.Anchor()}) {
      if (doc.LineCount() == 0) {
        Check(place == TextPosition{});
        continue;
      }
      Check(place.Line < doc.LineCount() && place.Column <= doc.LineLength(place.Line));
      if (rows.RowCount() != 0) Check(rows.Shown(place.Line));
    }
    if (doc.LineCount() != 0) {
      const TextRange range = selection.Range();
      Check(rows.ShownText(range) == ShownText(doc, shown, range));
      const RichText rich = rows.ShownRichText(range);
      Check(rich.Text == ShownText(doc, shown, range));
      std::size_t covered = 0;
      for (const ColorRun& run : rich.Runs) covered += run.Length;
      Check(covered == rich.Text.size() + 1);
    }
    CheckOffsets(doc, offsets, op[3]);
  }
  return 0;
}
