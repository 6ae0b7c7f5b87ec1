/*
 * Checks the records that an index run hands to its observer, both their content and their exact
 * order. A run over a temporary directory tree yields a start record, then for each directory its
 * own record followed by its files, then the kinds and a summary. An observer flattens each call
 * into one line of text, so a test can compare a whole run with a list of strings. The last test
 * bypasses StartIndex and drives DirectoryFiles directly, feeding in computed entries and
 * comparing what Emit gives back field by field.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <string>
#include <vector>

#include "index/document.h"
#include "index/start_index.h"
#include "index/text.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::Decimal;
using testing::RecordingFeedback;
using testing::TempDir;

// Writes down every call of a run, one readable line each.
class RecordingObserver final : public IndexObserver {
 public:
  void Started(const IndexRecord& index) override {
    Calls.push_back("start " + std::string(index.Root));
  }
  // The quotes keep an empty path visible: the root's own record reads dir ''.
  void Directory(const DirectoryRecord& d) override {
    Calls.push_back("dir '" + std::string(d.Path) + "' " + std::to_string(d.Files) + " " +
                    Decimal(d.Bytes));
  }
  void File(const FileRecord& f) override {
    std::string attrs;
    // The order here fixes the order of the letters, so a read-only archive file reads RA. Bits
    // without a letter are left out of the line; the copy in Files still has them.
    for (const auto& [bit, letter] : {std::pair{Attribute::ReadOnly, 'R'},
                                      {Attribute::Hidden, 'H'},
                                      {Attribute::System, 'S'},
                                      {Attribute::Archive, 'A'}}) {
      if ((f.Attributes & bit) != 0) attrs.push_back(letter);
    }
    Calls.push_back("file '" + std::string(f.Directory) + "' " + std::string(f.Name) + " " +
                    std::to_string(f.Size) + " " + attrs);
    Files.push_back(f);
    // The views die with the call; keep the names the records point to.
    Names.emplace_back(f.Name);
  }
  void Kind(const KindRecord& k) override {
    Calls.push_back("kind '" + TextToUtf8(k.Extension) + "' " + std::to_string(k.Files) + " " +
                    Decimal(k.Bytes));
  }
  void Finished(const SummaryRecord& s) override {
    Calls.push_back("summary " + std::to_string(s.Directories) + " " + std::to_string(s.Files) +
                    " " + Decimal(s.Bytes) + " " + std::to_string(s.Kinds));
  }
  // Grows over the observer's whole life, so each run that is compared needs a fresh observer.
  std::vector<std::string> Calls;
  std::vector<FileRecord> Files;
  // Runs parallel to Files: Names[i] is the name of Files[i].
  std::vector<std::string> Names;
};

// The observer belongs to the caller, so the calls made before an exception can still be read
// after StartIndex throws. Feedback and state are new for each run.
std::vector<std::string> RunRecords(const IndexOptions& options, RecordingObserver& observer) {
  RecordingFeedback feedback;
  RunState state;
  StartIndex(options, observer, feedback, state);
  return observer.Calls;
}

// Sets the root alone. The tests rely on the defaults for the rest, which take in subdirectories
// and all kinds.
IndexOptions OptionsFor(const std::string& root) {
  IndexOptions options;
  options.RootDir = root;
  return options;
}

TEST(IndexRecords, WorkedExampleAsRecords) {
  TempDir tmp;
  tmp.File("a.txt", 100);
  tmp.File("x/b.TXT", 200);
  tmp.File("x/c.doc", 50);
  tmp.Dir("y");
  // The display options change the lines only, never the records.
  IndexOptions plain = OptionsFor(tmp.Path());
  IndexOptions display = plain;
  display.Numbering = NumberingMode::PerDirectory;
  display.ShowSize = display.ShowCreated = display.ShowAttributes = true;
  display.DirStatsOnly = true;
  display.ShowKindStats = true;
  // A directory's totals cover its own files only: the root shows 100, not 350. Extensions
  // differing in case share a kind, so a.txt and b.TXT give .txt 100 + 200 = 300. The empty y
  // still gets a record and counts among the 3 directories.
  const std::vector<std::string> expected = {
      "start " + tmp.Path(),  "dir '' 1 100",        "file '' a.txt 100 A", "dir 'x' 2 250",
      "file 'x' b.TXT 200 A", "file 'x' c.doc 50 A", "dir 'y' 0 0",         "kind '.txt' 2 300",
      "kind '.doc' 1 50",     "summary 3 3 350 2",
  };
  for (const IndexOptions& options : {plain, display}) {
    RecordingObserver observer;
    EXPECT_EQ(RunRecords(options, observer), expected);
  }
  // A root given with its delimiter gives the same relative paths.
  RecordingObserver slash;
  EXPECT_EQ(RunRecords(OptionsFor(tmp.Path() + "/"), slash)[3], "dir 'x' 2 250");

  // Every record carries the file's facts as the listing read them.
  RecordingObserver observer;
  RunRecords(plain, observer);
  ASSERT_EQ(observer.Files.size(), 3U);
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "x/b.TXT").c_str(), &st), 0);
  // The second file record is x/b.TXT, by the order checked above.
  const FileRecord& b = observer.Files[1];
  EXPECT_EQ(b.Modified.Seconds, st.st_mtim.tv_sec);
  EXPECT_EQ(b.Modified.Nanoseconds, st.st_mtim.tv_nsec);
  EXPECT_EQ(b.Accessed.Seconds, st.st_atim.tv_sec);
  EXPECT_TRUE(b.Modified.Present);
}

TEST(IndexRecords, SameSelectionAsTheIndex) {
  TempDir tmp;
  tmp.File("doc.pdf", 1);
  tmp.File("pic.png", 2);
  tmp.File(".hidden.pdf", 3);
  tmp.File("sub/inner.pdf", 4);
  ::chmod((tmp / "doc.pdf").c_str(), 0444);
  struct Case {
    const char* What;
    void (*Set)(IndexOptions&);
    // The start record holds the temporary path, which differs from run to run, so it is dropped
    // before comparing.
    std::vector<std::string> Calls;  // without the start record
  };
  const Case cases[] = {
      {"documents only, no subdirectories",
       [](IndexOptions& o) {
         o.AllKinds = false;
         o.KindDocument = true;
         // Without subdirectories, sub gets no record at all and the summary counts 1 directory.
         // In the other cases sub is listed even when none of its files are selected.
         o.IncludeSubdirs = false;
       },
       {"dir '' 2 4", "file '' .hidden.pdf 3 HA", "file '' doc.pdf 1 RA", "kind '.pdf' 2 4",
        "summary 1 2 4 1"}},
      {"read-only files only",
       [](IndexOptions& o) {
         // One selected attribute is enough: doc.pdf also carries A, which is switched off here,
         // and is still listed for its R.
         o.AnyAttr = o.AttrArchive = o.AttrNormal = false;
         o.AttrReadOnly = true;
       },
       {"dir '' 1 1", "file '' doc.pdf 1 RA", "dir 'sub' 0 0", "kind '.pdf' 1 1",
        "summary 2 1 1 1"}},
      {"a mask",
       [](IndexOptions& o) {
         o.AllKinds = false;
         o.KindOther = true;
         o.FileMask = "p*";
       },
       {"dir '' 1 2", "file '' pic.png 2 A", "dir 'sub' 0 0", "kind '.png' 1 2",
        "summary 2 1 2 1"}},
      {"no attribute at all: no file, no kind",
       [](IndexOptions& o) { o.AnyAttr = o.AttrArchive = o.AttrNormal = o.AttrReadOnly = false; },
       {"dir '' 0 0", "dir 'sub' 0 0", "summary 2 0 0 0"}},
  };
  for (const Case& c : cases) {
    IndexOptions options = OptionsFor(tmp.Path());
    c.Set(options);
    RecordingObserver observer;
    std::vector<std::string> calls = RunRecords(options, observer);
    // Erasing the first element of an empty vector is undefined, so an empty run must stop the
    // test here.
    ASSERT_FALSE(calls.empty()) << c.What;
    calls.erase(calls.begin());
    EXPECT_EQ(calls, c.Calls) << c.What;
  }
}

TEST(IndexRecords, RefusedRootAndErrorsStopTheRecords) {
  TempDir tmp;
  tmp.File("a.log", 1);
  tmp.File("sub/b.log", 5);
  {
    RecordingObserver observer;
    // A missing root is refused without an exception and before the start record.
    EXPECT_TRUE(RunRecords(OptionsFor(tmp / "missing"), observer).empty());
  }
  // An invalid mask ends the run in the root: the root's files were never complete, so not even
  // its record is given, and there is no summary.
  IndexOptions options = OptionsFor(tmp.Path());
  options.AllKinds = false;
  options.KindOther = true;
  options.FileMask = "[";
  RecordingObserver observer;
  EXPECT_THROW(RunRecords(options, observer), IndexError);
  EXPECT_EQ(observer.Calls, (std::vector<std::string>{"start " + tmp.Path()}));
}

TEST(IndexRecords, TotalsPastTwoToTheSixtyThreeAreExact) {
  // tmpfs takes sparse files of any size; ext4 stops at 16 TiB.
  TempDir tmp(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  // Two such files make 2^63, one more than a signed 64-bit integer holds, and all three make 3 *
  // 2^62 = 13835058055282163712.
  constexpr std::int64_t kHuge = std::int64_t{1} << 62;
  for (const char* name : {"a/1.img", "a/2.img", "b/3.img"}) {
    tmp.File(name);
    // Sets the length without writing data, so the file takes up almost no space. Where the file
    // system refuses, the test is skipped rather than failed.
    if (::truncate((tmp / name).c_str(), kHuge) != 0) {
      GTEST_SKIP() << "no file system here takes a file of 2^62 bytes";
    }
  }
  RecordingObserver observer;
  const std::vector<std::string> calls = RunRecords(OptionsFor(tmp.Path()), observer);
  EXPECT_EQ(calls,
            (std::vector<std::string>{
                "start " + tmp.Path(), "dir '' 0 0", "dir 'a' 2 9223372036854775808",
                "file 'a' 1.img 4611686018427387904 A", "file 'a' 2.img 4611686018427387904 A",
                "dir 'b' 1 4611686018427387904", "file 'b' 3.img 4611686018427387904 A",
                "kind '.img' 3 13835058055282163712", "summary 3 3 13835058055282163712 1"}));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// A directory's files are held compactly until its record is made: every fact comes back as it
// was given (times absent or to the nanosecond, sizes to 2^63 - 1, every attribute bit, links
// with and without a target), in order, across the blocks the facts are kept in and again after
// a Clear.
TEST(IndexRecords, HeldFactsComeBackAsTheyWereGiven) {
  // Depends on i alone, so the checks below can rebuild each expected entry instead of storing it.
  const auto entryAt = [](std::uint32_t i) {
    ListedEntry e;
    // Every fifth entry is close to the limit: 0 gives 2^63 - 1, 5 gives 2^63 - 6, while 1 is just
    // 1.
    e.Size = i % 5 == 0 ? std::numeric_limits<std::int64_t>::max() - i : i;
    FileTime* times[] = {&e.Details.Created, &e.Details.Modified, &e.Details.Accessed};
    for (int k = 0; k < 3; ++k) {
      // Of three consecutive numbers exactly one divides by 3, so each entry lacks exactly one
      // time: entry 0 lacks Created, entry 2 lacks Modified.
      times[k]->Present = (i + static_cast<std::uint32_t>(k)) % 3 != 0;
      // Set for absent times too, and compared below, so these values must survive even when
      // Present is false. All of them are negative and too large for 32 bits.
      times[k]->Seconds = -62135596800LL + static_cast<std::int64_t>(i) * 1000003 + k;
      times[k]->Nanoseconds = (i * 7919U + static_cast<std::uint32_t>(k)) % 1000000000U;
    }
    e.Details.Attributes = 0xFFFFU ^ i;
    // Entries 3, 10, 17 and so on are links, and only the even ones have a target: 10 points to
    // ../target-10, 3 to nothing.
    e.IsLink = i % 7 == 3;
    if (e.IsLink && i % 2 == 0) e.LinkTarget = "../target-" + std::to_string(i);
    return e;
  };
  std::vector<std::string> names;
  // Entry i is added with position i * 2, so entry 2 has position 4 and the name n12. Confusing
  // index and position would show up as a wrong name. The highest position used is 4998.
  for (std::uint32_t i = 0; i < 5000; ++i) names.push_back("n" + std::to_string(i * 3));
  DirectoryFiles held;
  // The short second round would reveal entries left over from the first, and the last covers a
  // holder with no files.
  for (const std::uint32_t count : {2500U, 3U, 0U}) {
    held.Clear();
    for (std::uint32_t i = 0; i < count; ++i) held.Add(entryAt(i), i * 2);
    RecordingObserver seen;
    DirectoryRecord dir;
    dir.Path = "d";
    // Add was given only a position for each file; the callback turns it into the name while the
    // records are made.
    held.Emit(seen, dir,
              [&names](std::uint32_t position) { return std::string_view(names[position]); });
    ASSERT_EQ(seen.Files.size(), count);
    EXPECT_EQ(held.Count(), static_cast<std::int64_t>(count));
    // A plain 64-bit sum would not do: the first round adds 500 sizes near 2^63. In the second,
    // 2^63 - 1, 1 and 2 make 2^63 + 2.
    ExactBytes total;
    for (std::uint32_t i = 0; i < count; ++i) {
      const ListedEntry e = entryAt(i);
      const FileRecord& f = seen.Files[i];
      total.Add(static_cast<std::uint64_t>(e.Size));
      EXPECT_EQ(seen.Names[i], names[i * 2]);
      EXPECT_EQ(f.Size, e.Size);
      EXPECT_EQ(f.Attributes, e.Details.Attributes);
      EXPECT_EQ(f.IsLink, e.IsLink);
      EXPECT_EQ(std::string(f.LinkTarget), e.LinkTarget) << i;
      const FileTime* given[] = {&e.Details.Created, &e.Details.Modified, &e.Details.Accessed};
      const FileTime* back[] = {&f.Created, &f.Modified, &f.Accessed};
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(back[k]->Present, given[k]->Present) << i << " " << k;
        EXPECT_EQ(back[k]->Seconds, given[k]->Seconds) << i << " " << k;
        EXPECT_EQ(back[k]->Nanoseconds, given[k]->Nanoseconds) << i << " " << k;
      }
    }
    EXPECT_EQ(Decimal(held.Bytes()), Decimal(total));
  }
}

}  // namespace
}  // namespace quorvel
