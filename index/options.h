#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_info.h"

namespace quorvel {

enum class IndexFileFormat { Txt = 0, Html = 1, Rtf = 2 };
enum class NumberingMode { Continuous = 0, None = 1, PerDirectory = 2 };
// The character encoding of the TXT and HTML files: Native is UTF-16 with CR LF for TXT and GBK
// for HTML; Utf8 is UTF-8 for both (TXT without byte-order mark and with LF line ends).
enum class TextEncoding { Native = 0, Utf8 = 1 };

// The options of one run and of the save command, one field per option of the main window,
// with the window's defaults. Paths and the mask are UTF-8 texts as typed (paths are used as
// raw bytes for the file system).
struct IndexOptions {
  std::string RootDir;     // set by the owner: the working directory at start-up
  std::string OutputPath;  // set by the owner: the working directory followed by "/索引文件.txt"
  bool AttrNormal = true;
  bool AttrArchive = true;
  bool AttrReadOnly = true;
  bool AttrHidden = false;
  bool AttrSystem = false;
  bool AttrCompressed = false;
  bool AttrEncrypted = false;
  bool AnyAttr = true;
  bool IncludeSubdirs = true;
  bool KindDocument = false;
  bool KindPicture = false;
  bool KindVideo = false;
  bool KindAudio = false;
  bool KindArchive = false;
  bool KindOther = false;
  std::string FileMask = "*";
  bool AllKinds = true;
  IndexFileFormat OutputFormat = IndexFileFormat::Txt;
  NumberingMode Numbering = NumberingMode::Continuous;
  bool ShowSize = false;
  bool ShowCreated = false;
  bool ShowModified = false;
  bool ShowAccessed = false;
  bool ShowAttributes = false;
  bool ShowKindStats = false;
  bool DirStatsOnly = false;
  // Not a choice of the window: the threads that list and describe directories ahead of the run.
  // 0 lets the run choose them by the file system and the speed of its calls.
  int WalkThreads = 0;
  // Our own selection options beyond the window's, each off by default. Wildcard patterns (UTF-8,
  // as typed) of entries the walk leaves out: a pattern with "/" in it is matched against the
  // path relative to the root, any other against the name (see ExcludeFilter).
  std::vector<std::string> ExcludePatterns;
  // Directories deeper than this below the root are not listed (0: the root alone); -1: no limit.
  int MaxDepth = -1;
  // Directories on another device than the root's are not entered.
  bool OneFileSystem = false;
  // How the TXT and HTML files are encoded.
  TextEncoding Encoding = TextEncoding::Native;
  // A display option of our own, off by default (the window's "显示哈希"): each file line of an
  // index whose files carry hashes ends with its hash, or with the reason it has none.
  bool ShowHash = false;
};

// What an on/off option of IndexOptions chooses, and how the index record's selection keeps it.
enum class SwitchRole : std::uint8_t {
  Attribute,     // takes the files with an attribute; named by Key in the selection's "attributes"
  Kind,          // takes a kind of file; named by Key in the selection's "kinds"
  Selection,     // another choice of the files: "Key":true|false in the selection, always written
  OwnSelection,  // our own choice of the files: "Key":true, written only when on (after the
                 // exclude patterns and the depth limit), so an index made without it is as it was
  Display,       // shapes only the lines; not part of an index's records
};

// One on/off option, declared once: the command line (--Flag, --no-Flag, listed in --help in the
// order of kSwitchOptions), the window (the check box of object name Box sets Field), the index
// record (SelectionRecord::Switches[Place], in the selection under Key) and the file selection
// (an Attribute option takes the files whose attribute word has AttributeValue) all read it.
struct SwitchOption {
  bool IndexOptions::*Field;
  std::string_view Flag;  // without its "--"
  const char* Box;        // the check box's object name
  SwitchRole Role;
  std::string_view Key;  // in the JSON Lines selection; "" for Display
  // Its place among the selection's switches (Switches, the record spool, the catalogue), in
  // the order the first index format wrote them; -1 for Display.
  int Place;
  std::uint32_t AttributeValue;  // an Attribute option's value of the attribute word, else 0
};

inline constexpr SwitchOption kSwitchOptions[] = {
    {&IndexOptions::AttrNormal, "attr-normal", "AttrNormalBox", SwitchRole::Attribute, "normal", 4,
     Attribute::Normal},
    {&IndexOptions::AttrArchive, "attr-archive", "AttrArchiveBox", SwitchRole::Attribute, "archive",
     3, Attribute::Archive},
    {&IndexOptions::AttrReadOnly, "attr-read-only", "AttrReadOnlyBox", SwitchRole::Attribute,
     "read-only", 0, Attribute::ReadOnly},
    {&IndexOptions::AttrHidden, "attr-hidden", "AttrHiddenBox", SwitchRole::Attribute, "hidden", 1,
     Attribute::Hidden},
    {&IndexOptions::AttrSystem, "attr-system", "AttrSystemBox", SwitchRole::Attribute, "system", 2,
     Attribute::System},
    {&IndexOptions::AttrCompressed, "attr-compressed", "AttrCompressedBox", SwitchRole::Attribute,
     "compressed", 5, Attribute::Compressed},
    {&IndexOptions::AttrEncrypted, "attr-encrypted", "AttrEncryptedBox", SwitchRole::Attribute,
     "encrypted", 6, Attribute::Encrypted},
    {&IndexOptions::AnyAttr, "any-attr", "AnyAttrBox", SwitchRole::Selection, "any_attribute", 7,
     0},
    {&IndexOptions::IncludeSubdirs, "include-subdirs", "IncludeSubdirsBox", SwitchRole::Selection,
     "subdirectories", 15, 0},
    {&IndexOptions::OneFileSystem, "one-file-system", "OneFileSystemBox", SwitchRole::OwnSelection,
     "one_file_system", 16, 0},
    {&IndexOptions::KindDocument, "kind-document", "KindDocumentBox", SwitchRole::Kind, "document",
     8, 0},
    {&IndexOptions::KindPicture, "kind-picture", "KindPictureBox", SwitchRole::Kind, "picture", 9,
     0},
    {&IndexOptions::KindVideo, "kind-video", "KindVideoBox", SwitchRole::Kind, "video", 10, 0},
    {&IndexOptions::KindAudio, "kind-audio", "KindAudioBox", SwitchRole::Kind, "audio", 11, 0},
    {&IndexOptions::KindArchive, "kind-archive", "KindArchiveBox", SwitchRole::Kind, "archive", 12,
     0},
    {&IndexOptions::KindOther, "kind-other", "KindOtherBox", SwitchRole::Kind, "other", 13, 0},
    {&IndexOptions::AllKinds, "all-kinds", "AllKindsBox", SwitchRole::Selection, "all_kinds", 14,
     0},
    {&IndexOptions::ShowSize, "show-size", "ShowSizeBox", SwitchRole::Display, "", -1, 0},
    {&IndexOptions::ShowCreated, "show-created", "ShowCreatedBox", SwitchRole::Display, "", -1, 0},
    {&IndexOptions::ShowModified, "show-modified", "ShowModifiedBox", SwitchRole::Display, "", -1,
     0},
    {&IndexOptions::ShowAccessed, "show-accessed", "ShowAccessedBox", SwitchRole::Display, "", -1,
     0},
    {&IndexOptions::ShowAttributes, "show-attributes", "ShowAttributesBox", SwitchRole::Display, "",
     -1, 0},
    {&IndexOptions::ShowKindStats, "show-kind-stats", "ShowKindStatsBox", SwitchRole::Display, "",
     -1, 0},
    {&IndexOptions::DirStatsOnly, "dir-stats-only", "DirStatsOnlyBox", SwitchRole::Display, "", -1,
     0},
};

// The number of switches the index record's selection keeps (those with a Place).
inline constexpr std::size_t kSelectionSwitchCount = [] {
  std::size_t n = 0;
  for (const SwitchOption& o : kSwitchOptions) n += o.Role != SwitchRole::Display ? 1 : 0;
  return n;
}();

// The option of the selection's place `place` (< kSelectionSwitchCount).
constexpr const SwitchOption& SwitchAtPlace(std::size_t place) {
  for (const SwitchOption& o : kSwitchOptions) {
    if (o.Place >= 0 && static_cast<std::size_t>(o.Place) == place) return o;
  }
  throw std::out_of_range("no switch at this place");
}

// The option of `field`, or of the flag `flag`; one not declared is an error at compile time, and
// at run time raises std::out_of_range.
constexpr const SwitchOption& SwitchOf(bool IndexOptions::*field) {
  for (const SwitchOption& o : kSwitchOptions) {
    if (o.Field == field) return o;
  }
  throw std::out_of_range("not a declared switch");
}
constexpr const SwitchOption& SwitchOf(std::string_view flag) {
  for (const SwitchOption& o : kSwitchOptions) {
    if (o.Flag == flag) return o;
  }
  throw std::out_of_range("not a declared switch");
}

namespace detail {
constexpr bool SwitchesWellDeclared() {
  std::array<int, std::size(kSwitchOptions)> seen{};
  for (const SwitchOption& o : kSwitchOptions) {
    const bool display = o.Role == SwitchRole::Display;
    if ((o.Place < 0) != display || display != o.Key.empty()) return false;
    if ((o.Role == SwitchRole::Attribute) != (o.AttributeValue != 0)) return false;
    if (o.Place >= 0) {
      if (static_cast<std::size_t>(o.Place) >= kSelectionSwitchCount) return false;
      if (seen[static_cast<std::size_t>(o.Place)]++ != 0) return false;
    }
  }
  for (std::size_t i = 0; i < std::size(kSwitchOptions); ++i) {
    for (std::size_t j = i + 1; j < std::size(kSwitchOptions); ++j) {
      const SwitchOption& a = kSwitchOptions[i];
      const SwitchOption& b = kSwitchOptions[j];
      if (a.Field == b.Field || a.Flag == b.Flag || std::string_view(a.Box) == b.Box) return false;
      if (a.Role == b.Role && a.Role != SwitchRole::Display && a.Key == b.Key) return false;
    }
  }
  return true;
}
}  // namespace detail
// Each field, flag and box once; the places 0 to kSelectionSwitchCount - 1, each once; a key
// exactly for the selection's switches, unique among its role; an attribute value exactly for the
// attribute options.
static_assert(detail::SwitchesWellDeclared());

// The bare name of the default output file.
inline constexpr const char* kDefaultOutputName = "索引文件.txt";

// `dir` with a "/" added unless it ends with one, followed by `name`.
inline std::string JoinPath(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() != '/' ? dir + "/" + name : dir + name;
}

}  // namespace quorvel
