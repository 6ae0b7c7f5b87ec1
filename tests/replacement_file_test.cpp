#include "platform/replacement_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "support/fixtures.h"

// What a save does to the owner and mode of the file it replaces, and to a link at its target
// that leads nowhere yet.
namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempDir;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void Save(const std::string& target, const std::string& bytes) {
  CheckSaveTarget(target);
  ReplacementFile file = ReplacementFile::Create(target);
  file.Write(bytes);
  file.Commit();
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SaveOwnerAndMode, RootKeepsTheOwnerAndDropsTheSetIdAndStickyBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case& c :
       {Case{06755, 0755}, Case{01777, 0777}, Case{04640, 0640}, Case{0600, 0600}}) {
    SCOPED_TRACE(c.before);
    const TempDir dir;
    const std::string target = dir / "index.txt";
    WriteFile(target, "old");
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    Save(target, "new");
    const struct stat st = Lstat(target);
    EXPECT_EQ(st.st_uid, 65534U);
    EXPECT_EQ(st.st_gid, 65534U);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(ReadFileBytes(target), "new");
  }
}

// A user who may not give the file to its old owner saves all the same (the refused change of
// owner is no error): the new file is the user's, and gains no setuid bit from the old one.
TEST(SaveOwnerAndMode, AUserWhoMayNotSetTheOwnerStillSaves) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  const std::string target = dir / "index.txt";
  WriteFile(target, "old");
  ASSERT_EQ(::chmod(target.c_str(), 04766), 0);  // root's, writable by all
  const std::string outcome = testing::RunWithoutPrivileges([&] {
    try {
      Save(target, "new");
      return std::string("saved");
    } catch (const FileError& e) {
      return std::string(e.what());
    }
  });
  EXPECT_EQ(outcome, "saved");
  const struct stat st = Lstat(target);
  EXPECT_EQ(st.st_uid, 65534U);
  EXPECT_EQ(st.st_mode & 07777, 0766U);
  EXPECT_EQ(ReadFileBytes(target), "new");
}

// A dangling link at the target stays a link: the save creates the name it leads to, as a shell
// redirect does, relative to the link's own directory when the link is relative. "@" in what a
// link says stands for the scratch directory.
TEST(SaveThroughADanglingLink, CreatesTheLinksTargetAndKeepsTheLink) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it says
    std::string created;                                     // the file the save makes
  };
  const std::vector<Case> cases = {
      {"relative", {{"out.txt", "new.txt"}}, "new.txt"},
      {"into a subdirectory", {{"out.txt", "sub/new.txt"}}, "sub/new.txt"},
      {"from a subdirectory", {{"sub/out.txt", "../up.txt"}}, "up.txt"},
      {"absolute", {{"out.txt", "@/sub/new.txt"}}, "sub/new.txt"},
      {"a chain", {{"out.txt", "mid.txt"}, {"mid.txt", "sub/end.txt"}}, "sub/end.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir scratch;
    scratch.Dir("sub");
    std::vector<std::string> says;
    for (const auto& [link, content] : c.links) {
      says.push_back(content.front() == '@' ? scratch.Path() + content.substr(1) : content);
      ASSERT_EQ(::symlink(says.back().c_str(), (scratch / link).c_str()), 0);
    }
    Save(scratch / c.links.front().first, "the index");
    for (std::size_t i = 0; i < c.links.size(); ++i) {
      EXPECT_EQ(fs::read_symlink(scratch / c.links[i].first), says[i]);
    }
    EXPECT_EQ(Lstat(scratch / c.created).st_mode & S_IFMT, static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(ReadFileBytes(scratch / c.created), "the index");
    for (const std::string& where : {scratch.Path(), scratch / "sub"}) {
      for (const std::string& name : Entries(where)) {
        EXPECT_NE(name.rfind(".quorvel-save-", 0), 0U) << "left behind: " << name;
      }
    }
  }
}

// A link into a directory that does not exist, or round a loop, is refused before anything is
// made, and stays as it was.
TEST(SaveThroughADanglingLink, ALinkIntoAMissingDirectoryIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;
    int error;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"relative",
       {{"out.txt", "nodir/x.txt"}},
       ENOENT,
       "Is a link into a directory that does not exist"},
      {"absolute",
       {{"out.txt", "/nonexistent-quorvel-dir/x.txt"}},
       ENOENT,
       "Is a link into a directory that does not exist"},
      {"through a file",
       {{"out.txt", "plain/x.txt"}},
       ENOTDIR,
       "Is a link into a directory that does not exist"},
      {"a loop", {{"out.txt", "back.txt"}, {"back.txt", "out.txt"}}, ELOOP, SystemErrorText(ELOOP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir scratch;
    WriteFile(scratch / "plain", "a file");
    for (const auto& [link, content] : c.links) {
      ASSERT_EQ(::symlink(content.c_str(), (scratch / link).c_str()), 0);
    }
    const std::string target = scratch / "out.txt";
    for (const bool check : {true, false}) {
      try {
        if (check) {
          CheckSaveTarget(target);
        } else {
          (void)ReplacementFile::Create(target);
        }
        ADD_FAILURE() << "not refused";
      } catch (const FileError& e) {
        EXPECT_EQ(e.Step(), FileStep::Create);
        EXPECT_EQ(e.Error(), c.error);
        EXPECT_EQ(e.Path(), target);
        EXPECT_EQ(e.Reason(), c.reason);
      }
    }
    EXPECT_EQ(fs::read_symlink(target), c.links.front().second);
    std::set<std::string> expected = {"plain"};
    for (const auto& link : c.links) expected.insert(link.first);
    EXPECT_EQ(Entries(scratch.Path()), expected);
  }
}

// The name a dangling link leads to is created, never replaced: a file that took it while the
// save was written stays, and the save fails without a trace.
TEST(SaveThroughADanglingLink, AFileThatTookTheNameMeanwhileIsKept) {
  const TempDir scratch;
  ASSERT_EQ(::symlink("new.txt", (scratch / "out.txt").c_str()), 0);
  {
    ReplacementFile file = ReplacementFile::Create(scratch / "out.txt");
    file.Write(std::string_view("the index"));
    WriteFile(scratch / "new.txt", "someone else's");
    try {
      file.Commit();
      ADD_FAILURE() << "replaced the file that took the name";
    } catch (const FileError& e) {
      EXPECT_EQ(e.Step(), FileStep::Rename);
      EXPECT_EQ(e.Error(), EEXIST);
    }
  }
  EXPECT_EQ(ReadFileBytes(scratch / "new.txt"), "someone else's");
  EXPECT_EQ(Entries(scratch.Path()), (std::set<std::string>{"out.txt", "new.txt"}));
}

}  // namespace
}  // namespace quorvel
