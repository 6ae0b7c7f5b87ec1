#pragma once

#include <QList>
#include <QString>
#include <QTextLayout>
#include <QVariant>
#include <optional>

#include "editor/edit_commands.h"
#include "editor/text_selection.h"
#include "index/memory_document.h"

class QInputMethodEvent;

namespace quorvel {

class IndexEditor;

// The text an input method composes before committing it, shown at the caret (not in the store).
struct Preedit {
  QString Text;
  int Cursor = 0;                           // the input method's cursor inside Text
  QList<QTextLayout::FormatRange> Formats;  // its styles, relative to Text; none: underlined
  bool Empty() const { return Text.isEmpty(); }
};

// The input method's side of an IndexEditor: committed text is an edit of the user (through the
// editor's EditCommands, replacing the selection or the range the input method names), the preedit
// text is kept here for the rows to show at the caret, and the input method's questions about the
// caret's line are answered.
//
// Holds references to the editor, its store, selection and commands, which must outlive it.
class EditorInputMethod {
 public:
  EditorInputMethod(IndexEditor& editor, const MemoryDocument& store, TextSelection& selection,
                    EditCommands& edits)
      : editor_(editor), store_(store), selection_(selection), edits_(edits) {}

  const Preedit& Shown() const { return preedit_; }

  // Applies an input method event: its commit string, its preedit text and its attributes.
  void Apply(const QInputMethodEvent& event);
  // The answer to `query`, or nothing for a query the widget's default answers.
  std::optional<QVariant> Answer(Qt::InputMethodQuery query) const;

 private:
  IndexEditor& editor_;
  const MemoryDocument& store_;
  TextSelection& selection_;
  EditCommands& edits_;
  Preedit preedit_;
};

}  // namespace quorvel
