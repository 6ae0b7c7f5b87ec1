#include "index/file_selection.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "index/feedback.h"
#include "index/text.h"

namespace quorvel {
namespace {

// The extension tables, one for each kind from fkProgram to fkArchive, each in its fixed order.
// Entries are without the dot, lower-case ASCII letters and digits only.
constexpr std::string_view kProgramExts[] = {"exe", "com", "bat"};
constexpr std::string_view kDocumentExts[] = {"doc", "docx", "txt",  "xls", "xlsx",
                                              "xml", "htm",  "html", "mht", "mhtml",
                                              "csv", "xps",  "rtf",  "pdf", "xpdf"};
constexpr std::string_view kPictureExts[] = {"bmp", "jpg", "jpeg", "png", "gif", "tiff",
                                             "psd", "swf", "svg",  "pcx", "dxf", "wmf",
                                             "emf", "lic", "fli",  "flc", "eps", "tga"};
constexpr std::string_view kVideoExts[] = {
    "asf",   "avi", "wm",    "wmp", "wmv", "ram",  "rm",   "rmvb", "rp",  "rpm",  "rt",
    "smil",  "scm", "dat",   "m1v", "m2v", "m2p",  "m2ts", "mp2v", "mpe", "mpeg", "mpeg1",
    "mpeg2", "mpg", "mpv2",  "pss", "pva", "tp",   "tpr",  "ts",   "m4b", "m4r",  "m4p",
    "m4v",   "mp4", "mpeg4", "3g2", "3gp", "3gp2", "3gpp", "mov",  "qt",  "flv",  "f4v",
    "swf",   "hlv", "ifo",   "vob", "amv", "csf",  "divx", "evo",  "mkv", "mod",  "pmp",
    "vp6",   "bik", "mts",   "xvx", "xv",  "xlmv", "ogm",  "ogv",  "ogx", "dvd",  "srt",
    "ass",   "ssa", "smi",   "idx", "sub", "psb",  "usf",  "ssf"};
constexpr std::string_view kAudioExts[] = {"aac", "ac3", "acc",  "aiff", "amr", "ape", "au",
                                           "cda", "dts", "flac", "m1a",  "m2a", "m4a", "mka",
                                           "mp2", "mp3", "mpa",  "mpc",  "ra",  "tta", "wav",
                                           "wma", "wv",  "mid",  "midi", "ogg", "oga"};
constexpr std::string_view kArchiveExts[] = {
    "zfp", "zipx", "rar", "7z",   "iso",  "img",  "isz",    "cab",   "arj", "ace", "alz",
    "uue", "tar",  "gz",  "gzip", "tgz",  "tpz",  "bzip2",  "bz2",   "bz",  "tbz", "tbz2",
    "xz",  "txz",  "lzh", "lha",  "z",    "taz",  "xpi",    "jar",   "wim", "swm", "rpm",
    "xar", "deb",  "dmg", "hfs",  "cpio", "lzma", "lzma86", "split", "001"};

struct KindTable {
  FileKind kind;
  const std::string_view* begin;
  const std::string_view* end;
};

// In the order of kinds: a later table overrides an earlier one for an extension in both.
constexpr KindTable kKindTables[] = {
    {fkProgram, std::begin(kProgramExts), std::end(kProgramExts)},
    {fkDocument, std::begin(kDocumentExts), std::end(kDocumentExts)},
    {fkPicture, std::begin(kPictureExts), std::end(kPictureExts)},
    {fkVideo, std::begin(kVideoExts), std::end(kVideoExts)},
    {fkAudio, std::begin(kAudioExts), std::end(kAudioExts)},
    {fkArchive, std::begin(kArchiveExts), std::end(kArchiveExts)},
};

// The longest entry of any table; longer extensions are in no table.
constexpr std::size_t kMaxEntryLength = 6;

// Packs an extension body (without the dot) of 1 to kMaxEntryLength characters into a key, the
// letters A to Z folded to lower case. Characters other than ASCII letters and digits stand in no
// entry, so they give no key (0), and neither does an empty or too long body. Every packed
// character is non-zero, so bodies of different lengths give different keys.
template <typename Char>
std::uint64_t ExtKey(std::basic_string_view<Char> body) {
  if (body.empty() || body.size() > kMaxEntryLength) return 0;
  std::uint64_t key = 0;
  for (const Char ch : body) {
    auto c = static_cast<std::uint32_t>(ch);
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
    key = (key << 8) | c;
  }
  return key;
}

using KindIndex = std::vector<std::pair<std::uint64_t, FileKind>>;  // sorted by key, unique

KindIndex BuildKindIndex() {
  KindIndex index;
  for (const KindTable& table : kKindTables) {
    for (const std::string_view* entry = table.begin; entry != table.end; ++entry) {
      const std::uint64_t key = ExtKey(*entry);
      const auto found = std::find_if(index.begin(), index.end(),
                                      [key](const auto& item) { return item.first == key; });
      if (found != index.end()) {
        found->second = table.kind;  // the later table wins
      } else {
        index.emplace_back(key, table.kind);
      }
    }
  }
  std::sort(index.begin(), index.end());
  return index;
}

}  // namespace

std::u16string_view ExtractFileExt(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  if (name.find(u'/', dot) != std::u16string_view::npos) return {};
  return name.substr(dot);
}

FileKind GetFileKind(std::u16string_view ext) {
  if (ext.empty() || ext.front() != u'.') return fkNone;
  const std::uint64_t key = ExtKey(ext.substr(1));
  if (key == 0) return fkNone;
  static const KindIndex index = BuildKindIndex();
  const auto found = std::lower_bound(index.begin(), index.end(), key,
                                      [](const std::pair<std::uint64_t, FileKind>& item,
                                         std::uint64_t k) { return item.first < k; });
  return found != index.end() && found->first == key ? found->second : fkNone;
}

FileSelector::FileSelector(const IndexOptions& options) {
  // The attribute options, as declared, with their values of the attribute word.
  for (const SwitchOption& option : kSwitchOptions) {
    if (option.Role != SwitchRole::Attribute) continue;
    if (options.AnyAttr || options.*option.Field) {
      attrMask_ |= static_cast<std::int32_t>(option.AttributeValue);
    }
  }

  allKinds_ = options.AllKinds;
  kinds_[fkDocument] = options.KindDocument;
  kinds_[fkPicture] = options.KindPicture;
  kinds_[fkVideo] = options.KindVideo;
  kinds_[fkAudio] = options.KindAudio;
  kinds_[fkArchive] = options.KindArchive;
  kindOther_ = options.KindOther;
  // The mask is read only when a name can reach it.
  if (!allKinds_ && kindOther_) {
    try {
      mask_.emplace(options.FileMask);
    } catch (const IndexError& error) {
      maskError_ = error.what();
    }
  }
}

bool FileSelector::SelectsKind(std::u16string_view name) const {
  if (allKinds_) return true;
  bool result = kinds_[GetFileKind(ExtractFileExt(name))];
  if (kindOther_) {
    if (!mask_) throw IndexError(maskError_);
    if (!result) result = mask_->Matches(name);
  }
  return result;
}

}  // namespace quorvel
