// Edits, undo and redo on MemoryDocument through its UndoHistory, driven by the input and checked
// after every step against a plain model of the text (a list of strings with a list of past
// states), together with the offset mapping.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "editor/undo_history.h"
#include "index/memory_document.h"

namespace {

using quorvel::MemoryDocument;
using quorvel::RichText;
using quorvel::TextPosition;
using Lines = std::vector<std::u16string>;

void Check(bool ok) {
  if (!ok) std::abort();
}

// The whole document with its colours.
RichText WholeText(const MemoryDocument& doc) {
  if (doc.LineCount() == 0) return {};
  const std::size_t last = doc.LineCount() - 1;
  return doc.Extract(TextPosition{0, 0}, TextPosition{last, doc.LineView(last).size()});
}

void Compare(const MemoryDocument& doc, const Lines& model, std::uint8_t probe) {
  Check(doc.LineCount() == model.size());
  std::size_t offset = 0;
  for (std::size_t i = 0; i < model.size(); ++i) {
    Check(doc.LineView(i) == model[i]);
    std::size_t runs = 0;
    for (const quorvel::ColorRun& run : doc.LineRuns(i)) runs += run.Length;
    Check(runs == model[i].size());
    if (i % 7 == probe % 7) {
      const TextPosition at{i, probe % (model[i].size() + 1)};
      Check(doc.OffsetOf(at) == offset + at.Column);
      Check(doc.PositionOf(offset + at.Column) == at);
    }
    offset += model[i].size() + 1;
  }
  Check(doc.CharacterCount() == (model.empty() ? 0 : offset - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::u16string pieces[] = {u"", u"x", u"\n", u"ab\ncd", u"長\n\n", u"\nend", u"é"};
  MemoryDocument doc;
  quorvel::UndoHistory history(doc);
  Lines model;
  for (int i = 0; i < 12; ++i) {
    doc.SetCurrentColor(i % 2 == 0 ? quorvel::kRed : quorvel::kBlack);
    model.push_back(u"line " + std::u16string(static_cast<std::size_t>(i % 5), u'z'));
    doc.AppendLine(model.back());
  }
  std::vector<Lines> undo;
  std::vector<Lines> redo;
  for (std::size_t at = 0; at + 4 < size && at < 4 * 200; at += 5) {
    const std::uint8_t* op = data + at;
    switch (op[0] % 3) {
      case 0: {
        TextPosition from{op[1] % model.size(), 0};
        from.Column = op[2] % (model[from.Line].size() + 1);
        TextPosition to{std::min(model.size() - 1, from.Line + op[3] % 3), 0};
        to.Column = to.Line == from.Line
                        ? from.Column + op[2] / 16 % (model[to.Line].size() - from.Column + 1)
                        : op[2] / 16 % (model[to.Line].size() + 1);
        const std::u16string& piece = pieces[op[4] % std::size(pieces)];
        std::u16string joined =
            model[from.Line].substr(0, from.Column) + piece + model[to.Line].substr(to.Column);
        Lines made;
        for (std::size_t start = 0;;) {
          const std::size_t cut = joined.find(u'\n', start);
          made.push_back(joined.substr(start, cut - start));
          if (cut == std::u16string::npos) break;
          start = cut + 1;
        }
        Lines changed = model;
        changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(from.Line),
                      changed.begin() + static_cast<std::ptrdiff_t>(to.Line + 1));
        changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(from.Line), made.begin(),
                       made.end());
        const std::size_t steps = history.UndoSteps();
        const RichText before = WholeText(doc);
        history.Edit(from, to, RichText::Plain(piece, quorvel::kBlue));
        if (history.UndoSteps() == steps) {
          // An edit that changes nothing records nothing and keeps what could be redone; only
          // a document whose text and colours are as they were may have been left so.
          Check(changed == model && WholeText(doc) == before);
        } else {
          Check(history.UndoSteps() == steps + 1);
          undo.push_back(model);
          redo.clear();
          model = std::move(changed);
        }
        break;
      }
      case 1:
        // Every edit that changes something is one step of the history, so the model's past
        // states match it.
        Check(history.CanUndo() == !undo.empty());
        if (history.Undo()) {
          redo.push_back(model);
          model = undo.back();
          undo.pop_back();
        }
        break;
      default:
        Check(history.CanRedo() == !redo.empty());
        if (history.Redo()) {
          undo.push_back(model);
          model = redo.back();
          redo.pop_back();
        }
        break;
    }
    Compare(doc, model, op[4]);
  }
  return 0;
}
