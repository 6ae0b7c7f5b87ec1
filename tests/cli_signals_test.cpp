// quorvel-index ended by a signal in the middle of a save: a pipe closed early (SIGPIPE) and
// SIGTERM, SIGINT, SIGHUP, in a walk, a rendering of a saved index and a comparison, in every
// format. No temporary file survives, and the file the save was to replace keeps its content.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::TempDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs quorvel-index with `args`, its descriptor `fd` (1 or 2) a pipe whose reader is gone
// before it starts, so that its first write there raises SIGPIPE; its other output goes to
// /dev/null. Returns the status as waitpid reports it.
int RunIntoClosedPipe(int fd, const std::vector<std::string>& args) {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::close(ends[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, fd == 1 ? 2 : 1);
    ::dup2(ends[1], fd);
    // The program meets SIGPIPE as a shell starts it: taking its default action, not blocked.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setenv("TZ", "UTC", 1);
    std::vector<char*> argv = {const_cast<char*>(QUORVEL_INDEX_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QUORVEL_INDEX_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

// A tree, an old index of it with nothing in it (so that every entry is a change to report),
// and the files a run replaces, each with yesterday's content.
class CliSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 200; ++i)
      tree_.File("d" + std::to_string(i % 7) + "/f" + std::to_string(i), i);
    tree_.Dir("empty");
    const std::string empty = tree_ / "empty";
    ASSERT_EQ(std::system(("TZ=UTC " + testing::Quote(QUORVEL_INDEX_BINARY) + " --root-dir " +
                           testing::Quote(empty) + " --output-format jsonl --output-path " +
                           testing::Quote(base_) + " 2>/dev/null")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("TZ=UTC " + testing::Quote(QUORVEL_INDEX_BINARY) + " --root-dir " +
                           testing::Quote(tree_.Path()) + " --output-format jsonl --output-path " +
                           testing::Quote(index_) + " 2>/dev/null")
                              .c_str()),
              0);
    for (const char* ext : {"txt", "htm", "rtf", "csv", "jsonl"}) {
      WriteFile(out_ / ("index." + std::string(ext)), "the index of yesterday");
    }
    WriteFile(out_ / "next.jsonl", "the index of yesterday");
  }

  TempDir tree_;
  TempDir inputs_;
  TempDir out_;
  const std::string base_ = inputs_ / "base.jsonl";   // an index of an empty directory
  const std::string index_ = inputs_ / "tree.jsonl";  // an index of the tree
};

constexpr const char* kFormats[] = {"txt", "html", "rtf", "csv", "jsonl"};

constexpr struct {
  const char* Name;
  int Number;
} kSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

// The report or the messages go into a pipe whose reader has gone while an index is saved beside
// them: SIGPIPE ends the program (as it ends cat) and the save's temporary file goes with it.
TEST_F(CliSignals, APipeClosedEarlyLeavesNoTemporaryFile) {
  const auto before = testing::TreeSnapshot(out_.Path());
  // A comparison whose report goes to the closed pipe while the walk's index is saved: the
  // records are written as they come, so the save is still going on.
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const int status =
        RunIntoClosedPipe(1, {"--root-dir", tree_.Path(), "--compare-with", base_, "--save-index",
                              out_ / "next.jsonl", "--output-format", format});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << "status " << status;
    EXPECT_EQ(testing::TreeSnapshot(out_.Path()), before);
  }
  // A walk saved as records, whose status texts go to a closed pipe (stderr) while it is saved.
  for (const char* format : {"csv", "jsonl"}) {
    SCOPED_TRACE(format);
    const int status = RunIntoClosedPipe(2, {"--root-dir", tree_.Path(), "--output-format", format,
                                             "--output-path", out_ / "index", "--verbose"});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << "status " << status;
    EXPECT_EQ(testing::TreeSnapshot(out_.Path()), before);
  }
  // The report in the index's look goes out after the walk's index is saved: that save is
  // complete, and nothing else is left.
  const int status =
      RunIntoClosedPipe(1, {"--root-dir", tree_.Path(), "--compare-with", base_, "--save-index",
                            out_ / "next.jsonl", "--output-format", "txt"});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << "status " << status;
  auto after = testing::TreeSnapshot(out_.Path());
  EXPECT_TRUE(after["next.jsonl"].starts_with("{\"type\":\"index\","));
  after["next.jsonl"] = before.at("next.jsonl");
  EXPECT_EQ(after, before);
}

// SIGTERM, SIGINT and SIGHUP, delivered when the finished file is forced to the disk (strace
// injects the signal at that call, on whichever thread makes it), end the program with 128 + the
// signal's number, and leave the files as they were: a walk, a saved index rendered, and a
// comparison (its report and the walk's index saved beside it), in every format.
TEST_F(CliSignals, ASignalDuringASaveLeavesTheOldFiles) {
  if (std::system("strace -qq -f -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing or may not trace processes here";
  }
  const auto before = testing::TreeSnapshot(out_.Path());
  const std::vector<std::vector<std::string>> runs = {
      {"--root-dir", tree_.Path()},
      {"--from-index", index_},
      {"--root-dir", tree_.Path(), "--compare-with", base_, "--save-index", out_ / "next.jsonl"},
  };
  for (const auto& run : runs) {
    for (const char* format : kFormats) {
      for (const auto& [name, number] : kSignals) {
        SCOPED_TRACE(run[0] + " " + run.back() + " " + format + " " + name);
        std::string command =
            "TZ=UTC strace -qq -f -o /dev/null -e trace=fsync -e inject=fsync:signal=";
        command += name;
        command += ":when=1 " + testing::Quote(QUORVEL_INDEX_BINARY);
        for (const std::string& a : run) command += " " + testing::Quote(a);
        command += " --output-format " + std::string(format) + " --output-path " +
                   testing::Quote(out_ / "index") + " 2>/dev/null";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + number)
            << "status " << status;
        EXPECT_EQ(testing::TreeSnapshot(out_.Path()), before);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel
