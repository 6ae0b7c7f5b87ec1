// A process allowed few descriptors (ulimit -n) still indexes the whole tree, whatever the number
// of the walk's threads: none of its directories is left out for want of a descriptor. The disk
// is made a little slow (20 µs more per statx, through the test shim), so that the workers hold
// many directories open at once, as on a real disk with many threads.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

struct LimitedRun {
  int Exit = -1;
  std::string Err;
};

// quorvel-index --root-dir ROOT --output-path OUTPUT [--threads N] under `ulimit -n LIMIT`
// (no limit set when `limit` is 0), on the slow disk.
LimitedRun IndexUnderLimit(const TempDir& tmp, int limit, int threads, const std::string& output) {
  std::string command;
  if (limit > 0) command = "ulimit -n " + std::to_string(limit) + " && ";
  // (An AddressSanitizer build would refuse a library loaded before its runtime.)
  command += "LD_PRELOAD='";
  command += QUORVEL_FAIL_LISTING_SHIM;
  command += "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" QUORVEL_SLOW_STATX_US=20 '";
  command += QUORVEL_INDEX_BINARY;
  command += "' --root-dir '";
  command += tmp / "root";
  command += "' --output-path '";
  command += output;
  command += "'";
  if (threads > 0) command += " --threads " + std::to_string(threads);
  command += " 2>'";
  command += tmp / "err";
  command += "' </dev/null";
  const int status = std::system(command.c_str());
  return LimitedRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(tmp / "err")};
}

TEST(Cli, TheIndexIsCompleteUnderALimitOfDescriptors) {
  TempDir tmp;
  // A hundred directories of a hundred files, two levels deep.
  char name[64];
  for (int a = 0; a < 10; ++a) {
    for (int b = 0; b < 10; ++b) {
      for (int f = 0; f < 100; ++f) {
        std::snprintf(name, sizeof name, "root/a%d/b%d/f%03d.txt", a, b, f);
        tmp.File(name, f);
      }
    }
  }
  const LimitedRun whole = IndexUnderLimit(tmp, 0, 0, tmp / "whole.txt");
  ASSERT_EQ(whole.Exit, 0) << whole.Err;
  const std::string expected = ReadFileBytes(tmp / "whole.txt");
  for (const int threads : {0, 1, 8, 64}) {
    SCOPED_TRACE(threads);
    const std::string output = tmp / ("limited-" + std::to_string(threads) + ".txt");
    const LimitedRun limited = IndexUnderLimit(tmp, 24, threads, output);
    EXPECT_EQ(limited.Exit, 0);
    EXPECT_TRUE(limited.Err.empty()) << limited.Err.substr(0, limited.Err.find('\n'));
    EXPECT_TRUE(ReadFileBytes(output) == expected) << "the index differs";
  }
}

}  // namespace
}  // namespace quorvel
