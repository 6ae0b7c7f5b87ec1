#pragma once

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

#include "ui/main_window.h"

namespace quorvel::testing {

// The window's commands work as jobs on a worker thread and end in Qt's own event loop: this
// takes events until every main window is idle again, at most `timeoutMs` for each; false when
// one is still working then.
inline bool CommandsEnded(int timeoutMs = 120000) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<MainWindow*>(widget);
    if (window == nullptr || !window->Working()) continue;
    QSignalSpy ended(window, &MainWindow::CommandEnded);
    if (!ended.wait(timeoutMs)) return false;
  }
  return true;
}

}  // namespace quorvel::testing
