// The catalogue: searches against a reference that scans the same JSON Lines indexes, adds that
// replace, crash and concurrency safety, and the files it refuses.

#include "catalogue/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <thread>

#include "catalogue/catalogue_search.h"
#include "catalogue/catalogue_text.h"
#include "catalogue/hit_records.h"
#include "editor/document_search.h"
#include "index/text.h"
#include "output/index_reader.h"
#include "output/record_writers.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::CommandResult;
using testing::RunProgram;
using testing::TempDir;

// One entry of a saved index as the reference sees it.
struct RefEntry {
  // The id the catalogue is expected to give the index. Reference counts from 1 in the order in
  // which Catalogued adds the files.
  std::int64_t Index = 0;
  std::string Root;
  // The path below the root without a leading slash, ending in the name, as in "Sub/straße.TXT".
  // This is the form in which hits are compared.
  std::string Rel;
  std::string Name;
  bool IsDir = false;
  // For a directory this stays 0 until its tree record arrives, which comes after the directory
  // was stored.
  std::int64_t Size = 0;
  std::optional<std::int64_t> Modified;  // UTC seconds; the tests run in TZ=UTC
};

// Reads every entry of an index file (the root left out), directories with their subtree bytes.
class RefReader final : public IndexObserver {
 public:
  // Appends to a vector the caller owns, so several readers can fill one list in turn. That vector
  // must outlive the reader.
  RefReader(std::int64_t index, std::vector<RefEntry>& out) : index_(index), out_(out) {}
  void Started(const IndexRecord& index) override { root_ = index.Root; }
  void Directory(const DirectoryRecord& dir) override {
    // One slot is kept per directory record, holding the position its entry is about to take in
    // out_. The root gets SIZE_MAX because it has a tree record but no entry; leaving it out would
    // shift the sizes of all directories after it.
    order_.push_back(dir.Path.empty() ? SIZE_MAX : out_.size());
    if (dir.Path.empty()) return;
    RefEntry e{index_, root_, std::string(dir.Path), {}, true, 0, {}};
    // A directory directly below the root has no slash, and its whole path is then its name.
    const std::size_t slash = e.Rel.rfind('/');
    e.Name = slash == std::string::npos ? e.Rel : e.Rel.substr(slash + 1);
    if (dir.HasDetails && dir.Details.Modified.Present) {
      e.Modified = dir.Details.Modified.Seconds;
    }
    out_.push_back(e);
  }
  void File(const FileRecord& file) override {
    RefEntry e{index_, root_, {}, std::string(file.Name), false, file.Size, {}};
    // Files of the root have an empty Directory. Joining it regardless would give "/ab" where the
    // catalogue's hits say "ab".
    e.Rel = file.Directory.empty() ? e.Name : std::string(file.Directory) + "/" + e.Name;
    if (file.Modified.Present) e.Modified = file.Modified.Seconds;
    out_.push_back(e);
  }
  void Tree(const TreeRecord& tree) override {
    // Tree records are matched to directories by position alone, so they must come in the order of
    // the directory records, the root included. The counter moves on for the root too.
    const std::size_t at = order_[tree_++];
    if (at != SIZE_MAX) out_[at].Size = static_cast<std::int64_t>(tree.Bytes.Low());
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}

 private:
  std::int64_t index_;
  std::vector<RefEntry>& out_;
  std::string root_;
  std::vector<std::size_t> order_;
  std::size_t tree_ = 0;
};

// A wildcard match by backtracking over code points (not the catalogue's loop).
bool RefWildcard(const std::u32string& p, std::size_t pi, const std::u32string& n, std::size_t ni) {
  // A used-up pattern matches only a used-up name, so the match covers the whole name: "a" does
  // not match "ab".
  if (pi == p.size()) return ni == n.size();
  if (p[pi] == U'*') {
    // k runs up to and including n.size(), so a star may stand for nothing or for the whole rest.
    // For "ab*" on "ab" the only try is k = 2, which leaves an empty pattern and an empty name.
    for (std::size_t k = ni; k <= n.size(); ++k) {
      if (RefWildcard(p, pi + 1, n, k)) return true;
    }
    return false;
  }
  // The length is tested first because it guards n[ni]. A question mark takes one code point, not
  // one byte, which is why both texts are decoded before they get here.
  return ni < n.size() && (p[pi] == U'?' || p[pi] == n[ni]) && RefWildcard(p, pi + 1, n, ni + 1);
}

// Expects well-formed UTF-8: the lead byte decides the length and the continuation bytes are taken
// without a check.
std::u32string CodePointsOf(const std::string& utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The mask keeps the payload bits of the lead byte: 0x7F >> 2 is 0x1F for two bytes, 0x0F for
    // three, 0x07 for four. For ß, the bytes C3 9F, this gives 3, and (3 << 6) | 0x1F is 0xDF.
    char32_t v = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) v = (v << 6) | (utf8[i + k] & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

// Decides a single term from the entry itself, without the catalogue's tables. The term's text
// must already be folded, since only the entry's side is folded here. The caller joins several
// terms by requiring each of them to match.
bool RefMatches(const RefEntry& e, const SearchTerm& t) {
  const auto has = [](const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  };
  bool m = false;
  switch (t.What) {
    case SearchTerm::Kind::Name:
      m = has(FoldedUtf8(e.Name), t.Text);
      break;
    case SearchTerm::Kind::Wildcard:
      m = RefWildcard(CodePointsOf(t.Text), 0, CodePointsOf(FoldedUtf8(e.Name)), 0);
      break;
    case SearchTerm::Kind::Path:
      // The root is joined with a slash before the search, so "path:/b/" also finds entries lying
      // directly in root b.
      m = has(FoldedUtf8(e.Root + "/" + e.Rel), t.Text);
      break;
    case SearchTerm::Kind::Extension: {
      const std::size_t dot = e.Name.rfind('.');
      std::string ext = dot == std::string::npos ? "" : e.Name.substr(dot + 1);
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The extension is what follows the last dot: "a.tar.gz" has gz, so ext:tar.gz finds
      // nothing, and ".profile" has profile. Directories do not match, even with a dot in the
      // name.
      m = !e.IsDir && dot != std::string::npos &&
          std::find(t.Extensions.begin(), t.Extensions.end(), ext) != t.Extensions.end();
      break;
    }
    case SearchTerm::Kind::Size:
      // Both bounds are inclusive. A strict comparison has already been moved by one in the term,
      // so "size:<1K" arrives with High at 1023.
      m = e.Size >= t.Low && e.Size <= t.High;
      break;
    case SearchTerm::Kind::Modified:
      // An entry without a time does not match, whatever the range; with the term excluded it
      // therefore does.
      m = e.Modified && *e.Modified >= t.Low && *e.Modified <= t.High;
      break;
    case SearchTerm::Kind::FilesOnly:
      m = !e.IsDir;
      break;
    case SearchTerm::Kind::DirsOnly:
      m = e.IsDir;
      break;
    case SearchTerm::Kind::Volume:
      m = has("", t.Text);  // the test indexes have no label
      break;
    case SearchTerm::Kind::Root:
      m = has(FoldedUtf8(e.Root), t.Text);
      break;
  }
  // Exclusion flips the result of the whole test. A directory fails ext:png and so passes
  // "!ext:png", which is why the query below that wants files adds "file:".
  return m != t.Exclude;
}

class CollectHits final : public HitObserver {
 public:
  void Hit(const CatalogueHit& hit) override {
    // Written as "id:path", the form the reference builds, so the two lists can be compared
    // directly, order included.
    Paths.push_back(std::to_string(hit.Index->Id) + ":" + RelativePath(hit));
  }
  void Finished(std::int64_t hits, bool more) override {
    Count = hits;
    More = more;
  }
  std::vector<std::string> Paths;
  // Starts at -1, a value no finished search reports, so a search that ended without calling
  // Finished differs from one that found nothing.
  std::int64_t Count = -1;
  bool More = false;
};

// Sets the access time along with the modification time, both to a whole second. A link would be
// changed itself, not the file it points to.
void SetModified(const std::string& path, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

CommandResult Index(const std::vector<std::string>& args, const TempDir& scratch,
                    const std::string& env = "") {
  return RunProgram(env, QUORVEL_INDEX_BINARY, args, scratch);
}

// Two small trees, saved as JSON Lines and added to one catalogue.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string a = dir_ / "a";
    dir_.File("a/Holiday.JPG", 3);
    dir_.File("a/ab", 0);
    dir_.File("a/Sub/straße.TXT", 2000);
    dir_.File("a/Sub/ÄrgerDir/a.tar.gz", 1536);
    dir_.File("a/Sub/ΣΊΣΥΦΟΣ.md", 5);
    dir_.File("a/other/.profile", 1);
    // The name holds a byte that is not UTF-8. It tests how such names are folded and searched,
    // and how the text and JSON Lines outputs write them.
    dir_.File(
        "a/other/bad\xff"
        "name.png",
        1);
    dir_.File("a/other/star*name", 7);
    // One byte more than 10M, that is 10485761, so the entry lies just above the bound used by
    // "size:>=10M".
    dir_.File("a/other/big.iso", 10 * 1024 * 1024 + 1);
    dir_.File("b/Ａｂｃ.txt", 4);
    dir_.File("b/holiday-2.jpg", 1024);
    SetModified(dir_ / "a/Holiday.JPG", 1709251200);            // 2024-03-01 00:00:00
    SetModified(dir_ / "a/ab", 1704067199);                     // 2023-12-31 23:59:59
    SetModified(dir_ / "a/Sub/straße.TXT", 1719791999);         // 2024-06-30 23:59:59
    SetModified(dir_ / "a/Sub/ÄrgerDir/a.tar.gz", 1719792000);  // 2024-07-01 00:00:00
    SetModified(dir_ / "b/holiday-2.jpg", 1262304000);          // 2010-01-01
    for (const char* name : {"a", "b"}) {
      const CommandResult r = Index({"--root-dir", dir_ / name, "--output-format", "jsonl",
                                     "--output-path", dir_ / name + std::string(".jsonl")},
                                    dir_);
      ASSERT_EQ(r.Exit, 0) << r.Err;
    }
    (void)a;
  }

  // Gives index a the id 1 and index b the id 2. The catalogue is closed again on return, so the
  // caller opens the path with the access it wants to test. A function returning a value cannot
  // use ASSERT, hence the EXPECT.
  std::string Catalogued() {
    const std::string path = dir_ / "c.sqlite";
    Catalogue catalogue(path, CatalogueAccess::Change);
    for (const char* name : {"a.jsonl", "b.jsonl"}) {
      const auto adder = catalogue.Adder(dir_ / name, {});
      ReadIndexFile(dir_ / name, *adder);
      EXPECT_TRUE(adder->Added());
    }
    return path;
  }

  // Reads the same files in the same order as Catalogued adds them, which makes the ids of both
  // sides agree.
  std::vector<RefEntry> Reference() {
    std::vector<RefEntry> all;
    std::int64_t id = 1;
    for (const char* name : {"a.jsonl", "b.jsonl"}) {
      RefReader reader(id++, all);
      ReadIndexFile(dir_ / name, reader);
    }
    return all;
  }

  TempDir dir_;
};

// The search compares an ASCII term with a name's bytes, folding the name only where it holds a
// code point that folds into ASCII: there are two.
TEST(CatalogueTextTest, OnlyTwoCodePointsFoldIntoAscii) {
  std::vector<char32_t> intoAscii;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are no characters of their own and have no UTF-8 form, so a name cannot hold one.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (FoldCodePoint(c) < 0x80) intoAscii.push_back(c);
  }
  // The long s (U+017F) folds to s and the Kelvin sign (U+212A) to k. If a change to the folding
  // added a third, a search on bytes alone would miss names holding it.
  EXPECT_EQ(intoAscii, (std::vector<char32_t>{0x17F, 0x212A}));
}

TEST(CatalogueTextTest, ContainsAgreesWithTheFoldedName) {
  const std::string names[] = {"Photo-1.JPG",
                               "photo-1-\xE6\x97\x85.rar",
                               "\xC5\xBFTRASSE",
                               "PAR\xE2\x84\xAA",
                               "\xFFphoto\x80-1",
                               "\xC3\x84pfel",
                               "x"};
  // The parts are given already folded, as a parsed term would be: ä stands in lower case, and the
  // replacement character stands for the ill-formed byte before "photo".
  const std::string parts[] = {"photo-1", "s",   "strasse",           "park", "k", "\xC3\xA4pf",
                               "jpg",     "o-1", "\xEF\xBF\xBDphoto", "x",    "xx"};
  // One string serves all calls, so whatever a call leaves in it must not change the result for
  // the next name or part.
  std::string room;
  for (const std::string& name : names) {
    for (const std::string& part : parts) {
      const bool expected = FoldedUtf8(name).find(part) != std::string::npos;
      EXPECT_EQ(FoldedContains(name, part, room), expected) << name << " / " << part;
    }
  }
}

TEST(CatalogueTextTest, DisplayTextReplacesControlsAndIllFormedBytes) {
  std::string out = "<";
  // The literal is broken before c because c is a hexadecimal digit and would be read as part of
  // \x85. The input has a tab, a C1 control, a stray byte, a whole character, a genuine U+FFFD and
  // a character cut short.
  AppendDisplayUtf8(out,
                    "a\tb\xC2\x85"
                    "c\xFF\xE6\x97\x85\xEF\xBF\xBD\xE6\x97");
  // The tab, the control and the stray byte become one U+FFFD each, and the character cut short
  // gives two, one per byte. The leading "<" shows that the text is appended to what was there.
  EXPECT_EQ(out,
            "<a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xE6\x97\x85\xEF\xBF\xBD"
            "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(DisplayUtf8("plain"), "plain");
}

TEST_F(CatalogueTest, SearchesFindWhatAScanOfTheIndexesFinds) {
  const std::string path = Catalogued();
  const std::vector<RefEntry> all = Reference();
  // Each query with whether it must find something (so that an empty reference cannot pass).
  const std::vector<std::pair<std::vector<std::string>, bool>> queries = {
      {{"holi"}, true},
      {{"HOLIDAY"}, true},
      {{"ab"}, true},  // two code points: no trigram
      {{"a"}, true},
      {{"σίσυφος"}, true},  // Greek capitals and their final sigma folded
      {{"ärger"}, true},
      {{"ａｂｃ"}, true},    // full-width letters
      {{"STRASSE"}, false},  // simple folding: ß stays ß
      {{"straße"}, true},
      {{"*.jpg"}, true},
      {{"h?liday*"}, true},
      {{"*"}, true},
      {{"*ar*na?e"}, true},
      {{"path:sub/ä"}, true},
      {{"path:/b/"}, true},
      {{"ext:gz"}, true},
      {{"ext:JPG;png"}, true},
      {{"ext:profile"}, true},
      {{"ext:tar.gz"}, false},
      {{"size:>1k"}, true},
      {{"size:1.5K"}, true},
      {{"size:<1K"}, true},
      {{"size:1K..2K"}, true},
      {{"size:>=10M"}, true},
      {{"size:<=3"}, true},
      {{"modified:2024"}, true},
      {{"modified:2024-03"}, true},
      {{"modified:2024-03-01..2024-06-30"}, true},
      {{"modified:>2024-06-30"}, true},
      {{"modified:<2024"}, true},
      {{"modified:>=2024-07-01", "file:"}, true},
      {{"file:"}, true},
      {{"dir:"}, true},
      {{"dir:", "sub"}, true},
      {{"!ext:png", "file:"}, true},
      {{"name", "!bad"}, true},
      {{"!a"}, true},
      {{"=*"}, true},
      {{"=!a"}, false},
      {{"bad"}, true},   // a name that is not UTF-8
      {{"\xff"}, true},  // an ill-formed byte stands for U+FFFD, as in the name
      {{"root:/b"}, true},
      {{"!root:/b", "holi"}, true},
      {{"volume:zzz"}, false},
      {{"nothing-here"}, false},
  };
  Catalogue catalogue(path, CatalogueAccess::Search);
  for (const auto& [query, found] : queries) {
    // Both sides get the same parsed terms, so this test covers matching, not parsing. The bounds
    // and kinds the parser produces are checked in MalformedTermsAreRefused.
    const std::vector<SearchTerm> terms = ParseSearchTerms(query);
    std::vector<std::string> expected;
    for (const RefEntry& e : all) {
      if (std::all_of(terms.begin(), terms.end(),
                      [&](const auto& t) { return RefMatches(e, t); })) {
        // The reference keeps the order of the index files. Since whole vectors are compared, the
        // search has to give its hits in that order too: by index id, then as the index lists
        // them.
        expected.push_back(std::to_string(e.Index) + ":" + e.Rel);
      }
    }
    CollectHits hits;
    SearchCatalogue(catalogue, terms, hits);
    const std::string shown = ::testing::PrintToString(query);
    EXPECT_EQ(hits.Paths, expected) << shown;
    EXPECT_EQ(hits.Count, static_cast<std::int64_t>(expected.size())) << shown;
    EXPECT_EQ(!expected.empty(), found) << shown;
  }
}

// What the records of a search's hits hold, as a reader of the index sees them.
class HitIndexes final : public IndexObserver {
 public:
  void Started(const IndexRecord& index) override {
    Lines.push_back("index " + std::string(index.Root) + " walked " +
                    (index.Started.Present ? "yes" : "no"));
  }
  void Directory(const DirectoryRecord& dir) override {
    // Details mark a directory that is a hit itself. One written just because a hit lies below it
    // comes without them and gets no mark.
    Lines.push_back("dir " + std::string(dir.Path) + " " + std::to_string(dir.Files) +
                    (dir.HasDetails ? " hit" : ""));
  }
  void File(const FileRecord& file) override {
    Lines.push_back("file " + std::string(file.Directory) + "|" + std::string(file.Name) + " " +
                    std::to_string(file.Size) + " " + std::to_string(file.Modified.Seconds) +
                    " attr " + std::to_string(file.Attributes));
  }
  void Tree(const TreeRecord& tree) override {
    Lines.push_back("tree " + std::string(tree.Path) + " " + std::to_string(tree.Files) + " " +
                    std::to_string(tree.Bytes.Low()));
  }
  void Kind(const KindRecord& kind) override {
    Lines.push_back("kind " + TextToUtf8(kind.Extension) + " " + std::to_string(kind.Files));
  }
  void Finished(const SummaryRecord& s) override {
    Lines.push_back("summary " + std::to_string(s.Directories) + " " + std::to_string(s.Files) +
                    " " + std::to_string(s.Bytes.Low()) + " " + std::to_string(s.Kinds));
  }
  std::vector<std::string> Lines;
};

// The hits of a search as indexes' records (what the page of a search shows): per index with
// hits its root, the directories down to each hit, the file hits with the index's own facts, the
// hits' totals; and a valid index, which the reader takes back whole.
TEST_F(CatalogueTest, HitsBecomeTheRecordsOfTheIndexesTheyAreIn) {
  Catalogue catalogue(Catalogued(), CatalogueAccess::Search);
  std::map<std::string, std::string> facts;  // path -> "size modified attr" from the index
  // Notes each file's facts under "directory|name", in the same wording HitIndexes::File uses, so
  // the expected lines can be put together from them. A file in the root has an empty first part,
  // as in "|Ａｂｃ.txt".
  struct Facts final : IndexObserver {
    explicit Facts(std::map<std::string, std::string>& out) : Out(out) {}
    void Started(const IndexRecord&) override {}
    void Directory(const DirectoryRecord&) override {}
    void File(const FileRecord& f) override {
      Out[std::string(f.Directory) + "|" + std::string(f.Name)] =
          std::to_string(f.Size) + " " + std::to_string(f.Modified.Seconds) + " attr " +
          std::to_string(f.Attributes);
    }
    void Kind(const KindRecord&) override {}
    void Finished(const SummaryRecord&) override {}
    std::map<std::string, std::string>& Out;
  } reader(facts);
  ReadIndexFile(dir_ / "a.jsonl", reader);
  ReadIndexFile(dir_ / "b.jsonl", reader);

  testing::StringSink sink;
  {
    const std::unique_ptr<IndexObserver> writer =
        MakeRecordWriter(RecordFormat::Jsonl, sink, RecordRunInfo{"1.0.0.0", {}, {}});
    // Passes the hits on to the writer as index records. Both live in this inner block and are
    // gone before sink.data is read, with records, which refers to the writer, destroyed first.
    HitRecords records(*writer);
    EXPECT_EQ(SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"ext:txt;gz"}),
                              records),
              3);
  }
  HitIndexes shown;
  // Each index is a whole index of its own: the reader checks order, totals and kinds.
  const std::string a = sink.data.substr(0, sink.data.find("{\"type\":\"index\"", 1));
  const std::string b = sink.data.substr(a.size());
  ASSERT_EQ(ReadIndexBytes(a, "a", shown), ReadOutcome::Complete);
  ASSERT_EQ(ReadIndexBytes(b, "b", shown), ReadOutcome::Complete);
  const std::string tar = "file Sub/ÄrgerDir|a.tar.gz " + facts.at("Sub/ÄrgerDir|a.tar.gz");
  const std::string txt = "file Sub|straße.TXT " + facts.at("Sub|straße.TXT");
  const std::string ab = "file |Ａｂｃ.txt " + facts.at("|Ａｂｃ.txt");
  // Totals count the hits, not the whole index: 2000 + 1536 gives 3536 bytes in index a. Its root
  // has no hit of its own but is listed with 0 files, since the hits lie below it, and the summary
  // counts three directories, two files and two kinds.
  EXPECT_EQ(shown.Lines, (std::vector<std::string>{
                             "index " + (dir_ / "a") + " walked yes",
                             "dir  0",
                             "dir Sub 1",
                             txt,
                             "dir Sub/ÄrgerDir 1",
                             tar,
                             "tree  2 3536",
                             "tree Sub 2 3536",
                             "tree Sub/ÄrgerDir 1 1536",
                             "kind .TXT 1",
                             "kind .gz 1",
                             "summary 3 2 3536 2",
                             "index " + (dir_ / "b") + " walked yes",
                             "dir  1",
                             ab,
                             "tree  1 4",
                             "kind .txt 1",
                             "summary 1 1 4 1",
                         }));
}

TEST_F(CatalogueTest, LimitStopsAndSaysThereIsMore) {
  Catalogue catalogue(Catalogued(), CatalogueAccess::Search);
  CollectHits hits;
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"file:"}), hits, 2);
  EXPECT_EQ(hits.Paths.size(), 2U);
  EXPECT_TRUE(hits.More);
  CollectHits all;
  // Exactly two names contain "holi", so the limit is reached and yet nothing is left over. More
  // must stay false here: it means that a further hit exists, not that the limit was met.
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"holi"}), all, 2);
  EXPECT_EQ(all.Paths.size(), 2U);
  EXPECT_FALSE(all.More);
}

TEST(CatalogueQuery, MalformedTermsAreRefused) {
  // Each term is parsed by itself, so that one refusal cannot hide another. Among them are a range
  // that runs backwards (5..1), a month 13 and a 29 February in a year that has none.
  for (const char* bad :
       {"size:>abc", "size:", "size:1X", "size:5..1", "modified:2024-13", "modified:2023-02-29",
        "modified:24", "ext:", "ext:jpg;", "file:x", "!", "=", "", "path:"}) {
    EXPECT_THROW(ParseSearchTerms(std::vector<std::string>{bad}), BadSearchTerm) << bad;
  }
  const auto one = [](const char* text) {
    return ParseSearchTerms(std::vector<std::string>{text}).front();
  };
  // 1.5 × 1024³ is 1610612736. The strict forms below move by one unit: more than 10M starts at
  // 10485761, and less than 1K ends at 1023.
  EXPECT_EQ(one("size:1.5G").Low, 1610612736);
  EXPECT_EQ(one("size:>10m").Low, 10485761);
  EXPECT_EQ(one("size:<1K").High, 1023);
  // The last second of the month is found as the first of the next one less one, which needs no
  // knowledge of leap years. In the same way ">2024" starts with the first second of 2025.
  EXPECT_EQ(one("modified:2024-02").High, CalendarSeconds(2024, 3, 1) - 1);
  EXPECT_EQ(one("modified:<2024").High, CalendarSeconds(2024, 1, 1) - 1);
  EXPECT_EQ(one("modified:>2024").Low, CalendarSeconds(2025, 1, 1));
  // A leading "=" makes the rest plain text, so "file:x", which is refused above as a term,
  // becomes a name to look for.
  EXPECT_EQ(one("=file:x").What, SearchTerm::Kind::Name);
  EXPECT_EQ(one("=file:x").Text, "file:x");
}

TEST_F(CatalogueTest, AReAddedIndexReplacesTheOlderOne) {
  const std::string path = Catalogued();
  {
    Catalogue catalogue(path, CatalogueAccess::Change);
    // The new file tells the second index of the same root from the first, so the search for it
    // below shows that the newer content is in place.
    dir_.File("a/newfile.bin", 1);
    ASSERT_EQ(Index({"--root-dir", dir_ / "a", "--output-format", "jsonl", "--output-path",
                     dir_ / "a.jsonl"},
                    dir_)
                  .Exit,
              0);
    const auto adder = catalogue.Adder(dir_ / "a.jsonl", {});
    ReadIndexFile(dir_ / "a.jsonl", *adder);
    ASSERT_TRUE(adder->Added());
    EXPECT_EQ(adder->Id(), 3);  // a replacing index takes a new id
    std::vector<std::int64_t> ids;
    for (const CatalogueIndex& index : catalogue.Indexes()) ids.push_back(index.Id);
    // The id 1 is gone and not used again. Anything that keeps an index id must expect it to
    // disappear when the root is added anew.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 3}));
  }
  Catalogue catalogue(path, CatalogueAccess::Search);
  CollectHits hits;
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"holiday"}), hits);
  // b's hit comes first now: hits come by index id.
  EXPECT_EQ(hits.Paths, (std::vector<std::string>{"2:holiday-2.jpg", "3:Holiday.JPG"}));
  CollectHits added;
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"newfile"}), added);
  EXPECT_EQ(added.Count, 1);
}

TEST_F(CatalogueTest, TheCommandLineAddsListsRemovesAndSearches) {
  const std::string db = dir_ / "cli.sqlite";
  // A bad index next to a good one: the good one lands, the run fails.
  std::ofstream(dir_ / "bad.jsonl") << "{\"type\":\"index\"}\n";
  CommandResult r =
      Index({"--catalogue", db, "--catalogue-add", dir_ / "a.jsonl", dir_ / "bad.jsonl"}, dir_);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_NE(r.Err.find("索引文件无效"), std::string::npos) << r.Err;
  r = Index({"--catalogue", db, "--catalogue-list"}, dir_);
  EXPECT_EQ(r.Exit, 0);
  // The list has one line per index, so counting line ends counts the indexes: the good file was
  // kept although the bad one made the run exit with 1.
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
  EXPECT_EQ(r.Out.rfind("1\t", 0), 0U) << r.Out;
  EXPECT_NE(r.Out.find("\t" + (dir_ / "a.jsonl") + "\n"), std::string::npos) << r.Out;

  r = Index({"--catalogue", db, "--search", "holi"}, dir_);
  EXPECT_EQ(r.Exit, 0);
  // The columns are path, size, time and a last one that is empty here, with a tab between them.
  // The comparison is exact, so a change to the format shows up here.
  EXPECT_EQ(r.Out, dir_ / "a/Holiday.JPG\t3\t2024-03-01T00:00:00+00:00\t\n");
  r = Index({"--catalogue", db, "--search", "bad", "--output-format", "jsonl"}, dir_);
  EXPECT_EQ(r.Exit, 0);
  // A JSON string cannot hold the byte FF of this name, so the record also carries the path as
  // bytes. The plain text output below shows U+FFFD in its place.
  EXPECT_NE(r.Out.find("\"path_bytes\":"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("{\"type\":\"search\",\"hits\":1}\n"), std::string::npos) << r.Out;
  r = Index({"--catalogue", db, "--search", "bad"}, dir_);
  EXPECT_NE(r.Out.find("bad\xEF\xBF\xBDname.png\t"), std::string::npos) << r.Out;
  // The exit codes differ: 1 for a valid search without a hit, 2 for a term that cannot be parsed.
  EXPECT_EQ(Index({"--catalogue", db, "--search", "nothing-here"}, dir_).Exit, 1);
  EXPECT_EQ(Index({"--catalogue", db, "--search", "size:>abc"}, dir_).Exit, 2);
  r = Index({"--catalogue", db, "--search", "holi", "--output-format", "html", "--output-path",
             dir_ / "hits"},
            dir_);
  EXPECT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(testing::ReadFileBytes(dir_ / "hits.htm").find("Holiday.JPG"), std::string::npos);

  r = Index({"--catalogue", db, "--catalogue-remove", "1", "7"}, dir_);
  EXPECT_EQ(r.Exit, 1);  // 7 is unknown: nothing removed
  // The refused removal named index 1 as well as the unknown 7. That this search still finds its
  // hit shows the command acts on all the ids or on none.
  EXPECT_EQ(Index({"--catalogue", db, "--search", "holi"}, dir_).Exit, 0);
  EXPECT_EQ(Index({"--catalogue", db, "--catalogue-remove", "1"}, dir_).Exit, 0);
  EXPECT_EQ(Index({"--catalogue", db, "--search", "holi"}, dir_).Exit, 1);
}

TEST_F(CatalogueTest, AWalkIsAddedAsItIsSaved) {
  const std::string db = dir_ / "walk.sqlite";
  // The same tree is walked with both formats, which shows that adding does not depend on what is
  // written to the output. The first walk becomes index 1, and the second replaces it as index 2.
  for (const char* format : {"txt", "jsonl"}) {
    const CommandResult r = Index({"--catalogue", db, "--root-dir", dir_ / "b", "--output-format",
                                   format, "--output-path", "-", "--add-to-catalogue"},
                                  dir_);
    ASSERT_EQ(r.Exit, 0) << r.Err;
  }
  CommandResult r = Index({"--catalogue", db, "--from-index", dir_ / "a.jsonl", "--output-path",
                           dir_ / "a-report", "--add-to-catalogue"},
                          dir_);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  r = Index({"--catalogue", db, "--catalogue-list"}, dir_);
  // The second walk of b replaced the first; its root is absolute and it came from no file.
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 2) << r.Out;
  EXPECT_EQ(r.Out.rfind("2\t\t\t" + (dir_ / "b") + "\t", 0), 0U) << r.Out;
  r = Index({"--catalogue", db, "--search", "ａｂｃ"}, dir_);
  EXPECT_EQ(r.Out.rfind(dir_ / "b/Ａｂｃ.txt\t4\t", 0), 0U) << r.Out;
}

// A walk of a relative root records the absolute one beside it; the catalogue keys on it and shows
// it, wherever the index is added from. An index saved before the absolute root was recorded adds
// with the root it has.
TEST_F(CatalogueTest, ARelativeRootIsCataloguedAbsolute) {
  const std::string db = dir_ / "relative.sqlite";
  // The shell changes directory first, so "./a/" is relative to the test's tree. The paths come in
  // as $1 and $2 and need no quoting inside the script, and exec makes the exit status that of the
  // program.
  CommandResult r = RunProgram(
      "", "/bin/sh",
      {"-c", "cd \"$1\" && exec \"$2\" --root-dir ./a/ --output-format jsonl --output-path rel",
       "sh", dir_.Path(), QUORVEL_INDEX_BINARY},
      dir_);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string index = testing::ReadFileBytes(dir_ / "rel.jsonl");
  const std::string head = index.substr(0, index.find('\n'));
  EXPECT_NE(head.find(R"("root":"./a/","absolute_root":")" + (dir_ / "a") + "\","),
            std::string::npos)
      << head;
  // An absolute root as given is its own absolute root: nothing more is written.
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "a.jsonl").find("absolute_root"), std::string::npos);
  // --from-index writes the record back as it was.
  r = Index({"--from-index", dir_ / "rel.jsonl", "--output-format", "jsonl", "--output-path", "-"},
            dir_);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  // Compared byte for byte: reading an index and writing it again must lose neither the typed root
  // nor the absolute one.
  EXPECT_EQ(r.Out, index);

  const std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // Run from another directory, where "./a/" would name something else. The hit below has the
  // right path only if the absolute root from the record is used.
  r = RunProgram("", "/bin/sh",
                 {"-c", "cd \"$1\" && exec \"$2\" --catalogue \"$3\" --catalogue-add ../rel.jsonl",
                  "sh", elsewhere, QUORVEL_INDEX_BINARY, db},
                 dir_);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  r = Index({"--catalogue", db, "--search", "holi"}, dir_);
  EXPECT_EQ(r.Out, dir_ / "a/Holiday.JPG\t3\t2024-03-01T00:00:00+00:00\t\n");
  r = Index({"--catalogue", db, "--search", "holi", "--output-format", "jsonl"}, dir_);
  EXPECT_NE(r.Out.find(R"("root":")" + (dir_ / "a") + "\""), std::string::npos) << r.Out;
  // The walk of the same directory by its absolute path replaces it: the same root.
  ASSERT_EQ(Index({"--catalogue", db, "--catalogue-add", dir_ / "a.jsonl"}, dir_).Exit, 0);
  r = Index({"--catalogue", db, "--catalogue-list"}, dir_);
  EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
  EXPECT_EQ(r.Out.rfind("2\t\t\t" + (dir_ / "a") + "\t", 0), 0U) << r.Out;

  // The same index as an older program wrote it: the root as typed is all it records.
  std::string old = index;
  const std::size_t key = old.find(R"(,"absolute_root":)");
  // Cuts from the comma before the key up to the comma before "version", so the header stays valid
  // JSON and the typed root is all that is left of the two.
  old.erase(key, old.find(R"(,"version")") - key);
  std::ofstream(dir_ / "old.jsonl") << old;
  ASSERT_EQ(Index({"--catalogue", db, "--catalogue-add", dir_ / "old.jsonl"}, dir_).Exit, 0);
  r = Index({"--catalogue", db, "--catalogue-list"}, dir_);
  // With "./a/" as its root the index counts as a different one, so it does not replace index 2
  // but is listed after it as index 3. The leading line end in the searched text ensures that it
  // is not the first line.
  EXPECT_NE(r.Out.find("\n3\t\t\t./a/\t"), std::string::npos) << r.Out;
  r = Index({"--catalogue", db, "--search", "holi"}, dir_);
  EXPECT_NE(r.Out.find("./a/Holiday.JPG\t"), std::string::npos) << r.Out;
}

TEST_F(CatalogueTest, TheDefaultCatalogueIsPrivateAndAMissingOneIsNotMade) {
  const std::string data = dir_ / "data";
  const std::string env = "XDG_DATA_HOME=" + testing::Quote(data);
  CommandResult r = Index({"--search", "x"}, dir_, env);
  EXPECT_EQ(r.Exit, 1);
  EXPECT_EQ(r.Err, "quorvel-index: 索引库无效: '" + data +
                       "/quorvel/catalogue.sqlite': it does not exist\n");
  struct stat st {};
  // A failed search must leave no trace, not even the data directory named by the environment.
  EXPECT_NE(::stat(data.c_str(), &st), 0);
  r = Index({"--catalogue-add", dir_ / "a.jsonl"}, dir_, env);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  ASSERT_EQ(::stat((data + "/quorvel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_EQ(::stat((data + "/quorvel/catalogue.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  // A file named by --catalogue is made 0600 too, and so is its log while an add runs.
  const mode_t old = ::umask(0);
  // The child inherits the empty umask, so no permission bit is masked out and the 0600 has to
  // come from the program itself. The old umask is restored before the checks, which may leave the
  // test early.
  r = Index({"--catalogue", dir_ / "mine.sqlite", "--catalogue-add", dir_ / "b.jsonl"}, dir_);
  ::umask(old);
  ASSERT_EQ(r.Exit, 0);
  ASSERT_EQ(::stat((dir_ / "mine.sqlite").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
}

TEST_F(CatalogueTest, DamagedForeignAndNewerFilesAreRefusedUnchanged) {
  const std::string good = Catalogued();
  const std::string whole = testing::ReadFileBytes(good);
  ASSERT_GE(whole.size(), 100U);
  // The page size, from the header (big-endian at offset 16).
  const std::size_t page = static_cast<std::size_t>(static_cast<unsigned char>(whole[16])) << 8U |
                           static_cast<unsigned char>(whole[17]);
  // Name also becomes the file's name, Bytes is what the file must still hold after each command,
  // and Reason is how the message has to go on after the path.
  struct Case {
    std::string Name;
    std::string Bytes;
    std::string Reason;
  };
  // The truncated copy is half the file rounded down to whole pages: of seven pages, 7 / 2 leaves
  // three. Its size is thus a proper multiple and only the missing pages give it away, while the
  // ragged copy loses 100 bytes and fails the size check.
  std::vector<Case> cases = {
      {"text", "hello, this is no database\n", "not an SQLite database"},
      {"truncated", whole.substr(0, whole.size() / 2 / page * page),
       "damaged: the file is shorter"},
      {"ragged", whole.substr(0, whole.size() - 100), "damaged: its size is not a whole number"},
  };
  // Another program's database and a newer catalogue, made with SQLite itself.
  const auto made = [&](const std::string& name, const char* sql) {
    sqlite3* db = nullptr;
    const std::string path = dir_ / name;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return testing::ReadFileBytes(path);
  };
  cases.push_back(
      {"foreign", made("f.db", "CREATE TABLE songs(title TEXT)"), "not a Quorvel catalogue"});
  cases.push_back({"newer", "", "made by a newer Quorvel (schema 3"});
  for (Case& c : cases) {
    const std::string path = dir_ / (c.Name + ".sqlite");
    // Starts from a good catalogue and changes nothing but the schema version, so that the refusal
    // can come from the version alone. The bytes are read back after the close, once SQLite has
    // brought its log into the file.
    if (c.Name == "newer") {
      std::ofstream(path, std::ios::binary) << whole;
      sqlite3* db = nullptr;
      sqlite3_open(path.c_str(), &db);
      sqlite3_exec(db, "PRAGMA user_version = 3", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      c.Bytes = testing::ReadFileBytes(path);
    } else {
      std::ofstream(path, std::ios::binary) << c.Bytes;
    }
    for (const char* command : {"--search", "--catalogue-add"}) {
      // The third character tells the two commands apart: "s" in --search, "c" in --catalogue-add.
      // Each gets an argument that would work on a good catalogue.
      const CommandResult r = Index(
          {"--catalogue", path, command, command[2] == 's' ? "holi" : dir_ / "b.jsonl"}, dir_);
      EXPECT_EQ(r.Exit, 1) << c.Name;
      EXPECT_EQ(r.Err.rfind("quorvel-index: 索引库无效: '" + path + "': " + c.Reason, 0), 0U)
          << c.Name << ": " << r.Err;
      EXPECT_EQ(testing::ReadFileBytes(path), c.Bytes) << c.Name;
    }
  }
}

// A catalogue as schema 1 made it (entries with access times and link targets), holding one
// index: a directory, a file and a link to it.
void MakeSchema1Catalogue(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // These statements are a fixed picture of schema 1 and must not follow later changes, or the
  // update would no longer be tested. The names table stores no text of its own (content=''), so
  // its rowids have to equal the ids in entries. Entry 3 has a link target, which the update must
  // carry over.
  const char* sql = R"sql(
PRAGMA page_size = 16384; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;
CREATE TABLE indexes(id INTEGER PRIMARY KEY AUTOINCREMENT, root BLOB NOT NULL,
  root_as_typed BLOB NOT NULL, file_system TEXT NOT NULL, label TEXT NOT NULL,
  uuid TEXT NOT NULL, walked TEXT NOT NULL, version TEXT NOT NULL, format INTEGER NOT NULL,
  selection TEXT NOT NULL, dirs INTEGER NOT NULL, files INTEGER NOT NULL, bytes TEXT NOT NULL,
  added_from BLOB NOT NULL, added TEXT NOT NULL, first_entry INTEGER, last_entry INTEGER);
CREATE INDEX indexes_by_root ON indexes(root, uuid);
CREATE TABLE dirs(id INTEGER PRIMARY KEY, index_id INTEGER NOT NULL REFERENCES indexes(id),
  path BLOB NOT NULL, listing INTEGER NOT NULL);
CREATE INDEX dirs_by_index ON dirs(index_id);
CREATE TABLE entries(id INTEGER PRIMARY KEY, dir INTEGER NOT NULL REFERENCES dirs(id),
  is_dir INTEGER NOT NULL, name BLOB NOT NULL, size INTEGER NOT NULL, modified INTEGER,
  utc_offset INTEGER, created INTEGER, accessed INTEGER, attributes INTEGER NOT NULL, link BLOB);
CREATE VIRTUAL TABLE names USING fts5(folded, content='', detail=none, columnsize=0,
  tokenize='trigram case_sensitive 1');
INSERT INTO indexes VALUES(1, '/old', '/old', 'ext4', '', '', '2024-03-01T12:00:00+00:00',
  '0.1.0.0', 2, '{}', 2, 2, '10', '', '2024-03-02T12:00:00+00:00', 1, 3);
INSERT INTO dirs VALUES(1, 1, '', 0), (2, 1, 'Photos', 0);
INSERT INTO entries VALUES(1, 1, 1, 'Photos', 10, 1709294400, 0, 0, 60, 0, NULL),
  (2, 2, 0, 'Holiday.JPG', 10, 1709294400, 0, 0, 60, 32, NULL),
  (3, 2, 0, 'latest', 0, 1709294400, 0, 0, 60, 32, 'Holiday.JPG');
INSERT INTO names(rowid, folded) VALUES(1, 'photos'), (2, 'holiday.jpg'), (3, 'latest');
PRAGMA application_id = 1364607828; PRAGMA user_version = 1;
)sql";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The rows of `sql` on the catalogue at `path`, columns joined by '|'.
std::vector<std::string> Rows(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::vector<std::string> rows;
  sqlite3_exec(
      db, sql,
      [](void* out, int count, char** values, char**) {
        std::string row;
        // SQLite hands a NULL column over as a null pointer, which a string cannot be made from.
        // Queries given to Rows must therefore select columns that hold a value.
        for (int i = 0; i < count; ++i) row += (i > 0 ? "|" : "") + std::string(values[i]);
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
      },
      &rows, nullptr);
  sqlite3_close(db);
  return rows;
}

// A catalogue of schema 1 is brought to schema 2 by the first program that opens it and may
// write it, searches and removes as any other; one that cannot be written is refused unchanged.
TEST_F(CatalogueTest, AnOlderCatalogueIsUpdatedWhereItCanBeWritten) {
  const std::string old = dir_ / "old.sqlite";
  MakeSchema1Catalogue(old);
  const std::string locked = dir_ / "locked/old.sqlite";
  ASSERT_EQ(::mkdir((dir_ / "locked").c_str(), 0755), 0);
  MakeSchema1Catalogue(locked);
  // Together with the 0755 directories this lets another user reach and read the file but not
  // write it, or create anything beside it.
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  const std::string before = testing::ReadFileBytes(locked);
  // Permission bits do not hold back root, so the attempt is made without privileges. Its outcome,
  // the exception's text or "opened", comes back as a string to be compared here.
  const std::string refused = testing::RunWithoutPrivileges([&] {
    try {
      Catalogue catalogue(locked, CatalogueAccess::Search);
      return std::string("opened");
    } catch (const InvalidCatalogue& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(refused.rfind("索引库无效: '" + locked + "': made by an older Quorvel (schema 1)", 0),
            0U)
      << refused;
  EXPECT_EQ(testing::ReadFileBytes(locked), before);

  {
    // Opening for a search is enough to update the file; the checks below then look at the stored
    // tables directly.
    Catalogue catalogue(old, CatalogueAccess::Search);
    for (const auto& [term, expected] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"holi", {"1:Photos/Holiday.JPG"}},
             {"latest", {"1:Photos/latest"}},
             {"pho", {"1:Photos"}}}) {
      CollectHits hits;
      SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{term}), hits);
      EXPECT_EQ(hits.Paths, expected) << term;
    }
  }
  EXPECT_EQ(Rows(old, "PRAGMA user_version"), std::vector<std::string>{"2"});
  // table_xinfo lists generated columns as well, which table_info leaves out, so is_dir shows up.
  // The columns accessed and link are gone.
  EXPECT_EQ(
      Rows(old, "SELECT group_concat(name) FROM pragma_table_xinfo('entries')"),
      std::vector<std::string>{"id,dir,is_dir,name,size,modified,utc_offset,created,attributes"});
  // The target moved to a table of its own, keyed by the id of the entry. Entries that are no
  // links have no row there.
  EXPECT_EQ(Rows(old, "SELECT id, target FROM links"), std::vector<std::string>{"3|Holiday.JPG"});
  // A directory without details (attributes 0) gets the directory bit, which is_dir is made of.
  EXPECT_EQ(Rows(old, "SELECT id, is_dir, attributes, size, created FROM entries ORDER BY id"),
            (std::vector<std::string>{"1|1|16|10|0", "2|0|32|10|0", "3|0|32|0|0"}));

  Catalogue catalogue(old, CatalogueAccess::Change);
  const auto adder = catalogue.Adder(dir_ / "b.jsonl", {});
  ReadIndexFile(dir_ / "b.jsonl", *adder);
  ASSERT_TRUE(adder->Added());
  const std::int64_t id = 1;
  // Removes the index that came from the old schema while the new one stays. The searches below
  // must then find b's file alone, and the link's row has to go with its entry.
  EXPECT_TRUE(catalogue.Remove(std::span<const std::int64_t>(&id, 1)).empty());
  for (const char* term : {"holi", "latest"}) {
    CollectHits hits;
    SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{term}), hits);
    EXPECT_EQ(hits.Paths, (std::string(term) == "holi" ? std::vector<std::string>{"2:holiday-2.jpg"}
                                                       : std::vector<std::string>{}))
        << term;
  }
  EXPECT_EQ(Rows(old, "SELECT count(*) FROM links"), std::vector<std::string>{"0"});
}

TEST_F(CatalogueTest, AReadOnlyCatalogueSearchesButAnAddFailsClearly) {
  const std::string db = Catalogued();
  ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  const std::string result = testing::RunWithoutPrivileges([&] {
    std::string out;
    // Searching and adding have a try block each, so a failure of one is reported without hiding
    // the other. The add may fail on opening or later; either way its message ends up in the text.
    try {
      Catalogue catalogue(db, CatalogueAccess::Search);
      CollectHits hits;
      SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"holi"}), hits);
      out += "hits " + std::to_string(hits.Count) + ";";
    } catch (const std::exception& e) {
      out += std::string("search failed: ") + e.what() + ";";
    }
    try {
      Catalogue catalogue(db, CatalogueAccess::Change);
      const auto adder = catalogue.Adder({}, {});
      ReadIndexFile(dir_ / "b.jsonl", *adder);
      out += "added";
    } catch (const std::exception& e) {
      out += std::string("add failed: ") + e.what();
    }
    return out;
  });
  EXPECT_EQ(result.rfind("hits 2;add failed: ", 0), 0U) << result;
  EXPECT_NE(result.find("cannot be written (read-only)"), std::string::npos) << result;
}

// An index of `files` files in one directory, written as the strict reader takes it.
void WriteLargeIndex(const std::string& path, const std::string& root, int files) {
  std::ofstream out(path, std::ios::binary);
  const std::string t = "\"2024-03-01T12:00:00+00:00\"";
  out << "{\"type\":\"index\",\"format\":2,\"root\":\"" << root
      << "\",\"version\":\"0.1.0.0\",\"started\":" << t
      << ",\"selection\":{\"attributes\":[\"read-only\",\"archive\",\"normal\"],"
         "\"any_attribute\":true,\"kinds\":[],\"all_kinds\":true,\"mask\":\"*\","
         "\"subdirectories\":true},\"volume\":{\"type\":\"ext4\"}}\n";
  out << "{\"type\":\"dir\",\"path\":\"\",\"files\":" << files << ",\"bytes\":" << files * 10
      << ",\"created\":" << t << ",\"modified\":" << t << ",\"accessed\":" << t
      << ",\"attributes\":\"\"}\n";
  // Numbered with leading zeros, so that the files come in the listing's order.
  for (int i = 0; i < files; ++i) {
    // setw holds for the next value only and is set again for each file: 12345 becomes
    // "entry0012345_payload.dat". Other tests search for such a number, with its underscore, to
    // hit exactly one file per index.
    out << "{\"type\":\"file\",\"path\":\"entry" << std::setw(7) << std::setfill('0') << i
        << "_payload.dat\",\"size\":10,\"created\":" << t << ",\"modified\":" << t
        << ",\"accessed\":" << t << ",\"attributes\":\"A\"}\n";
  }
  // The closing records repeat the totals of the directory record, files and files × 10 bytes, and
  // have to agree with the file records above, since the reader checks them.
  out << "{\"type\":\"tree\",\"path\":\"\",\"files\":" << files << ",\"bytes\":" << files * 10
      << "}\n{\"type\":\"kind\",\"extension\":\".dat\",\"files\":" << files
      << ",\"bytes\":" << files * 10 << "}\n{\"type\":\"summary\",\"dirs\":1,\"files\":" << files
      << ",\"bytes\":" << files * 10 << ",\"kinds\":1}\n";
}

// A missing file counts as empty, so the loop that waits for the log can start before the log
// exists.
std::uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

TEST_F(CatalogueTest, AKilledAddLeavesTheCatalogueAsItWas) {
  const std::string db = Catalogued();
  // The same root as a.jsonl, so that a finished add would have replaced it.
  WriteLargeIndex(dir_ / "large.jsonl", dir_ / "a", 400000);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // If exec fails, the child must end at once with _exit; otherwise a second copy of the test
  // would run on from here.
  if (child == 0) {
    ::execl(QUORVEL_INDEX_BINARY, "quorvel-index", "--catalogue", db.c_str(), "--catalogue-add",
            (dir_ / "large.jsonl").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Killed once the add has written a good part of its transaction to the log.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (FileSize(db + "-wal") < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An add that had finished by itself would make the rest meaningless, so the child must have
  // died from the signal. kill alone cannot tell, as it also succeeds on a process that has ended
  // but was not waited for.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the add ended before it was killed";
  // Opening after the kill must ignore the part of the log that was not committed. Index a keeps
  // its id 1 and its old hits, and no "payload" file may be found.
  Catalogue catalogue(db, CatalogueAccess::Search);
  EXPECT_EQ(catalogue.Indexes().size(), 2U);
  CollectHits old;
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"holi"}), old);
  EXPECT_EQ(old.Paths, (std::vector<std::string>{"1:Holiday.JPG", "2:holiday-2.jpg"}));
  CollectHits partial;
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"payload"}), partial);
  EXPECT_EQ(partial.Count, 0);
}

// The pages an add frees (the trigram table's merges above all) go back before it commits: a
// catalogue of several adds holds no free page after any of them.
TEST_F(CatalogueTest, AddsLeaveNoFreePages) {
  const std::string db = dir_ / "pages.sqlite";
  Catalogue catalogue(db, CatalogueAccess::Change);
  for (int k = 0; k < 6; ++k) {
    const std::string index = dir_ / ("i" + std::to_string(k) + ".jsonl");
    // Each index has a root of its own, so all six stay and none replaces another.
    WriteLargeIndex(index, "/root" + std::to_string(k), 20000);
    const auto adder = catalogue.Adder(index, {});
    ReadIndexFile(index, *adder);
    ASSERT_TRUE(adder->Added());
    // Asked over a second connection while the catalogue is still open, so it sees what the add
    // has committed. Checking in each round catches free pages that a later add would have used
    // up.
    EXPECT_EQ(Rows(db, "PRAGMA freelist_count"), std::vector<std::string>{"0"}) << k;
  }
  CollectHits hits;
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"entry0012345_"}), hits);
  // 12345 is below the 20000 files of each index, so every one of the six holds that name once.
  EXPECT_EQ(hits.Count, 6);
}

TEST_F(CatalogueTest, TwoAddsAtOnceBothLand) {
  const std::string db = dir_ / "both.sqlite";
  WriteLargeIndex(dir_ / "one.jsonl", "/one", 100000);
  WriteLargeIndex(dir_ / "two.jsonl", "/two", 100000);
  std::string command;
  // The trailing "&" starts both adds without waiting for the first. The catalogue does not exist
  // yet, so they may also meet while creating it. Both append their errors to one file.
  for (const char* name : {"one", "two"}) {
    command += testing::Quote(QUORVEL_INDEX_BINARY) + " --catalogue " + testing::Quote(db) +
               " --catalogue-add " + testing::Quote(dir_ / (std::string(name) + ".jsonl")) +
               " 2>>" + testing::Quote(dir_ / "errors") + " & ";
  }
  command += "wait";
  // A plain "wait" returns 0 whatever the background commands did, so this exit code does not show
  // that the adds worked. The error file and the catalogue's content below do.
  const CommandResult r = testing::RunShell(command, dir_);
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(testing::ReadFileBytes(dir_ / "errors").find("locked"), std::string::npos);
  Catalogue catalogue(db, CatalogueAccess::Search);
  const std::vector<CatalogueIndex> indexes = catalogue.Indexes();
  ASSERT_EQ(indexes.size(), 2U);
  EXPECT_EQ(indexes[0].Files + indexes[1].Files, 200000);
  CollectHits hits;
  // The numbers run from 0 to 99999, so this is the last file of each index. Finding it twice
  // shows that both adds were stored to their end.
  SearchCatalogue(catalogue, ParseSearchTerms(std::vector<std::string>{"entry0099999_"}), hits);
  EXPECT_EQ(hits.Count, 2);
}

}  // namespace
}  // namespace quorvel
