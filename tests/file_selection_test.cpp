#include "index/file_selection.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "index/feedback.h"
#include "index/text.h"

namespace quorvel {
namespace {

// The message of the IndexError that `call` throws, or nothing when it throws none.
template <typename Call>
std::optional<std::string> ErrorOf(Call call) {
  try {
    call();
  } catch (const IndexError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

std::u16string Repeat(std::u16string_view part, int times) {
  std::u16string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

std::string Show(std::u16string_view text) {
  return "\"" + TextToUtf8(text) + "\"";
}

// The extension tables as documented for users, kinds 1 to 6 in order.
const std::vector<std::pair<FileKind, std::string>> kDocumentedTables = {
    {fkProgram, "exe com bat"},
    {fkDocument, "doc docx txt xls xlsx xml htm html mht mhtml csv xps rtf pdf xpdf"},
    {fkPicture, "bmp jpg jpeg png gif tiff psd swf svg pcx dxf wmf emf lic fli flc eps tga"},
    {fkVideo,
     "asf avi wm wmp wmv ram rm rmvb rp rpm rt smil scm dat m1v m2v m2p m2ts mp2v mpe mpeg mpeg1 "
     "mpeg2 mpg mpv2 pss pva tp tpr ts m4b m4r m4p m4v mp4 mpeg4 3g2 3gp 3gp2 3gpp mov qt flv f4v "
     "swf hlv ifo vob amv csf divx evo mkv mod pmp vp6 bik mts xvx xv xlmv ogm ogv ogx dvd srt ass "
     "ssa smi idx sub psb usf ssf"},
    {fkAudio,
     "aac ac3 acc aiff amr ape au cda dts flac m1a m2a m4a mka mp2 mp3 mpa mpc ra tta wav wma wv "
     "mid midi ogg oga"},
    {fkArchive,
     "zfp zipx rar 7z iso img isz cab arj ace alz uue tar gz gzip tgz tpz bzip2 bz2 bz tbz tbz2 xz "
     "txz lzh lha z taz xpi jar wim swm rpm xar deb dmg hfs cpio lzma lzma86 split 001"},
};

TEST(FileKind, EveryDocumentedExtensionInAnyCase) {
  std::map<std::string, FileKind> expected;  // a later table overrides an earlier one
  for (const auto& [kind, list] : kDocumentedTables) {
    std::istringstream words(list);
    for (std::string word; words >> word;) expected[word] = kind;
  }
  for (const auto& [word, kind] : expected) {
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(AsciiUpper(static_cast<char16_t>(c)));
    std::string mixed = upper;
    mixed.back() = word.back();
    for (const std::string& spelling : {word, upper, mixed}) {
      EXPECT_EQ(GetFileKind(Utf8ToText("." + spelling)), kind) << spelling;
      EXPECT_EQ(GetFileKind(Utf8ToText(spelling)), fkNone) << spelling << " without its dot";
    }
  }
}

TEST(FileKind, OverridesAndUnknownExtensions) {
  struct Case {
    std::u16string ext;
    FileKind kind;
  };
  const Case cases[] = {
      {u".swf", fkVideo},       // picture and video: the later table wins
      {u".rpm", fkArchive},     // video and archive
      {u".SWF", fkVideo},       //
      {u".zip", fkNone},        // the archive table has "zfp", not "zip"
      {u".ZIPX", fkArchive},    //
      {u".zfp", fkArchive},     //
      {u".exe", fkProgram},     //
      {u".Bat", fkProgram},     //
      {u".TXT", fkDocument},    //
      {u".Z", fkArchive},       // a one-letter entry
      {u".lzma86", fkArchive},  // the longest entry
      {u".lzma866", fkNone},    // longer than every entry
      {u".mpeg4", fkVideo},     //
      {u".mpeg3", fkNone},      //
      {u".do", fkNone},         // a prefix of an entry
      {u".docxx", fkNone},      // an entry followed by more
      {u"", fkNone},            //
      {u".", fkNone},           //
      {u"..txt", fkNone},       //
      {u".tar.gz", fkNone},     // not an extension: holds two dots
      {u".ｔｘｔ", fkNone},     // full-width letters do not fold
      {u".\u0130so", fkNone},   // capital I with dot above is not "i"
      {std::u16string(u".7z\0", 4), fkNone},
      {std::u16string(u".\0\0007z", 5), fkNone},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileKind(c.ext), c.kind) << Show(c.ext);
}

TEST(FileKind, ExtensionOfAName) {
  struct Case {
    std::u16string name;
    std::u16string ext;
  };
  const Case cases[] = {
      {u"a.tar.gz", u".gz"},
      {u".profile", u".profile"},
      {u"name.", u"."},
      {u"README", u""},
      {u"", u""},
      {u"a:b.c", u".c"},
      {u"a.b:c", u".b:c"},   // a colon is an ordinary character
      {u"dir.d/file", u""},  // a "/" after the last dot
      {u"报告.文档", u".文档"},
      {u"A.DOCX", u".DOCX"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractFileExt(c.name), c.ext) << Show(c.name);
}

IndexOptions NoAttributes() {
  IndexOptions options;
  options.AttrNormal = false;
  options.AttrArchive = false;
  options.AttrReadOnly = false;
  options.AnyAttr = false;
  return options;
}

TEST(FileSelectorAttr, MaskOfTheAttributeOptions) {
  struct Case {
    const char* what;
    std::initializer_list<bool IndexOptions::*> set;
    std::int32_t mask;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"read-only", {&IndexOptions::AttrReadOnly}, 1},
      {"hidden", {&IndexOptions::AttrHidden}, 2},
      {"system", {&IndexOptions::AttrSystem}, 4},
      {"archive", {&IndexOptions::AttrArchive}, 32},
      {"normal", {&IndexOptions::AttrNormal}, 128},
      {"compressed", {SwitchOf("attr-compressed").Field}, 2048},
      {"encrypted", {&IndexOptions::AttrEncrypted}, 16384},
      {"any alone", {&IndexOptions::AnyAttr}, 18599},
      {"hidden and system", {&IndexOptions::AttrHidden, &IndexOptions::AttrSystem}, 6},
      {"normal, archive and read-only",
       {&IndexOptions::AttrNormal, &IndexOptions::AttrArchive, &IndexOptions::AttrReadOnly},
       161},
  };
  for (const Case& c : cases) {
    IndexOptions options = NoAttributes();
    for (bool IndexOptions::*field : c.set) options.*field = true;
    EXPECT_EQ(FileSelector(options).AttributeMask(), c.mask) << c.what;
  }
  // The defaults hold AnyAttr, so hidden and system files pass too.
  const std::int32_t defaults = FileSelector(IndexOptions{}).AttributeMask();
  EXPECT_EQ(defaults, 18599);
  EXPECT_NE(defaults & 2, 0);
  EXPECT_NE(defaults & 4, 0);
  EXPECT_EQ(defaults & (8192 | 256 | 16), 0);  // not content indexed, temporary, directory
}

// Options with AllKinds clear and the given kind options set.
IndexOptions KindOptions(std::initializer_list<bool IndexOptions::*> set, std::string mask = "*") {
  IndexOptions options;
  options.AllKinds = false;
  options.FileMask = std::move(mask);
  for (bool IndexOptions::*field : set) options.*field = true;
  return options;
}

TEST(FileSelectorKinds, SelectsKind) {
  using O = IndexOptions;
  struct Case {
    IndexOptions options;
    std::u16string name;
    bool selected;
  };
  const Case cases[] = {
      {IndexOptions{}, u"README", true},  // AllKinds: everything
      {IndexOptions{}, u"setup.exe", true},
      {IndexOptions{}, u"data.zip", true},
      {KindOptions({}), u"notes.txt", false},  // no kind option at all
      {KindOptions({}), u"README", false},
      {KindOptions({&O::KindDocument}), u"A.DOCX", true},
      {KindOptions({&O::KindDocument}), u"notes.txt", true},
      {KindOptions({&O::KindDocument}), u"report.doc.bak", false},
      {KindOptions({&O::KindDocument}), u"README", false},
      {KindOptions({&O::KindDocument}), u"setup.exe", false},
      {KindOptions({&O::KindDocument}), u"a:b.txt", true},
      {KindOptions({&O::KindDocument}), u"a.txt:b", false},
      {KindOptions({&O::KindDocument}), u".txt", true},
      {KindOptions({&O::KindDocument}), u"photo.jpg", false},
      {KindOptions({&O::KindPicture}), u"clip.swf", false},  // a video
      {KindOptions({&O::KindPicture}), u"photo.JPG", true},
      {KindOptions({&O::KindVideo}), u"pkg.rpm", false},  // an archive
      {KindOptions({&O::KindVideo}), u"clip.swf", true},
      {KindOptions({&O::KindAudio}), u"song.Mp3", true},
      {KindOptions({&O::KindAudio}), u"clip.swf", false},
      {KindOptions({&O::KindArchive}), u"data.zip", false},
      {KindOptions({&O::KindArchive}), u"pkg.rpm", true},
      {KindOptions({&O::KindArchive}), u"x.ZIPX", true},
      {KindOptions(
           {&O::KindDocument, &O::KindPicture, &O::KindVideo, &O::KindAudio, &O::KindArchive}),
       u"setup.exe", false},  // no option selects programs
      {KindOptions({&O::KindOther}, " *.log "), u"debug.LOG", true},
      {KindOptions({&O::KindOther}, " *.log "), u"a.log.txt", false},
      {KindOptions({&O::KindOther}, "\t*.log\n"), u"debug.log", true},
      {KindOptions({&O::KindOther}, "*"), u"README", true},
      {KindOptions({&O::KindOther}, "*"), u"setup.exe", true},
      {KindOptions({&O::KindOther}, "setup.*"), u"setup.exe", true},
      {KindOptions({&O::KindOther}, ""), u"README", false},
      {KindOptions({&O::KindOther}, "  "), u"README", false},
      {KindOptions({&O::KindOther}, "a？.txt"), u"a？.txt", true},
      {KindOptions({&O::KindOther}, "a？.txt"), u"ab.txt", false},
      {KindOptions({&O::KindOther}, "报告*"), u"报告.doc", true},
      {KindOptions({&O::KindDocument, &O::KindOther}, "*.exe"), u"notes.txt", true},
      {KindOptions({&O::KindDocument, &O::KindOther}, "*.exe"), u"setup.exe", true},
      {KindOptions({&O::KindDocument, &O::KindOther}, "*.exe"), u"README", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileSelector(c.options).SelectsKind(c.name), c.selected)
        << Show(c.name) << " mask \"" << c.options.FileMask << "\"";
  }
}

TEST(FileSelectorKinds, InvalidMaskRaisesOnlyWhenTheMaskIsRead) {
  using O = IndexOptions;
  const std::string message = "'[' is an invalid mask at (2)";
  struct Case {
    const char* what;
    IndexOptions options;
    std::u16string name;
    std::optional<bool> selected;  // nothing: raises the error
  };
  IndexOptions allKindsAndOther = KindOptions({&O::KindOther}, "[");
  allKindsAndOther.AllKinds = true;
  const Case cases[] = {
      {"other only", KindOptions({&O::KindOther}, "["), u"x.txt", std::nullopt},
      {"other and a matching kind", KindOptions({&O::KindDocument, &O::KindOther}, "["),
       u"notes.txt", std::nullopt},
      {"blanks around the mask", KindOptions({&O::KindOther}, " \t[ "), u"README", std::nullopt},
      {"all kinds", allKindsAndOther, u"x.txt", true},
      {"other clear", KindOptions({&O::KindDocument}, "["), u"notes.txt", true},
      {"other clear, no kind", KindOptions({&O::KindDocument}, "["), u"README", false},
  };
  for (const Case& c : cases) {
    std::optional<FileSelector> selector;
    EXPECT_EQ(ErrorOf([&] { selector.emplace(c.options); }), std::nullopt) << c.what;
    ASSERT_TRUE(selector) << c.what;
    for (int attempt = 0; attempt < 2; ++attempt) {  // every name that reaches the mask
      bool selected = false;
      const auto error = ErrorOf([&] { selected = selector->SelectsKind(c.name); });
      if (c.selected) {
        EXPECT_EQ(error, std::nullopt) << c.what;
        EXPECT_EQ(selected, *c.selected) << c.what;
      } else {
        EXPECT_EQ(error, message) << c.what;
      }
    }
  }
}

TEST(WildcardMask, Matches) {
  struct Case {
    std::u16string mask;
    std::u16string name;
    bool matches;
  };
  const std::u16string as(200, u'a');
  const Case cases[] = {
      // "*" and "?"
      {u"*", u"", true},
      {u"*", u"anything.at.all", true},
      {u"*", u"中文", true},
      {u"**", u"", true},
      {u"", u"", true},
      {u"", u"a", false},
      {u"?", u"", false},
      {u"?", u"x", true},
      {u"?", u"xy", false},
      {u"a?", u"a", false},
      {u"a?", u"ab", true},
      {u"?*", u"", false},
      {u"?*", u"x", true},
      {u"*.?", u"a.c", true},
      {u"*.?", u"a.", false},
      {u"*.?", u"a.cc", false},
      {u"a*?", u"a", true},  // the "?" after "*" is dropped
      {u"a*?", u"abc", true},
      {u"a*?", u"b", false},
      {u"*?", u"", true},
      {u"*?*?x", u"x", true},
      {u"?", u"\U0001F600", false},  // two code units
      {u"??", u"\U0001F600", true},
      // literals
      {u"ABC", u"abc", true},
      {u"abc", u"ABD", false},
      {u"abc", u"abcd", false},
      {u"abc", u"ab", false},
      {u"\u00e4", u"\u00c4", false},  // only A to Z fold
      {u"a？", u"a？", true},         // the full-width question mark is a literal
      {u"a？", u"ab", false},
      {u"a？", u"a?", false},
      {u"*？", u"x？", true},
      {u"*.log", u"debug.LOG", true},
      {u"*.log", u"a.log.txt", false},
      {u"*.log", u"a.log.log", true},
      // the whole name against the whole mask, going back over "*"
      {u"*a*b", u"xaxb", true},
      {u"*a*b", u"xbxa", false},
      {u"*a*b", u"ab", true},
      {u"*ab", u"aab", true},
      {u"a*b*c", u"abcbc", true},
      {u"a*b*c", u"abcb", false},
      {u"*a*a*a*b", as, false},
      {u"*a*a*a*b", as + u"b", true},
      {u"*[0-9][0-9]", u"file42", true},
      {u"*[0-9][0-9]", u"file4x", false},
      // sets
      {u"[a-c]*", u"Beta.txt", true},
      {u"[a-c]*", u"delta", false},
      {u"[A-Z]", u"q", true},
      {u"[a-z]", u"Q", true},
      {u"[abc]", u"C", true},
      {u"[abc]", u"d", false},
      {u"[z-a]", u"z", true},  // an end below the start adds the start alone
      {u"[z-a]", u"m", false},
      {u"[Z-a]", u"_", true},
      {u"[Z-a]", u"A", true},
      {u"[Z-a]", u"b", false},
      {u"[a-]]", u"a", true},  // the range a-] ends below its start
      {u"[a-]]", u"]", false},
      {u"[a-c-e]", u"-", true},
      {u"[a-c-e]", u"e", true},
      {u"[a-c-e]", u"d", false},
      {u"[*?]", u"*", true},
      {u"[*?]", u"?", true},
      {u"[*?]", u"x", false},
      {u"[\u00e0-\u00ff]", u"\u00e9", true},
      {u"[\u00e0-\u00ff]", u"\u00c9", false},
      {u"[a-c]", u"中", false},  // above 255: never in a set
      {u"[中]", u"中", false},
      {u"[a-c]", u"\u0161", false},  // U+0161 is not "a", though its low byte is
      {u"[\u0161]", u"a", false},
      {u"[\u00f0-\u4e2d]", u"\u00ff", true},
      {u"[\u00f0-\u4e2d]", u"\u0100", false},
      // negated sets
      {u"[!a-c]x", u"dx", true},
      {u"[!a-c]x", u"Bx", false},
      {u"[!a-c]x", u"中x", true},  // above 255: always in a negated set
      {u"[!中]", u"中", true},
      {u"[!a]", u"\u0161", true},
      {u"[!!]", u"!", false},
      {u"[!!]", u"x", true},
      {u"[!a]", u"", false},
      {u"*[!.]", u"a.", false},
      {u"*[!.]", u"a.b", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMask(c.mask).Matches(c.name), c.matches)
        << "mask " << Show(c.mask) << " name " << Show(c.name);
  }
}

TEST(WildcardMask, InvalidMasksAndPositions) {
  struct Case {
    std::u16string mask;
    std::optional<int> position;  // nothing: the mask is valid
  };
  const Case cases[] = {
      {u"[", 2},
      {u"[]", 2},
      {u"[!]", 3},
      {u"[-a]", 2},
      {u"[!-a]", 3},
      {u"[a-]", 5},  // "]" ends the range, then the set is not closed
      {u"[a", 3},
      {u"[a-", 4},
      {u"x[ab", 5},
      {u"a[]b", 3},
      {u"*[", 3},
      {u"[]]", 2},
      {u"中[", 3},  // positions count UTF-16 code units
      {u"[a-b]", std::nullopt},
      {u"[!a]", std::nullopt},
      {u"[a-]]", std::nullopt},
      // elements that directly follow "*", counted over the whole mask
      {Repeat(u"*a", 30), std::nullopt},
      {Repeat(u"*a", 31), 62},
      {Repeat(u"*a", 29) + u"*", std::nullopt},  // the end counts as the 30th
      {Repeat(u"*a", 30) + u"*", 62},            // the end counts as the 31st
      {Repeat(u"*[a]", 31), 122},
      {Repeat(u"*?a", 31), 93},  // the dropped "?" belongs to the run
      {Repeat(u"**a", 31), 93},
      {Repeat(u"*ab", 31), 92},  // only the first literal after each run counts
      {Repeat(u"*ab", 30) + u"a*", 93},
      {Repeat(u"a?", 40), std::nullopt},  // no "*" at all
      {Repeat(u"*a", 30) + u"*[", 62},    // the count is checked where the set begins
  };
  for (const Case& c : cases) {
    const auto error = ErrorOf([&] { static_cast<void>(WildcardMask(c.mask)); });
    if (c.position) {
      EXPECT_EQ(error, "'" + TextToUtf8(c.mask) + "' is an invalid mask at (" +
                           std::to_string(*c.position) + ")")
          << Show(c.mask);
    } else {
      EXPECT_EQ(error, std::nullopt) << Show(c.mask);
    }
  }
}

}  // namespace
}  // namespace quorvel
