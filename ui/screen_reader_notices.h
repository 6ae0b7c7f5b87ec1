#pragma once

#include <QString>
#include <functional>

#include "editor/character_offsets.h"
#include "editor/row_map.h"
#include "editor/text_selection.h"
#include "index/memory_document.h"

class QAccessibleEvent;
class QObject;

namespace quorvel {

// The notices an IndexEditor sends screen readers (through QAccessible, which hands them to the
// AT-SPI bridge): the caret's moves and the selection, each edit with the text it removed and
// inserted, and a change of the text as a whole (a run, undo). Offsets count characters, as
// IndexEditorAccessible's do. Notices are made only while an accessibility client listens, or a
// sink is set.
//
// Holds references to the editor (the notices' source), the store, the rows, the selection and
// the character offsets, which must outlive it.
class ScreenReaderNotices {
 public:
  ScreenReaderNotices(QObject& source, const MemoryDocument& store, const RowMap& rows,
                      const TextSelection& selection, const CharacterOffsets& offsets)
      : source_(source), store_(store), rows_(rows), selection_(selection), offsets_(offsets) {}

  // Every notice also goes to `sink`; while a sink is set, notices are made even when no
  // accessibility client listens (tests count them this way).
  void SetSink(std::function<void(QAccessibleEvent&)> sink) { sink_ = std::move(sink); }
  bool Listening() const;

  // The caret moved or the selection changed.
  void CaretMoved();
  // The text changed as a whole: screen readers read it again, and hear of the caret.
  void TextChanged();
  // An edit is about to replace `range` (the store still holds it): notes its offset and text.
  void EditComing(TextRange range);
  // The edit noted by EditComing is made and put `inserted` in place.
  void EditMade(std::u16string_view inserted);

 private:
  void Tell(QAccessibleEvent& event);

  QObject& source_;
  const MemoryDocument& store_;
  const RowMap& rows_;
  const TextSelection& selection_;
  const CharacterOffsets& offsets_;
  std::function<void(QAccessibleEvent&)> sink_;
  bool editNoted_ = false;  // EditComing noted what goes (a client listened)
  int editOffset_ = 0;
  QString removed_;
};

}  // namespace quorvel
