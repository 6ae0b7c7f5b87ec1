/*
 * Classifies key presses for the editor: one test tells whether a key's text can be typed, the
 * other, building on it, whether the editor claims the key.
 */
#include "ui/editor_keys.h"

#include <QKeyEvent>

namespace quorvel {

bool IsPrintable(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar ch : text) {
    // Surrogate halves are not control characters, so text outside the basic plane passes.
    if (ch.category() == QChar::Other_Control && ch != u'\t') return false;
  }
  return true;
}

bool IsEditorShortcut(const QKeyEvent& key) {
  // Typed text may come with Shift or the keypad; with Ctrl, Alt or Meta it stays available to the
  // window's shortcuts.
  const Qt::KeyboardModifiers mods = key.modifiers();
  return key.matches(QKeySequence::Copy) || key.matches(QKeySequence::Cut) ||
         key.matches(QKeySequence::Paste) || key.matches(QKeySequence::Undo) ||
         key.matches(QKeySequence::Redo) || key.matches(QKeySequence::SelectAll) ||
         key.matches(QKeySequence::Delete) || key.key() == Qt::Key_Backspace ||
         key.key() == Qt::Key_Home || key.key() == Qt::Key_End ||
         (mods == Qt::ControlModifier && key.key() == Qt::Key_Y) ||
         ((mods & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier &&
          IsPrintable(key.text()));
}

}  // namespace quorvel
