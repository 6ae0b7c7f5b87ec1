#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "platform/directory_prefetch.h"
#include "platform/listing.h"
#include "platform/name_text.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ListingOrder;
using testing::RecordingFeedback;
using testing::TempDir;

// Names in the order the listing must yield them, each placed by the rule that puts it there.
const std::vector<std::string> kSortedNames = {
    "!bang",  // '!' (0x21) comes before the digits
    "10",     // digit by digit, not by value
    "2",
    "A",  // "A" and "a" have equal keys: the raw bytes decide
    "a",
    "a.txt",  // a longer name after its prefix; '.' before 'B'
    "ab",
    "B",
    "b",
    "Z",
    "_under",    // '_' (0x5F) after every letter, because the keys are upper case
    "\xC3\xA9",  // é, upper-cased to É (U+00C9)
    "\xC3\x9F",  // ß has no single upper-case unit and stays U+00DF
    "\xC3\xBF",  // ÿ, upper-cased to Ÿ (U+0178), far from y
    "\xC7\x84",  // Ǆ, ǅ and ǆ all upper-case to U+01C4: ordered by their bytes
    "\xC7\x85",
    "\xC7\x86",
    "\xC2\xB5",          // µ (U+00B5), upper-cased to Greek Μ (U+039C)
    "\xE4\xB8\x80",      // 一 U+4E00
    "\xE4\xB8\xAD",      // 中 U+4E2D
    "\xE6\x96\x87",      // 文 U+6587
    "\xF0\x9D\x92\x9C",  // 𝒜 U+1D49C: its units D835 DC9C come before U+E000 and up
    "\xEF\xBC\xA1",      // Ａ U+FF21
    "\xEF\xBD\x81",      // ａ U+FF41, upper-cased to U+FF21: after Ａ by its bytes
    "\x01",              // a control character shows as U+FFFD ...
    "\xFE",              // ... as does each byte that is not UTF-8: ordered by their bytes
    "\xFF",
};

TEST(ListingOrder, NamesComeSortedByUpperCasedText) {
  TempDir tmp;
  // Created in reverse so that an order of creation cannot pass for the sorted one.
  for (auto it = kSortedNames.rbegin(); it != kSortedNames.rend(); ++it) tmp.File(*it);
  EXPECT_EQ(ListingOrder(tmp.Path()), kSortedNames);
}

// The listing compares keys as it sorts instead of keeping them: the comparison agrees with the
// keys AppendListingKey makes, for names that differ after a shared prefix of every kind
// (ASCII, multi-byte characters, ill-formed sequences, pairs) and for random bytes.
TEST(ListingOrder, ComparedKeysAgreeWithMadeKeys) {
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  const auto madeOrder = [](std::string_view a, std::string_view b) {
    std::u16string ka;
    std::u16string kb;
    AppendListingKey(ka, a);
    AppendListingKey(kb, b);
    return ka.compare(kb);
  };
  std::vector<std::string> names = kSortedNames;
  for (const std::string tail : {"", "a", "B", "\xC3\xA9", "\xC3", "\xE4\xB8", "\xF0\x9D\x92\x9C",
                                 "\xED\xA0\x80", "\x7F", "~", "\xEF\xBF\xBD"}) {
    for (const std::string head : {"", "x", "\xE4\xB8\xAD", "\xE4\xB8", "\xF0\x9D\x92"}) {
      names.push_back(head + tail);
      names.push_back(head + "\xE4" + tail);
    }
  }
  std::uint32_t seed = 12345;
  const auto random = [&seed] { return (seed = seed * 1103515245U + 12345U) >> 16U; };
  const std::string alphabet =
      "aAzZ_.~\x01\x7F\x80\xBF\xC3\xA9\xE4\xB8\xAD\xED\xA0\xF0\x9D\x92\x9C\xFF";
  for (int i = 0; i < 2000; ++i) {
    std::string name = "same-prefix-";
    const std::size_t length = random() % 8;
    for (std::size_t k = 0; k < length; ++k) name.push_back(alphabet[random() % alphabet.size()]);
    names.push_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < names.size(); j += 1 + (names.size() > 200 ? random() % 50 : 0)) {
      ASSERT_EQ(sign(CompareListingKeys(names[i], names[j])), sign(madeOrder(names[i], names[j])))
          << testing::Quote(names[i]) << " " << testing::Quote(names[j]);
    }
  }
}

// The order of plain ASCII names, worked out independently of the listing: upper-case keys, then
// the bytes.
bool AsciiBefore(const std::string& a, const std::string& b) {
  std::string ka = a;
  std::string kb = b;
  for (char& c : ka) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char& c : kb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ka != kb ? ka < kb : a < b;
}

TEST(ListingOrder, ManyNamesAcrossSeveralReadsAreAllSorted) {
  // Enough names that the directory takes several 64 KiB reads, created in a scrambled order,
  // with files and directories mixed.
  TempDir tmp;
  std::vector<std::string> names;
  for (int i = 0; i < 4000; ++i) {
    const int n = (i * 7919) % 4000;
    std::string name = (n % 3 == 0 ? "File_" : "file-") + std::to_string(n) + "_with_a_longer_tail";
    if (n % 5 == 0) {
      tmp.Dir(name);
    } else {
      tmp.File(name);
    }
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), AsciiBefore);
  EXPECT_EQ(ListingOrder(tmp.Path()), names);
}

// The walk's pool gives a full directory, an empty one and the full one again, each whole.
TEST(ListingOrder, EmptyDirectoryBetweenFullOnes) {
  TempDir tmp;
  tmp.Dir("empty");
  tmp.File("full/b");
  tmp.File("full/A");
  const std::string full = tmp / "full";
  const std::string empty = tmp / "empty";
  DirectoryPrefetch ahead;
  ahead.Push(full, "full", true);
  ahead.Push(empty, "empty", true);
  ahead.Push(full, "full", true);
  const std::function<bool()> never = [] { return false; };
  for (const std::vector<std::string>& expected :
       {std::vector<std::string>{"A", "b"}, std::vector<std::string>{},
        std::vector<std::string>{"A", "b"}}) {
    ASSERT_TRUE(ahead.WaitFront(never));
    ASSERT_EQ(ahead.FrontOutcome(), OpenOutcome::Opened);
    std::vector<std::string> names;
    ListedEntry rec;
    while (ahead.Next(rec, never)) names.push_back(rec.Name);
    EXPECT_EQ(names, expected);
    ahead.Pop();
  }
}

// A caller that wants to stop is asked while a large directory's names are read and sorted; when
// it says so the listing ends empty and says that it was cut short, and the next Open reads whole.
TEST(ListingOrder, AnInterruptionCutsTheReadingOfALargeDirectoryShort) {
  TempDir tmp;
  constexpr int kNames = 10000;  // several questions' worth of names
  for (int i = 0; i < kNames; ++i) tmp.File("big/n" + std::to_string(i));
  tmp.File("small/x");
  DirectoryListing listing;
  int asked = 0;
  int stopAt = 0;  // the question answered with true; 0: none
  listing.SetInterruption([&] { return ++asked == stopAt; });

  ASSERT_TRUE(listing.Open(tmp / "big"));
  const int questions = asked;
  EXPECT_GE(questions, 1);
  EXPECT_FALSE(listing.Interrupted());
  EXPECT_EQ(listing.Count(), static_cast<std::size_t>(kNames));

  // The first question, and the last one (before the names are sorted), each end the reading.
  for (const int at : {1, questions}) {
    SCOPED_TRACE(at);
    asked = 0;
    stopAt = at;
    ASSERT_TRUE(listing.Open(tmp / "big"));
    EXPECT_EQ(asked, at);
    EXPECT_TRUE(listing.Interrupted());
    EXPECT_EQ(listing.Count(), 0U);
    stopAt = 0;
    ASSERT_TRUE(listing.Open(tmp / "small"));
    EXPECT_FALSE(listing.Interrupted());
    ASSERT_EQ(listing.Count(), 1U);
    EXPECT_EQ(listing.EntryName(0), "x");
  }
}

TEST(ListingOrder, TheRunFollowsIt) {
  TempDir tmp;
  for (auto it = kSortedNames.rbegin(); it != kSortedNames.rend(); ++it) tmp.File(*it);
  // Subdirectories are walked in the same order: "apple" before "Sub" before "\xFF".
  tmp.File("Sub/z");
  tmp.File("Sub/Y");
  tmp.Dir(
      "\xFF"
      "dir");
  tmp.File("apple/x");
  IndexOptions options;
  options.RootDir = tmp.Path();
  MemoryDocument doc;
  RecordingFeedback feedback;
  RunState state;
  WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());

  std::vector<std::string> expected = {"(0)；目录中文件数:" + std::to_string(kSortedNames.size()) +
                                       "个"};
  int fileNo = 0;
  for (const std::string& name : kSortedNames) {
    expected.push_back("├─(" + std::to_string(++fileNo) + ") " + TextToUtf8(BytesToText(name)));
  }
  expected.push_back("(1)/apple；目录中文件数:1个");
  expected.push_back("├─(" + std::to_string(++fileNo) + ") x");
  expected.push_back("(2)/Sub；目录中文件数:2个");
  expected.push_back("├─(" + std::to_string(++fileNo) + ") Y");
  expected.push_back("├─(" + std::to_string(++fileNo) + ") z");
  expected.push_back("(3)/\uFFFDdir；目录中文件数:0个");
  std::vector<std::string> lines;
  for (std::size_t i = 1; i < doc.LineCount() && doc.LineView(i) != u""; ++i) {
    lines.push_back(TextToUtf8(doc.LineView(i)));
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace quorvel
