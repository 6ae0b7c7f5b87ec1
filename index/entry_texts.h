#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "index/date_time_text.h"
#include "index/options.h"
#include "index/run_state.h"
#include "platform/file_info.h"
#include "platform/listing.h"
#include "platform/local_time.h"
#include "platform/regional.h"

namespace quorvel {

// Members of a directory's attribute set, in their declared order.
enum TFileAttribute : int {
  faReadOnly,
  faHidden,
  faSystem,
  faDirectory,
  faArchive,
  faDevice,
  faNormal,
  faTemporary,
  faSparseFile,
  faReparsePoint,
  faCompressed,
  faOffline,
  faNotContentIndexed,
  faEncrypted,
  faSymLink,
};

// A set of TFileAttribute members, one bit per member.
class TFileAttributes {
 public:
  constexpr TFileAttributes() = default;
  constexpr TFileAttributes(std::initializer_list<TFileAttribute> members) {
    for (TFileAttribute m : members) Include(m);
  }
  constexpr void Include(TFileAttribute m) { bits_ |= static_cast<std::uint16_t>(1U << m); }
  constexpr bool Contains(TFileAttribute m) const { return (bits_ >> m) & 1U; }

  // The set of an attribute word: each of the seven named values sets its member, and the
  // directory value sets faDirectory.
  static TFileAttributes FromWord(std::uint32_t attr);

 private:
  std::uint16_t bits_ = 0;
};

// A byte count as a short text with its unit: up to 1024 as "N B字节", then KB, MB, GB from
// strictly above 1024, 1048576 and 1073741824. The quotient is exact, rounded to two decimals
// with a half rounded up, trailing zeros dropped; `decimalSeparator` is written only when a
// decimal digit remains (1536 gives "1.5KB字节", 2048 gives "2KB字节").
std::u16string FileSizeToStr(std::int64_t size, std::u16string_view decimalSeparator = u".");
void AppendFileSize(std::u16string& out, std::int64_t size, std::u16string_view decimalSeparator);

// The names of the seven named attributes set in `attr`, in ascending order of their values,
// each preceded by "、" (33 gives "、只读、归档"). Empty when none is set.
std::u16string FileAttrToStr(std::uint32_t attr);
void AppendFileAttributes(std::u16string& out, std::uint32_t attr);

// The names of the seven named members in `attrs`, in descending order of their members, each
// followed by "、" (a read-only archive gives "归档、只读、"). Empty when none is present.
std::u16string DirAttrToStr(TFileAttributes attrs);

// The texts of single entries for one run: file lines and the detail suffix of directory
// headers, by the run's output options and regional settings.
class EntryTexts {
 public:
  EntryTexts(const IndexOptions& options, const RegionalSettings& settings);

  // The line of one selected file: numbering prefix (`fileNo` and `dirNo` are the numbers the
  // numbering shows), name, and the optional size, times and attributes. Raises no errors.
  void AppendFileLine(std::u16string& out, std::int64_t fileNo, std::int64_t dirNo,
                      std::string_view name, std::int64_t size, const EntryDetails& data) const;
  // The two parts of a file line, one after the other: its start with the numbering (what
  // depends on the run's order) and the rest (what depends on the file alone).
  void AppendFileLineStart(std::u16string& out, std::int64_t fileNo, std::int64_t dirNo) const;
  void AppendFileLineFacts(std::u16string& out, std::string_view name, std::int64_t size,
                           const EntryDetails& data) const;

  // The optional times and attributes of a directory's header from its own details; without
  // them (`details` null: an index that does not hold them) each field shows its label with an
  // empty value.
  void AppendDirectoryDetails(std::u16string& out, const EntryDetails* details) const;

  std::u16string_view DecimalSeparator() const { return decimalSeparator_; }

 private:
  // Appends the optional time fields of `data` and its attribute field, named as a directory's
  // or as a file's.
  void AppendTimesAndAttributes(std::u16string& out, const EntryDetails* data,
                                bool directory) const;

  const IndexOptions& options_;
  std::u16string decimalSeparator_;
  DateTimeText dates_;
};

// The check of a directory's full path (raw bytes) before its header is made, whatever the
// options: raises IndexError with "The specified path is too long" (4096 bytes or more), "Invalid
// characters in path" (empty, or only codes up to 32) or "The specified path was not found" (no
// existing directory, links followed).
void CheckDirectoryPath(const std::string& path);
// Its checks of length and characters alone.
void CheckDirectoryPathText(const std::string& path);

}  // namespace quorvel
