#include "ui/window_rules.h"

namespace quorvel {

std::string WithTrailingDelimiter(std::string_view text) {
  std::string result(text);
  if (result.empty() || result.back() != '/') result.push_back('/');
  return result;
}

std::string BareName(std::string_view text) {
  const std::size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

FollowedPaths FollowRoot(std::string_view rootText, std::string_view outputText) {
  FollowedPaths paths;
  paths.OutFileName = BareName(outputText);
  paths.OutputPath = WithTrailingDelimiter(rootText) + paths.OutFileName;
  return paths;
}

std::string AfterDirectoryChooser(std::string_view lastDir,
                                  const std::optional<std::string>& chosen) {
  return chosen ? *chosen : std::string(lastDir);
}

std::string FieldPath(const std::optional<FieldBytes>& set, std::string_view text) {
  if (set && set->Shown == text) return set->Bytes;
  return std::string(text);
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  // In UTF-8 the last byte of a character outside ASCII is above "." as its code is, so comparing
  // the last byte decides the same as comparing the last character's code.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text.push_back('.');
  }
  return text;
}

}  // namespace quorvel
