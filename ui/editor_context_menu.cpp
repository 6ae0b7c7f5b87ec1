/*
 * Builds a fresh menu of editing commands for one editor, each entry connected straight to that
 * editor. What is enabled is decided once, from the selection, the undo state and the clipboard at
 * the time of the call, so a menu kept for a later showing would be out of date.
 */
#include "ui/editor_context_menu.h"

#include <QMenu>

#include "ui/editor_clipboard.h"
#include "ui/index_editor.h"

namespace quorvel {

std::unique_ptr<QMenu> CreateEditorMenu(IndexEditor& editor) {
  // The menu has no parent; the caller owns it and must keep it alive while it is shown.
  auto menu = std::make_unique<QMenu>();
  menu->setObjectName(QStringLiteral("IndexEditorMenu"));
  const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled,
                       void (IndexEditor::*act)()) {
    QAction* action = menu->addAction(text);
    action->setShortcut(QKeySequence(key));
    action->setEnabled(enabled);
    // With the editor as receiver, Qt drops the connection when the editor is destroyed, so a menu
    // that outlives it calls nothing.
    QObject::connect(action, &QAction::triggered, &editor, act);
    return action;
  };
  const bool canPaste = ClipboardHasText();
  add(QStringLiteral("撤销(&U)"), QKeySequence::Undo, editor.Edits().CanUndo(), &IndexEditor::Undo);
  add(QStringLiteral("重做(&R)"), QKeySequence::Redo, editor.Edits().CanRedo(), &IndexEditor::Redo);
  menu->addSeparator();
  add(QStringLiteral("剪切(&T)"), QKeySequence::Cut, editor.HasSelection(), &IndexEditor::Cut);
  QAction* copy = menu->addAction(QStringLiteral("复制(&C)"));
  copy->setShortcut(QKeySequence(QKeySequence::Copy));
  copy->setEnabled(editor.HasSelection());
  QObject::connect(copy, &QAction::triggered, &editor, [&editor] { editor.Copy(); });
  add(QStringLiteral("粘贴(&P)"), QKeySequence::Paste, canPaste, &IndexEditor::Paste);
  add(QStringLiteral("删除(&D)"), QKeySequence::Delete, editor.HasSelection(),
      &IndexEditor::DeleteSelection);
  menu->addSeparator();
  // An empty store has no lines at all, so there is nothing to select.
  add(QStringLiteral("全选(&A)"), QKeySequence::SelectAll, editor.Store().LineCount() != 0,
      &IndexEditor::SelectAll);
  menu->addSeparator();
  QAction* find = menu->addAction(QStringLiteral("查找…"));
  find->setShortcut(QKeySequence(QKeySequence::Find));
  QObject::connect(find, &QAction::triggered, &editor, &IndexEditor::FindRequested);
  return menu;
}

}  // namespace quorvel
