#include "index/spooled_document.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/feedback.h"
#include "index/memory_document.h"
#include "output/byte_sink.h"
#include "output/index_writers.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::Written;

// Fills a document the way a run does, with the lines that are hard to carry: empty lines, a
// line longer than a small buffer, characters beyond U+FFFF, a colour per kind of line, several
// lines inserted at the top, and batches.
void Fill(IndexDocument& doc) {
  doc.SetCurrentColor(kRed);
  doc.AppendLine(u"(0)；目录中文件数:3个");
  doc.SetCurrentColor(kBlack);
  TextLines batch;
  for (int i = 0; i < 300; ++i) {
    batch.Append(u"├─(" + std::u16string(static_cast<std::size_t>(i % 17), u'文') + u") 𝄞 a&b<c>");
  }
  batch.Append(u"");
  doc.AppendLines(batch);
  doc.AppendLine(std::u16string(5000, u'長'));
  doc.AppendLine(u"");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"文件类型统计");
  doc.SetCurrentColor(kAutomaticColor);
  doc.AppendLine(u"automatic");
  doc.SetCurrentColor(kBlue);
  doc.InsertFirstLine(u"second from the top");
  doc.SetCurrentColor(kRed);
  doc.InsertFirstLine(u"root；目录下子目录数:0个");
}

// Whatever its buffer, the spooled document reads back exactly what the memory document holds,
// in order and out of order, and the three writers make the same files from both, also after
// the document is cleared and filled again.
TEST(SpooledDocument, ReadsBackWhatTheMemoryDocumentHolds) {
  const testing::TempDir dir;
  MemoryDocument expected;
  Fill(expected);
  const RtfWriter rtf;
  const struct {
    std::size_t BufferBytes;
    bool Spills;
  } cases[] = {{8, true}, {100, true}, {4096, true}, {SpooledDocument::kBufferBytes, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.BufferBytes);
    SpooledDocument doc(dir.Path(), c.BufferBytes);
    for (int round = 0; round < 2; ++round) {
      doc.Clear();
      Fill(doc);
      EXPECT_EQ(doc.Spilled(), c.Spills);
      ASSERT_EQ(doc.LineCount(), expected.LineCount());
      for (std::size_t i = 0; i < expected.LineCount(); ++i) {
        ASSERT_EQ(doc.LineText(i), expected.LineText(i)) << i;
        ASSERT_EQ(doc.LineRuns(i), expected.LineRuns(i)) << i;
      }
      // Backwards and jumping: every read still finds its line.
      for (std::size_t i : {std::size_t{305}, std::size_t{2}, std::size_t{304}, std::size_t{0},
                            std::size_t{1}, std::size_t{150}, std::size_t{149}}) {
        EXPECT_EQ(doc.LineText(i), expected.LineText(i)) << i;
        EXPECT_EQ(doc.LineRuns(i), expected.LineRuns(i)) << i;
      }
      EXPECT_EQ(Written(TxtWriter(), doc), Written(TxtWriter(), expected));
      EXPECT_EQ(Written(HtmlWriter(), doc), Written(HtmlWriter(), expected));
      EXPECT_EQ(Written(rtf, doc), Written(rtf, expected));
    }
    EXPECT_THROW(doc.LineText(doc.LineCount()), std::out_of_range);
    EXPECT_THROW(doc.LineRuns(doc.LineCount()), std::out_of_range);
  }
}

// Lines appended after reading has begun are read back too.
TEST(SpooledDocument, AppendsAfterReading) {
  const testing::TempDir dir;
  SpooledDocument doc(dir.Path(), 64);
  doc.SetCurrentColor(kBlack);
  for (int i = 0; i < 50; ++i)
    doc.AppendLine(u"line " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
  EXPECT_EQ(doc.LineText(49), u"line x");
  doc.SetCurrentColor(kBlue);
  doc.AppendLine(u"after");
  EXPECT_EQ(doc.LineText(50), u"after");
  EXPECT_EQ(doc.LineRuns(50), (std::vector<ColorRun>{{5, kBlue}}));
  EXPECT_EQ(doc.LineText(0), u"line a");
}

// The scratch file has no name in the directory; where the directory cannot take it, the
// system's temporary directory does.
TEST(SpooledDocument, ScratchFileLeavesNoName) {
  const testing::TempDir dir;
  const struct { std::string Directory; } cases[] = {{dir.Path()}, {dir / "missing"}};
  for (const auto& c : cases) {
    SpooledDocument doc(c.Directory, 16);
    for (int i = 0; i < 100; ++i) doc.AppendLine(u"a line longer than the buffer");
    EXPECT_TRUE(doc.Spilled());
    EXPECT_EQ(doc.LineText(99), u"a line longer than the buffer");
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.Directory;
  }
}

// Where no directory can take the scratch file, the run ends with the user's text, and the lines
// appended before stay readable.
TEST(SpooledDocument, NoRoomForTheScratchFile) {
  const testing::TempDir dir;
  std::string oldTmp;
  if (const char* tmp = std::getenv("TMPDIR")) oldTmp = tmp;
  ::setenv("TMPDIR", (dir / "missing-too").c_str(), 1);
  SpooledDocument doc(dir / "missing", 64);
  doc.AppendLine(u"first");
  try {
    for (int i = 0; i < 10; ++i) doc.AppendLine(u"a line that fills the buffer");
    ADD_FAILURE() << "no error";
  } catch (const IndexError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot keep the index in a scratch file: No such file or directory");
  }
  if (oldTmp.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", oldTmp.c_str(), 1);
  }
  EXPECT_FALSE(doc.Spilled());
  EXPECT_EQ(doc.LineText(0), u"first");
}

// The size of the one scratch file the process holds in `directory` (found among its open
// descriptors), or -1 when there is none.
long long ScratchFileSize(const std::string& directory) {
  long long size = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.rfind(directory + "/", 0) != 0) continue;
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0) size = st.st_size;
  }
  return size;
}

// Lines that look like a run's, and lines that do not compress: over many buffers, both read
// back as they were, in order and jumping, and the scratch file holds the look-alike lines in
// far fewer bytes than they take.
TEST(SpooledDocument, ReadsBackManyBuffersCompressedOrNot) {
  const testing::TempDir dir;
  const std::string path = std::filesystem::canonical(dir.Path()).string();
  std::vector<std::u16string> lines;
  std::uint32_t noise = 12345;
  for (int i = 0; i < 20000; ++i) {
    std::u16string line = u"├─(" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                          u") 报告_" + std::u16string(static_cast<std::size_t>(i % 7), u'x') +
                          u".txt；（大小:13B字节）；（创建时间:2026/12/19 18:10:40）";
    if (i >= 10000 && i < 12000) {
      // Not compressible: units of a simple random sequence.
      line.clear();
      for (int k = 0; k < 300; ++k) {
        noise = noise * 1103515245U + 12345U;
        line.push_back(static_cast<char16_t>(0x4E00 + (noise >> 16U) % 0x5000));
      }
    }
    lines.push_back(std::move(line));
  }
  SpooledDocument doc(path, 64 * 1024);
  std::size_t rawBytes = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    doc.SetCurrentColor(i % 3 == 0 ? kRed : kBlack);
    doc.AppendLine(lines[i]);
    if (i < 10000) rawBytes += 8 + lines[i].size() * 2;
  }
  ASSERT_TRUE(doc.Spilled());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(doc.LineText(i), lines[i]) << i;
    ASSERT_EQ(doc.LineRuns(i),
              (std::vector<ColorRun>{{lines[i].size(), i % 3 == 0 ? kRed : kBlack}}))
        << i;
  }
  for (std::size_t i : {std::size_t{19999}, std::size_t{0}, std::size_t{11000}, std::size_t{10999},
                        std::size_t{5000}, std::size_t{12000}}) {
    EXPECT_EQ(doc.LineText(i), lines[i]) << i;
  }
  // Streamed block by block, compressed or not, as the TXT writer reads them.
  std::string txt("\xFF\xFE", 2);
  for (const std::u16string& line : lines) {
    for (const char16_t unit : line) {
      txt.push_back(static_cast<char>(unit & 0xFFU));
      txt.push_back(static_cast<char>(unit >> 8U));
    }
    txt.append("\r\0\n\0", 4);
  }
  EXPECT_EQ(Written(TxtWriter(), doc), txt);
  const long long size = ScratchFileSize(path);
  ASSERT_GT(size, 0);
  // The first half alone takes rawBytes; the noise some 1.2 MB as it is.
  EXPECT_LT(size, static_cast<long long>(rawBytes / 3 + 2000 * 608)) << rawBytes;
}

// A write to the scratch file that fails (here: beyond the largest file the process may write)
// is raised, with the system's reason, by a later append or read, and again by those after it.
TEST(SpooledDocument, FailedWriteIsRaisedLater) {
  const testing::TempDir dir;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string message;
  {
    SpooledDocument doc(dir.Path(), 1024);
    std::uint32_t noise = 7;
    try {
      for (int i = 0; i < 2000; ++i) {
        std::u16string line;
        for (int k = 0; k < 100; ++k) {
          noise = noise * 1103515245U + 12345U;
          line.push_back(static_cast<char16_t>(0x4E00 + (noise >> 16U) % 0x5000));
        }
        doc.AppendLine(line);
      }
      doc.LineText(0);
      ADD_FAILURE() << "no error";
    } catch (const IndexError& e) {
      message = e.what();
      EXPECT_EQ(e.SystemError(), EFBIG);
    }
    EXPECT_THROW(doc.LineText(0), IndexError);
    EXPECT_THROW(Written(TxtWriter(), doc), IndexError);
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(message, "Cannot keep the index in a scratch file: File too large");
}

}  // namespace
}  // namespace quorvel
