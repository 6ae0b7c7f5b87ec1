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

// Letters stored in a set, and name characters looked up in one, are upper-cased.
constexpr std::uint32_t kSetWords = 8;

void AddToSet(std::uint32_t* set, std::uint32_t c) {
  const std::uint32_t u = AsciiUpper(static_cast<char16_t>(c));
  set[u >> 5] |= std::uint32_t{1} << (u & 31);
}

bool InSet(const std::uint32_t* set, char16_t c) {
  if (c > 255) return false;
  const std::uint32_t u = AsciiUpper(c);
  return (set[u >> 5] >> (u & 31)) & 1;
}

// The most literal characters and sets that may directly follow a "*" in one mask, the end of a
// mask that ends with "*" counting as one of them.
constexpr int kMaxStarElements = 30;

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

WildcardMask::WildcardMask(std::u16string_view mask) {
  const auto fail = [mask](std::size_t position) {
    throw IndexError("'" + TextToUtf8(mask) + "' is an invalid mask at (" +
                     std::to_string(position) + ")");
  };
  const std::size_t length = mask.size();
  int starElements = 0;
  bool afterStar = false;  // only "*" and dropped "?" since the last "*"
  // Counts an element (or the end) that directly follows a run of "*" and "?"; `position` is
  // 1-based.
  const auto countAfterStar = [&](std::size_t position) {
    if (!afterStar) return;
    afterStar = false;
    if (++starElements > kMaxStarElements) fail(position);
  };

  std::size_t i = 0;
  while (i < length) {
    const char16_t c = mask[i];
    if (c == u'*') {
      if (!afterStar) elements_.push_back({ElementKind::kStar, 0, 0});
      afterStar = true;
      ++i;
      continue;
    }
    if (c == u'?') {
      if (!afterStar) elements_.push_back({ElementKind::kAnyChar, 0, 0});
      ++i;
      continue;
    }
    countAfterStar(i + 1);
    if (c != u'[') {
      elements_.push_back({ElementKind::kLiteral, AsciiUpper(c), 0});
      ++i;
      continue;
    }

    // A set: "[", an optional "!", characters and ranges x-y, "]".
    std::size_t j = i + 1;
    const bool negated = j < length && mask[j] == u'!';
    if (negated) ++j;
    const auto setIndex = static_cast<std::uint32_t>(sets_.size());
    sets_.resize(sets_.size() + kSetWords, 0);
    bool empty = true;
    while (true) {
      if (j >= length) fail(length + 1);
      const char16_t first = mask[j];
      if (first == u']') {
        if (empty) fail(j + 1);
        ++j;
        break;
      }
      if (first == u'-' && empty) fail(j + 1);
      empty = false;
      ++j;
      std::uint32_t last = first;
      if (j < length && mask[j] == u'-') {
        // The range's end is the next character, whatever it is.
        ++j;
        if (j >= length) fail(length + 1);
        last = std::max<std::uint32_t>(mask[j], first);
        ++j;
      }
      // Only characters 0 to 255 can belong to a set.
      for (std::uint32_t code = first; code <= std::min<std::uint32_t>(last, 255); ++code) {
        AddToSet(sets_.data() + setIndex, code);
      }
    }
    elements_.push_back({negated ? ElementKind::kNegatedSet : ElementKind::kSet, 0, setIndex});
    i = j;
  }
  countAfterStar(length + 1);
}

bool WildcardMask::Matches(std::u16string_view name) const {
  const auto matchesOne = [this](const Element& element, char16_t c) {
    switch (element.kind) {
      case ElementKind::kAnyChar:
        return true;
      case ElementKind::kLiteral:
        return AsciiUpper(c) == element.literal;
      case ElementKind::kSet:
        return InSet(sets_.data() + element.set, c);
      case ElementKind::kNegatedSet:
        return !InSet(sets_.data() + element.set, c);
      case ElementKind::kStar:
        break;
    }
    return false;
  };

  // Every element but "*" takes exactly one character, so on a mismatch it is enough to let the
  // last "*" seen take one more character and go on from there.
  constexpr std::size_t kNoStar = static_cast<std::size_t>(-1);
  std::size_t n = 0;
  std::size_t e = 0;
  std::size_t resumeElement = kNoStar;  // the element after the last "*"
  std::size_t resumeName = 0;           // where that "*"'s run ends so far
  while (n < name.size()) {
    if (e < elements_.size()) {
      const Element& element = elements_[e];
      if (element.kind == ElementKind::kStar) {
        resumeElement = ++e;
        resumeName = n;
        continue;
      }
      if (matchesOne(element, name[n])) {
        ++e;
        ++n;
        continue;
      }
    }
    if (resumeElement == kNoStar) return false;
    e = resumeElement;
    n = ++resumeName;
  }
  while (e < elements_.size() && elements_[e].kind == ElementKind::kStar) ++e;
  return e == elements_.size();
}

FileSelector::FileSelector(const IndexOptions& options) {
  if (options.AnyAttr) {
    attrMask_ = 1 | 2 | 4 | 32 | 128 | 2048 | 16384;
  } else {
    if (options.AttrReadOnly) attrMask_ |= 1;
    if (options.AttrHidden) attrMask_ |= 2;
    if (options.AttrSystem) attrMask_ |= 4;
    if (options.AttrArchive) attrMask_ |= 32;
    if (options.AttrNormal) attrMask_ |= 128;
    if (options.AttrCompressed) attrMask_ |= 2048;
    if (options.AttrEncrypted) attrMask_ |= 16384;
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
    const std::u16string mask = Utf8ToText(TrimControls(std::string_view(options.FileMask)));
    try {
      mask_.emplace(mask);
    } catch (const IndexError& error) {
      maskError_ = error.what();
    }
  }
}

bool FileSelector::IsFileExt(std::u16string_view FName) const {
  if (allKinds_) return true;
  bool result = kinds_[GetFileKind(ExtractFileExt(FName))];
  if (kindOther_) {
    if (!mask_) throw IndexError(maskError_);
    if (!result) result = mask_->Matches(FName);
  }
  return result;
}

}  // namespace quorvel
