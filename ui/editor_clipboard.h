#pragma once

#include <optional>

#include "index/document.h"

namespace quorvel {

// The view's side of the system clipboard. Text copied in a view goes there as plain text, which
// every program reads, and with its colours in a format of our own (clipboard_colours.h), so that
// a paste into a view keeps them.

// Puts `text` on the clipboard, replacing what it held.
void PutOnClipboard(const RichText& text);

// The clipboard's text as the store takes it (line breaks made u'\n'), with the colours it was
// copied with when they came from a view and still fit it; with empty Runs otherwise (the text
// takes the colour at the caret). Nothing when the clipboard holds no text.
std::optional<RichText> ReadClipboard();

// Whether the clipboard holds text (for Paste's menu entry).
bool ClipboardHasText();

}  // namespace quorvel
