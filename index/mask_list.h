#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "index/wildcard_mask.h"

namespace quorvel {

// The file mask as a list of masks separated by ";" ("*.pdf;*.md"), each trimmed of the
// characters up to 32 around it: a name matches the list when it matches any of them. Pieces left
// empty add nothing, so an empty or blank text matches no name. Masks of the form "*" followed by
// plain characters ("*.pdf") are compared as suffixes, so a long list of extensions costs little
// more per name than one.
class MaskList {
 public:
  // Compiles the masks of `text` (UTF-8). Throws the invalid-mask error of WildcardMask for the
  // first piece that is invalid, with that piece as its mask.
  explicit MaskList(std::string_view text);

  bool Matches(std::u16string_view name) const;

 private:
  std::vector<std::u16string> suffixes_;  // A to Z upper-cased
  std::vector<WildcardMask> masks_;
};

}  // namespace quorvel
