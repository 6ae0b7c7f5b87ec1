/*
 * Compiles wildcard exclude patterns into one mask per path component and tests directory entries
 * against them. The constructor splits the patterns, EnterDirectory keeps the current directory's
 * components, and Excludes tries the patterns in turn until one matches. Path patterns read those
 * kept components, so EnterDirectory has to come before the questions about a directory's entries.
 */
#include "index/exclude_filter.h"

#include "index/feedback.h"
#include "index/text.h"

namespace quorvel {

ExcludeFilter::ExcludeFilter(std::span<const std::string> patterns) {
  for (const std::string& text : patterns) {
    std::string_view rest(text);
    Pattern pattern;
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest.size() < text.size()) pattern.DirectoriesOnly = true;
    // Looked for after the trailing slashes are cut, so "tmp/" stays a name pattern, matched at
    // any depth, while "/tmp" is a path pattern tied to the root.
    pattern.PathPattern = rest.find('/') != std::string_view::npos;
    if (pattern.PathPattern && rest.front() == '/') {
      pattern.Anchored = true;
      rest.remove_prefix(1);
    }
    // Empty components ("a//b") stand for nothing: a path has none.
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view component = rest.substr(0, slash);
      if (!component.empty()) {
        try {
          pattern.Components.emplace_back(Utf8ToText(component));
        } catch (const IndexError& error) {
          throw IndexError("'" + text + "' is an invalid exclude pattern: " + error.what());
        }
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    // "/" ends here: the trim keeps its last character, which is then removed as the anchor.
    if (pattern.Components.empty()) {
      throw IndexError("'" + text + "' is an empty exclude pattern");
    }
    hasPathPatterns_ = hasPathPatterns_ || pattern.PathPattern;
    patterns_.push_back(std::move(pattern));
  }
}

void ExcludeFilter::EnterDirectory(std::string_view relativePath) {
  if (!hasPathPatterns_) return;
  directory_.clear();
  while (!relativePath.empty()) {
    const std::size_t slash = relativePath.find('/');
    directory_.emplace_back();
    AppendBytesAsText(directory_.back(), relativePath.substr(0, slash));
    if (slash == std::string_view::npos) break;
    relativePath.remove_prefix(slash + 1);
  }
}

bool ExcludeFilter::MatchesPath(const Pattern& pattern, std::u16string_view name) const {
  // The entry's path is the directory's components followed by its name; the pattern's last
  // component takes the name, the ones before it the directory's last components.
  const std::size_t count = pattern.Components.size();
  const std::size_t pathLength = directory_.size() + 1;
  if (pathLength < count || (pattern.Anchored && pathLength != count)) return false;
  if (!pattern.Components.back().Matches(name)) return false;
  // The length check above keeps this unsigned subtraction from wrapping. For "build/cache" in
  // directory "a/build", first is 2 - 1 = 1, so "build" is compared with directory_[1].
  const std::size_t first = directory_.size() - (count - 1);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (!pattern.Components[i].Matches(directory_[first + i])) return false;
  }
  return true;
}

bool ExcludeFilter::Excludes(std::u16string_view name, bool isDirectory) const {
  for (const Pattern& pattern : patterns_) {
    if (pattern.DirectoriesOnly && !isDirectory) continue;
    // A name pattern holds no "/", so its front component is its only one.
    if (pattern.PathPattern ? MatchesPath(pattern, name)
                            : pattern.Components.front().Matches(name)) {
      return true;
    }
  }
  return false;
}

}  // namespace quorvel
