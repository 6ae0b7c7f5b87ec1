// The record filter that hashes a walk's files: hashes against Python's hashlib and xxhsum, the
// order of the records kept, files that cannot be hashed, and hashes taken over unread.
#include "duplicates/hash_filter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

struct Got {
  std::string Path, Hash, Error;
  std::int64_t Inode = 0;
  bool Hashing = false;
};

// Stands at the end of the chain and stores what the filter passes on. Text is copied into strings
// of its own, and the vectors filled by File run in parallel: entry i of each belongs to the same
// file, which Reuse relies on.
class Keeper final : public IndexObserver {
 public:
  void Started(const IndexRecord& index) override { Algorithm = index.HashAlgorithm; }
  void Directory(const DirectoryRecord& dir) override {
    Order.push_back("dir:" + std::string(dir.Path));
  }
  void File(const FileRecord& file) override {
    std::string path(file.Directory);
    if (!path.empty()) path.push_back('/');
    path.append(file.Name);
    Order.push_back(path);
    Files.push_back(
        {path, std::string(file.Hash), std::string(file.HashError), file.Inode, file.Hashing});
    Records.push_back(file);
    Names.push_back(std::string(file.Name));
    Dirs.push_back(std::string(file.Directory));
    Hashes.push_back(std::string(file.Hash));
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord& summary) override { Unhashed = summary.Unhashed; }
  std::string Algorithm;
  std::vector<std::string> Order;
  std::vector<Got> Files;
  std::vector<FileRecord> Records;
  std::vector<std::string> Names, Dirs, Hashes;
  // Starts at -1 so that a summary that never arrived cannot pass for a count of zero.
  std::int64_t Unhashed = -1;
};

// Runs a shell command and returns what it printed, without trailing newlines and spaces. A tool
// that is missing yields empty text, so the comparison with a real hash fails rather than passes.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The bytes this process has read through read() and its kind so far.
std::uint64_t BytesReadSoFar() {
  // The file holds pairs of a key and a number. The rchar figure counts bytes handed over by read
  // calls even when they come from the page cache, so a file just written still shows up when it
  // is read.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  // Without the figure both readings are 0, and the test that expects at least the content's size
  // to be read fails.
  return 0;
}

// The temporary stream is closed at the end of the statement, so the content is in the file before
// the next line looks at it. An existing file is truncated and keeps its inode.
void Write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class HashFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep runs side by side apart; a tree left by an earlier
    // process with the same id is removed first.
    root_ = fs::temp_directory_path() /
            ("quorvel-hash-filter-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "sub");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Gives the tree's files (those named, in `dirs` order) through a HashFilter to `keeper`.
  void Run(Keeper& keeper, HashAlgorithm algorithm,
           const std::vector<std::pair<std::string, std::vector<std::string>>>& dirs,
           const HashReuse* reuse = nullptr) {
    // Plays the part of the walk: Started, then each directory followed by its files, then
    // Finished. The files must be given in the order the test expects back.
    HashFilter filter(keeper, algorithm, reuse);
    const std::string root = root_.string();
    IndexRecord index;
    index.Root = root;
    filter.Started(index);
    for (const auto& [dir, names] : dirs) {
      DirectoryRecord record;
      record.Path = dir;
      record.Files = static_cast<std::int64_t>(names.size());
      filter.Directory(record);
      for (const std::string& name : names) {
        FileRecord file;
        file.Directory = dir;
        file.Name = name;
        // What the walk's look at the file gives.
        struct stat st {};
        const fs::path path = dir.empty() ? root_ / name : root_ / dir / name;
        // A name that is not on disk is still given to the filter, with the record's default size,
        // times and inode, so the filter itself has to find out that the file is gone.
        if (::stat(path.c_str(), &st) == 0) {
          file.Size = st.st_size;
          file.Modified =
              FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec), true};
          file.Changed =
              FileTime{st.st_ctim.tv_sec, static_cast<std::uint32_t>(st.st_ctim.tv_nsec), true};
          file.Inode = static_cast<std::int64_t>(st.st_ino);
          file.Attributes = S_ISREG(st.st_mode) ? Attribute::Archive : Attribute::System;
        }
        filter.File(file);
      }
    }
    filter.Finished(SummaryRecord{});
    // The filter ends with this method, so its counts are copied for the test to read, and only
    // after Finished, when no file is still waiting.
    counts_ = filter.Counts();
  }
  // Builds from one run's records what a later run may take over. Numbers and times come from
  // Records, text from the parallel vectors, and the key is the path relative to the root, without
  // a leading slash for files directly in it.
  static HashReuse Reuse(const Keeper& keeper) {
    HashReuse reuse;
    for (std::size_t i = 0; i < keeper.Records.size(); ++i) {
      const FileRecord& r = keeper.Records[i];
      // A file without a hash has nothing to hand on, so it is left out.
      if (keeper.Hashes[i].empty()) continue;
      std::string path = keeper.Dirs[i];
      if (!path.empty()) path.push_back('/');
      path.append(keeper.Names[i]);
      reuse.Add(path, HashReuse::Known{r.Size, r.Modified, r.Changed, r.Inode, keeper.Hashes[i]});
    }
    return reuse;
  }

  fs::path root_;
  HashFilterCounts counts_;
};

TEST_F(HashFilterTest, HashesAreThoseOfHashlibAndXxhsumInTheWalksOrder) {
  Write(root_ / "empty", "");
  Write(root_ / "tiny", "a");
  std::string large(5'000'000, '\0');
  // Gives varied content: for i = 1, 7919 >> 3 is 989, which is cut to the byte 221. Neighbouring
  // bytes always differ, in contrast to the long run of zeros in the sparse file.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  Write(root_ / "sub" / "large", large);
  {
    const int fd = ::open((root_ / "sub" / "sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // The file is a hole with its last three bytes written: 2,999,997 + 3 = 3,000,000, so the
    // write does not lengthen it. The hole must be hashed as zero bytes.
    ASSERT_EQ(::ftruncate(fd, 3'000'000), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, 2'999'997), 3);
    ::close(fd);
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> dirs = {
      {"", {"empty", "tiny"}}, {"sub", {"large", "sparse"}}};
  for (const HashAlgorithm algorithm : {HashAlgorithm::Sha256, HashAlgorithm::Xxh128}) {
    Keeper keeper;
    Run(keeper, algorithm, dirs);
    EXPECT_EQ(keeper.Algorithm, HashAlgorithmName(algorithm));
    // The records come back in the order given, each directory ahead of its files, however much
    // longer the large files take to hash than the small ones.
    EXPECT_EQ(keeper.Order, (std::vector<std::string>{"dir:", "empty", "tiny", "dir:sub",
                                                      "sub/large", "sub/sparse"}));
    EXPECT_EQ(keeper.Unhashed, 0);
    for (const Got& got : keeper.Files) {
      const std::string path = (root_ / got.Path).string();
      std::string expected;
      if (algorithm == HashAlgorithm::Sha256) {
        // The expected value comes from a separate program reading the same file, so a mistake in
        // the filter's hashing cannot repeat itself in the expectation.
        expected = "sha256:" + Output(
                                   "python3 -c \"import hashlib,sys;print(hashlib.sha256(open("
                                   "sys.argv[1],'rb').read()).hexdigest())\" '" +
                                   path + "'");
      } else {
        expected = "xxh128:" + Output("xxhsum -H2 '" + path + "' | cut -d' ' -f1");
      }
      EXPECT_EQ(got.Hash, expected) << got.Path;
      EXPECT_TRUE(got.Hashing);
      EXPECT_GT(got.Inode, 0);
    }
  }
}

TEST_F(HashFilterTest, AFifoAndAMissingFileGetTheirReasonsAndAreCounted) {
  // A plain open of a FIFO for reading waits until a writer comes. None ever does here, so a
  // filter that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  Write(root_ / "ok", "ok");
  Keeper keeper;
  Run(keeper, HashAlgorithm::Xxh128, {{"", {"gone", "ok", "pipe"}}});
  ASSERT_EQ(keeper.Files.size(), 3U);
  EXPECT_EQ(keeper.Files[0].Hash, "");
  EXPECT_NE(keeper.Files[0].Error.find("No such file"), std::string::npos) << keeper.Files[0].Error;
  EXPECT_FALSE(keeper.Files[1].Hash.empty());
  EXPECT_EQ(keeper.Files[1].Error, "");
  EXPECT_EQ(keeper.Files[2].Hash, "");
  EXPECT_NE(keeper.Files[2].Error.find("FIFO"), std::string::npos) << keeper.Files[2].Error;
  // The missing file and the FIFO count; the readable file between them is hashed as usual, so one
  // failure does not stop the rest.
  EXPECT_EQ(keeper.Unhashed, 2);
}

// A stop: the files held when it comes are read no more, and go on unhashed with the reason,
// in their order and counted; those hashed before it keep their hashes. The root's files fill
// the filter's hold, so they are hashed and given on before the directory "sub" comes; the stop
// is asked as the last of them arrives.
TEST_F(HashFilterTest, AStopLeavesTheFilesNotYetReadUnhashed) {
  const std::size_t first = HashFilter::kHeldFiles;
  for (std::size_t i = 0; i < first; ++i) Write(root_ / ("f" + std::to_string(i)), "x");
  Write(root_ / "sub/later", "later");
  std::stop_source stop;
  // Passes every call on to the keeper and asks for the stop from inside File, that is, while the
  // filter is giving on its records.
  class StopAtLast final : public IndexObserver {
   public:
    StopAtLast(Keeper& keeper, std::stop_source& stop, std::size_t last)
        : keeper_(keeper), stop_(stop), last_(last) {}
    void Started(const IndexRecord& index) override { keeper_.Started(index); }
    void Directory(const DirectoryRecord& dir) override { keeper_.Directory(dir); }
    void File(const FileRecord& file) override {
      keeper_.File(file);
      // The keeper has already stored the file, so its size equals the limit exactly once, on the
      // last of the root's files.
      if (keeper_.Files.size() == last_) stop_.request_stop();
    }
    void Kind(const KindRecord& kind) override { keeper_.Kind(kind); }
    void Finished(const SummaryRecord& summary) override { keeper_.Finished(summary); }

   private:
    Keeper& keeper_;
    std::stop_source& stop_;
    std::size_t last_;
  };
  Keeper keeper;
  StopAtLast stopping(keeper, stop, first);
  HashFilter filter(stopping, HashAlgorithm::Xxh128, nullptr, HashPoolSettings{}, stop.get_token());
  const std::string root = root_.string();
  IndexRecord index;
  index.Root = root;
  filter.Started(index);
  // The size is set by hand and must match what was written: 1 for "x" and 5 for "later". Times
  // and inode stay at their defaults, as no earlier hashes are offered for comparison.
  const auto give = [&](const std::string& dir, const std::string& name, std::int64_t size) {
    FileRecord file;
    file.Directory = dir;
    file.Name = name;
    file.Size = size;
    filter.File(file);
  };
  DirectoryRecord top;
  top.Files = static_cast<std::int64_t>(first);
  filter.Directory(top);
  std::vector<std::string> names;
  // All names are built first and kept in the vector until after Finished, so they outlast the
  // records that the filter holds.
  for (std::size_t i = 0; i < first; ++i) names.push_back("f" + std::to_string(i));
  for (const std::string& name : names) give("", name, 1);
  DirectoryRecord sub;
  sub.Path = "sub";
  sub.Files = 1;
  filter.Directory(sub);
  give("sub", "later", 5);
  filter.Finished(SummaryRecord{});

  ASSERT_EQ(keeper.Files.size(), first + 1);
  for (std::size_t i = 0; i < first; ++i) {
    ASSERT_FALSE(keeper.Files[i].Hash.empty()) << i;
  }
  EXPECT_EQ(keeper.Files.back().Path, "sub/later");
  EXPECT_TRUE(keeper.Files.back().Hashing);
  EXPECT_EQ(keeper.Files.back().Hash, "");
  EXPECT_EQ(keeper.Files.back().Error, kStoppedBeforeRead);
  EXPECT_EQ(keeper.Unhashed, 1);
  EXPECT_EQ(filter.Counts().Hashed, static_cast<std::int64_t>(first));
  // Entry 0 is "dir:" and entries 1 to `first` are the root's files, so the next one is the
  // directory that arrived after the stop: it is still passed on.
  EXPECT_EQ(keeper.Order[first + 1], "dir:sub");
}

TEST_F(HashFilterTest, ASecondRunWithReuseReadsNoContentAndARewriteWithItsTimeRestoredIsRead) {
  const std::string content(8'000'000, 'q');
  Write(root_ / "sub" / "big", content);
  Write(root_ / "small", "small");
  const std::vector<std::pair<std::string, std::vector<std::string>>> dirs = {{"", {"small"}},
                                                                              {"sub", {"big"}}};
  Keeper first;
  std::uint64_t before = BytesReadSoFar();
  Run(first, HashAlgorithm::Xxh128, dirs);
  const std::uint64_t firstRead = BytesReadSoFar() - before;
  // Shows that the measure works: if reading 8,000,000 bytes did not register here, the low figure
  // of the second run would prove nothing.
  EXPECT_GE(firstRead, content.size());
  EXPECT_EQ(counts_.Hashed, 2);

  const HashReuse reuse = Reuse(first);
  Keeper second;
  before = BytesReadSoFar();
  Run(second, HashAlgorithm::Xxh128, dirs, &reuse);
  const std::uint64_t secondRead = BytesReadSoFar() - before;
  // Not zero, because reading the counter file itself is counted too. The limit is far below the
  // big file's size; the five bytes of "small" would fit under it, so the counts below settle that
  // one.
  EXPECT_LT(secondRead, std::uint64_t{4096}) << secondRead;
  EXPECT_EQ(counts_.Reused, 2);
  EXPECT_EQ(counts_.Hashed, 0);
  EXPECT_EQ(counts_.BytesRead, 0U);
  ASSERT_EQ(second.Hashes, first.Hashes);

  // The same size and modified time, other content: its changed time tells, it is read again.
  struct stat st {};
  // The times must be taken before the rewrite, which replaces the modified time.
  ASSERT_EQ(::stat((root_ / "sub" / "big").c_str(), &st), 0);
  std::string other = content;
  other[4'000'000] = 'r';
  Write(root_ / "sub" / "big", other);
  // Access and modified time can be set back, but doing so moves the changed time forward, and a
  // program cannot set that one through this call.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ / "sub" / "big").c_str(), times, 0), 0);
  Keeper third;
  Run(third, HashAlgorithm::Xxh128, dirs, &reuse);
  EXPECT_EQ(counts_.Reused, 1);
  EXPECT_EQ(counts_.Hashed, 1);
  ASSERT_EQ(third.Hashes.size(), 2U);
  EXPECT_EQ(third.Hashes[0], first.Hashes[0]);
  EXPECT_NE(third.Hashes[1], first.Hashes[1]);
  // Makes sure the modified time really was restored; otherwise the file might have been read
  // again on that account alone.
  EXPECT_EQ(third.Records[1].Modified.Seconds, first.Records[1].Modified.Seconds);
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// The walk's --hash-reuse, which reads the earlier index while it walks: every hash taken over
// unread from an index of the tree as it is, what changed or came since read, and an earlier
// index that is not one refused.
TEST(HashReuseCommand, TakesEveryUnchangedHashUnreadWhileItReadsTheEarlierIndex) {
  // The indexes are written to a second directory, so they never become files of the tree being
  // walked.
  testing::TempDir tree;
  testing::TempDir scratch;
  for (const char* dir : {"a", "a/deep", "b", "b/x", "c"}) tree.Dir(dir);
  // 30 files in each of 6 directories, the root included, make the 180 hashes expected below.
  for (int i = 0; i < 30; ++i) {
    for (const char* dir : {"", "a/", "a/deep/", "b/", "b/x/", "c/"}) {
      Write(tree / (std::string(dir) + "f" + std::to_string(i)),
            std::string(static_cast<std::size_t>(100 + i), 'z'));
    }
  }
  const auto walk = [&](const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args = {"--root-dir",      tree.Path(), "--hash",        "xxh128",
                                     "--output-format", "jsonl",     "--output-path", out};
    args.insert(args.end(), more.begin(), more.end());
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch);
  };
  const auto records = [](const std::string& path) {
    const std::string text = testing::ReadFileBytes(path);
    return text.substr(text.find('\n'));  // after the index record, which says when it started
  };
  const std::string first = scratch / "first.jsonl";
  ASSERT_EQ(walk(first, {}).Exit, 0);
  const std::string second = scratch / "second.jsonl";
  const testing::CommandResult again = walk(second, {"--hash-reuse", first, "--verbose"});
  ASSERT_EQ(again.Exit, 0) << again.Err;
  EXPECT_NE(again.Err.find("0 files hashed (0 bytes read), 180 hashes reused, 0 files unhashed"),
            std::string::npos)
      << again.Err;
  EXPECT_EQ(records(second), records(first));

  // A directory the earlier index lacks, first in the walk's order and last, and a file that
  // grew: read; the others taken over.
  tree.Dir("0 new");
  Write(tree / "0 new/n", "new");
  tree.Dir("c/z");
  Write(tree / "c/z/n", "new too");
  Write(tree / "b/f3", std::string(500, 'y'));
  const testing::CommandResult changed =
      walk(scratch / "third.jsonl", {"--hash-reuse", first, "--verbose"});
  ASSERT_EQ(changed.Exit, 0) << changed.Err;
  // The bytes are 3 for "new", 7 for "new too" and 500 for the grown b/f3. That file's old hash is
  // the one not reused: 180 - 1 = 179.
  EXPECT_NE(changed.Err.find("3 files hashed (510 bytes read), 179 hashes reused"),
            std::string::npos)
      << changed.Err;

  std::ofstream(scratch / "bad.jsonl") << "{\"type\":\"index\"}\n";
  const testing::CommandResult bad =
      walk(scratch / "fourth.jsonl", {"--hash-reuse", scratch / "bad.jsonl"});
  EXPECT_EQ(bad.Exit, 1);
  EXPECT_NE(bad.Err.find("索引文件无效: '" + scratch / "bad.jsonl" + "'"), std::string::npos)
      << bad.Err;
  // A refused earlier index must leave no output file behind.
  EXPECT_FALSE(fs::exists(scratch / "fourth.jsonl"));
}

// What the walk's look at each file gives (its changed time and inode among them) decides: a file
// whose status alone changed (a chmod), one rewritten with its modified time put back, one renamed
// and one removed in the middle of a directory's order are read or left out, every other hash is
// taken over, and the records are those a run without --hash-reuse writes, byte for byte.
TEST(HashReuseCommand, AReuseRunWritesTheRecordsOfAFirstRunAfterChanges) {
  testing::TempDir tree;
  testing::TempDir scratch;
  for (const char* dir : {"a", "b"}) tree.Dir(dir);
  for (int i = 0; i < 20; ++i) {
    for (const char* dir : {"", "a/", "b/"}) {
      Write(tree / (std::string(dir) + "f" + std::to_string(i)),
            std::string(static_cast<std::size_t>(50 + i), 'k'));
    }
  }
  const auto walk = [&](const std::string& out, std::vector<std::string> more) {
    std::vector<std::string> args = {"--root-dir",      tree.Path(), "--hash",        "xxh128",
                                     "--output-format", "jsonl",     "--output-path", out};
    args.insert(args.end(), more.begin(), more.end());
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch);
  };
  const auto records = [](const std::string& path) {
    const std::string text = testing::ReadFileBytes(path);
    return text.substr(text.find('\n'));  // after the index record, which says when it started
  };
  const std::string first = scratch / "first.jsonl";
  ASSERT_EQ(walk(first, {}).Exit, 0);

  struct stat before {};
  ASSERT_EQ(::stat((tree / "b/f7").c_str(), &before), 0);
  // The clock for status changes moves in ticks: the chmod is repeated until stat tells.
  struct stat now = before;
  // A new time counts only when the seconds or the whole milliseconds differ. The mode alternates
  // between 0600 and 0644, and the loop gives up after 50 tries, about a quarter of a second of
  // sleep.
  for (int tries = 0; tries < 50 && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec / 1'000'000 == before.st_ctim.tv_nsec / 1'000'000;
       ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(::chmod((tree / "b/f7").c_str(), tries % 2 == 0 ? 0600 : 0644), 0);
    ASSERT_EQ(::stat((tree / "b/f7").c_str(), &now), 0);
  }
  // Size and modified time are as before, so only the changed time can tell that the file was
  // touched.
  ASSERT_EQ(now.st_size, before.st_size);
  ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  struct stat rewritten {};
  ASSERT_EQ(::stat((tree / "a/f3").c_str(), &rewritten), 0);
  // The file a/f3 had 50 + 3 = 53 bytes, so the new content keeps the size and differs only in its
  // bytes.
  Write(tree / "a/f3", std::string(53, 'm'));
  const struct timespec times[2] = {rewritten.st_atim, rewritten.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tree / "a/f3").c_str(), times, 0), 0);
  // The content and inode stay, but the earlier index has no entry under the new path, so the file
  // is read. Its old entry, like that of the removed f12, must be passed over without upsetting
  // the entries after it.
  fs::rename(tree / "a/f10", tree / "a/g10");
  fs::remove(tree / "f12");

  const std::string reused = scratch / "reused.jsonl";
  const testing::CommandResult again = walk(reused, {"--hash-reuse", first, "--verbose"});
  ASSERT_EQ(again.Exit, 0) << again.Err;
  // Read are b/f7 with 57 bytes, a/f3 with 53 and a/g10 with 60, together 170. Of the 60 files one
  // is gone, which leaves 59 - 3 = 56 reused.
  EXPECT_NE(again.Err.find("3 files hashed (170 bytes read), 56 hashes reused, 0 files unhashed"),
            std::string::npos)
      << again.Err;
  const std::string fresh = scratch / "fresh.jsonl";
  ASSERT_EQ(walk(fresh, {}).Exit, 0);
  EXPECT_EQ(records(reused), records(fresh));
  // Guards the comparison above: the changes must show in the records, or a run that merely copied
  // the earlier index would pass as well.
  EXPECT_NE(records(reused), records(first));
}

}  // namespace
}  // namespace quorvel
