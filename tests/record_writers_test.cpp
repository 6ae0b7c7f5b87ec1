/*
 * Checks the pieces of text that index records are made of, then whole outputs built from them.
 * Tables of cases go through the helpers for exact totals, UTF-8, Base64, JSON, CSV, attribute
 * letters and ISO times. WriteSample then drives a writer through one small index, from Started
 * over directories, files, trees and kinds to Finished, into a sink in memory, and the last two
 * tests compare the result byte for byte as JSON Lines and as CSV. Local times depend on the TZ of
 * the process, so code that formats them holds a ZoneScope meanwhile.
 */
#include "output/record_writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "index/exact_bytes.h"
#include "output/record_text.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::Decimal;
using testing::StringSink;

// Sets TZ for the lifetime of the object and restores it afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // The value is copied before setenv may invalidate the pointer. The C library takes up a
    // changed TZ reliably only after tzset, so both the constructor and the destructor end with
    // it.
    if (const char* old = std::getenv("TZ")) {
      had_ = true;
      old_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (had_) {
      ::setenv("TZ", old_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Kept apart from the text so that a TZ set to an empty value is restored as such and not
  // removed.
  bool had_ = false;
  std::string old_;
};

// The third member marks the time as present; a default FileTime is absent.
FileTime At(std::int64_t seconds, std::uint32_t nanoseconds = 0) {
  return FileTime{seconds, nanoseconds, true};
}

TEST(ExactBytes, SumsPastTwoToTheSixtyFourExactly) {
  constexpr std::uint64_t kMax63 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<std::uint64_t> Sizes;
    std::string Sum;
  };
  // In the last case four times 2^63 - 1 makes 2^65 - 4, and 5 more makes 2^65 + 1, so the running
  // sum passes a multiple of 2^64 twice.
  const Case cases[] = {
      {{}, "0"},
      {{9007199254740993ULL}, "9007199254740993"},    // 2^53 + 1: not a double
      {{kMax63, kMax63}, "18446744073709551614"},     // 2^64 - 2: past 2^63
      {{kMax63, kMax63, 2}, "18446744073709551616"},  // 2^64 exactly: the carry
      {{kMax63, kMax63, kMax63, kMax63, 5}, "36893488147419103233"},
  };
  for (const Case& c : cases) {
    ExactBytes total;
    for (const std::uint64_t s : c.Sizes) total.Add(s);
    EXPECT_EQ(Decimal(total), c.Sum);
  }
  ExactBytes a(std::numeric_limits<std::uint64_t>::max());
  // Adds a total, not a size: the low halves overflow and the other total's upper half has to be
  // counted as well.
  a.Add(ExactBytes(1, 1));
  EXPECT_EQ(Decimal(a), "36893488147419103232");  // (2^64 - 1) + 2^64 + 1 = 2^65
}

TEST(RecordText, Utf8ValidityAndReplacement) {
  struct Case {
    std::string Bytes;
    bool Valid;
    std::string Text;
  };
  // Each byte that belongs to no valid sequence becomes its own U+FFFD, so a character cut after
  // two bytes gives two. Literals are split where the next letter would be read as another digit
  // of the hex escape, as the "b" after \xFE would.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"中文\U0001F600", true, "中文\U0001F600"},
      {"new\nline\x7F", true, "new\nline\x7F"},  // control characters are valid text
      {"\x80", false, "\uFFFD"},
      {"a\xFF\xFE"
       "b",
       false,
       "a\uFFFD\uFFFD"
       "b"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xE4\xB8", false, "\uFFFD\uFFFD"},                      // cut short at the end
      {"\xE4\xB8"
       "x",
       false,
       "\uFFFD\uFFFD"
       "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.Bytes), c.Valid) << c.Text;
    std::string text;
    AppendUtf8Replacing(text, c.Bytes);
    EXPECT_EQ(text, c.Text);
  }
}

TEST(RecordText, Base64OfRfc4648Vectors) {
  // One byte left over gives two letters and "==", two give three letters and "=". "f" is 0x66,
  // bits 011001 10; padded with zeros these are 25 and 32, the letters Z and g.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xEF\xBE\xFF\xFF", "++++//8="},  // the last two letters of the alphabet
  };
  for (const auto& [bytes, base64] : cases) {
    std::string out;
    AppendBase64(out, bytes);
    EXPECT_EQ(out, base64) << bytes;
  }
}

TEST(RecordText, JsonAndCsvEscaping) {
  const std::pair<std::string, std::string> json[] = {
      {"a.txt", R"("a.txt")"},
      {"quot\"back\\slash", R"("quot\"back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1F\x7F", 3), R"("\u0001\u001f\u007f")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"中\u00A0\U0001F600/", "\"中\u00A0\U0001F600/\""},  // kept as UTF-8
  };
  for (const auto& [text, quoted] : json) {
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, quoted);
  }
  // A comma, a quote, CR or LF puts the field in quotes, and quotes inside it are doubled. Tabs,
  // spaces and apostrophes do not, and an empty field stays empty.
  const std::pair<std::string, std::string> csv[] = {
      {"a b.txt", "a b.txt"},       {"", ""},
      {"a,b", R"("a,b")"},          {"say \"hi\"", R"("say ""hi""")"},
      {"cr\rlf\n", "\"cr\rlf\n\""}, {"tab\t'single'", "tab\t'single'"},
  };
  for (const auto& [text, field] : csv) {
    std::string out;
    AppendCsvField(out, text);
    EXPECT_EQ(out, field);
  }
}

TEST(RecordText, AttributeLettersInTheirOrder) {
  // The letters follow the fixed order RHSACE, however the bits were combined, and bits without a
  // letter add nothing even when all 32 are set.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, ""},
      {Attribute::Directory | Attribute::Normal, ""},  // neither has a letter
      {Attribute::Archive | Attribute::ReadOnly, "RA"},
      {Attribute::Encrypted | Attribute::Compressed | Attribute::System | Attribute::Hidden,
       "HSCE"},
      {0xFFFFFFFFU, "RHSACE"},
  };
  for (const auto& [attr, letters] : cases) {
    std::string out;
    AppendAttributeLetters(out, attr);
    EXPECT_EQ(out, letters) << attr;
  }
}

TEST(RecordText, IsoTimesInTwoZonesWithTheOffsetOfTheMoment) {
  constexpr std::int64_t kJuly = 1782907200;      // 2026-07-01T12:00:00Z
  constexpr std::int64_t kDecember = 1797225900;  // 2026-12-14T05:25:00Z
  struct Case {
    const char* Zone;
    FileTime Time;
    std::string Text;  // "" for none
  };
  // UTC is written as +00:00, not Z. The offset has seconds only when it is not whole minutes:
  // -2209075200 is midnight UTC on 1899-12-31, and Shanghai's local mean time was then 8:05:43
  // ahead.
  const Case cases[] = {
      {"Asia/Shanghai", At(kJuly, 999999999), "2026-07-01T20:00:00+08:00"},  // not rounded up
      {"Asia/Shanghai", At(kDecember), "2026-12-14T13:25:00+08:00"},
      {"America/New_York", At(kJuly), "2026-07-01T08:00:00-04:00"},  // summer time in July
      {"America/New_York", At(kDecember), "2026-12-14T00:25:00-05:00"},
      {"America/New_York", At(-1), "1969-12-31T18:59:59-05:00"},
      {"Asia/Kolkata", At(0), "1970-01-01T05:30:00+05:30"},
      {"UTC", At(0), "1970-01-01T00:00:00+00:00"},
      {"Asia/Shanghai", At(-2209075200), "1899-12-31T08:05:43+08:05:43"},  // local mean time
      {"UTC", At(253402300799), "9999-12-31T23:59:59+00:00"},
      {"UTC", At(253402300800), ""},  // the year 10000
      {"UTC", FileTime{}, ""},        // no such time
  };
  for (const Case& c : cases) {
    const ZoneScope zone(c.Zone);
    // Made after the zone is set and anew for each case, so nothing remembered from another zone
    // can be used.
    IsoTimeText times;
    // The "x" shows that Append keeps what the string held and adds nothing when it returns false.
    std::string out = "x";
    EXPECT_EQ(times.Append(out, c.Time), !c.Text.empty());
    EXPECT_EQ(out, "x" + c.Text) << c.Zone << " " << c.Time.Seconds;
  }
}

// A writer's times one after another (a file's created, modified, accessed and changed times, which
// are two or three seconds over and over, one recorded with another offset) are written as each
// alone would be, with and without milliseconds.
TEST(RecordText, IsoTimesOneAfterAnotherAsEachAlone) {
  const ZoneScope zone("America/New_York");
  constexpr std::int64_t kDecember = 1797225900;
  FileTime recorded = At(kDecember);
  // The same second as At(kDecember) but with an offset of its own, so text remembered by the
  // second alone would be wrong for one of the two.
  recorded.SetRecordedOffset(8 * 3600);
  const FileTime later = At(kDecember + 1, 250'000'000);
  // Seconds repeat at once, after other seconds, with other fractions and around an absent time,
  // which are the moments when remembered text could go stale.
  const FileTime sequence[] = {At(kDecember, 5'000'000),
                               At(kDecember),
                               later,
                               At(kDecember),
                               At(kDecember + 7),
                               recorded,
                               later,
                               At(kDecember),
                               FileTime{},
                               recorded,
                               At(kDecember + 7)};
  for (const bool milliseconds : {false, true}) {
    IsoTimeText times(milliseconds);
    for (const FileTime& t : sequence) {
      std::string together = "x";
      std::string alone = "x";
      // One formatter lives through the sequence while the other is new for each time. The return
      // values are compared too, so both have to refuse the absent time.
      EXPECT_EQ(times.Append(together, t), IsoTimeText(milliseconds).Append(alone, t));
      EXPECT_EQ(together, alone) << t.Seconds << " " << milliseconds;
    }
  }
}

// Feeds a writer a small run: a root with one file and its own details, a subdirectory whose name
// is not UTF-8 with a file that needs escaping and a link, one directory listed in part, one not
// listed, the subtree totals, two extensions, a stopped run's summary.
std::string WriteSample(RecordFormat format) {
  // Held until the function returns, since the writer formats times during its calls.
  const ZoneScope zone("Asia/Shanghai");
  StringSink sink;
  // The version and start time in the output come from here; the index record below leaves its own
  // unset.
  const auto writer = MakeRecordWriter(format, sink, {"1.2.3.4", At(1797225900), {}});
  IndexRecord index;
  index.Root = "/srv/share";
  IndexOptions options;
  options.FileMask = "*.t?t";
  options.KindOther = true;
  options.AllKinds = false;
  index.HasSelection = true;
  index.Selection = SelectionRecord::FromOptions(options);
  index.Volume.FileSystem = "ext4";
  // No label is set, and the JSON volume object then has no member for it.
  index.Volume.Uuid = "0b9e";
  writer->Started(index);
  ExactBytes rootBytes(100);
  DirectoryRecord root;
  root.Files = 1;
  root.Bytes = rootBytes;
  root.HasDetails = true;
  // The absent creation time becomes null in JSON. The 250 ms of the modified time appear as .250,
  // and the whole second of the last time has no fraction.
  root.Details = EntryDetails{Attribute::Directory | Attribute::Hidden, FileTime{},
                              At(1797225900, 250000000), At(0)};
  writer->Directory(root);
  FileRecord a;
  a.Name = "a.txt";
  a.Size = 100;
  a.Modified = At(1797225900, 999999);  // less than a millisecond: none shown
  // Exactly one millisecond, the smallest fraction that is shown: .001.
  a.Accessed = At(1782907200, 1000000);
  a.Attributes = Attribute::Archive | Attribute::ReadOnly;
  writer->File(a);
  const std::string bad =
      "bad\xFF"
      "dir";
  // 2^64 - 2, the sum of the two files below at 2^63 - 1 each.
  ExactBytes big(std::numeric_limits<std::uint64_t>::max() - 1);
  DirectoryRecord sub;
  sub.Path = bad;
  sub.Files = 2;
  sub.Bytes = big;
  // A directory listed in part has "complete":false and the reason in JSON, and keeps its CSV row.
  // Having no details, it has no time members at all, unlike the nulls of an absent time.
  sub.Listing = ListingExtent::Partial;
  sub.Reason = "Input/output error";
  writer->Directory(sub);
  FileRecord q;
  q.Directory = bad;
  // A quote, a comma and a line feed, so that both formats have to escape the name.
  q.Name = "q\",\n";
  q.Size = std::numeric_limits<std::int64_t>::max();
  q.Created = q.Modified = q.Accessed = At(0);
  q.Attributes = Attribute::Hidden;
  writer->File(q);
  // The copy keeps q's directory, size and times; only the name, attributes and link differ.
  FileRecord x = q;
  x.Name = "x";
  x.Attributes = Attribute::Normal;
  x.IsLink = true;
  // The target is not UTF-8, so JSON gives it twice, as text and as link_bytes. The CSV has no
  // column for it.
  x.LinkTarget = "../t\xFE";
  writer->File(x);
  DirectoryRecord closed;
  closed.Path = "closed";
  closed.Listing = ListingExtent::NotListed;
  closed.Reason = "Permission denied";
  writer->Directory(closed);
  ExactBytes total = big;
  // 2^64 - 2 + 100 = 2^64 + 98, a total that no longer fits 64 bits.
  total.Add(100);
  writer->Tree({"", 3, total});
  writer->Tree({bad, 2, big});
  writer->Tree({"closed", 0, ExactBytes()});
  writer->Kind({u".txt", 1, rootBytes});
  writer->Kind({u"", 2, big});
  // Three directories were given but the summary counts two; the writer passes on the number it
  // receives. TooLong keeps its default and does not appear in the output.
  SummaryRecord summary{2, 3, total, 2};
  summary.Stopped = true;
  summary.NotIndexed = 4;
  writer->Finished(summary);
  // The data is copied while the writer still exists, so everything has to be in the sink when
  // Finished returns.
  return sink.data;
}

TEST(RecordWriters, JsonLinesRecords) {
  // The path_bytes member appears only where the path is not valid UTF-8 and holds the original
  // bytes in Base64, since the replacement character in the path cannot be turned back: YmFk is
  // "bad", and /2Rp begins with the byte 0xFF.
  EXPECT_EQ(
      WriteSample(RecordFormat::Jsonl),
      R"({"type":"index","format":2,"root":"/srv/share","version":"1.2.3.4","started":"2026-12-14T13:25:00+08:00","selection":{"attributes":["read-only","archive","normal"],"any_attribute":true,"kinds":["other"],"all_kinds":false,"mask":"*.t?t","subdirectories":true},"volume":{"type":"ext4","uuid":"0b9e"}}
{"type":"dir","path":"","files":1,"bytes":100,"created":null,"modified":"2026-12-14T13:25:00.250+08:00","accessed":"1970-01-01T08:00:00+08:00","attributes":"H"}
{"type":"file","path":"a.txt","size":100,"created":null,"modified":"2026-12-14T13:25:00+08:00","accessed":"2026-07-01T20:00:00.001+08:00","attributes":"RA"}
{"type":"dir","path":"bad�dir","path_bytes":"YmFk/2Rpcg==","files":2,"bytes":18446744073709551614,"complete":false,"reason":"Input/output error"}
{"type":"file","path":"bad�dir/q\",\n","path_bytes":"YmFk/2Rpci9xIiwK","size":9223372036854775807,"created":"1970-01-01T08:00:00+08:00","modified":"1970-01-01T08:00:00+08:00","accessed":"1970-01-01T08:00:00+08:00","attributes":"H"}
{"type":"file","path":"bad�dir/x","path_bytes":"YmFk/2Rpci94","size":9223372036854775807,"created":"1970-01-01T08:00:00+08:00","modified":"1970-01-01T08:00:00+08:00","accessed":"1970-01-01T08:00:00+08:00","attributes":"","link":"../t�","link_bytes":"Li4vdP4="}
{"type":"dir","path":"closed","files":0,"bytes":0,"listed":false,"reason":"Permission denied"}
{"type":"tree","path":"","files":3,"bytes":18446744073709551714}
{"type":"tree","path":"bad�dir","path_bytes":"YmFk/2Rpcg==","files":2,"bytes":18446744073709551614}
{"type":"tree","path":"closed","files":0,"bytes":0}
{"type":"kind","extension":".txt","files":1,"bytes":100}
{"type":"kind","extension":"","files":2,"bytes":18446744073709551614}
{"type":"summary","dirs":2,"files":3,"bytes":18446744073709551714,"kinds":2,"stopped":true,"not_indexed":4}
)");
}

// The output begins with a UTF-8 byte order mark and its rows end in CRLF, while the line feed
// inside the quoted name stays as it is. Directory rows fill only the path, the size and, where
// needed, path_bytes, so the root's details are not shown; trees, kinds and the summary have no
// rows.
TEST(RecordWriters, CsvRows) {
  // Directories that were not listed have no row; times are to the second.
  EXPECT_EQ(WriteSample(RecordFormat::Csv),
            "\xEF\xBB\xBFtype,path,size,created,modified,accessed,attributes,path_bytes\r\n"
            "dir,,100,,,,,\r\n"
            "file,a.txt,100,,2026-12-14T13:25:00+08:00,2026-07-01T20:00:00+08:00,RA,\r\n"
            "dir,bad\uFFFDdir,18446744073709551614,,,,,YmFk/2Rpcg==\r\n"
            "file,\"bad\uFFFDdir/q\"\",\n\",9223372036854775807,1970-01-01T08:00:00+08:00,"
            "1970-01-01T08:00:00+08:00,1970-01-01T08:00:00+08:00,H,YmFk/2Rpci9xIiwK\r\n"
            "file,bad\uFFFDdir/x,9223372036854775807,1970-01-01T08:00:00+08:00,"
            "1970-01-01T08:00:00+08:00,1970-01-01T08:00:00+08:00,,YmFk/2Rpci94\r\n");
}

}  // namespace
}  // namespace quorvel
