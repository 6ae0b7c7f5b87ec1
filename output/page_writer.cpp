#include "output/page_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "index/text.h"
#include "output/file_names.h"
#include "output/page_assets.h"
#include "output/record_text.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace quorvel {
namespace {

// The sections of the page's data block, in the order they are written; output/page/page.js
// reads them in this order. Texts are UTF-8 joined by NUL (no name holds one); numbers are
// little-endian typed arrays; each section begins at a multiple of 8 bytes.
enum Section : std::size_t {
  kIndexTexts,      // per index: label, root, file system, version, started, summary bytes;
                    // then per kind: extension, bytes
  kIndexNumbers,    // Float64 per index: kIndexFields numbers
  kKindFiles,       // Float64 per kind
  kDirNames,        // texts per directory: its name ("" for a top entry)
  kDirFragments,    // texts per directory: its name's bytes percent-encoded where they are not
                    // UTF-8, else "" (the page encodes the name itself)
  kDirTexts,        // texts per directory: own bytes, subtree bytes, why it was not (fully) read
  kDirParents,      // Int32 per directory: its parent, -1 for a top entry
  kDirFirstFiles,   // Float64 per directory: its first file; its files run up to the next one's
  kDirTreeFiles,    // Float64 per directory: files of its subtree
  kDirTreeBytes,    // Float64 per directory: bytes of its subtree, for sorting by size
  kDirModified,     // Float64 per directory: local time in ms as if UTC, NaN where none
  kDirOffsets,      // Int32 per directory: the offset from UTC of that time, in seconds
  kDirAttributes,   // Uint8 per directory: attribute bits (see AttributeBits)
  kDirListing,      // Uint8 per directory: ListingExtent
  kFileNames,       // texts per file
  kFileSizesLow,    // Uint32 per file: the size's low 32 bits
  kFileSizesHigh,   // Uint32 per file: its high 32 bits
  kFileModified,    // Float64 per file, as for directories
  kFileOffsets,     // Int32 per file
  kFileAttributes,  // Uint8 per file: attribute bits, 64 for a symbolic link
  kSectionCount,
};

// Per index in kIndexNumbers: first directory, directories, first kind, kinds, the summary's
// directories, files and kinds, 1 for a stopped run, the directories it left unindexed.
constexpr std::size_t kIndexFields = 9;

// The attribute letters R H S A C E as bits 0 to 5.
std::uint8_t AttributeBits(std::uint32_t attr, bool link) {
  std::uint8_t bits = 0;
  if ((attr & Attribute::ReadOnly) != 0) bits |= 1U;
  if ((attr & Attribute::Hidden) != 0) bits |= 2U;
  if ((attr & Attribute::System) != 0) bits |= 4U;
  if ((attr & Attribute::Archive) != 0) bits |= 8U;
  if ((attr & Attribute::Compressed) != 0) bits |= 16U;
  if ((attr & Attribute::Encrypted) != 0) bits |= 32U;
  if (link) bits |= 64U;
  return bits;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A name's bytes percent-encoded as encodeURIComponent encodes UTF-8: every byte but the letters,
// digits and - _ . ! ~ * ' ( ) as %XX.
void AppendPercentEncoded(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       std::strchr("-_.!~*'()", b) != nullptr;
    if (plain && b != 0) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4U]);
      out.push_back(kHex[b & 15U]);
    }
  }
}

double ApproximateBytes(const ExactBytes& bytes) {
  return static_cast<double>(bytes.High()) * 18446744073709551616.0 +
         static_cast<double>(bytes.Low());
}

// Appends `values` to `out` as little-endian bytes (the machines this runs on are).
template <typename T>
void AppendArray(std::string& out, const std::vector<T>& values) {
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

constexpr std::size_t kPieceSize = std::size_t{1} << 20U;

// Compresses `block` into `out` as pieces (see PageWriter::Write) on a few threads. Returns false,
// leaving `out` unusable, when that would not make it smaller.
bool Compress(const std::string& block, std::string& out) {
  const std::size_t pieces = (block.size() + kPieceSize - 1) / kPieceSize;
  std::vector<std::string> packed(pieces);
  std::vector<uLongf> sizes(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::size_t size = std::min(kPieceSize, block.size() - i * kPieceSize);
    packed[i].resize(compressBound(static_cast<uLong>(size)));
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // Touches only its own pieces and allocates nothing, so nothing it does can raise.
  const auto work = [&]() noexcept {
    for (std::size_t i; (i = next.fetch_add(1)) < pieces;) {
      const std::size_t begin = i * kPieceSize;
      const std::size_t size = std::min(kPieceSize, block.size() - begin);
      sizes[i] = static_cast<uLongf>(packed[i].size());
      if (compress2(reinterpret_cast<Bytef*>(packed[i].data()), &sizes[i],
                    reinterpret_cast<const Bytef*>(block.data() + begin), static_cast<uLong>(size),
                    6) != Z_OK) {
        failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t wanted =
        std::min<std::size_t>({std::max(1U, std::thread::hardware_concurrency()), 8, pieces});
    try {
      for (std::size_t i = 1; i < wanted; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads: the ones started and this one share the pieces.
    }
    work();
  }
  if (failed) return false;
  std::size_t total = 4 + 8 * pieces;
  for (std::size_t i = 0; i < pieces; ++i) total += sizes[i];
  if (total >= block.size()) return false;
  out.clear();
  out.reserve(total);
  const auto put32 = [&out](std::size_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  put32(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    put32(std::min(kPieceSize, block.size() - i * kPieceSize));
    put32(sizes[i]);
  }
  for (std::size_t i = 0; i < pieces; ++i) out.append(packed[i], 0, sizes[i]);
  return true;
}

}  // namespace

std::string PageFileName(std::string_view outputPath) {
  return ReplaceExtension(outputPath, ".html");
}

struct PageWriter::Tables {
  // Per index.
  std::string indexTexts;
  std::vector<double> indexNumbers;
  std::size_t finished = 0;
  bool open = false;  // between Started and Finished
  // Per kind.
  std::string kindTexts;
  std::vector<double> kindFiles;
  // Per directory.
  std::string dirNames, dirFragments, dirReasons;
  std::string rawNames;  // raw bytes of the names, for finding a directory's parent
  std::vector<std::size_t> rawNameEnds;
  std::vector<std::int32_t> parents;
  std::vector<double> firstFiles, treeFiles, treeBytes, dirModified;
  std::vector<std::int32_t> dirOffsets;
  std::vector<std::uint8_t> dirAttributes, dirListing;
  std::vector<std::int64_t> ownFiles;
  std::vector<ExactBytes> ownBytes;
  std::vector<std::int64_t> subtreeFiles;
  std::vector<ExactBytes> subtreeBytes;
  std::vector<bool> hasTree;
  // Per file.
  std::string fileNames;
  std::vector<std::uint32_t> sizesLow, sizesHigh;
  std::vector<double> fileModified;
  std::vector<std::int32_t> fileOffsets;
  std::vector<std::uint8_t> fileAttributes;
  // The index being received.
  std::size_t firstDir = 0;
  std::size_t parentCursor = 0;
  std::size_t treeCursor = 0;
  std::string utf8;  // scratch
  LocalTimeConverter localTime;

  std::string_view RawName(std::size_t d) const {
    const std::size_t begin = d == 0 ? 0 : rawNameEnds[d - 1];
    return std::string_view(rawNames).substr(begin, rawNameEnds[d] - begin);
  }

  // True when directory `d` of the index being received has the path `path`.
  bool PathIs(std::size_t d, std::string_view path) const {
    while (parents[d] >= 0) {
      const std::string_view name = RawName(d);
      if (!path.ends_with(name)) return false;
      path.remove_suffix(name.size());
      d = static_cast<std::size_t>(parents[d]);
      if (parents[d] >= 0) {
        if (!path.ends_with('/')) return false;
        path.remove_suffix(1);
      }
    }
    return path.empty();
  }

  // The directory of the index being received that has the path `path`, searched from the one
  // found last (in the walk's order parents come in order); -1 when none has it.
  std::int32_t FindParent(std::string_view path) {
    const std::size_t end = parents.size();
    for (std::size_t d = parentCursor; d < end; ++d) {
      if (PathIs(d, path)) {
        parentCursor = d;
        return static_cast<std::int32_t>(d);
      }
    }
    for (std::size_t d = firstDir; d < parentCursor; ++d) {
      if (PathIs(d, path)) {
        parentCursor = d;
        return static_cast<std::int32_t>(d);
      }
    }
    return -1;
  }

  // Appends the local time of `t` (ms as if UTC) and its offset from UTC, or NaN and 0.
  void AddTime(const FileTime& t, std::vector<double>& times, std::vector<std::int32_t>& offsets) {
    LocalDateTime local;
    if (!localTime.Convert(t, local)) {
      times.push_back(std::numeric_limits<double>::quiet_NaN());
      offsets.push_back(0);
      return;
    }
    const std::int64_t seconds = DaysFromCivil(local.Year, static_cast<unsigned>(local.Month),
                                               static_cast<unsigned>(local.Day)) *
                                     86400 +
                                 local.Hour * 3600 + local.Minute * 60 + local.Second;
    times.push_back(static_cast<double>(seconds) * 1000.0 + local.Millisecond);
    offsets.push_back(static_cast<std::int32_t>(seconds - t.Seconds));
  }

  void AddText(std::string& table, std::string_view bytes) {
    AppendUtf8Replacing(table, bytes);
    table.push_back('\0');
  }
};

PageWriter::PageWriter(RecordRunInfo info)
    : tables_(std::make_unique<Tables>()), info_(std::move(info)) {}

PageWriter::~PageWriter() = default;

void PageWriter::Started(const IndexRecord& index) {
  Tables& f = *tables_;
  f.open = true;
  f.firstDir = f.parents.size();
  f.parentCursor = f.firstDir;
  f.treeCursor = f.firstDir;
  const std::string_view label = index.Volume.Label;
  f.AddText(f.indexTexts, label);
  f.AddText(f.indexTexts, index.Root);
  f.AddText(f.indexTexts, index.Volume.FileSystem);
  f.AddText(f.indexTexts, index.Version.empty() ? info_.Version : index.Version);
  f.utf8.clear();
  IsoTimeText started;
  started.Append(f.utf8, index.Started.Present ? index.Started : info_.Started);
  f.AddText(f.indexTexts, f.utf8);
  // The summary's bytes come with Finished; the numbers are filled in then.
  f.indexNumbers.insert(f.indexNumbers.end(), kIndexFields, 0.0);
  const std::size_t at = f.indexNumbers.size() - kIndexFields;
  f.indexNumbers[at] = static_cast<double>(f.firstDir);
  f.indexNumbers[at + 2] = static_cast<double>(f.kindFiles.size());
}

void PageWriter::Directory(const DirectoryRecord& dir) {
  Tables& f = *tables_;
  const std::size_t d = f.parents.size();
  std::int32_t parent = -1;
  std::string_view name;
  if (d == f.firstDir) {
    if (!dir.Path.empty()) throw std::runtime_error("the index does not begin with its root");
  } else {
    const std::size_t slash = dir.Path.rfind('/');
    const std::string_view parentPath =
        slash == std::string_view::npos ? std::string_view() : dir.Path.substr(0, slash);
    name = LastComponent(dir.Path);
    parent = f.FindParent(parentPath);
    if (parent < 0 || dir.Path.empty()) {
      throw std::runtime_error("the index's directories are not in the walk's order");
    }
  }
  f.parents.push_back(parent);
  f.rawNames.append(name);
  f.rawNameEnds.push_back(f.rawNames.size());
  f.AddText(f.dirNames, name);
  if (!IsValidUtf8(name)) AppendPercentEncoded(f.dirFragments, name);
  f.dirFragments.push_back('\0');
  f.firstFiles.push_back(static_cast<double>(f.sizesLow.size()));
  f.ownFiles.push_back(dir.Files);
  f.ownBytes.push_back(dir.Bytes);
  f.subtreeFiles.push_back(0);
  f.subtreeBytes.emplace_back();
  f.hasTree.push_back(false);
  if (dir.HasDetails) {
    f.AddTime(dir.Details.Modified, f.dirModified, f.dirOffsets);
  } else {
    f.dirModified.push_back(std::numeric_limits<double>::quiet_NaN());
    f.dirOffsets.push_back(0);
  }
  f.dirAttributes.push_back(dir.HasDetails ? AttributeBits(dir.Details.Attributes, false)
                                           : std::uint8_t{0});
  f.dirListing.push_back(static_cast<std::uint8_t>(dir.Listing));
  f.AddText(f.dirReasons, dir.Reason);
}

void PageWriter::File(const FileRecord& file) {
  Tables& f = *tables_;
  f.AddText(f.fileNames, file.Name);
  const auto size = static_cast<std::uint64_t>(file.Size);
  f.sizesLow.push_back(static_cast<std::uint32_t>(size & 0xFFFFFFFFU));
  f.sizesHigh.push_back(static_cast<std::uint32_t>(size >> 32U));
  f.AddTime(file.Modified, f.fileModified, f.fileOffsets);
  f.fileAttributes.push_back(AttributeBits(file.Attributes, file.IsLink));
}

void PageWriter::Tree(const TreeRecord& tree) {
  Tables& f = *tables_;
  // Tree records come in the order of the directories; one that does not fit is passed over
  // and the subtree totals are then computed from the directories' own.
  const std::size_t d = f.treeCursor++;
  if (d >= f.parents.size() || !f.PathIs(d, tree.Path)) return;
  f.subtreeFiles[d] = tree.Files;
  f.subtreeBytes[d] = tree.Bytes;
  f.hasTree[d] = true;
}

void PageWriter::Kind(const KindRecord& kind) {
  Tables& f = *tables_;
  f.AddText(f.kindTexts, TextToUtf8(kind.Extension));
  f.utf8.clear();
  kind.Bytes.AppendDecimal(f.utf8);
  f.AddText(f.kindTexts, f.utf8);
  f.kindFiles.push_back(static_cast<double>(kind.Files));
}

void PageWriter::Finished(const SummaryRecord& summary) {
  Tables& f = *tables_;
  const std::size_t end = f.parents.size();
  bool allTrees = true;
  for (std::size_t d = f.firstDir; d < end; ++d) allTrees = allTrees && f.hasTree[d];
  if (!allTrees) {
    // Each directory comes after its parent: adding from the last one up totals every subtree.
    for (std::size_t d = f.firstDir; d < end; ++d) {
      f.subtreeFiles[d] = f.ownFiles[d];
      f.subtreeBytes[d] = f.ownBytes[d];
    }
    for (std::size_t d = end; d-- > f.firstDir + 1;) {
      const auto p = static_cast<std::size_t>(f.parents[d]);
      f.subtreeFiles[p] += f.subtreeFiles[d];
      f.subtreeBytes[p].Add(f.subtreeBytes[d]);
    }
  }
  for (std::size_t d = f.firstDir; d < end; ++d) {
    f.treeFiles.push_back(static_cast<double>(f.subtreeFiles[d]));
    f.treeBytes.push_back(ApproximateBytes(f.subtreeBytes[d]));
  }
  f.utf8.clear();
  summary.Bytes.AppendDecimal(f.utf8);
  f.AddText(f.indexTexts, f.utf8);
  const std::size_t at = f.indexNumbers.size() - kIndexFields;
  f.indexNumbers[at + 1] = static_cast<double>(end - f.firstDir);
  f.indexNumbers[at + 3] = static_cast<double>(f.kindFiles.size()) - f.indexNumbers[at + 2];
  f.indexNumbers[at + 4] = static_cast<double>(summary.Directories);
  f.indexNumbers[at + 5] = static_cast<double>(summary.Files);
  f.indexNumbers[at + 6] = static_cast<double>(summary.Kinds);
  f.indexNumbers[at + 7] = summary.Stopped ? 1.0 : 0.0;
  f.indexNumbers[at + 8] = static_cast<double>(summary.NotIndexed);
  ++f.finished;
  f.open = false;
}

bool PageWriter::LeavesOut(const FileIdentity& file) const {
  return info_.Own != FileIdentity{} && file == info_.Own;
}

std::size_t PageWriter::IndexesFinished() const {
  return tables_->finished;
}

void PageWriter::Write(ByteSink& sink) const {
  const Tables& f = *tables_;
  const std::size_t indexes = f.finished;
  const std::size_t dirs = f.treeFiles.size();  // those of finished indexes

  // The per-directory texts: own bytes, subtree bytes and the reason, three per directory.
  std::string dirTexts;
  {
    std::size_t reasonAt = 0;
    for (std::size_t d = 0; d < dirs; ++d) {
      f.ownBytes[d].AppendDecimal(dirTexts);
      dirTexts.push_back('\0');
      f.subtreeBytes[d].AppendDecimal(dirTexts);
      dirTexts.push_back('\0');
      const std::size_t reasonEnd = f.dirReasons.find('\0', reasonAt);
      dirTexts.append(f.dirReasons, reasonAt, reasonEnd - reasonAt);
      dirTexts.push_back('\0');
      reasonAt = reasonEnd + 1;
    }
  }
  std::string indexTexts = f.indexTexts;
  indexTexts += f.kindTexts;
  std::vector<double> indexNumbers(
      f.indexNumbers.begin(),
      f.indexNumbers.begin() + static_cast<std::ptrdiff_t>(indexes * kIndexFields));
  auto head = [dirs](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(dirs));
  };

  std::vector<std::string> sections(kSectionCount);
  sections[kIndexTexts] = std::move(indexTexts);
  AppendArray(sections[kIndexNumbers], indexNumbers);
  AppendArray(sections[kKindFiles], f.kindFiles);
  sections[kDirNames] = f.dirNames;
  sections[kDirFragments] = f.dirFragments;
  sections[kDirTexts] = std::move(dirTexts);
  AppendArray(sections[kDirParents], head(f.parents));
  AppendArray(sections[kDirFirstFiles], head(f.firstFiles));
  AppendArray(sections[kDirTreeFiles], f.treeFiles);
  AppendArray(sections[kDirTreeBytes], f.treeBytes);
  AppendArray(sections[kDirModified], head(f.dirModified));
  AppendArray(sections[kDirOffsets], head(f.dirOffsets));
  AppendArray(sections[kDirAttributes], head(f.dirAttributes));
  AppendArray(sections[kDirListing], head(f.dirListing));
  sections[kFileNames] = f.fileNames;
  AppendArray(sections[kFileSizesLow], f.sizesLow);
  AppendArray(sections[kFileSizesHigh], f.sizesHigh);
  AppendArray(sections[kFileModified], f.fileModified);
  AppendArray(sections[kFileOffsets], f.fileOffsets);
  AppendArray(sections[kFileAttributes], f.fileAttributes);

  // The block: the section count and each section's length (uint32), then the sections, each
  // from a multiple of 8.
  std::string block;
  auto pad = [&block] { block.resize((block.size() + 7) / 8 * 8, '\0'); };
  auto put32 = [&block](std::size_t value) {
    if (value > 0xFFFFFFFFU) throw std::length_error("the page's data exceeds 4 GB");
    const auto v = static_cast<std::uint32_t>(value);
    block.append(reinterpret_cast<const char*>(&v), sizeof v);
  };
  put32(kSectionCount);
  for (const std::string& s : sections) put32(s.size());
  pad();
  for (const std::string& s : sections) {
    block += s;
    pad();
  }

  // Compressed where that makes it smaller (it nearly always does: names repeat their stems and
  // extensions, and neighbouring numbers are alike), in pieces of kPieceSize compressed side by
  // side, each a zlib stream of its own. The pieces follow a table of their sizes: the count,
  // then per piece its size before and after (uint32 each).
  std::string packed;
  const bool deflated = Compress(block, packed);
  const std::string& data = deflated ? packed : block;

  std::string page;
  page.reserve(data.size() / 3 * 4 + kPageScript.size() + kPageStyle.size() + 2048);
  page.append(
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'sha256-");
  page.append(kPageScriptHash);
  page.append("'; style-src 'sha256-");
  page.append(kPageStyleHash);
  page.append(
      "'; base-uri 'none'; form-action 'none'; require-trusted-types-for 'script'; "
      "trusted-types 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"generator\" content=\"quorvel-index\">\n"
      "<title>索引</title>\n<style>");
  page.append(kPageStyle);
  page.append(
      "</style>\n</head>\n<body>\n<noscript>这个页面需要 JavaScript 才能显示索引。</noscript>\n"
      "<script type=\"application/octet-stream\" id=\"page-data\" data-encoding=\"");
  page.append(deflated ? "deflate-pieces" : "none");
  page.append("\">");
  AppendBase64(page, data);
  page.append("</script>\n<script>");
  page.append(kPageScript);
  page.append("</script>\n</body>\n</html>\n");
  sink.Write(page);
}

}  // namespace quorvel
