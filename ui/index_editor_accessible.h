#pragma once

#include <QAccessibleWidget>

namespace quorvel {

class IndexEditor;

// What screen readers see of an IndexEditor: an editable multi-line text whose text is the lines
// joined by line feeds. Offsets count characters, not UTF-16 units: Qt's AT-SPI bridge hands
// them to screen readers unchanged and AT-SPI counts characters, so a character outside the
// Basic Multilingual Plane is one offset. They map to lines and columns through the editor in
// O(log n), so reading a range, a line or a word never builds the whole text (only the Value of a
// small document and the NoBoundary range are whole texts). The length of an inserted or removed
// text in the bridge's change notice is its QString length, which this interface cannot change.
//
// Each character's colour is the text attribute "color:rgb(r,g,b)" (Qt's AT-SPI bridge hands it
// on as "fg-color"), answered per colour run: the range given back is the run that holds the
// offset, the line feed after a line counting with the line's last run. Text inserted, deleted or
// replaced through the editable-text interface is an edit of the user (undoable) in the colour at
// its place.
class IndexEditorAccessible : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
 public:
  explicit IndexEditorAccessible(IndexEditor* editor);

  QAccessible::State state() const override;
  QString text(QAccessible::Text t) const override;
  void* interface_cast(QAccessible::InterfaceType t) override;

  // QAccessibleTextInterface
  void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
  int selectionCount() const override;
  void addSelection(int startOffset, int endOffset) override;
  void removeSelection(int selectionIndex) override;
  void setSelection(int selectionIndex, int startOffset, int endOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int startOffset, int endOffset) const override;
  QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                           int* endOffset) const override;
  QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                          int* endOffset) const override;
  QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int startIndex, int endIndex) override;
  QString attributes(int offset, int* startOffset, int* endOffset) const override;

  // QAccessibleEditableTextInterface
  void deleteText(int startOffset, int endOffset) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int startOffset, int endOffset, const QString& text) override;

 private:
  IndexEditor* Editor() const;
  // The piece of text of `boundary` that holds `offset`, as [start, end).
  void Segment(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const;
};

// Lets QAccessible make an IndexEditorAccessible for every IndexEditor. Safe to call repeatedly.
void InstallIndexEditorAccessible();

}  // namespace quorvel
