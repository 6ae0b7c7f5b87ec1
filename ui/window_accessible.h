#pragma once

namespace quorvel {

// Lets QAccessible present the main window as a frame (a top-level QWidget is otherwise a
// "filler", which screen readers do not announce as a window) and its tool bar as a tool bar.
// Safe to call repeatedly.
void InstallWindowAccessible();

}  // namespace quorvel
