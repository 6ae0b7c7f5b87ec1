/*
 * Checks how a folder's read-me is found, opened and decoded. Byte strings go straight through
 * DecodeReadmeText, while the loading tests build real entries in a temporary directory and call
 * LoadReadmeText on the folder. An entry that is absent or not a regular file must give empty
 * text, but a regular file under an exclusive lock must raise IndexError.
 */
#include "index/readme_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "index/feedback.h"
#include "index/text.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::TempDir;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller goes on. The parent directory must already exist.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The bytes of each encoding are spelled out, so the table shows what a file really holds.
TEST(ReadmeText, DecodesByMarkOrContent) {
  struct Case {
    const char* What;
    // Rows with NUL bytes pass an explicit length, because construction from a bare literal stops
    // at the first NUL: FF FE 41 00 42 would shrink to three bytes.
    std::string Bytes;
    std::u16string Text;
  };
  // Without a mark, one broken UTF-8 sequence turns the whole text into GBK: E8 AF lacks its third
  // byte, so the pair reads as one GBK character. In 81 20 the space cannot end a pair, so only 81
  // is replaced and the space stays.
  const std::vector<Case> cases = {
      {"empty", "", u""},
      {"UTF-8 mark", "\xEF\xBB\xBF\xE8\xAF\xB4\xE6\x98\x8E", u"说明"},
      {"UTF-8 mark only", "\xEF\xBB\xBF", u""},
      {"UTF-16LE mark", std::string("\xFF\xFE\xF4\x8B\x0E\x66\x0A\x00", 8), u"说明\n"},
      {"UTF-16BE mark", std::string("\xFE\xFF\x8B\xF4\x66\x0E\x00\x41", 8), u"说明A"},
      {"UTF-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), u"\U0001F600"},
      {"UTF-16 unpaired surrogates", std::string("\xFF\xFE\x00\xDE\x41\x00\x3D\xD8", 8),
       u"\uFFFDA\uFFFD"},
      {"UTF-16 odd trailing byte", std::string("\xFF\xFE\x41\x00\x42", 5), u"A\uFFFD"},
      {"UTF-16BE odd single byte", "\xFE\xFF\x42", u"\uFFFD"},
      {"UTF-8 without mark", "caf\xC3\xA9 \xE8\xAF\xB4\xE6\x98\x8E", u"café 说明"},
      {"GBK without mark", "\xCB\xB5\xC3\xF7 readme", u"说明 readme"},
      {"GBK euro sign of code page 936", "\x80", u"€"},
      {"invalid GBK pair and lone lead byte", "\xCB\xB5\x81\x20x\xCB", u"说\uFFFD x\uFFFD"},
      {"truncated UTF-8 is GBK", "abc\xE8\xAF", u"abc璇"},
      {"invalid bytes after a UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\xFF"
       "b\xE8\xAF",
       u"a\uFFFDb\uFFFD"},
      {"mark-like bytes later are text", "a\xEF\xBB\xBF", u"a\uFEFF"},
      {"LF", "one\ntwo\n", u"one\ntwo\n"},
      {"lone CR", "one\rtwo\r", u"one\ntwo\n"},
      {"CR LF", "one\r\ntwo\r\n", u"one\ntwo\n"},
      {"mixed and empty lines", "a\r\r\nb\n\rc\r\n\n", u"a\n\nb\n\nc\n\n"},
      {"CR LF in UTF-16", std::string("\xFF\xFE\x61\x00\x0D\x00\x0A\x00\x0D\x00", 10), u"a\n\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToUtf8(DecodeReadmeText(c.Bytes)), TextToUtf8(c.Text)) << c.What;
  }
}

TEST(ReadmeText, PathAddsOneSlash) {
  EXPECT_EQ(ReadmePath("/home/u"), "/home/u/Readme.txt");
  EXPECT_EQ(ReadmePath("/home/u/"), "/home/u/Readme.txt");
  EXPECT_EQ(ReadmePath("/"), "/Readme.txt");
}

TEST(ReadmeText, LoadsOnlyARegularFile) {
  TempDir tmp;
  tmp.Dir("plain");
  WriteFile(tmp / "plain/Readme.txt", "hello\r\nworld");
  tmp.Dir("dir/Readme.txt");
  tmp.Dir("empty");
  WriteFile(tmp / "empty/Readme.txt", "");
  tmp.Dir("linked");
  tmp.Link("linked/Readme.txt", "../plain/Readme.txt");
  tmp.Dir("broken");
  tmp.Link("broken/Readme.txt", "nowhere");
  tmp.Dir("fifo");
  // Nothing ever writes to this fifo, so a loader that opened it for reading in blocking mode
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((tmp / "fifo/Readme.txt").c_str(), 0644), 0);
  tmp.Dir("lower");
  WriteFile(tmp / "lower/readme.txt", "other case");
  struct Case {
    std::string Dir;
    std::u16string Text;
  };
  // The last case passes a file as the folder; the path then runs through a regular file and
  // cannot resolve, which counts as no read-me.
  for (const Case& c :
       {Case{tmp / "plain", u"hello\nworld"}, Case{tmp / "plain/", u"hello\nworld"},
        Case{tmp / "linked", u"hello\nworld"}, Case{tmp / "dir", u""}, Case{tmp / "empty", u""},
        Case{tmp / "broken", u""}, Case{tmp / "fifo", u""}, Case{tmp / "lower", u""},
        Case{tmp / "missing", u""}, Case{tmp / "plain/Readme.txt", u""}}) {
    EXPECT_EQ(TextToUtf8(LoadReadmeText(c.Dir)), TextToUtf8(c.Text)) << c.Dir;
  }
}

// Another program's locks, taken through descriptors of their own (flock locks belong to an
// open file): a shared lock lets the read-me be read, an exclusive one makes loading fail with
// the full path and the reason, and the read-me reads again once the lock is gone.
TEST(ReadmeText, RespectsAnotherProgramsLock) {
  TempDir tmp;
  const std::string path = tmp / "Readme.txt";
  WriteFile(path, "locked text");
  const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);

  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  EXPECT_EQ(TextToUtf8(LoadReadmeText(tmp.Path())), "locked text");

  // Converts the shared lock on the same descriptor. This call waits, so a lock left behind by the
  // load above would stall the test.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  try {
    (void)LoadReadmeText(tmp.Path());
    ADD_FAILURE() << "an exclusively locked read-me was read";
  } catch (const IndexError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open file \"" + path +
                  "\". Another program holds an exclusive lock on the file (Resource temporarily "
                  "unavailable)");
  }

  ASSERT_EQ(::flock(other, LOCK_UN), 0);
  EXPECT_EQ(TextToUtf8(LoadReadmeText(tmp.Path())), "locked text");
  ::close(other);
}

}  // namespace
}  // namespace quorvel
