#include "index/spooled_document.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "index/feedback.h"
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

}  // namespace
}  // namespace quorvel
