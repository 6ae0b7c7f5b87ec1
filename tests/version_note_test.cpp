/*
 * Builds small ELF images byte by byte and checks that the version reader finds the one right note
 * in them, and none when the image is damaged or the note differs. A Note can claim false sizes;
 * NoteBytes lays it out, BuildElf puts it into an image at chosen offsets, and FindInMemory serves
 * that image to the reader through a bounds-checked callback. The last test turns to real
 * executables, which it restamps, strips of the note and truncates in a scratch directory,
 * comparing what the reader finds with what the program prints.
 */
#include "platform/version_note.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

// Each word holds two 16-bit numbers, the high half first: 0x0001 and 0x0005 here, 0x16DA (5850)
// and 0x3A93 (14995) below. All four differ, so swapped halves or words would show in the text.
constexpr std::uint32_t kTestMs = 0x00010005;  // 1.5
constexpr std::uint32_t kTestLs = 0x16DA3A93;  // 5850.14995

// Writes an integer of at most 8 bytes in the chosen byte order, growing the string with zeros
// when the field lies past its end. The value 0x0102 in two bytes becomes 01 02 with msb and 02 01
// without.
void Put(std::string& bytes, std::size_t at, std::size_t width, std::uint64_t value, bool msb) {
  if (bytes.size() < at + width) bytes.resize(at + width, '\0');
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t shift = 8 * (msb ? width - 1 - i : i);
    bytes[at + i] = static_cast<char>((value >> shift) & 0xFF);
  }
}

// The defaults form the valid record; a test case changes a field to make a note the reader must
// pass over.
struct Note {
  // The length 8 is given so that the NUL becomes part of the name and of its size. Built from the
  // literal alone, the string would stop before it, at 7 bytes.
  std::string Name = std::string("Quorvel\0", 8);
  std::uint32_t Type = kVersionNoteType;
  std::vector<std::uint32_t> Desc = {kVersionSignature, kTestMs, kTestLs};
  // When set, the name size field claims this instead of Name.size().
  std::optional<std::uint32_t> NameSize;
  // The same for the descriptor size, which counts bytes: the three default words make 12.
  std::optional<std::uint32_t> DescSize;
};

// One note, its name and descriptor each padded to `alignment` (4, or 8 in an 8-aligned area).
std::string NoteBytes(const Note& note, bool msb, std::size_t alignment = 4) {
  // Rounds the length of the whole note so far, its 12 header bytes included. Header and default
  // name make 20 bytes, which stay 20 at alignment 4 and become 24 at 8.
  const auto pad = [alignment](std::string& bytes) {
    bytes.resize((bytes.size() + alignment - 1) / alignment * alignment, '\0');
  };
  std::string b;
  // Both size fields hold the lengths without padding, so a reader has to round them up itself to
  // find the next part.
  Put(b, 0, 4, note.NameSize.value_or(static_cast<std::uint32_t>(note.Name.size())), msb);
  Put(b, 4, 4, note.DescSize.value_or(static_cast<std::uint32_t>(4 * note.Desc.size())), msb);
  Put(b, 8, 4, note.Type, msb);
  b += note.Name;
  pad(b);
  for (std::uint32_t word : note.Desc) Put(b, b.size(), 4, word, msb);
  pad(b);
  return b;
}

// The defaults describe a good 64-bit little-endian image with a section table. The note area has
// the 0x300 bytes between the two offsets to itself; a longer one would run into the table.
struct Image {
  bool Is64 = true;
  bool Msb = false;
  bool Sections = true;  // a section table; otherwise program headers only
  std::vector<Note> Notes = {Note{}};
  std::uint64_t NoteOffset = 0x100;
  std::uint64_t TableOffset = 0x400;
  std::size_t Alignment = 4;
  // Split in two because a hex escape takes all hex digits that follow it, and the E of ELF is
  // one.
  std::string Magic =
      "\x7F"
      "ELF";
};

// A minimal ELF file: header, one note area, and a table with a null entry and one note entry.
std::string BuildElf(const Image& image) {
  const bool msb = image.Msb;
  std::string area;
  for (const Note& note : image.Notes) area += NoteBytes(note, msb, image.Alignment);
  std::string b = image.Magic;
  b.resize(16, '\0');
  // Class (2 for 64-bit, 1 for 32-bit), byte order (2 for MSB, 1 for LSB) and ELF version. The
  // header fields not written here stay zero.
  b[4] = image.Is64 ? 2 : 1;
  b[5] = msb ? 2 : 1;
  b[6] = 1;
  const std::size_t word = image.Is64 ? 8 : 4;
  // The entry sizes the ELF format fixes: section headers of 64 or 40 bytes, program headers of 56
  // or 32.
  const std::size_t entry = image.Sections ? (image.Is64 ? 64 : 40) : (image.Is64 ? 56 : 32);
  // e_phoff, e_shoff, then e_phentsize, e_phnum, e_shentsize, e_shnum.
  const std::size_t phoffAt = image.Is64 ? 32 : 28;
  const std::size_t counts = image.Is64 ? 54 : 42;
  // Only one of the two tables gets an offset, an entry size and a count. The other is all zero,
  // so the reader has to find the note through the table under test.
  Put(b, phoffAt, word, image.Sections ? 0 : image.TableOffset, msb);
  Put(b, phoffAt + word, word, image.Sections ? image.TableOffset : 0, msb);
  Put(b, counts, 2, image.Sections ? 0 : entry, msb);
  Put(b, counts + 2, 2, image.Sections ? 0 : 2, msb);
  Put(b, counts + 4, 2, image.Sections ? entry : 0, msb);
  Put(b, counts + 6, 2, image.Sections ? 2 : 0, msb);
  // An offset of 0x1000 or more is left in the headers but nothing is written there, which makes
  // it point past the end of a small file.
  if (image.NoteOffset < 0x1000) {
    b.resize(image.NoteOffset, '\0');
    b += area;
  }
  // Entry 0 stays all zero. With 64-byte sections and the table at 0x400, the note's entry starts
  // at 0x440.
  const std::size_t at = static_cast<std::size_t>(image.TableOffset + entry);  // second entry
  if (image.TableOffset < 0x1000) {
    // The file ends exactly where the table does, at 0x480 for the default image.
    b.resize(at + entry, '\0');
    if (image.Sections) {
      Put(b, at + 4, 4, 7, msb);  // SHT_NOTE
      Put(b, at + (image.Is64 ? 24 : 16), word, image.NoteOffset, msb);
      Put(b, at + (image.Is64 ? 32 : 20), word, area.size(), msb);
      Put(b, at + (image.Is64 ? 48 : 32), word, image.Alignment, msb);
    } else {
      Put(b, at, 4, 4, msb);  // PT_NOTE
      Put(b, at + (image.Is64 ? 8 : 4), word, image.NoteOffset, msb);
      Put(b, at + (image.Is64 ? 32 : 16), word, area.size(), msb);
      Put(b, at + (image.Is64 ? 48 : 28), word, image.Alignment, msb);
    }
  }
  return b;
}

std::optional<FileVersion> FindInMemory(const std::string& bytes) {
  return FindVersionNote([&bytes](std::uint64_t offset, std::span<unsigned char> out) {
    // The offset is checked first, so the subtraction cannot go below zero, and no sum is formed
    // that a huge offset could wrap. A read that does not fit whole fails and copies nothing.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::memcpy(out.data(), bytes.data() + offset, out.size());
    return true;
  });
}

TEST(VersionNote, FindsTheRecordByTheHeadersOfEachKindOfImage) {
  Note otherFirst;
  otherFirst.Name = std::string("GNU\0", 4);
  otherFirst.Type = 3;
  // Five words make a note whose length depends on the padding: 12 + 4 + 20 bytes end at 36, so
  // the next note starts at 36 in a 4-aligned area and at 40 in an 8-aligned one.
  otherFirst.Desc = {1, 2, 3, 4, 5};
  Note wrongSignature;
  wrongSignature.Desc[0] = 0x12345678;
  Note shortDesc;
  shortDesc.Desc = {kVersionSignature, kTestMs};
  Note otherType;
  otherType.Type = 1;
  Note unterminatedName;
  // Padding puts a zero after these seven letters, so the bytes equal those of the good name; only
  // the size field, 7 instead of 8, tells them apart.
  unterminatedName.Name = "Quorvel";
  Note hugeName;
  // Rounded up to a multiple of 4 in 32 bits, this size would wrap to 0.
  hugeName.NameSize = 0xFFFFFFFF;
  Note hugeDesc;
  // Already a multiple of 4, but added to the descriptor's offset 20 in 32 bits it would wrap to
  // 4, back inside the area.
  hugeDesc.DescSize = 0xFFFFFFF0;
  Note descPastArea;
  // Claims one word more than is there: the area is 32 bytes long and the descriptor would end at
  // 36.
  descPastArea.DescSize = 16;

  struct Case {
    const char* What;
    Image Elf;
    bool Found;
  };
  const std::vector<Case> cases = {
      {"64-bit LSB, sections", {}, true},
      {"64-bit MSB, sections", {.Msb = true}, true},
      {"32-bit LSB, program headers only", {.Is64 = false, .Sections = false}, true},
      {"32-bit MSB, sections", {.Is64 = false, .Msb = true}, true},
      {"after another note", {.Notes = {otherFirst, Note{}}}, true},
      {"8-aligned area, sections", {.Notes = {otherFirst, Note{}}, .Alignment = 8}, true},
      {"8-aligned area, program headers",
       {.Is64 = false, .Sections = false, .Notes = {otherFirst, Note{}}, .Alignment = 8},
       true},
      {"only another note", {.Notes = {otherFirst}}, false},
      {"wrong signature", {.Notes = {wrongSignature}}, false},
      {"descriptor too short", {.Notes = {shortDesc}}, false},
      {"other note type", {.Notes = {otherType}}, false},
      {"name without its NUL", {.Notes = {unterminatedName}}, false},
      {"name size past the area", {.Notes = {hugeName}}, false},
      {"descriptor size past the area", {.Notes = {hugeDesc}}, false},
      {"descriptor running past the area", {.Notes = {descPastArea}}, false},
      {"note area past the end", {.NoteOffset = 0x100000}, false},
      {"header table past the end", {.TableOffset = 0x100000}, false},
      {"not ELF",
       {.Magic = "\x7F"
                 "ELG"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::optional<FileVersion> v = FindInMemory(BuildElf(c.Elf));
    // Must come before v is used. A mismatch ends the test, and the trace names the case.
    ASSERT_EQ(v.has_value(), c.Found);
    if (v) {
      EXPECT_EQ(v->Ms, kTestMs);
      EXPECT_EQ(v->Ls, kTestLs);
      EXPECT_EQ(FileVersionText(v), "1.5.5850.14995");
    }
  }
  // Every cut of a good image is a damaged file without a version, never a crash.
  const std::string good = BuildElf({});
  // The loop stops one byte short of the whole image. Even the longest cut fails, because the
  // table is the last thing in the file and loses its final byte.
  for (std::size_t size = 0; size < good.size(); ++size) {
    EXPECT_FALSE(FindInMemory(good.substr(0, size)).has_value()) << size;
  }
}

TEST(VersionNote, TextIsTheFourHalvesInOrder) {
  EXPECT_EQ(FileVersionText(std::nullopt), "0.0.0.0");
  // The halves are unsigned: 0xFFFF reads 65535, not -1.
  EXPECT_EQ(FileVersionText(FileVersion{0xFFFF0000, 0x0000FFFF}), "65535.0.0.65535");
  EXPECT_EQ(FileVersionText(FileVersion{0x00020001, 0x00040003}), "2.1.4.3");
}

struct Program {
  int Exit = -1;
  std::string Out;
};

// Error output goes into the same file, so a stray message breaks the exact comparison of Out.
// Exit stays -1 when the status is not that of a normal exit. The paths stand in single quotes and
// must contain none.
Program RunVersion(const std::string& binary, const TempDir& scratch) {
  const std::string command = "'" + binary + "' --version >'" + scratch / "out" + "' 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(scratch / "out")};
}

bool RunTool(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before a tool or the reader opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The real executables: the build's numbers, a copy restamped by objcopy (an independent ELF
// writer) and a copy without the note, each read by the reader and printed by the copy itself.
TEST(VersionNote, ReadsTheNoteOfRealExecutables) {
  TempDir scratch;
  EXPECT_EQ(OwnFileVersionText(), QUORVEL_VERSION_TEXT);
  EXPECT_EQ(FileVersionText(ReadVersionNote(QUORVEL_INDEX_BINARY)), QUORVEL_VERSION_TEXT);
  EXPECT_EQ(RunVersion(QUORVEL_INDEX_BINARY, scratch).Out,
            std::string("quorvel-index ") + QUORVEL_VERSION_TEXT + "\n");

  // The patched copy keeps its text entries; only the numbers of the note change.
  WriteFile(scratch / "note.bin", NoteBytes(Note{}, false));
  const std::string patched = scratch / "patched";
  ASSERT_TRUE(RunTool(std::string("'") + QUORVEL_OBJCOPY +
                      "' --update-section .note.quorvel.version='" + scratch / "note.bin" + "' '" +
                      QUORVEL_INDEX_BINARY + "' '" + patched + "'"));
  const std::string noNote = scratch / "no-note";
  ASSERT_TRUE(RunTool(std::string("'") + QUORVEL_OBJCOPY +
                      "' --remove-section .note.quorvel.version '" + QUORVEL_INDEX_BINARY + "' '" +
                      noNote + "'"));
  struct Case {
    std::string Path;
    std::string Text;
  };
  for (const Case& c : {Case{patched, "1.5.5850.14995"}, Case{noNote, "0.0.0.0"}}) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(FileVersionText(ReadVersionNote(c.Path)), c.Text);
    const Program run = RunVersion(c.Path, scratch);
    EXPECT_EQ(run.Exit, 0);
    EXPECT_EQ(run.Out, "quorvel-index " + c.Text + "\n");
  }

  // Truncated copies (cut inside the note, or before the section table at the end), files that
  // are no executable, and paths that name no file.
  const std::string image = ReadFileBytes(QUORVEL_INDEX_BINARY);
  // Only the signature is given while the size still says 12. These are the first 24 bytes of the
  // real note, the same for any version number, so they can be searched for.
  Note header;
  header.Desc = {kVersionSignature};
  header.DescSize = 12;
  const std::size_t note = image.find(NoteBytes(header, false));
  ASSERT_NE(note, std::string::npos);
  // The first three sizes leave at most a 64-byte ELF header without its tables. The real note is
  // 32 bytes long: 10 bytes in, the cut falls in its header, and 30 bytes in, inside its last
  // word.
  for (std::size_t size :
       {std::size_t{0}, std::size_t{10}, std::size_t{64}, note + 10, note + 30, image.size() - 1}) {
    WriteFile(scratch / "cut", image.substr(0, size));
    EXPECT_FALSE(ReadVersionNote(scratch / "cut").has_value()) << size;
  }
  WriteFile(scratch / "text", "#!/bin/sh\necho 1.5.5850.14995\n");
  for (const std::string& path : {scratch / "text", scratch.Path(), scratch / "missing",
                                  std::string("/dev/null"), std::string("")}) {
    EXPECT_EQ(FileVersionText(ReadVersionNote(path)), "0.0.0.0") << path;
  }
}

}  // namespace
}  // namespace quorvel
