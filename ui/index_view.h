#pragma once

#include <functional>
#include <memory>

#include "index/document.h"

class QWidget;

namespace quorvel {

// The window's view of the index: a widget that shows the IndexDocument and lets the user edit
// it (type, delete, paste, undo). The window knows the view only through this interface, so the
// widget behind it can change without touching the window.
//
// The view owns its document: what the user edits is what the document holds, and saving the
// document saves the user's edits in the colours the view shows. The view is accessible: its
// text is readable as its lines joined by line feeds and editable through the accessible
// editable-text interface, and each character's colour is its "fg-color" text attribute.
class IndexView {
 public:
  virtual ~IndexView() = default;

  // The widget to place in the window; owned by the parent given to CreateIndexView.
  virtual QWidget* Widget() = 0;

  // The find bar that goes under the view's widget: hidden until the user asks for it (Ctrl+F,
  // Ctrl+G, the view's context menu). Owned by the parent given to CreateIndexView.
  virtual QWidget* FindBar() = 0;

  // The document the view shows. Valid as long as the view.
  virtual IndexDocument& Document() = 0;

  // A run fills the document between these two calls (EndRun is called however the run ends,
  // errors included). The view may defer work meanwhile, such as laying out or keeping undo
  // steps for the lines the run adds; the window keeps processing paint events during a run.
  virtual void BeginRun() = 0;
  virtual void EndRun() = 0;

  // While on (a run fills the document or a save reads it), the view refuses every edit of the
  // user, whatever its path: keys, input method, clipboard, context menu, undo and redo, and the
  // accessible editable-text interface (a screen reader or any other client). The document then
  // changes only through Document(), so a save writes exactly what it held when it began.
  virtual void SetEditsRefused(bool on) = 0;

  // `onEdit` is called after every edit of the user, whatever its path (not for changes made
  // through Document()).
  virtual void SetEditObserver(std::function<void()> onEdit) = 0;
};

// Makes the view, its widget a child of `parent`, holding the single line "目录文件：" in the
// automatic colour.
std::unique_ptr<IndexView> CreateIndexView(QWidget* parent);

}  // namespace quorvel
