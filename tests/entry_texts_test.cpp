/*
 * Checks the texts that make up an index's lines: sizes, attributes, times and numbering, under
 * different options and regional settings. Most tests fill a ListedEntry by hand, build an
 * EntryTexts from options and settings, and compare the appended line as UTF-8. The directory
 * tests work on real files in a temporary directory, and the last one reads such a directory
 * through the prefetch queue. Tests that show times first set the process's time zone, since the
 * same moment reads differently in each zone.
 */
#include "index/entry_texts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "index/feedback.h"
#include "index/index_lines.h"
#include "index/memory_document.h"
#include "index/text.h"
#include "platform/directory_prefetch.h"
#include "platform/listing.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::TempDir;

TEST(FileSizeToStr, Table) {
  const std::int64_t GiB = 1073741824;
  const struct {
    std::int64_t Size;
    std::string Text;
  } cases[] = {
      {0, "0B字节"},
      {1024, "1024B字节"},
      {1025, "1KB字节"},
      {1029, "1KB字节"},
      {1030, "1.01KB字节"},
      {1152, "1.13KB字节"},  // 1.125: a half rounds up
      {1536, "1.5KB字节"},
      {2048, "2KB字节"},
      {1048575, "1024KB字节"},  // 1023.999 rounds up into the next integer
      {1048576, "1024KB字节"},
      {1048577, "1MB字节"},
      {GiB, "1024MB字节"},
      {GiB + 1, "1GB字节"},
      {GiB + GiB / 2, "1.5GB字节"},
      {5 * GiB, "5GB字节"},
      {INT64_MAX, "8589934592GB字节"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextToUtf8(FileSizeToStr(c.Size)), c.Text) << c.Size;
  }
  EXPECT_EQ(TextToUtf8(FileSizeToStr(1536, u",")), "1,5KB字节");
}

// The value 33 is 1 + 32 and gives two names; 18599 is 1 + 2 + 4 + 32 + 128 + 2048 + 16384 and
// gives seven. The bits 16 and 8192 have no name and add nothing. Files list the names from the
// lowest bit up with the mark before each name, directories from the highest down with the mark
// after it.
TEST(AttributeTexts, FileAndDirectoryLists) {
  const struct {
    std::uint32_t Attr;
    std::string Text;
  } files[] = {
      {0, ""},
      {16, ""},
      {8192, ""},
      {33, "、只读、归档"},
      {18599, "、只读、隐藏、系统、归档、正常、压缩、加密"},
  };
  for (const auto& c : files) EXPECT_EQ(TextToUtf8(FileAttrToStr(c.Attr)), c.Text) << c.Attr;

  EXPECT_EQ(TextToUtf8(DirAttrToStr(TFileAttributes{faDirectory})), "");
  EXPECT_EQ(TextToUtf8(DirAttrToStr(TFileAttributes{faReadOnly, faArchive, faDirectory})),
            "归档、只读、");
  EXPECT_EQ(TextToUtf8(DirAttrToStr(TFileAttributes::FromWord(18599))),
            "加密、压缩、正常、归档、系统、隐藏、只读、");
}

// The attributes go in twice because FileLine hands only Details to the renderer, so it is the
// copy in Details that shows in the line.
ListedEntry Entry(const std::string& name, std::int64_t size, std::uint32_t attr) {
  ListedEntry rec;
  rec.Name = name;
  rec.Size = size;
  rec.Attr = attr;
  rec.Details.Attributes = attr;
  return rec;
}

// The line of one selected file as the walk makes it: numbered by state.FileNo and state.DirNo,
// its size added to state.DirSize.
std::u16string FileLine(const EntryTexts& texts, const ListedEntry& rec, RunState& state) {
  std::u16string line;
  texts.AppendFileLine(line, state.FileNo, state.DirNo, rec.Name, rec.Size, rec.Details);
  // Added outside the renderer, so the sum does not depend on the options.
  state.DirSize = AddBytes(state.DirSize, rec.Size);
  return line;
}

// The detail suffix of the header of the directory at `path` as the walk makes it: the path
// checked, then the details it describes.
std::u16string DirectoryDetails(const EntryTexts& texts, const std::string& path) {
  CheckDirectoryPath(path);
  const PathInfo described = DescribePath(path);
  std::u16string out;
  // Takes a pointer into described, which therefore has to stay alive until the call returns.
  texts.AppendDirectoryDetails(out, &described.Details);
  return out;
}

// The header line that the line renderer makes for the root directory of an index of `root`.
std::string RootHeader(const IndexOptions& options, const char* root) {
  MemoryDocument doc;
  IndexLineRenderer lines(doc, options, RegionalSettings::ChineseDefaults());
  IndexRecord index;
  index.Root = root;
  lines.Started(index);
  lines.Directory(DirectoryRecord{});
  return TextToUtf8(doc.LineText(0));
}

TEST(FileLine, PrefixesFieldsAndDirSize) {
  IndexOptions options;
  RunState state;
  state.DirNo = 3;
  state.FileNo = 12;
  const RegionalSettings settings = RegionalSettings::ChineseDefaults();
  {
    // Each block changes the shared options first and then builds its own EntryTexts. Settings
    // carry over, so a block has to switch off what an earlier one turned on, as the second does
    // with ShowSize.
    options.Numbering = NumberingMode::PerDirectory;
    options.ShowSize = true;
    const EntryTexts texts(options, settings);
    EXPECT_EQ(TextToUtf8(FileLine(texts, Entry("report.doc", 1536, 32), state)),
              "├─(3.12) report.doc；（大小:1.5KB字节）");
  }
  {
    options.Numbering = NumberingMode::None;
    options.ShowSize = false;
    const EntryTexts texts(options, settings);
    EXPECT_EQ(TextToUtf8(FileLine(texts, Entry("a", 7, 32), state)), "├─a");
  }
  {
    // Continuous numbering shows FileNo alone, so DirNo, still 3, does not appear in "(7)".
    options.Numbering = NumberingMode::Continuous;
    options.ShowAttributes = true;
    state.FileNo = 7;
    const EntryTexts texts(options, settings);
    EXPECT_EQ(TextToUtf8(FileLine(texts, Entry("b", 1, 33), state)),
              "├─(7) b；（属性:、只读、归档）");
  }
  // 1536 + 7 + 1: sizes count whether or not they are shown.
  EXPECT_EQ(state.DirSize, 1544);
}

class TimeZone {
 public:
  // The zone belongs to the whole process, so the object has to live as long as times are being
  // rendered. The C library takes up a changed TZ for certain only after tzset, hence the call
  // after each change.
  explicit TimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Runs on each way out of the test, including a failed assertion, so that later tests do not
  // inherit the zone.
  ~TimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

// The tm structure counts years from 1900 and months from 0, so July 2024 is stored as 124 and 6.
// timegm reads the fields as UTC whatever TZ says, where mktime would apply the zone set by the
// test. Milliseconds become nanoseconds, and the last member marks the time as present.
FileTime Utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, unsigned ms = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  return FileTime{static_cast<std::int64_t>(::timegm(&tm)), ms * 1000000U, true};
}

TEST(FileLine, TimesInLocalTimeOfTheirMoment) {
  const TimeZone berlin("Europe/Berlin");
  IndexOptions options;
  options.Numbering = NumberingMode::None;
  options.ShowCreated = options.ShowModified = options.ShowAccessed = true;
  const EntryTexts texts(options, RegionalSettings::ChineseDefaults());
  ListedEntry rec = Entry("f", 0, 32);
  // An absent time still gets its field and shows the zero point of the date, 1899/12/30.
  rec.Details.Created = FileTime{};                    // no birth time
  rec.Details.Modified = Utc(2024, 7, 1, 10, 4, 5);    // summer: UTC+2
  // 23:00 UTC is exactly 0:00 on the next day in Berlin, and a time of exactly midnight is shown
  // as a date alone.
  rec.Details.Accessed = Utc(2024, 12, 30, 23, 0, 0);  // winter: UTC+1, midnight
  RunState state;
  EXPECT_EQ(TextToUtf8(FileLine(texts, rec, state)),
            "├─f；（创建时间:1899/12/30）；（最后修改时间:2024/7/1 12:04:05）"
            "；（最后访问时间:2024/12/31）");

  // The time of day comes back although the seconds shown are still zero, so the test for midnight
  // looks at milliseconds too.
  rec.Details.Accessed = Utc(2024, 12, 30, 23, 0, 0, 1);  // one millisecond past
  options.ShowCreated = options.ShowModified = false;
  const EntryTexts accessOnly(options, RegionalSettings::ChineseDefaults());
  EXPECT_EQ(TextToUtf8(FileLine(accessOnly, rec, state)),
            "├─f；（最后访问时间:2024/12/31 0:00:00）");
}

// Times at and past the ends of what a date can show: years 1 to 9999 show, others (and
// times the system cannot convert at all) show the zero point, and nothing overflows.
TEST(FileLine, TimesAtTheEdgesOfTheCalendar) {
  const TimeZone utc("UTC");
  IndexOptions options;
  options.Numbering = NumberingMode::None;
  options.ShowModified = true;
  const EntryTexts texts(options, RegionalSettings::ChineseDefaults());
  // Rows that fall on midnight, such as second 0, expect a date without a time.
  const struct {
    std::int64_t Seconds;
    std::string Text;
  } cases[] = {
      {-62135596800, "0001/1/1"},                    // the first moment of year 1
      {-62135596801, "1899/12/30"},                  // the last second of year 0
      {-62135596800 - 366LL * 86400, "1899/12/30"},  // the first day of year 0
      {253402300799, "9999/12/31 23:59:59"},         // the last second of year 9999
      {253402300800, "1899/12/30"},                  // year 10000
      {1199999999999, "1899/12/30"},                 // year 39996
      {67768036191676799, "1899/12/30"},             // the last second the C library converts
      {67768036191676800, "1899/12/30"},             // past it
      {std::numeric_limits<std::int64_t>::max(), "1899/12/30"},
      {std::numeric_limits<std::int64_t>::min(), "1899/12/30"},
      {0, "1970/1/1"},
  };
  for (const auto& c : cases) {
    ListedEntry rec = Entry("f", 0, 32);
    // Set directly from seconds, because many of these values lie beyond any calendar fields. The
    // time is marked as present, so a zero point in the result comes from its range and not from a
    // missing time.
    rec.Details.Modified = FileTime{c.Seconds, 0, true};
    RunState state;
    EXPECT_EQ(TextToUtf8(FileLine(texts, rec, state)), "├─f；（最后修改时间:" + c.Text + "）")
        << c.Seconds;
  }
}

TEST(RegionalSettings, SizesKeepLatinDigitsAndTheirSeparator) {
  const struct {
    const char* Locale;
    std::u16string Separator;
  } cases[] = {
      {"ar_EG.UTF-8", u"."}, {"ar_SA.UTF-8", u"."}, {"fa_IR.UTF-8", u"."},
      {"de_DE.UTF-8", u","}, {"fr_FR.UTF-8", u","}, {"en_US.UTF-8", u"."},
  };
  for (const auto& c : cases) {
    // Only the second name varies, and the separator follows it, so number format is taken from
    // that argument and not from the first.
    const RegionalSettings s = RegionalSettingsFor("C", c.Locale);
    EXPECT_EQ(TextToUtf8(FileSizeToStr(1536, s.DecimalSeparator)),
              "1" + TextToUtf8(c.Separator) + "5KB字节")
        << c.Locale;
  }
}

TEST(RegionalSettings, FromLocaleNames) {
  // Names that stand for no region give the year-first date, a 24-hour clock without a leading
  // zero, and a point.
  for (const char* name : {"", "C", "POSIX", "C.UTF-8"}) {
    const RegionalSettings s = RegionalSettingsFor(name, name);
    EXPECT_EQ(s.ShortDatePattern, u"yyyy/M/d") << name;
    EXPECT_EQ(s.LongTimePattern, u"H:mm:ss") << name;
    EXPECT_EQ(s.DecimalSeparator, u".") << name;
  }
  const RegionalSettings german = RegionalSettingsFor("de_DE.UTF-8", "de_DE.UTF-8");
  EXPECT_EQ(german.DecimalSeparator, u",");
  EXPECT_EQ(german.LongTimePattern, u"HH:mm:ss");
  IndexOptions options;
  options.Numbering = NumberingMode::None;
  options.ShowModified = true;
  options.ShowSize = true;
  // Fixes the zone so that 10:04:05 in UTC is shown unchanged, wherever the test runs.
  const TimeZone utc("UTC");
  const EntryTexts texts(options, german);
  ListedEntry rec = Entry("f", 1536, 32);
  rec.Details.Modified = Utc(2024, 7, 1, 10, 4, 5);
  RunState state;
  // German settings reach both fields: the comma in the size, and the day-first date with two
  // digits for each part.
  EXPECT_EQ(TextToUtf8(FileLine(texts, rec, state)),
            "├─f；（大小:1,5KB字节）；（最后修改时间:01.07.24 10:04:05）");
}

TEST(DirectoryDetails, ChecksAndDetails) {
  TempDir tmp;
  tmp.Dir("plain");
  tmp.Dir(".hidden");
  IndexOptions options;
  const RegionalSettings settings = RegionalSettings::ChineseDefaults();
  const EntryTexts none(options, settings);
  EXPECT_EQ(RootHeader(options, "/"), "(0)盘；目录中文件数:0个");
  EXPECT_EQ(TextToUtf8(DirectoryDetails(none, tmp / "plain")), "");

  // A path of blanks fails just like an empty one. The last two rows mark the length limit: 4096
  // characters with the slash are too long, while 4095 pass that check and fail only because
  // nothing is there.
  const struct {
    std::string Path;
    const char* Message;
  } errors[] = {
      {tmp / "missing", "The specified path was not found"},
      {"", "Invalid characters in path"},
      {" \t ", "Invalid characters in path"},
      {"/" + std::string(4095, 'a'), "The specified path is too long"},
      {"/" + std::string(4094, 'a'), "The specified path was not found"},
  };
  for (const auto& e : errors) {
    // Caught by hand and not with EXPECT_THROW, because the message has to be compared as well.
    try {
      DirectoryDetails(none, e.Path);
      ADD_FAILURE() << "no error for " << e.Path.substr(0, 40);
    } catch (const IndexError& error) {
      EXPECT_STREQ(error.what(), e.Message) << e.Path.substr(0, 40);
    }
  }

  options.ShowAttributes = true;
  const EntryTexts attrs(options, settings);
  // With attributes switched on, a directory that has none still gets the field, with an empty
  // list.
  EXPECT_EQ(TextToUtf8(DirectoryDetails(attrs, tmp / "plain")), "；（属性:）");
  EXPECT_EQ(TextToUtf8(DirectoryDetails(attrs, tmp / ".hidden")), "；（属性:隐藏、）");
  ::chmod((tmp / "plain").c_str(), 0555);
  // Mode 0555 has no write bit, which shows as read-only. The slash at the end of the path must
  // make no difference.
  EXPECT_EQ(TextToUtf8(DirectoryDetails(attrs, tmp / "plain/")), "；（属性:只读、）");
  // The root's header carries no details even while attributes are switched on.
  EXPECT_EQ(RootHeader(options, "/"), "(0)盘；目录中文件数:0个");
}

TEST(DirectoryPrefetch, DescribesEachEntry) {
  TempDir tmp;
  tmp.File("file.txt", 123);
  tmp.File(".dot", 1);
  tmp.File("ro", 2);
  ::chmod((tmp / "ro").c_str(), 0444);
  tmp.Dir("dir");
  tmp.Link("to-dir", "dir");
  tmp.Link("broken", "nowhere");
  ::mkfifo((tmp / "fifo").c_str(), 0644);
  // As the walk lists it: through the pool.
  std::map<std::string, ListedEntry> seen;
  DirectoryPrefetch ahead;
  // A directory is used in a fixed order: Push queues it, WaitFront waits until it can be read,
  // Next hands out entries until it returns false, and Pop makes room for the next.
  ahead.Push(tmp.Path(), DirectoryName(tmp.Path()), true);
  const std::function<bool()> never = [] { return false; };
  ASSERT_TRUE(ahead.WaitFront(never));
  ListedEntry rec;
  while (ahead.Next(rec, never)) seen[rec.Name] = rec;
  EXPECT_EQ(seen.size(), 7U);  // "." and ".." are not entries
  EXPECT_EQ(seen["file.txt"].Attr, Attribute::Archive);
  EXPECT_EQ(seen["file.txt"].Size, 123);
  EXPECT_TRUE(seen["file.txt"].Details.Modified.Present);
  EXPECT_EQ(seen[".dot"].Attr, Attribute::Archive | Attribute::Hidden);
  EXPECT_EQ(seen["ro"].Attr, Attribute::Archive | Attribute::ReadOnly);
  EXPECT_EQ(seen["dir"].Attr, Attribute::Directory);
  // A link to a directory is described as its target, down to the same identity. A link whose
  // target is missing has nothing to follow and is marked as System, as is the fifo.
  EXPECT_EQ(seen["to-dir"].Attr, Attribute::Directory);
  EXPECT_EQ(seen["to-dir"].Identity, seen["dir"].Identity);
  EXPECT_EQ(seen["broken"].Attr, Attribute::System);
  EXPECT_EQ(seen["fifo"].Attr, Attribute::System);
  EXPECT_EQ(seen["file.txt"].Details.Attributes, seen["file.txt"].Attr);

  // The directory that was read has to leave the front first, or the checks below would see its
  // outcome and not that of the new path.
  ahead.Pop();
  const std::string missing = tmp / "missing";
  const std::string file = tmp / "file.txt";
  // Loops over pointers so that the expected error can be chosen by address: ENOENT for the
  // missing path, ENOTDIR for the plain file.
  for (const std::string* path : {&missing, &file}) {
    ahead.Push(*path, DirectoryName(*path), true);
    // The wait succeeds even when the directory cannot be opened; the failure is reported by
    // FrontOutcome and FrontOpenError.
    ASSERT_TRUE(ahead.WaitFront(never));
    EXPECT_EQ(ahead.FrontOutcome(), OpenOutcome::Failed) << *path;
    EXPECT_EQ(ahead.FrontOpenError(), path == &missing ? ENOENT : ENOTDIR);
    ahead.Pop();
  }
  EXPECT_TRUE(IsDirectory(tmp / "to-dir"));
  EXPECT_FALSE(IsDirectory(tmp / "broken"));
}

}  // namespace
}  // namespace quorvel
