#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// One term of a catalogue search. Terms are ANDed; Exclude turns a term into its opposite.
struct SearchTerm {
  enum class Kind {
    Name,       // Text is a substring of the entry's folded name
    Wildcard,   // Text (folded) matches the whole folded name; * any run, ? one code point
    Path,       // Text is a substring of the folded full path (root + relative path)
    Extension,  // a file whose extension (from its last dot) is one of Extensions
    Size,       // Low <= size <= High (a directory's size is its subtree's bytes)
    Modified,   // Low <= modified <= High, in the walk's local seconds (counted as UTC ones)
    FilesOnly,
    DirsOnly,
    Volume,  // Text is a substring of the folded volume label
    Root,    // Text is a substring of the folded root
  };
  Kind What = Kind::Name;
  bool Exclude = false;
  std::string Text;                     // UTF-8, folded
  std::vector<std::string> Extensions;  // ASCII lower case, no dot
  std::int64_t Low = std::numeric_limits<std::int64_t>::min();
  std::int64_t High = std::numeric_limits<std::int64_t>::max();
};

// A term that cannot be understood; Message says which and why.
struct BadSearchTerm {
  std::string Message;
};

// Parses the terms as typed (see --help): `word`, a wildcard with * or ?, path:, ext:a;b,
// size:N|>N|<N|>=N|<=N|A..B with K/M/G/T (powers of 1024, any case, decimals allowed),
// modified:YYYY[-MM[-DD]] with the same comparisons and ranges of whole periods, file:, dir:,
// volume:, root:, a leading ! to exclude and a leading = to take the rest literally as a name
// substring. Throws BadSearchTerm.
std::vector<SearchTerm> ParseSearchTerms(std::span<const std::string> terms);

// True when the folded `name` matches the folded wildcard `pattern` as a whole.
bool WildcardMatches(std::string_view pattern, std::string_view name);

}  // namespace quorvel
