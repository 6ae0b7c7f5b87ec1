/*
 * Turns caret moves, selections and edits into QAccessible events, which Tell passes to the sink
 * first and then to Qt. An edit takes two calls around the change: EditComing saves the offset and
 * the text about to go, and EditMade builds the event from them.
 */
#include "ui/screen_reader_notices.h"

#include <QAccessible>

#include "ui/view_text.h"

namespace quorvel {

bool ScreenReaderNotices::Listening() const {
  return sink_ || QAccessible::isActive();
}

void ScreenReaderNotices::Tell(QAccessibleEvent& event) {
  if (sink_) sink_(event);
  QAccessible::updateAccessibility(&event);
}

void ScreenReaderNotices::CaretMoved() {
  if (!Listening() || store_.LineCount() == 0) return;
  const TextPosition caret = selection_.Caret();
  if (selection_.HasSelection()) {
    const TextRange selection = selection_.Range();
    QAccessibleTextSelectionEvent event(&source_, ToInt(offsets_.OffsetOf(selection.From)),
                                        ToInt(offsets_.OffsetOf(selection.To)));
    // Set separately because the caret need not be at the selection's end.
    event.setCursorPosition(ToInt(offsets_.OffsetOf(caret)));
    Tell(event);
  } else {
    QAccessibleTextCursorEvent event(&source_, ToInt(offsets_.OffsetOf(caret)));
    Tell(event);
  }
}

void ScreenReaderNotices::TextChanged() {
  if (!Listening()) return;
  QAccessibleEvent changed(&source_, QAccessible::VisibleDataChanged);
  Tell(changed);
  CaretMoved();
}

void ScreenReaderNotices::EditComing(TextRange range) {
  // Remembered for EditMade, so a client that starts listening in mid-edit does not get an event
  // with an offset that was never noted.
  editNoted_ = Listening();
  editOffset_ = 0;
  removed_.clear();
  if (editNoted_ && store_.LineCount() != 0) {
    editOffset_ = ToInt(offsets_.OffsetOf(range.From));
    removed_ = ToQString(rows_.ShownText(range));
  }
}

void ScreenReaderNotices::EditMade(std::u16string_view text) {
  if (!editNoted_) return;
  editNoted_ = false;
  const QString inserted = ToQString(text);
  // Replacing "cat" with "dog" sends one update, and an edit with nothing on either side goes out
  // as an empty insertion.
  if (removed_.isEmpty()) {
    QAccessibleTextInsertEvent event(&source_, editOffset_, inserted);
    Tell(event);
  } else if (inserted.isEmpty()) {
    QAccessibleTextRemoveEvent event(&source_, editOffset_, removed_);
    Tell(event);
  } else {
    QAccessibleTextUpdateEvent event(&source_, editOffset_, removed_, inserted);
    Tell(event);
  }
  removed_ = QString();  // may be a large text
}

}  // namespace quorvel
