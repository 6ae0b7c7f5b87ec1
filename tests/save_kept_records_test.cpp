#include "output/save_kept_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "index/document.h"
#include "index/start_index.h"
#include "output/index_reader.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::RecordingFeedback;
using testing::StringSink;
using testing::TempDir;

TEST(SaveKeptRecords, TheOutputPathsExtensionChoosesTheForm) {
  const struct {
    const char* Path;
    std::optional<RecordFormat> Format;
  } cases[] = {
      {"/srv/list.jsonl", RecordFormat::Jsonl},
      {"list.JSONL", RecordFormat::Jsonl},
      {"/srv/list.csv", RecordFormat::Csv},
      {"a.b/List.Csv", RecordFormat::Csv},
      {"/srv/list.txt", std::nullopt},
      {"/srv/list.jsonl.txt", std::nullopt},
      {"/data.csv/list", std::nullopt},  // only the last component counts
      {"/srv/jsonl", std::nullopt},
      {"/srv/list.json", std::nullopt},
      {"/srv/list.jsonlx", std::nullopt},
      {"", std::nullopt},
      {".csv", RecordFormat::Csv},  // a hidden file named so, as the TXT name ".txt" is made
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordFormatOfPath(c.Path), c.Format) << c.Path;
  }
}

class SaveKeptRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.File("a.txt", 100);
    tree_.File("x/b.TXT", 200);
    tree_.File("x/\xff.doc", 50);
    tree_.Dir("y");
    options_.RootDir = tree_.Path();
  }

  // The bytes `format`'s writer makes of a walk of the tree, given the records as they come.
  std::string WalkWritten(RecordFormat format, const RecordRunInfo& info) {
    StringSink sink;
    const auto writer = MakeRecordWriter(format, sink, info);
    RecordingFeedback feedback;
    RunState state;
    StartIndex(options_, *writer, feedback, state);
    return sink.data;
  }

  void Walk(RecordSpool& spool) {
    RecordingFeedback feedback;
    RunState state;
    StartIndex(options_, spool, feedback, state);
  }

  TempDir tree_;
  TempDir out_;
  IndexOptions options_;
  const RecordRunInfo info_{"9.8.7.6", FileTime{1'800'000'000, 5'000'000, true}, {}};
};

// The records kept of a walk save as the writers make them while the walk goes, byte for byte.
TEST_F(SaveKeptRecordsTest, KeptRecordsSaveAsTheWalkWritesThem) {
  RecordSpool spool(128);  // most of it in the scratch file
  Walk(spool);
  ASSERT_TRUE(spool.Complete());
  for (const auto& [format, name, status] :
       {std::tuple{RecordFormat::Jsonl, "list.jsonl", "JSON Lines索引文件保存成功"},
        std::tuple{RecordFormat::Csv, "list.csv", "CSV索引文件保存成功"}}) {
    SCOPED_TRACE(name);
    RecordingFeedback feedback;
    // The output field may name another form: the form asked for gives the extension.
    SaveKeptRecords(spool, format, out_ / "list.other", info_, feedback);
    EXPECT_EQ(feedback.Statuses, std::vector<std::string>{status});
    EXPECT_EQ(ReadFileBytes(out_ / name), WalkWritten(format, info_));
  }
}

// A saved index read again keeps its own version and start, so saving it again gives its bytes.
TEST_F(SaveKeptRecordsTest, AnIndexReadAndSavedAgainIsTheSameFile) {
  RecordSpool walked;
  Walk(walked);
  RecordingFeedback first;
  SaveKeptRecords(walked, RecordFormat::Jsonl, out_ / "first.jsonl", info_, first);
  RecordSpool read;
  ASSERT_EQ(ReadIndexFile(out_ / "first.jsonl", read), ReadOutcome::Complete);
  RecordingFeedback feedback;
  const RecordRunInfo later{"1.0.0.0", FileTime{1'900'000'000, 0, true}, {}};
  SaveKeptRecords(read, RecordFormat::Jsonl, out_ / "again.jsonl", later, feedback);
  EXPECT_EQ(ReadFileBytes(out_ / "again.jsonl"), ReadFileBytes(out_ / "first.jsonl"));
}

TEST_F(SaveKeptRecordsTest, NoWholeIndexSavesNothing) {
  RecordSpool never;
  RecordSpool cut;  // a walk that ended with an error gives no Finished
  IndexRecord index;
  cut.Started(index);
  cut.Directory(DirectoryRecord{});
  for (const RecordSpool* spool : {&never, &cut}) {
    RecordingFeedback feedback;
    SaveKeptRecords(*spool, RecordFormat::Jsonl, out_ / "list.jsonl", info_, feedback);
    EXPECT_EQ(feedback.Statuses, std::vector<std::string>{"无内容，未保存"});
    EXPECT_TRUE(testing::TreeSnapshot(out_.Path()).empty()) << "a file was written";
  }
}

TEST_F(SaveKeptRecordsTest, RecordsThatCouldNotBeKeptFailTheSaveAndLeaveTheFileBefore) {
  const std::string target = out_ / "list.csv";
  out_.File("list.csv", 3);
  const std::string before = ReadFileBytes(target);
  const char* old = getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TMPDIR", (out_ / "missing").c_str(), 1);
  RecordSpool spool(64);
  Walk(spool);
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_EQ(spool.Failure(), ENOENT);
  RecordingFeedback feedback;
  try {
    SaveKeptRecords(spool, RecordFormat::Csv, target, info_, feedback);
    ADD_FAILURE() << "no error";
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "Cannot keep the index in a scratch file: No such file or directory");
  }
  EXPECT_TRUE(feedback.Statuses.empty());
  EXPECT_EQ(ReadFileBytes(target), before);
  EXPECT_EQ(testing::TreeSnapshot(out_.Path()).size(), 1U) << "a temporary file was left";
}

}  // namespace
}  // namespace quorvel
