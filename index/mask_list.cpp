#include "index/mask_list.h"

#include "index/text.h"

namespace quorvel {
namespace {

// The characters after the leading "*" when `mask` is "*" followed by characters that are not
// wildcards; otherwise an empty text. Such a mask matches exactly the names that end with them.
std::u16string_view PlainSuffix(std::u16string_view mask) {
  if (mask.size() < 2 || mask.front() != u'*') return {};
  const std::u16string_view rest = mask.substr(1);
  if (rest.find_first_of(u"*?[") != std::u16string_view::npos) return {};
  return rest;
}

}  // namespace

MaskList::MaskList(std::string_view text) {
  while (true) {
    const std::size_t semicolon = text.find(';');
    const std::string_view piece = TrimControls(text.substr(0, semicolon));
    if (!piece.empty()) {
      const std::u16string mask = Utf8ToText(piece);
      // Compiled whatever its form, so that an invalid mask is refused the same way.
      WildcardMask compiled(mask);
      const std::u16string_view suffix = PlainSuffix(mask);
      if (suffix.empty()) {
        masks_.push_back(std::move(compiled));
      } else {
        std::u16string upper(suffix);
        for (char16_t& c : upper) c = AsciiUpper(c);
        suffixes_.push_back(std::move(upper));
      }
    }
    if (semicolon == std::string_view::npos) break;
    text.remove_prefix(semicolon + 1);
  }
}

bool MaskList::Matches(std::u16string_view name) const {
  for (const std::u16string& suffix : suffixes_) {
    if (suffix.size() > name.size()) continue;
    const std::u16string_view end = name.substr(name.size() - suffix.size());
    std::size_t i = suffix.size();
    while (i > 0 && AsciiUpper(end[i - 1]) == suffix[i - 1]) --i;
    if (i == 0) return true;
  }
  for (const WildcardMask& mask : masks_) {
    if (mask.Matches(name)) return true;
  }
  return false;
}

}  // namespace quorvel
