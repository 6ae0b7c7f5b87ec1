#include "platform/version_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace quorvel {
namespace {

constexpr unsigned char kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr unsigned kElfClass32 = 1;
constexpr unsigned kElfClass64 = 2;
constexpr unsigned kElfDataLsb = 1;
constexpr unsigned kElfDataMsb = 2;
constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
// Note areas are read whole; a larger one is not a note area of ours.
constexpr std::uint64_t kMaxNoteArea = 1 << 20;
// More headers than this is not an executable of ours either (ELF allows up to 65535).
constexpr std::uint64_t kMaxHeaders = 4096;

// Field access in the image's byte order and class.
struct Layout {
  bool Is64 = false;
  bool Msb = false;

  std::uint64_t Get(std::span<const unsigned char> bytes, std::size_t at, std::size_t width) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t index = Msb ? at + i : at + width - 1 - i;
      v = (v << 8U) | bytes[index];
    }
    return v;
  }
  std::uint32_t U32(std::span<const unsigned char> b, std::size_t at) const {
    return static_cast<std::uint32_t>(Get(b, at, 4));
  }
  std::uint64_t Word(std::span<const unsigned char> b, std::size_t at) const {
    return Get(b, at, Is64 ? 8 : 4);
  }
};

struct Area {
  std::uint64_t Offset = 0;
  std::uint64_t Size = 0;
  std::uint64_t Alignment = 4;
};

// Walks the notes of one note area; the version record of the first note that matches. Name and
// descriptor are padded to the area's alignment: 8 for an 8-aligned area, otherwise 4.
std::optional<FileVersion> ScanNotes(std::span<const unsigned char> area, const Layout& layout,
                                     std::uint64_t alignment) {
  const std::size_t mask = alignment == 8 ? 7 : 3;
  const auto pad = [mask](std::size_t n) { return (n + mask) & ~mask; };
  std::size_t at = 0;
  while (at < area.size() && area.size() - at >= 12) {
    const std::uint32_t nameSize = layout.U32(area, at);
    const std::uint32_t descSize = layout.U32(area, at + 4);
    const std::uint32_t type = layout.U32(area, at + 8);
    // Offsets within the area, which starts aligned: the descriptor and the next note each begin
    // at the next multiple of the alignment.
    const std::size_t nameAt = at + 12;
    if (nameSize > area.size() - nameAt) return std::nullopt;
    const std::size_t descAt = pad(nameAt + nameSize);
    if (descAt > area.size() || descSize > area.size() - descAt) return std::nullopt;
    if (nameSize == sizeof kVersionNoteName &&
        std::memcmp(area.data() + nameAt, kVersionNoteName, sizeof kVersionNoteName) == 0 &&
        type == kVersionNoteType && descSize == kVersionNoteDescSize &&
        layout.U32(area, descAt) == kVersionSignature) {
      return FileVersion{layout.U32(area, descAt + 4), layout.U32(area, descAt + 8)};
    }
    at = pad(descAt + descSize);
  }
  return std::nullopt;
}

// The note areas named by a header table: `count` entries of `entrySize` bytes at `offset`, the
// section table when `sections` is set, otherwise the program header table.
std::vector<Area> NoteAreas(const ReadBytesAt& read, const Layout& layout, std::uint64_t offset,
                            std::uint64_t count, std::uint64_t entrySize, bool sections) {
  std::vector<Area> areas;
  // Section header: type at 4; offset and size at 24/32 (64-bit) or 16/20 (32-bit).
  // Program header: type at 0; offset at 8 (64-bit) or 4, size in file at 32 (64-bit) or 16.
  const std::size_t need = sections ? (layout.Is64 ? 56 : 36) : (layout.Is64 ? 56 : 32);
  if (count == 0 || count > kMaxHeaders || entrySize < need || entrySize > 256) return areas;
  std::vector<unsigned char> table(static_cast<std::size_t>(count * entrySize));
  if (!read(offset, table)) return areas;
  const std::span<const unsigned char> all(table);
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto entry =
        all.subspan(static_cast<std::size_t>(i * entrySize), static_cast<std::size_t>(entrySize));
    if (sections) {
      if (layout.U32(entry, 4) != kShtNote) continue;
      // sh_addralign at 48 (64-bit) or 32 (32-bit).
      areas.push_back(
          layout.Is64
              ? Area{layout.Word(entry, 24), layout.Word(entry, 32), layout.Word(entry, 48)}
              : Area{layout.Word(entry, 16), layout.Word(entry, 20), layout.Word(entry, 32)});
    } else {
      if (layout.U32(entry, 0) != kPtNote) continue;
      // p_align at 48 (64-bit) or 28 (32-bit).
      areas.push_back(
          layout.Is64
              ? Area{layout.Word(entry, 8), layout.Word(entry, 32), layout.Word(entry, 48)}
              : Area{layout.Word(entry, 4), layout.Word(entry, 16), layout.Word(entry, 28)});
    }
  }
  return areas;
}

std::optional<FileVersion> Find(const ReadBytesAt& read) {
  std::array<unsigned char, 64> header{};
  if (!read(0, std::span(header).first(16))) return std::nullopt;
  if (std::memcmp(header.data(), kElfMagic, sizeof kElfMagic) != 0) return std::nullopt;
  Layout layout;
  if (header[4] == kElfClass64) {
    layout.Is64 = true;
  } else if (header[4] != kElfClass32) {
    return std::nullopt;
  }
  if (header[5] == kElfDataMsb) {
    layout.Msb = true;
  } else if (header[5] != kElfDataLsb) {
    return std::nullopt;
  }
  const std::size_t headerSize = layout.Is64 ? 64 : 52;
  if (!read(0, std::span(header).first(headerSize))) return std::nullopt;
  const std::span<const unsigned char> h(header);
  const std::uint64_t phoff = layout.Is64 ? layout.Word(h, 32) : layout.Word(h, 28);
  const std::uint64_t shoff = layout.Is64 ? layout.Word(h, 40) : layout.Word(h, 32);
  const std::size_t at = layout.Is64 ? 54 : 42;  // e_phentsize, e_phnum, e_shentsize, e_shnum
  const std::uint64_t phentsize = layout.Get(h, at, 2);
  const std::uint64_t phnum = layout.Get(h, at + 2, 2);
  const std::uint64_t shentsize = layout.Get(h, at + 4, 2);
  const std::uint64_t shnum = layout.Get(h, at + 6, 2);

  std::vector<Area> areas;
  if (shoff != 0) {
    // A section table that cannot be read means a damaged file: no version, even though the
    // program headers might still lead to the note.
    if (shnum == 0) return std::nullopt;
    areas = NoteAreas(read, layout, shoff, shnum, shentsize, true);
    if (areas.empty()) return std::nullopt;
  } else if (phoff != 0) {
    areas = NoteAreas(read, layout, phoff, phnum, phentsize, false);
  }
  for (const Area& area : areas) {
    if (area.Size == 0 || area.Size > kMaxNoteArea) continue;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(area.Size));
    if (!read(area.Offset, bytes)) return std::nullopt;
    if (auto found = ScanNotes(bytes, layout, area.Alignment)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileVersion> FindVersionNote(const ReadBytesAt& read) {
  try {
    return Find(read);
  } catch (const std::exception&) {
    // Only allocation can fail here; a version that cannot be read is no version.
    return std::nullopt;
  }
}

std::optional<FileVersion> ReadVersionNote(const std::string& path) noexcept {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<FileVersion> version;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    version = FindVersionNote([fd, fileSize](std::uint64_t offset, std::span<unsigned char> out) {
      if (offset > fileSize || out.size() > fileSize - offset) return false;
      std::size_t done = 0;
      while (done < out.size()) {
        const ssize_t n =
            ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
      return true;
    });
  }
  ::close(fd);
  return version;
}

std::string FileVersionText(const std::optional<FileVersion>& version) {
  const FileVersion v = version.value_or(FileVersion{});
  return std::to_string(v.Ms >> 16U) + "." + std::to_string(v.Ms & 0xFFFFU) + "." +
         std::to_string(v.Ls >> 16U) + "." + std::to_string(v.Ls & 0xFFFFU);
}

std::string OwnFileVersionText() {
  return FileVersionText(ReadVersionNote("/proc/self/exe"));
}

}  // namespace quorvel
