#pragma once

#include <memory>

class QMenu;

namespace quorvel {

class IndexEditor;

// The menu of `editor`'s context menu event: undo, redo, cut, copy, paste, delete, select all
// and find ("查找…", which the editor signals as FindRequested), each enabled when it applies at
// the time the menu is made. Its actions act on the editor, which must outlive the menu. Owned by
// the caller.
std::unique_ptr<QMenu> CreateEditorMenu(IndexEditor& editor);

}  // namespace quorvel
