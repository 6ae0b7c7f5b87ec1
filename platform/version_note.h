#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace quorvel {

// The fixed version record that the build puts into every executable of the program as an ELF
// note (section ".note.quorvel.version"): note name "Quorvel", type kVersionNoteType, and a
// twelve-byte descriptor of three 32-bit words in the file's byte order: kVersionSignature, then
// the file version's most and least significant words. Each word holds two 16-bit numbers, the
// high half first, so 1.5.5850.14995 is MS 0x00010005, LS 0x16DA3A93.
inline constexpr char kVersionNoteName[] = "Quorvel";
inline constexpr std::uint32_t kVersionNoteType = 0x56455253;  // "VERS"
inline constexpr std::uint32_t kVersionSignature = 0xFEEF04BD;
inline constexpr std::size_t kVersionNoteDescSize = 12;

struct FileVersion {
  std::uint32_t Ms = 0;
  std::uint32_t Ls = 0;
};

// Reads `out.size()` bytes at `offset` of a file into `out`; false when the file holds fewer.
using ReadBytesAt = std::function<bool(std::uint64_t offset, std::span<unsigned char> out)>;

// Finds the version note in the ELF image that `read` gives access to, by its headers: the notes
// of every SHT_NOTE section, or, in an image without section headers, of every PT_NOTE segment.
// Both classes (32/64 bit) and both byte orders are understood. Returns nothing for an image that
// is not ELF, is truncated or malformed, or carries no well-formed version note (right name,
// type, descriptor size and signature). Never throws for any content.
std::optional<FileVersion> FindVersionNote(const ReadBytesAt& read);

// The same for the file at `path` (raw bytes, links followed); nothing when it cannot be read.
std::optional<FileVersion> ReadVersionNote(const std::string& path) noexcept;

// "A.B.C.D": the high and low halves of Ms, then of Ls, in decimal; "0.0.0.0" without a version.
std::string FileVersionText(const std::optional<FileVersion>& version);

// FileVersionText of the running program's own executable file (/proc/self/exe).
std::string OwnFileVersionText();

}  // namespace quorvel
