/*
 * Sends a fixed stream of awkward records both straight to a describing observer and through a
 * spool, then compares the two lists of lines, so a field lost, changed or moved by the spool
 * shows as a differing line. Further cases stop, repeat and clear replays, reuse a spool for a
 * second index and make its scratch file impossible to create. The last case keeps the records of
 * a real directory walk and renders them again. An index runs from Started to Finished, and the
 * records between them are replayed in the order they were given.
 */
#include "index/record_spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "index/index_lines.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "index/walk_into_document.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::Decimal;
using testing::RecordingFeedback;
using testing::TempDir;

// An absent time is "-" whatever its other fields hold. Nanoseconds are a plain integer without
// padding, so 3 s and 3 ns with the offset 20143 reads "3.3@20143".
std::string Time(const FileTime& t) {
  if (!t.Present) return "-";
  return std::to_string(t.Seconds) + "." + std::to_string(t.Nanoseconds) +
         (t.HasRecordedOffset() ? "@" + std::to_string(t.RecordedOffset()) : "");
}

// Writes down every field of every record it receives, one line per record, texts as their
// bytes in brackets, so that two streams of records compare as two lists of texts.
class DescribingObserver final : public IndexObserver {
 public:
  // The switches are written even without a selection, so values left over from another index
  // would show.
  void Started(const IndexRecord& r) override {
    const SelectionRecord& s = r.Selection;
    std::string flags;
    // A digit's place identifies its switch, so two switches exchanged on the way change the text.
    for (const bool flag : s.Switches) flags.push_back(flag ? '1' : '0');
    Lines.push_back("index " + std::to_string(r.Format) + " [" + std::string(r.Root) + "] [" +
                    std::string(r.Version) + "] " + Time(r.Started) + " " +
                    (r.HasSelection ? "sel " : "nosel ") + flags + " [" + std::string(s.FileMask) +
                    "] [" + std::string(r.Volume.FileSystem) + "] [" + std::string(r.Volume.Label) +
                    "] [" + std::string(r.Volume.Uuid) + "]");
  }
  // Details are written even when HasDetails is false; a replay that carried them over from an
  // earlier directory would differ from the direct stream.
  void Directory(const DirectoryRecord& d) override {
    Lines.push_back(
        "dir [" + std::string(d.Path) + "] " + std::to_string(d.Files) + " " + Decimal(d.Bytes) +
        " " + (d.HasDetails ? "details " : "none ") + std::to_string(d.Details.Attributes) + " " +
        Time(d.Details.Created) + " " + Time(d.Details.Modified) + " " + Time(d.Details.Accessed) +
        " " + std::to_string(static_cast<int>(d.Listing)) + " [" + std::string(d.Reason) + "]");
  }
  // A link with an empty target reads "link []", which keeps it apart from "plain".
  void File(const FileRecord& f) override {
    Lines.push_back("file [" + std::string(f.Directory) + "] [" + std::string(f.Name) + "] " +
                    std::to_string(f.Size) + " " + Time(f.Created) + " " + Time(f.Modified) + " " +
                    Time(f.Accessed) + " " + std::to_string(f.Attributes) + " " +
                    (f.IsLink ? "link [" + std::string(f.LinkTarget) + "]" : "plain"));
  }
  void Tree(const TreeRecord& t) override {
    Lines.push_back("tree [" + std::string(t.Path) + "] " + std::to_string(t.Files) + " " +
                    Decimal(t.Bytes));
  }
  void Kind(const KindRecord& k) override {
    Lines.push_back("kind [" + TextToUtf8(k.Extension) + "] " + std::to_string(k.Files) + " " +
                    Decimal(k.Bytes));
  }
  void Finished(const SummaryRecord& s) override {
    Lines.push_back("summary " + std::to_string(s.Directories) + " " + std::to_string(s.Files) +
                    " " + Decimal(s.Bytes) + " " + std::to_string(s.Kinds) + " " +
                    (s.Stopped ? "stopped " : "whole ") + std::to_string(s.NotIndexed) + " " +
                    std::to_string(s.TooLong));
  }
  // One entry per record in order of arrival, so the size can be compared with RecordCount and an
  // index picks a record by its place.
  std::vector<std::string> Lines;
};

// Records whose every field differs from its default somewhere: bytes that are not UTF-8, empty
// and long texts, totals past 2^64, absent times, every listing extent, a link, a file that names
// a directory other than the one given last, a stopped summary.
void FeedEdgeRecords(IndexObserver& observer, std::size_t files) {
  IndexRecord index;
  index.Format = 1;
  index.Root = "/srv/\xff\xfe share";
  index.Version = "1.2.3.4";
  index.Started = FileTime{1'700'000'000, 123'456'789, true};
  index.HasSelection = true;
  index.Selection[&IndexOptions::AttrHidden] = true;
  index.Selection[&IndexOptions::AnyAttr] = true;
  index.Selection[&IndexOptions::KindVideo] = true;
  index.Selection[&IndexOptions::IncludeSubdirs] = true;
  index.Selection.FileMask = "*.m?v";
  index.Volume = VolumeRecord{"ext4", "数据", "0b8c-11"};
  observer.Started(index);

  DirectoryRecord root;
  root.Files = static_cast<std::int64_t>(files);
  // The second argument counts whole 2^64s: 3 * 2^64 + 2^64 - 1 = 2^66 - 1, so both halves have to
  // survive.
  root.Bytes = ExactBytes(~std::uint64_t{0}, 3);
  root.HasDetails = true;
  // Created is absent, Modified lies before the epoch and Accessed is the first second of the year
  // 10000.
  root.Details = EntryDetails{Attribute::Directory | Attribute::Hidden, FileTime{},
                              FileTime{-5, 1, true}, FileTime{253'402'300'800, 999'999'999, true}};
  observer.Directory(root);
  const std::string longName(5000, 'n');
  for (std::size_t i = 0; i < files; ++i) {
    FileRecord file;
    // Files 0, 7, 14 and so on end in a control byte and a lone continuation byte, which is not
    // valid UTF-8.
    const std::string name = "f" + std::to_string(i) + (i % 7 == 0 ? "\x01\x80" : ".txt");
    // Both strings outlive the call that receives the record, so the view stays valid whichever is
    // chosen.
    file.Name = i == 3 ? std::string_view(longName) : std::string_view(name);
    file.Size = static_cast<std::int64_t>(i) * 1'000'003;
    file.Modified = FileTime{static_cast<std::int64_t>(i), static_cast<std::uint32_t>(i), true};
    // For odd i the time is absent although its seconds are 7.
    file.Accessed = FileTime{7, 0, i % 2 == 0};
    // A time read from an index keeps the offset it was recorded with.
    if (i % 3 == 0) file.Modified.SetRecordedOffset(i % 2 == 0 ? -(23 * 3600 + 59 * 60) : 20143);
    file.Attributes = static_cast<std::uint32_t>(i) & 0x48A7U;
    file.IsLink = i % 5 == 0;
    // Files 0, 10, 20 get a target; 5, 15, 25 are links without one, so an empty target is covered
    // too.
    if (file.IsLink && i % 10 == 0) file.LinkTarget = "../\xc3\x28target";
    observer.File(file);
  }
  for (const auto& [extent, reason] : {std::pair{ListingExtent::Partial, "Input/output error"},
                                       {ListingExtent::Stopped, ""},
                                       {ListingExtent::NotListed, "Permission denied"},
                                       {ListingExtent::NotEntered, "proc"}}) {
    DirectoryRecord dir;
    dir.Path = reason;
    dir.Listing = extent;
    dir.Reason = reason;
    observer.Directory(dir);
  }
  FileRecord stray;
  // The directory given last is "proc"; a spool that took a file's directory from the record
  // before it would replay this one wrongly.
  stray.Directory = "elsewhere/\xff";
  stray.Name = "";
  observer.File(stray);
  observer.Tree(TreeRecord{"", 9, ExactBytes(1, 1)});
  observer.Tree(TreeRecord{"Input/output error", 0, ExactBytes()});
  observer.Kind(KindRecord{u".txt", 4, ExactBytes(40)});
  observer.Kind(KindRecord{u"", 2, ExactBytes()});
  observer.Kind(KindRecord{u".\U0001F600文", 1, ExactBytes(0, 9)});
  SummaryRecord summary;
  summary.Directories = 2;
  // One more than the loop gave, for the stray file.
  summary.Files = static_cast<std::int64_t>(files) + 1;
  summary.Bytes = ExactBytes(5, 7);
  summary.Kinds = 3;
  summary.Stopped = true;
  summary.NotIndexed = 12;
  summary.TooLong = 1;
  observer.Finished(summary);
}

TEST(RecordSpool, ReplaysEveryFieldInOrder) {
  DescribingObserver direct;
  FeedEdgeRecords(direct, 40);
  // A buffer that holds all, and one so small that nearly every record goes to the scratch file
  // (the long name does not fit it at all).
  for (const std::size_t buffer : {RecordSpool::kBufferBytes, std::size_t{300}}) {
    SCOPED_TRACE(buffer);
    RecordSpool spool(buffer);
    FeedEdgeRecords(spool, 40);
    EXPECT_TRUE(spool.Complete());
    // Only the 300-byte run may touch the scratch file, so the two passes cover both ways of
    // keeping records.
    EXPECT_EQ(spool.Spilled(), buffer < RecordSpool::kBufferBytes);
    EXPECT_EQ(spool.RecordCount(), direct.Lines.size());
    EXPECT_EQ(spool.Root(), std::string("/srv/\xff\xfe share"));
    DescribingObserver replayed;
    spool.Replay(replayed);
    EXPECT_EQ(replayed.Lines, direct.Lines);
    // A replay can be repeated.
    DescribingObserver again;
    spool.Replay(again);
    EXPECT_EQ(again.Lines, direct.Lines);
  }
}

TEST(RecordSpool, StartedForgetsTheIndexBeforeAndOnlyFinishedCompletes) {
  RecordSpool spool(256);
  FeedEdgeRecords(spool, 30);
  // Without spilled records the rest would not show that Started also forgets what went to the
  // scratch file.
  ASSERT_TRUE(spool.Spilled());

  IndexRecord index;
  index.Root = "/other";
  spool.Started(index);
  DirectoryRecord dir;
  dir.Files = 1;
  spool.Directory(dir);
  FileRecord file;
  file.Name = "only";
  spool.File(file);
  // The index before was finished, so this also shows that its completeness was not carried over.
  EXPECT_FALSE(spool.Complete());
  EXPECT_EQ(spool.Root(), "/other");
  spool.Finished(SummaryRecord{1, 1, ExactBytes(), 0});
  EXPECT_TRUE(spool.Complete());

  DescribingObserver replayed;
  spool.Replay(replayed);
  // Index, directory, file and summary. The count is asserted first because the next line reads
  // the third entry.
  ASSERT_EQ(replayed.Lines.size(), 4U);
  EXPECT_EQ(replayed.Lines[2], "file [] [only] 0 - - - 0 plain");

  spool.Clear();
  EXPECT_FALSE(spool.Complete());
  EXPECT_EQ(spool.RecordCount(), 0U);
  DescribingObserver none;
  // An empty spool replays without an exception, which would fail the test here.
  spool.Replay(none);
  EXPECT_TRUE(none.Lines.empty());
}

TEST(RecordSpool, ProgressCountsTheRecordsGiven) {
  RecordSpool spool;
  FeedEdgeRecords(spool, 10'000);
  std::vector<std::uint64_t> seen;
  DescribingObserver replayed;
  spool.Replay(replayed, [&](std::uint64_t given) { seen.push_back(given); });
  // The stream has 10,013 records: 10,000 files in the loop and 13 others. Progress comes at each
  // multiple of 4096, and the last 1,821 records bring no further call.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{4096, 8192}));
  EXPECT_EQ(replayed.Lines.size(), spool.RecordCount());
}

// A stop ends the replay before the next record, in memory and from the scratch file alike; a
// replay that is not stopped says it gave everything, and one stopped before it began gives
// nothing.
TEST(RecordSpool, AStopEndsTheReplayBeforeTheNextRecord) {
  DescribingObserver direct;
  FeedEdgeRecords(direct, 10'000);
  for (const std::size_t buffer : {RecordSpool::kBufferBytes, std::size_t{300}}) {
    SCOPED_TRACE(buffer);
    RecordSpool spool(buffer);
    FeedEdgeRecords(spool, 10'000);
    std::stop_source stop;
    DescribingObserver replayed;
    EXPECT_FALSE(spool.Replay(
        replayed,
        [&](std::uint64_t given) {
          // The request is made from inside the progress call, so the token has to be looked at
          // again before record 4097 is given.
          if (given == 4096) stop.request_stop();
        },
        stop.get_token()));
    // Asserted before the comparison, which reads as many direct lines as there are replayed ones.
    ASSERT_EQ(replayed.Lines.size(), 4096U);
    EXPECT_TRUE(std::equal(replayed.Lines.begin(), replayed.Lines.end(), direct.Lines.begin()));

    DescribingObserver none;
    // The token is already stopped here, and an empty progress function is accepted.
    EXPECT_FALSE(spool.Replay(none, {}, stop.get_token()));
    EXPECT_TRUE(none.Lines.empty());

    DescribingObserver whole;
    // The source is gone once the call ends and nobody asks it to stop, so the replay runs to its
    // end.
    EXPECT_TRUE(spool.Replay(whole, {}, std::stop_source().get_token()));
    EXPECT_EQ(whole.Lines, direct.Lines);
  }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The name is kept as a pointer and has to outlive the object; a string literal does.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  // A variable that was unset is removed again, not left behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RecordSpool, AScratchFileThatCannotBeMadeEndsTheKeepingNotTheWalk) {
  TempDir dir;
  // Set before the spool needs its scratch file, and still in force for the second index below.
  const ScopedEnv tmp("TMPDIR", dir / "missing");
  RecordSpool spool(256);
  FeedEdgeRecords(spool, 30);  // raises nothing
  EXPECT_EQ(spool.Failure(), ENOENT);
  // Finished was received, yet an index with lost records does not count as complete.
  EXPECT_FALSE(spool.Complete());
  DescribingObserver replayed;
  try {
    // Replay reports the kept error by throwing before it gives the first record, so the observer
    // stays empty.
    spool.Replay(replayed);
    ADD_FAILURE() << "no error";
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "Cannot keep the index in a scratch file: No such file or directory");
  }
  EXPECT_TRUE(replayed.Lines.empty());

  // The next index starts afresh: one that fits the buffer needs no file.
  IndexRecord index;
  // TMPDIR still names the missing directory, so success shows that no file was attempted and the
  // old failure was cleared.
  spool.Started(index);
  spool.Finished(SummaryRecord{});
  EXPECT_TRUE(spool.Complete());
  EXPECT_EQ(spool.Failure(), 0);
}

// The records of a walk, kept and given again to the line renderer, make the walk's own lines.
TEST(RecordSpool, AWalkReplayedRendersAsTheWalkDid) {
  TempDir tree;
  tree.File("a.txt", 100);
  tree.File("x/b.TXT", 200);
  tree.File("x/c.doc", 50);
  tree.Dir("y");
  tree.Link("x/to-a", "../a.txt");
  IndexOptions options;
  options.RootDir = tree.Path();
  options.ShowSize = true;
  options.ShowModified = true;
  options.ShowAttributes = true;
  options.ShowKindStats = true;
  options.Numbering = NumberingMode::PerDirectory;
  const RegionalSettings settings = RegionalSettings::ChineseDefaults();

  MemoryDocument walked;
  RecordingFeedback feedback;
  RunState state;
  RecordSpool spool(64);
  // One pass over the tree fills both the document and the spool, so a change on disk between two
  // walks cannot make them differ.
  WalkIntoDocument(options, walked, feedback, state, settings, &spool);
  ASSERT_TRUE(spool.Complete());
  EXPECT_EQ(spool.Root(), tree.Path());

  MemoryDocument rendered;
  // The renderer needs the walk's own options and settings; the lines depend on both.
  IndexLineRenderer renderer(rendered, options, settings);
  spool.Replay(renderer);
  // The loop indexes both documents by the same number, so unequal counts have to end the test
  // first.
  ASSERT_EQ(rendered.LineCount(), walked.LineCount());
  for (std::size_t i = 0; i < walked.LineCount(); ++i) {
    EXPECT_EQ(TextToUtf8(rendered.LineText(i)), TextToUtf8(walked.LineText(i))) << i;
    EXPECT_EQ(rendered.LineRuns(i), walked.LineRuns(i)) << i;
  }
}

}  // namespace
}  // namespace quorvel
