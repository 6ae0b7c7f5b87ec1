#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/document.h"

namespace quorvel {

// The clipboard format that carries the colours of text copied in the view, beside the plain text
// other programs read.
inline constexpr const char* kColourRunsMime = "application/x-quorvel-colour-runs";

// `runs` (of a RichText) as the clipboard carries them: "length:auto" or "length:r,g,b" for each
// run, separated by ";".
std::string EncodeColourRuns(const std::vector<ColorRun>& runs);

// The runs of `data` when they are well formed and cover a text of `textLength` UTF-16 units as a
// RichText's runs do (textLength + 1 units); nothing otherwise, so that text whose colours do not
// fit it (changed by another program, or malformed) takes the colour at the caret.
std::optional<std::vector<ColorRun>> DecodeColourRuns(std::string_view data,
                                                      std::size_t textLength);

}  // namespace quorvel
