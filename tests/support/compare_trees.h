#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"

// Two trees for comparisons: an old one and the same tree changed in every way a comparison
// tells, with the changes it should find.
namespace quorvel::testing {

inline constexpr std::int64_t kT0 = 1'700'000'000;  // 2023-11-14
inline constexpr std::int64_t kT1 = 1'750'000'000;  // 2025-06-15

// Writes `size` bytes at `relative` below `dir` with the modified time `mtime` and the accessed
// time `atime`.
inline void MakeFile(const TempDir& dir, const std::string& relative, std::int64_t size,
                     std::int64_t mtime = kT0, std::int64_t atime = kT0) {
  dir.File(relative, size);
  const timespec times[2] = {{atime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / relative).c_str(), times, 0), 0) << relative;
}

// The tree before its changes.
inline void MakeOldTree(const TempDir& t) {
  for (const char* name :
       {"same.txt", "grow.txt", "touch.txt", "ro.txt", "read.txt", "gone.txt", "a/moved.bin",
        "a/stays.txt", "b/other.txt", "photos/p1.jpg", "photos/p2.jpg", "photos/sub/p3.jpg",
        "olddir/g1.txt", "olddir/g2.txt", "bad\xff.txt"}) {
    MakeFile(t, name, std::string(name) == "a/moved.bin" ? 777 : 100);
  }
}
// Changes the old tree in place in every way a comparison tells (files keep their birth times
// where they are changed, not made again): added, removed, resized, re-timed, attributes, a file
// moved, a directory renamed, a directory added and one removed, a file only read, names that
// are not UTF-8 or hold a line break.
inline void ChangeTree(const TempDir& t) {
  for (const char* name : {"newdir/f1.txt", "newdir/f2.txt", "new.txt", "line\nbreak.txt"}) {
    MakeFile(t, name, 100);
  }
  MakeFile(t, "grow.txt", 200);
  MakeFile(t, "bad\xff.txt", 300);
  MakeFile(t, "touch.txt", 100, kT1);
  MakeFile(t, "read.txt", 100, kT0, kT1);  // only read: its accessed time alone differs
  ASSERT_EQ(::chmod((t / "ro.txt").c_str(), 0444), 0);
  ASSERT_EQ(::unlink((t / "gone.txt").c_str()), 0);
  ASSERT_EQ(::rename((t / "a/moved.bin").c_str(), (t / "b/moved.bin").c_str()), 0);
  ASSERT_EQ(::rename((t / "photos").c_str(), (t / "pictures").c_str()), 0);
  RemoveTree(t / "olddir");
}

// As "TYPE KIND PATH", then " from F", " within W", the changed facts and a directory's file
// count, in the order of the report.
inline const std::vector<std::string> kExpectedChanges = {
    "modified file bad\xff.txt [size]",
    "removed file gone.txt",
    "modified file grow.txt [size]",
    "added file line\nbreak.txt",
    "added file new.txt",
    "modified file ro.txt [attributes]",
    "modified file touch.txt [modified]",
    "moved file b/moved.bin from a/moved.bin",
    "added dir newdir (2 files)",
    "added file newdir/f1.txt within newdir",
    "added file newdir/f2.txt within newdir",
    "removed dir olddir (2 files)",
    "removed file olddir/g1.txt within olddir",
    "removed file olddir/g2.txt within olddir",
    "moved dir pictures from photos (3 files)",
};

}  // namespace quorvel::testing
