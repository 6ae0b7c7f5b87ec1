/*
 * Decides the window's path, text and closing questions from plain arguments, without touching
 * widgets. Paths are handled as bytes, and ChosenPathBytes reaches the file system only through
 * the callbacks of its PathLookup. FollowRoot builds on BareName and WithTrailingDelimiter,
 * ApplyOwnOptions on ExcludePatternsOfField.
 */
#include "ui/window_rules.h"

#include "index/text.h"
#include "platform/paths.h"

namespace quorvel {

std::string WithTrailingDelimiter(std::string_view text) {
  std::string result(text);
  if (result.empty() || result.back() != '/') result.push_back('/');
  return result;
}

std::string BareName(std::string_view text) {
  return std::string(LastComponent(text));
}

FollowedPaths FollowRoot(std::string_view rootText, std::string_view outputText) {
  FollowedPaths paths;
  paths.OutFileName = BareName(outputText);
  // Root "/srv" with output "/tmp/a.txt" gives "/srv/a.txt"; an output ending in "/" has no bare
  // name and gives "/srv/".
  paths.OutputPath = WithTrailingDelimiter(rootText) + paths.OutFileName;
  return paths;
}

std::string AfterDirectoryChooser(std::string_view lastDir,
                                  const std::optional<std::string>& chosen) {
  return chosen ? *chosen : std::string(lastDir);
}

std::string FieldPath(const std::optional<FieldBytes>& set, std::string_view text) {
  // Compares text, not edit history: typing the shown text back restores the original bytes.
  if (set && set->Shown == text) return set->Bytes;
  return std::string(text);
}

std::string ChosenPathBytes(std::string_view text, const PathLookup& lookup) {
  const std::string whole(text);
  if (lookup.Exists(whole)) return whole;
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  std::string path;
  std::size_t start = 0;
  // `<=` lets a trailing "/" end in one last empty component, so the delimiter survives the
  // rebuild.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view component = text.substr(start, end - start);
    std::string name(component);
    // `path` already holds the resolved parents, so each lookup happens below their real bytes
    // rather than below the dialog's text.
    if (component.find(kReplacement) != std::string_view::npos && !lookup.Exists(path + name)) {
      const std::optional<std::string> only = [&]() -> std::optional<std::string> {
        std::optional<std::string> found;
        // An empty `path` means the first component of a relative path, hence the current
        // directory.
        for (std::string& entry : lookup.Names(path.empty() ? std::string(".") : path)) {
          if (lookup.Decode(entry) != component) continue;
          if (found) return std::nullopt;  // two names show the same text: neither is taken
          found = std::move(entry);
        }
        return found;
      }();
      if (only) name = *only;
    }
    path += name;
    if (end == text.size()) break;
    path += '/';
    start = end + 1;
  }
  return path;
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

bool ClosesAfter(CloseAnswer answer, bool saved) {
  switch (answer) {
    case CloseAnswer::kSave:
      return saved;
    case CloseAnswer::kDiscard:
      return true;
    case CloseAnswer::kCancel:
      return false;
  }
  // Reached only by a value outside the enumerators; the window then stays open.
  return false;
}

std::vector<std::string> ExcludePatternsOfField(std::string_view text) {
  static constexpr std::string_view kFullWidthSemicolon = "\uFF1B";
  std::vector<std::string> patterns;
  while (!text.empty()) {
    std::size_t end = text.find(';');
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    const std::size_t wide = text.find(kFullWidthSemicolon);
    // The earlier separator wins. For "a;b；c" the first pass cuts at ";", the second at the
    // full-width one, skipping its three bytes. `next` is at least 1, so the loop ends.
    if (wide != std::string_view::npos && (end == std::string_view::npos || wide < end)) {
      end = wide;
      next = wide + kFullWidthSemicolon.size();
    }
    const std::string_view piece = TrimControls(text.substr(0, end));
    if (!piece.empty()) patterns.emplace_back(piece);
    text.remove_prefix(next);
  }
  return patterns;
}

void ApplyOwnOptions(const OwnOptionFields& fields, IndexOptions& options) {
  options.ExcludePatterns = ExcludePatternsOfField(fields.ExcludeText);
  // Reads OutputFormat, so that must be set beforehand. Both fields are overwritten, not merged
  // with earlier values.
  options.Encoding = fields.Utf8TextChosen && options.OutputFormat == IndexFileFormat::Txt
                         ? TextEncoding::Utf8
                         : TextEncoding::Native;
}

}  // namespace quorvel
