// The walk as a source of records alone (StartIndex), and with the line renderer attached as a
// sink (WalkIntoDocument).
#include "index/walk_into_document.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "index/memory_document.h"
#include "index/start_index.h"
#include "index/text.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::RecordingFeedback;
using testing::TempDir;

// Counts the records of a walk and keeps the volume's type.
class CountingObserver final : public IndexObserver {
 public:
  // The volume arrives with the first record, so it is kept here for the check after the walk.
  void Started(const IndexRecord& index) override { FileSystem = index.Volume.FileSystem; }
  void Directory(const DirectoryRecord&) override { ++Directories; }
  void File(const FileRecord&) override { ++Files; }
  void Tree(const TreeRecord&) override { ++Trees; }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override { Finished_ = true; }
  std::string FileSystem;
  int Directories = 0;
  int Files = 0;
  int Trees = 0;
  // The underscore keeps the field apart from the method Finished.
  bool Finished_ = false;
};

// A feedback whose first report of a directory done raises, as a failing caller would.
class FailingAfterFirstDirectory final : public RunFeedback {
 public:
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view) override {}
  void SetProgressMax(int) override {}
  // The progress position is the report that raises; by then the first directory's records have
  // been handed over, which the last test relies on.
  void SetProgressPosition(int) override { throw std::runtime_error("the caller fails"); }
};

std::vector<std::string> Texts(const MemoryDocument& doc) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < doc.LineCount(); ++i) lines.push_back(TextToUtf8(doc.LineView(i)));
  return lines;
}

TEST(WalkSource, GivesTheSubtreeTotalsOnlyWhenAskedForEveryFact) {
  TempDir tmp;
  tmp.File("a.txt", 1);
  tmp.File("sub/b.txt", 2);
  IndexOptions options;
  options.RootDir = tmp.Path();
  // The same tree is walked twice, and only the tree records and the volume's type may differ
  // between the two.
  for (const WalkRecords carry : {WalkRecords::All, WalkRecords::LinesOnly}) {
    CountingObserver records;
    RecordingFeedback feedback;
    RunState state;
    StartIndex(options, records, feedback, state, carry);
    // The root counts as a directory too, so "sub" makes two.
    EXPECT_EQ(records.Directories, 2);
    EXPECT_EQ(records.Files, 2);
    EXPECT_TRUE(records.Finished_);
    // One total for each of the two directories, or none at all when only the lines are wanted.
    EXPECT_EQ(records.Trees, carry == WalkRecords::All ? 2 : 0);
    // With all records the type depends on where the temporary directory lies, so only the empty
    // value of the other mode can be compared.
    if (carry == WalkRecords::LinesOnly) {
      EXPECT_EQ(records.FileSystem, "");
    }
    EXPECT_EQ(feedback.Statuses, (std::vector<std::string>{"正在索引", "索引完毕"}));
  }
}

TEST(WalkIntoDocument, ARefusedRootLeavesTheDocumentEmpty) {
  TempDir tmp;
  MemoryDocument doc;
  // Gives the document a line beforehand. Without it, a run that merely added nothing would pass
  // as one that clears.
  doc.AppendLine(u"an earlier index");
  IndexOptions options;
  options.RootDir = tmp / "missing";
  RecordingFeedback feedback;
  RunState state;
  WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults());
  EXPECT_EQ(doc.LineCount(), 0u);
  EXPECT_EQ(feedback.Messages, (std::vector<std::string>{"路径非法"}));
}

TEST(WalkIntoDocument, ARunEndedByAnErrorKeepsTheFileLinesOfTheDirectoriesGiven) {
  TempDir tmp;
  tmp.File("a.txt", 1);
  tmp.File("b.txt", 2);
  tmp.File("sub/c.txt", 3);
  IndexOptions options;
  options.RootDir = tmp.Path();
  MemoryDocument doc;
  FailingAfterFirstDirectory feedback;
  RunState state;
  // The caller's exception has to come through unchanged, and the lines already gathered must be
  // in the document by then.
  EXPECT_THROW(WalkIntoDocument(options, doc, feedback, state, RegionalSettings::ChineseDefaults()),
               std::runtime_error);
  // The root's header and its two files; the run ended before the subdirectory.
  const std::vector<std::string> lines = Texts(doc);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("(0)", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("a.txt"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("b.txt"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace quorvel
