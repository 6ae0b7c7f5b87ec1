/*
 * Builds the Chinese texts of index entries: file lines, directory details, sizes and attribute
 * names, and checks a directory path before use. A file line is its numbered start followed by its
 * facts; files and directories share one routine for times and attributes, steered by the index
 * options. The texts are appended to the caller's string, so a line grows in one buffer. The path
 * checks report failure by throwing IndexError.
 */
#include "index/entry_texts.h"

#include "index/feedback.h"
#include "index/text.h"
#include "platform/file_error.h"
#include "platform/listing.h"

namespace quorvel {
namespace {

// Ties a bit of the attribute word to its set member and its shown name, so that the file form
// (tests bits) and the directory form (tests members) draw on the same names.
struct NamedAttribute {
  std::uint32_t Value;
  TFileAttribute Member;
  std::u16string_view Name;
};

// The seven attributes that have names, in ascending order of their values.
constexpr NamedAttribute kNamedAttributes[] = {
    {Attribute::ReadOnly, faReadOnly, u"只读"},   {Attribute::Hidden, faHidden, u"隐藏"},
    {Attribute::System, faSystem, u"系统"},       {Attribute::Archive, faArchive, u"归档"},
    {Attribute::Normal, faNormal, u"正常"},       {Attribute::Compressed, faCompressed, u"压缩"},
    {Attribute::Encrypted, faEncrypted, u"加密"},
};

// Expects `hundredths` from 0 to 99 and drops trailing zeros: 0 writes no separator, 50 gives one
// digit "5", 5 gives "05".
void AppendTwoDecimals(std::u16string& out, std::uint64_t whole, std::uint64_t hundredths,
                       std::u16string_view separator) {
  AppendDecimal(out, static_cast<long long>(whole));
  if (hundredths == 0) return;
  out.append(separator);
  out.push_back(static_cast<char16_t>(u'0' + hundredths / 10));
  if (hundredths % 10 != 0) out.push_back(static_cast<char16_t>(u'0' + hundredths % 10));
}

}  // namespace

TFileAttributes TFileAttributes::FromWord(std::uint32_t attr) {
  TFileAttributes set;
  for (const NamedAttribute& a : kNamedAttributes) {
    if ((attr & a.Value) != 0) set.Include(a.Member);
  }
  // The directory bit has no entry in the name table, so it joins the set here but DirAttrToStr
  // writes nothing for it.
  if ((attr & Attribute::Directory) != 0) set.Include(faDirectory);
  return set;
}

void AppendFileSize(std::u16string& out, std::int64_t size, std::u16string_view decimalSeparator) {
  struct Unit {
    int Shift;
    std::u16string_view Name;
  };
  constexpr Unit kUnits[] = {{30, u"GB字节"}, {20, u"MB字节"}, {10, u"KB字节"}};
  for (const Unit& unit : kUnits) {
    // Strictly greater: exactly 1024 bytes stays "1024B字节", while 1025 becomes "1KB字节" because its
    // remainder rounds to 0 hundredths. A negative size passes no threshold and is written as
    // bytes.
    if (size > (std::int64_t{1} << unit.Shift)) {
      const auto bytes = static_cast<std::uint64_t>(size);
      std::uint64_t whole = bytes >> unit.Shift;
      const std::uint64_t rest = bytes & ((std::uint64_t{1} << unit.Shift) - 1);
      // rest < 2^30, so rest * 100 cannot overflow; a remainder of one half rounds up.
      std::uint64_t hundredths =
          (rest * 100 + (std::uint64_t{1} << (unit.Shift - 1))) >> unit.Shift;
      // Rounding can reach a full unit: 2047 bytes is 1 KB and 1023 over, which rounds to 100
      // hundredths and so becomes "2KB字节". The unit itself is not chosen anew, so 1048575 bytes
      // gives "1024KB字节".
      if (hundredths == 100) {
        ++whole;
        hundredths = 0;
      }
      AppendTwoDecimals(out, whole, hundredths, decimalSeparator);
      out.append(unit.Name);
      return;
    }
  }
  AppendDecimal(out, size);
  out.append(u"B字节");
}

std::u16string FileSizeToStr(std::int64_t size, std::u16string_view decimalSeparator) {
  std::u16string out;
  AppendFileSize(out, size, decimalSeparator);
  return out;
}

// The separator comes before each name, in ascending order: read-only and hidden give "、只读、隐藏",
// where DirAttrToStr gives "隐藏、只读、". The two forms are not interchangeable.
void AppendFileAttributes(std::u16string& out, std::uint32_t attr) {
  for (const NamedAttribute& a : kNamedAttributes) {
    if ((attr & a.Value) != 0) {
      out.append(u"、");
      out.append(a.Name);
    }
  }
}

std::u16string FileAttrToStr(std::uint32_t attr) {
  std::u16string out;
  AppendFileAttributes(out, attr);
  return out;
}

std::u16string DirAttrToStr(TFileAttributes attrs) {
  // Members in descending order, each name followed by "、".
  std::u16string out;
  for (auto it = std::rbegin(kNamedAttributes); it != std::rend(kNamedAttributes); ++it) {
    if (attrs.Contains(it->Member)) {
      out.append(it->Name);
      out.append(u"、");
    }
  }
  return out;
}

EntryTexts::EntryTexts(const IndexOptions& options, const RegionalSettings& settings)
    : options_(options), decimalSeparator_(settings.DecimalSeparator), dates_(settings) {}

void EntryTexts::AppendFileLine(std::u16string& line, std::int64_t fileNo, std::int64_t dirNo,
                                std::string_view name, std::int64_t size,
                                const EntryDetails& data) const {
  AppendFileLineStart(line, fileNo, dirNo);
  AppendFileLineFacts(line, name, size, data);
}

// Needs only the numbers, not the file's facts. File 7 of directory 3 starts with "├─(7) " when
// numbering is continuous, which ignores `dirNo`, and with "├─(3.7) " per directory.
void EntryTexts::AppendFileLineStart(std::u16string& line, std::int64_t fileNo,
                                     std::int64_t dirNo) const {
  line.append(u"├─");
  switch (options_.Numbering) {
    case NumberingMode::Continuous:
      line.push_back(u'(');
      AppendDecimal(line, fileNo);
      line.append(u") ");
      break;
    case NumberingMode::None:
      break;
    case NumberingMode::PerDirectory:
      line.push_back(u'(');
      AppendDecimal(line, dirNo);
      line.push_back(u'.');
      AppendDecimal(line, fileNo);
      line.append(u") ");
      break;
  }
}

void EntryTexts::AppendFileLineFacts(std::u16string& line, std::string_view name, std::int64_t size,
                                     const EntryDetails& data) const {
  AppendShownText(line, name);
  if (options_.ShowSize) {
    line.append(u"；（大小:");
    AppendFileSize(line, size, decimalSeparator_);
    line.append(u"）");
  }
  AppendTimesAndAttributes(line, &data, false);
}

void EntryTexts::AppendDirectoryDetails(std::u16string& out, const EntryDetails* details) const {
  AppendTimesAndAttributes(out, details, true);
}

// `data` may be null: each field switched on still gets its label and closing bracket, with
// nothing between them. That differs from an absent time in given details, which AppendFileTime
// shows as the zero point in time.
void EntryTexts::AppendTimesAndAttributes(std::u16string& out, const EntryDetails* data,
                                          bool directory) const {
  // The array's order is the order in the line; its pointers reach into `data` and serve only
  // during this call.
  const struct {
    bool Show;
    std::u16string_view Label;
    const FileTime* Time;
  } times[] = {
      {options_.ShowCreated, u"；（创建时间:", data ? &data->Created : nullptr},
      {options_.ShowModified, u"；（最后修改时间:", data ? &data->Modified : nullptr},
      {options_.ShowAccessed, u"；（最后访问时间:", data ? &data->Accessed : nullptr},
  };
  for (const auto& field : times) {
    if (!field.Show) continue;
    out.append(field.Label);
    if (field.Time != nullptr) dates_.AppendFileTime(out, *field.Time);
    out.append(u"）");
  }
  if (options_.ShowAttributes) {
    out.append(u"；（属性:");
    if (data != nullptr) {
      const std::uint32_t attr = data->Attributes;
      if (directory) {
        out.append(DirAttrToStr(TFileAttributes::FromWord(attr)));
      } else {
        AppendFileAttributes(out, attr);
      }
    }
    out.append(u"）");
  }
}

// Looks at the text alone, without asking the file system. The limit counts bytes, not characters,
// so a name in multi-byte characters reaches it sooner. A path with nothing left after trimming is
// refused too.
void CheckDirectoryPathText(const std::string& path) {
  if (path.size() > kMaxPathBytes) throw IndexError("The specified path is too long");
  if (TrimControls(std::string_view(path)).empty()) throw IndexError("Invalid characters in path");
}

void CheckDirectoryPath(const std::string& path) {
  // Runs first, so that a malformed path gets its own message rather than "not found".
  CheckDirectoryPathText(path);
  if (!IsDirectory(path)) throw IndexError("The specified path was not found");
}

}  // namespace quorvel
