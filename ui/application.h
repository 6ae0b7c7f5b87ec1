#pragma once

namespace quorvel {

// Sets what every window of the program relies on: the application name "Quorvel" (the caption of
// every message box; no display name, so that Qt appends nothing to a window's title), the window
// icon and the desktop entry's name, the font substitution that shows "宋体" in the Song face
// "Noto Serif CJK SC", and Qt's own texts in Simplified Chinese (qtbase_zh_CN from Qt's
// translations directory). Call once after the QApplication exists.
void SetUpApplication();

}  // namespace quorvel
