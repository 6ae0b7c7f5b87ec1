#pragma once

#include <string_view>

namespace quorvel {

// The browsable page's own script and style sheet (output/page/page.js and page.css, embedded at
// build time), and the base64 SHA-256 digest of each, for the page's Content-Security-Policy.
extern const std::string_view kPageScript;
extern const std::string_view kPageStyle;
extern const std::string_view kPageScriptHash;
extern const std::string_view kPageStyleHash;

}  // namespace quorvel
