// Times the find of the view on a synthetic index of FILES files (default 1,000,000) in the
// core's line store: the first match of a word that lies within the next 100,000 lines, the count
// of every match, the filter's lines and their memory, and the longest slice of a sliced count.
//
//   search_bench [FILES]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/synthetic_index.h"
#include "editor/document_search.h"
#include "index/memory_document.h"

namespace {

using Clock = std::chrono::steady_clock;
using quorvel::MemoryDocument;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000'000;
  const auto madeAt = Clock::now();
  MemoryDocument doc;
  quorvel::MakeSyntheticIndex(doc, files);
  std::printf("index: %zu lines, made in %.0f ms\n", doc.LineCount(), Ms(Clock::now() - madeAt));

  // First match as typed: a word that first occurs at line 90,000, searched from the top.
  for (const bool matchCase : {false, true}) {
    const quorvel::TextFinder finder(matchCase ? u"Contract2019" : u"contract2019", matchCase);
    const auto start = Clock::now();
    const auto m = quorvel::FindNext(doc, finder, {0, 0}, true);
    std::printf("first match %-14s %s: %7.2f ms (line %zu)\n", "Contract2019",
                matchCase ? "case   " : "folded ", Ms(Clock::now() - start),
                m ? m->From.Line : static_cast<std::size_t>(-1));
  }

  struct Word {
    const char* Label;
    std::u16string Text;
  };
  const std::vector<Word> words = {
      {"e", u"e"},
      {"txt", u"txt"},
      {"Contract2019", u"Contract2019"},
      {"zzqx", u"zzqx"},
      {"字节", u"字节"},
      {"folder1", u"folder1"},
      {"2020/11/12", u"2020/11/12"},
      {"U+1F600", u"\U0001F600"},
  };
  std::printf("%-14s %-7s %10s %9s %9s %10s %12s %9s\n", "word", "mode", "matches", "count ms",
              "filter ms", "shown", "filter bytes", "slice ms");
  for (const Word& word : words) {
    for (const bool matchCase : {false, true}) {
      const quorvel::TextFinder finder(word.Text, matchCase);

      auto start = Clock::now();
      quorvel::MatchCount count(doc, finder, false);
      count.Finish();
      const double countMs = Ms(Clock::now() - start);

      start = Clock::now();
      quorvel::MatchCount filter(doc, finder, true);
      filter.Finish();
      const double filterMs = Ms(Clock::now() - start);
      const std::size_t bytes = filter.FilterLines().capacity() * sizeof(std::uint32_t);

      // The find bar counts in slices of 5 ms: the longest slice is what typing may wait for.
      quorvel::MatchCount sliced(doc, finder, true);
      double longest = 0;
      for (bool done = false; !done;) {
        start = Clock::now();
        done = sliced.Step(std::chrono::milliseconds(5));
        longest = std::max(longest, Ms(Clock::now() - start));
      }
      std::printf("%-14s %-7s %10llu %9.1f %9.1f %10zu %12zu %9.2f\n", word.Label,
                  matchCase ? "case" : "folded", static_cast<unsigned long long>(count.Total()),
                  countMs, filterMs, filter.FilterLines().size(), bytes, longest);
      if (sliced.Total() != count.Total() || sliced.FilterLines() != filter.FilterLines()) {
        std::fprintf(stderr, "sliced count differs\n");
        return 1;
      }
    }
  }
  return 0;
}
