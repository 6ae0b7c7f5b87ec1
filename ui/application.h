#pragma once

namespace quorvel {

// Sets what every window of the program relies on: the application name "Quorvel" (the caption of
// every message box), the window icon and the desktop entry's name, and the font substitution that
// shows "宋体" in the Song face "Noto Serif CJK SC". Call once after the QApplication exists.
void SetUpApplication();

}  // namespace quorvel
