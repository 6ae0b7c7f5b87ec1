// The texts of a file line and a directory header from arbitrary name bytes, stat values and
// options: valid UTF-16 without a line break or other control character, the line's prefix, the
// directory total never negative, and no undefined behaviour on the way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "index/entry_texts.h"
#include "index/feedback.h"
#include "platform/regional.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <typename T>
  T Take() {
    T value{};
    const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    std::memcpy(&value, data_, n);
    data_ += n;
    size_ -= n;
    return value;
  }
  std::string Rest() const { return std::string(reinterpret_cast<const char*>(data_), size_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

quorvel::FileTime TakeTime(Reader& in) {
  quorvel::FileTime t;
  t.Seconds = in.Take<std::int64_t>();
  t.Nanoseconds = in.Take<std::uint32_t>();
  t.Present = (in.Take<std::uint8_t>() & 1) != 0;
  return t;
}

void CheckText(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c >= 0xDC00 && c <= 0xDFFF) std::abort();  // a low surrogate without its high one
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) std::abort();
      ++i;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  const auto flags = static_cast<std::uint8_t>(in.Take<std::uint8_t>() & 0x7F);
  // Making the date texts loads locale data, so each option set keeps its texts for all inputs.
  struct Texts {
    quorvel::IndexOptions Options;
    std::unique_ptr<quorvel::EntryTexts> Made;
  };
  static std::array<Texts, 128> made;
  Texts& slot = made[flags];
  if (!slot.Made) {
    quorvel::IndexOptions& options = slot.Options;
    options.Numbering = static_cast<quorvel::NumberingMode>(flags % 4 == 3 ? 0 : flags % 4);
    options.ShowSize = (flags & 4) != 0;
    options.ShowCreated = (flags & 8) != 0;
    options.ShowModified = (flags & 16) != 0;
    options.ShowAccessed = (flags & 32) != 0;
    options.ShowAttributes = (flags & 64) != 0;
    slot.Made = std::make_unique<quorvel::EntryTexts>(options,
                                                      quorvel::RegionalSettings::ChineseDefaults());
  }
  quorvel::RunState state;
  state.FileNo = in.Take<std::int32_t>();
  state.DirNo = in.Take<std::int32_t>();
  // Totals are never negative: start from any non-negative total.
  state.DirSize = in.Take<std::int64_t>() & INT64_MAX;
  quorvel::ListedEntry rec;
  rec.Size = in.Take<std::int64_t>() & INT64_MAX;  // the listing never gives a negative size
  rec.Attr = rec.Details.Attributes = in.Take<std::uint32_t>();
  rec.Details.Created = TakeTime(in);
  rec.Details.Modified = TakeTime(in);
  rec.Details.Accessed = TakeTime(in);
  rec.Name = in.Rest();

  const quorvel::EntryTexts& texts = *slot.Made;
  const std::int64_t before = state.DirSize;
  std::u16string line;
  texts.AppendFileLine(line, state.FileNo, state.DirNo, rec.Name, rec.Size, rec.Details);
  state.DirSize = quorvel::AddBytes(state.DirSize, rec.Size);
  CheckText(line);
  if (line.compare(0, 2, u"├─") != 0) std::abort();
  if (state.DirSize < before || state.DirSize < rec.Size) std::abort();

  // The same bytes as a directory path, described by the same values.
  quorvel::PathInfo described;
  described.ok = true;
  described.Attr = rec.Attr;
  described.Details = rec.Details;
  try {
    quorvel::CheckDirectoryPathText(rec.Name);
    std::u16string details;
    texts.AppendDirectoryDetails(details, &described.Details);
    CheckText(details);
  } catch (const quorvel::IndexError&) {
    // a path that fails its checks of length or characters
  }
  return 0;
}
