/*
 * Turns the typed words of a search into SearchTerm values and matches names against wildcards.
 * ParseSearchTerms hands each word to ParseOne, which takes off a leading "!", picks the kind by
 * prefix, and passes size and date values through ParseComparison to become an inclusive Low..High
 * range. Every refusal goes through Bad, which throws, so a caller gets either all terms or none.
 * WildcardMatches works apart from the parsing and expects pattern and name to be folded already.
 * Nothing here keeps state between calls.
 */
#include "catalogue/catalogue_query.h"

#include <charconv>

#include "catalogue/catalogue_text.h"

namespace quorvel {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Callers pass the whole word as typed, not the part being parsed, so the message still shows its
// "!" and prefix.
[[noreturn]] void Bad(const std::string& term, const std::string& why) {
  throw BadSearchTerm{"invalid search term '" + term + "': " + why};
}

// A size as typed: digits, an optional fraction, an optional unit K, M, G or T.
std::int64_t ParseSize(const std::string& term, std::string_view text) {
  std::size_t at = 0;
  unsigned long long whole = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // Tested before the multiplication: with whole at most (kMax - 9) / 10, whole * 10 + 9 still
    // fits in 64 signed bits.
    if (whole > (kMax - 9) / 10) Bad(term, "the size is too large");
    whole = whole * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
  }
  if (at == 0) Bad(term, "a size is a number, with K, M, G or T after it");
  long double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    long double scale = 0.1L;
    const std::size_t digits = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += scale * (text[at] - '0');
      scale /= 10;
      ++at;
    }
    // A point needs a digit after it, so "1.K" is refused; ".5K" already failed above for want of
    // a leading digit.
    if (at == digits) Bad(term, "a size is a number, with K, M, G or T after it");
  }
  long double unit = 1;
  if (at < text.size()) {
    switch (text[at]) {
      case 'k':
      case 'K':
        unit = 1024.0L;
        break;
      case 'm':
      case 'M':
        unit = 1024.0L * 1024;
        break;
      case 'g':
      case 'G':
        unit = 1024.0L * 1024 * 1024;
        break;
      case 't':
      case 'T':
        unit = 1024.0L * 1024 * 1024 * 1024;
        break;
      default:
        Bad(term, "a size is a number, with K, M, G or T after it");
    }
    ++at;
  }
  if (at != text.size()) Bad(term, "a size is a number, with K, M, G or T after it");
  const long double value = (static_cast<long double>(whole) + fraction) * unit;
  // The limit lies a little under 2^63, about 9.22e18, so the cast below cannot overflow. The cast
  // drops any part of a byte: "1.5K" gives 1536 and "0.3K", 307.2, gives 307.
  if (value >= 9.2e18L) Bad(term, "the size is too large");
  return static_cast<std::int64_t>(value);
}

// A whole period as typed, YYYY, YYYY-MM or YYYY-MM-DD: its first second and the first second
// after it, in local seconds.
struct Period {
  // Begin belongs to the period and End does not.
  std::int64_t Begin;
  std::int64_t End;
};
Period ParsePeriod(const std::string& term, std::string_view text) {
  const auto number = [&](std::string_view digits, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so the end is compared too: "1x"
    // as a month is refused and not read as 1.
    if (error != std::errc() || end != digits.data() + digits.size() || value < low ||
        value > high || digits.empty() || digits[0] == '+' || digits[0] == '-') {
      Bad(term, "a date is YYYY, YYYY-MM or YYYY-MM-DD");
    }
    return value;
  };
  // The length decides the form, and checking it first keeps text[4], text[7] and the substr calls
  // below within the text.
  if (text.size() != 4 && text.size() != 7 && text.size() != 10) {
    Bad(term, "a date is YYYY, YYYY-MM or YYYY-MM-DD");
  }
  const int year = number(text.substr(0, 4), 1, 9999);
  if (text.size() == 4) return {CalendarSeconds(year, 1, 1), CalendarSeconds(year + 1, 1, 1)};
  if (text[4] != '-') Bad(term, "a date is YYYY, YYYY-MM or YYYY-MM-DD");
  const int month = number(text.substr(5, 2), 1, 12);
  // The first second of the next month, which for December is in the next year. It ends a YYYY-MM
  // period and also bounds the day below.
  const std::int64_t monthEnd =
      month == 12 ? CalendarSeconds(year + 1, 1, 1) : CalendarSeconds(year, month + 1, 1);
  if (text.size() == 7) return {CalendarSeconds(year, month, 1), monthEnd};
  if (text[7] != '-') Bad(term, "a date is YYYY, YYYY-MM or YYYY-MM-DD");
  const int day = number(text.substr(8, 2), 1, 31);
  const std::int64_t begin = CalendarSeconds(year, month, day);
  // Days up to 31 pass the check above whatever the month. This one relies on CalendarSeconds
  // counting a surplus day on into the next month: 2023-02-30 then begins after 1 March, the
  // month's end.
  if (begin >= monthEnd) Bad(term, "there is no such day");
  return {begin, begin + 86400};
}

// Fills Low and High from a comparison: "N", ">N", "<N", ">=N", "<=N" or "A..B". `parse` gives
// the first and last value a text stands for (a size is one value, a date a whole period).
template <typename Parse>
void ParseComparison(SearchTerm& out, const std::string& term, std::string_view text, Parse parse) {
  if (text.empty()) Bad(term, "it needs a value");
  // Looked for before the operators, so ">1..5" hands ">1" to `parse`, which refuses it. Both ends
  // must be given, as an empty text is refused as well.
  if (const std::size_t dots = text.find(".."); dots != std::string_view::npos) {
    const auto [low, unused1] = parse(text.substr(0, dots));
    const auto [unused2, high] = parse(text.substr(dots + 2));
    (void)unused1;
    (void)unused2;
    // The range runs from the first value of the left side to the last of the right: 2020..2021-03
    // ends with the last second of March 2021.
    out.Low = low;
    out.High = high;
    if (low > high) Bad(term, "the range ends before it begins");
    return;
  }
  // The two-character operators come first; otherwise ">=5" would be taken as ">" with the value
  // "=5".
  if (text.starts_with(">=")) {
    out.Low = parse(text.substr(2)).first;
  } else if (text.starts_with("<=")) {
    out.High = parse(text.substr(2)).second;
  } else if (text.starts_with('>')) {
    // Larger means after the whole period: ">2020" starts with 2021, while ">=2020" starts with
    // 2020 itself.
    const std::int64_t last = parse(text.substr(1)).second;
    if (last == kMax) Bad(term, "nothing is larger");
    out.Low = last + 1;
  } else if (text.starts_with('<')) {
    // "<2020" ends one second before 2020 begins. Sizes parse to 0 or more, so "size:<0" gives a
    // High of -1 without underflow.
    const std::int64_t first = parse(text.substr(1)).first;
    out.High = first - 1;
  } else {
    const auto [low, high] = parse(text);
    out.Low = low;
    out.High = high;
  }
}

SearchTerm ParseOne(const std::string& term) {
  SearchTerm out;
  std::string_view text = term;
  if (text.empty()) Bad(term, "it is empty");
  // Only one "!" is taken off: "!!a" excludes names that hold "!a".
  if (text.starts_with('!')) {
    out.Exclude = true;
    text.remove_prefix(1);
    if (text.empty()) Bad(term, "! needs a term after it");
  }
  // Comes before the prefixes and the wildcard test, so "=size:5" and "=*.c" are plain name
  // substrings.
  if (text.starts_with('=')) {
    text.remove_prefix(1);
    if (text.empty()) Bad(term, "= needs a name after it");
    out.What = SearchTerm::Kind::Name;
    out.Text = FoldedUtf8(text);
    return out;
  }
  // Gives the text after `prefix`, or nullopt when it is absent, so "path:" with nothing after it
  // can be told from a word without the prefix. Case counts: "Size:5" ends up as a name.
  const auto value = [&](std::string_view prefix) {
    return text.starts_with(prefix) ? std::optional(text.substr(prefix.size())) : std::nullopt;
  };
  if (text == "file:" || text == "dir:") {
    out.What = text == "file:" ? SearchTerm::Kind::FilesOnly : SearchTerm::Kind::DirsOnly;
    return out;
  }
  if (value("file:") || value("dir:")) Bad(term, "file: and dir: take no value");
  if (const auto path = value("path:")) {
    if (path->empty()) Bad(term, "it needs a value");
    out.What = SearchTerm::Kind::Path;
    out.Text = FoldedUtf8(*path);
    return out;
  }
  if (const auto volume = value("volume:")) {
    if (volume->empty()) Bad(term, "it needs a value");
    out.What = SearchTerm::Kind::Volume;
    out.Text = FoldedUtf8(*volume);
    return out;
  }
  if (const auto root = value("root:")) {
    if (root->empty()) Bad(term, "it needs a value");
    out.What = SearchTerm::Kind::Root;
    out.Text = FoldedUtf8(*root);
    return out;
  }
  if (auto extensions = value("ext:")) {
    out.What = SearchTerm::Kind::Extension;
    while (true) {
      const std::size_t semicolon = extensions->find(';');
      std::string_view one = extensions->substr(0, semicolon);
      // Only the first dot goes: ".tar.gz" is kept as "tar.gz".
      if (one.starts_with('.')) one.remove_prefix(1);
      if (one.empty()) Bad(term, "an extension is empty");
      std::string lower(one);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      }
      out.Extensions.push_back(std::move(lower));
      // Must leave before remove_prefix: npos + 1 wraps to 0, which would remove nothing and loop
      // forever.
      if (semicolon == std::string_view::npos) break;
      extensions->remove_prefix(semicolon + 1);
    }
    return out;
  }
  if (const auto size = value("size:")) {
    out.What = SearchTerm::Kind::Size;
    ParseComparison(out, term, *size, [&](std::string_view t) {
      const std::int64_t n = ParseSize(term, t);
      return std::pair(n, n);
    });
    return out;
  }
  if (const auto modified = value("modified:")) {
    out.What = SearchTerm::Kind::Modified;
    ParseComparison(out, term, *modified, [&](std::string_view t) {
      const Period p = ParsePeriod(term, t);
      // High is inclusive and End is not, hence the one second less.
      return std::pair(p.Begin, p.End - 1);
    });
    return out;
  }
  // Whatever no prefix claimed lands here, so an unknown one such as "foo:bar" is searched as a
  // name.
  out.Text = FoldedUtf8(text);
  out.What = text.find_first_of("*?") != std::string_view::npos ? SearchTerm::Kind::Wildcard
                                                                : SearchTerm::Kind::Name;
  return out;
}

// Splits UTF-8 into code points (each a view of its bytes).
std::vector<std::string_view> CodePoints(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    // A sequence cut short at the end of the text becomes a shorter view, and a stray continuation
    // byte counts as one code point.
    length = std::min(length, text.size() - at);
    out.push_back(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace

std::vector<SearchTerm> ParseSearchTerms(std::span<const std::string> terms) {
  std::vector<SearchTerm> out;
  out.reserve(terms.size());
  for (const std::string& term : terms) out.push_back(ParseOne(term));
  return out;
}

// Walks both texts once and, on a mismatch, goes back to the latest "*" and lets it take one more
// code point. With "a*b" and "abcb", the star first takes nothing, then "b", then "bc", after
// which the last "b" fits. Going back to earlier stars is never needed, since a later star can
// absorb whatever they would have taken.
bool WildcardMatches(std::string_view pattern, std::string_view name) {
  // Folded texts are well-formed UTF-8, so code points are found by their lead bytes.
  const std::vector<std::string_view> p = CodePoints(pattern);
  const std::vector<std::string_view> n = CodePoints(name);
  std::size_t pi = 0;
  std::size_t ni = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (ni < n.size()) {
    // A "*" in the pattern is kept out of this branch even when the name holds a "*" there too; as
    // a literal match it would lose its meaning as a run.
    if (pi < p.size() && p[pi] != "*" && (p[pi] == "?" || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == "*") {
      star = pi++;
      resume = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == "*") ++pi;
  // Trailing stars match an empty run; anything else left over means the name ended too soon, as
  // with "a*?" against "a".
  return pi == p.size();
}

}  // namespace quorvel
