#pragma once

#include <QString>

class QKeyEvent;

namespace quorvel {

// Whether `text` (a key's text) is something to type: not empty and no control character but tab.
bool IsPrintable(const QString& text);

// Whether `key` is an editing key the view takes before the window's shortcuts see it: copy, cut,
// paste, undo, redo (Ctrl+Y too), select all, delete, Backspace, Home, End, and typed text.
bool IsEditorShortcut(const QKeyEvent& key);

}  // namespace quorvel
