#pragma once

#include <simdjson.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "index/exact_bytes.h"
#include "index/options.h"
#include "index/text.h"
#include "output/index_line_limit.h"
#include "output/record_text.h"
#include "platform/file_info.h"

// The values of a JSON Lines index's lines as the strict reader (index_reader.cpp) takes them:
// hash names and texts, integers, byte totals, strings, times, attribute letters, base64 path
// bytes, the keys met in a record. Each raises Fault (through Fail) with the reason where a value
// is not what the format says; the reader adds the file and the line. Only the reader includes
// this header: its functions are its own (internal, so the compiler inlines them as it did when
// they lay in the reader's file, which calls them for every field of every line).
namespace quorvel::index_line {
namespace {

// The content hash algorithms an index may name, and the length of their digests in hex.
std::size_t HashHexLength(std::string_view name) {
  if (name == "xxh128") return 32;
  if (name == "sha256") return 64;
  return 0;
}
bool ParseHashName(std::string_view name) {
  return HashHexLength(name) > 0;
}
// True for "NAME:HEX" of the algorithm `name`, the digest in lowercase hex.
bool IsHashText(std::string_view text, std::string_view name) {
  const std::size_t hex = HashHexLength(name);
  if (text.size() != name.size() + 1 + hex || !text.starts_with(name) || text[name.size()] != ':') {
    return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(name.size() + 1), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

namespace od = simdjson::ondemand;

// A fault of the line being read; the reader adds the file and the line.
struct Fault {
  std::string Reason;
};

[[noreturn]] void Fail(std::string reason) {
  throw Fault{std::move(reason)};
}

std::string LineTooLong() {
  return "一行长于 " + std::to_string(kMaxIndexLineBytes >> 20U) + " MiB";
}

std::string Quoted(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

// What is wrong with a line simdjson could not parse, in the words of the rest of the reader.
std::string JsonErrorText(simdjson::error_code error) {
  std::string text = "不是有效的 JSON：";
  switch (error) {
    case simdjson::UNCLOSED_STRING:
      return text + "字符串没有结束的引号";
    case simdjson::STRING_ERROR:
      return text + "字符串中有无效的转义";
    case simdjson::UNESCAPED_CHARS:
      return text + "字符串中有未转义的控制字符";
    case simdjson::UTF8_ERROR:
      return text + "不是有效的 UTF-8";
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
      return text + "数字的写法有误";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return text + "不是 true、false 或 null";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return text + "对象或数组没有结束";
    case simdjson::DEPTH_ERROR:
      return text + "嵌套过深";
    case simdjson::EMPTY:
      return text + "没有任何值";
    case simdjson::TRAILING_CONTENT:
      return text + "值之后还有内容";
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
      return text + "一行太大，无法解析";
    default:
      return text + "结构有误";
  }
}

void Check(simdjson::error_code error) {
  if (error != simdjson::SUCCESS) Fail(JsonErrorText(error));
}

// The token of a number as written, without the whitespace after it.
std::string_view NumberToken(od::value& value) {
  std::string_view token = value.raw_json_token();
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// Digits only, no sign, no leading zero: the integers the writer writes.
bool IsPlainInteger(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t Integer(od::value& value, std::string_view key) {
  const std::string_view token = NumberToken(value);
  if (!IsPlainInteger(token)) Fail(Quoted(key) + " 不是 0 或更大的整数");
  std::uint64_t n = 0;
  for (const char c : token) {
    if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) -
             static_cast<std::uint64_t>(c - '0')) /
                10) {
      Fail(Quoted(key) + " 太大");
    }
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::int64_t>(n);
}

ExactBytes Total(od::value& value, std::string_view key) {
  const std::string_view token = NumberToken(value);
  if (!IsPlainInteger(token)) Fail(Quoted(key) + " 不是 0 或更大的整数");
  constexpr WideBytes kLimit = ~WideBytes{0};
  WideBytes n = 0;
  for (const char c : token) {
    const auto digit = static_cast<WideBytes>(c - '0');
    if (n > (kLimit - digit) / 10) Fail(Quoted(key) + " 太大");
    n = n * 10 + digit;
  }
  return ExactBytes(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n >> 64U));
}

// The length of the text of the JSON string whose bytes begin at `text` (past its opening quote)
// when it is its own text, without escapes or control characters; nothing otherwise. The string
// is known to be closed (simdjson found its quotes) and the line to be padded, so the scan, eight
// bytes at a time, stops at its closing quote and reads at most seven bytes past it.
std::optional<std::size_t> PlainStringLength(const char* text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kHigh = kOnes * 0x80U;
  // The high bit of each byte of `word` below `limit`, exact up to the first (a borrow sets the
  // high bits of the bytes after it, never before).
  const auto below = [](std::uint64_t word, std::uint64_t limit) {
    return (word - kOnes * limit) & ~word & kHigh;
  };
  for (std::size_t at = 0;; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + at, sizeof word);
    // The first byte lowest, where the borrows run from.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t stops = below(word ^ (kOnes * std::uint64_t{'"'}), 1) |
                                below(word ^ (kOnes * std::uint64_t{'\\'}), 1) | below(word, 0x20);
    if (stops == 0) continue;
    const auto first = static_cast<std::size_t>(std::countr_zero(stops)) / 8;
    if (text[at + first] != '"') return std::nullopt;
    return at + first;
  }
}

// A string's text: a plain one (PlainStringLength) as it lies in the line, whose UTF-8 simdjson
// has checked; any other unescaped, and checked, by simdjson.
std::string_view String(od::value& value, std::string_view key) {
  const std::string_view token = value.raw_json_token();
  if (!token.empty() && token.front() == '"') {
    if (const std::optional<std::size_t> length = PlainStringLength(token.data() + 1)) {
      return token.substr(1, *length);
    }
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) Fail(Quoted(key) + " 不是字符串");
  return text;
}

bool Bool(od::value& value, std::string_view key) {
  bool b = false;
  if (value.get_bool().get(b) != simdjson::SUCCESS) Fail(Quoted(key) + " 不是 true 或 false");
  return b;
}

bool IsNull(od::value& value) {
  // Most values asked are strings.
  if (value.raw_json_token().starts_with('"')) return false;
  od::json_type type{};
  Check(value.type().get(type));
  if (type != od::json_type::null) return false;
  bool null = false;
  Check(value.is_null().get(null));
  return null;
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int n = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The day (since 1970-01-01) of a date read last, by its text "YYYY-MM-DD": a field's times
// often fall on one day, whose text is then checked and counted once.
struct DateMemo {
  std::array<char, 10> Text{};
  std::int64_t Days = 0;
  bool Set = false;
};

// An ISO 8601 local time with its offset, as IsoTimeText writes it, back to the UTC point and
// the offset it was recorded with:
// YYYY-MM-DDTHH:MM:SS[.mmm](+|-)HH:MM[:SS]. Milliseconds only where `milliseconds`. The day of
// the date is taken from `memo` where it holds that date, and kept there otherwise.
std::optional<FileTime> ParseTime(std::string_view t, bool milliseconds, DateMemo& memo) {
  if (t.size() < 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  if (!memo.Set || std::memcmp(t.data(), memo.Text.data(), memo.Text.size()) != 0) {
    const int year = Digits(t, 0, 4);
    const int month = Digits(t, 5, 2);
    const int day = Digits(t, 8, 2);
    constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1) return std::nullopt;
    if (day > kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0)) {
      return std::nullopt;
    }
    std::memcpy(memo.Text.data(), t.data(), memo.Text.size());
    memo.Days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    memo.Set = true;
  }
  const int hour = Digits(t, 11, 2);
  const int minute = Digits(t, 14, 2);
  const int second = Digits(t, 17, 2);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  std::size_t at = 19;
  int millis = 0;
  if (t[at] == '.') {
    if (!milliseconds || t.size() < at + 4) return std::nullopt;
    millis = Digits(t, at + 1, 3);
    // The writer leaves out a fraction of 0.
    if (millis <= 0) return std::nullopt;
    at += 4;
  }
  const std::string_view offset = t.substr(at);
  if (offset.size() != 6 && offset.size() != 9) return std::nullopt;
  if ((offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return std::nullopt;
  const int offHours = Digits(offset, 1, 2);
  const int offMinutes = Digits(offset, 4, 2);
  int offSeconds = 0;
  if (offset.size() == 9) {
    if (offset[6] != ':') return std::nullopt;
    offSeconds = Digits(offset, 7, 2);
    // Seconds are written only where they are not 0.
    if (offSeconds <= 0 || offSeconds > 59) return std::nullopt;
  }
  if (offHours < 0 || offHours > 23 || offMinutes < 0 || offMinutes > 59) return std::nullopt;
  const std::int64_t offsetSeconds =
      (offset[0] == '-' ? -1 : 1) * (offHours * 3600 + offMinutes * 60 + offSeconds);
  const std::int64_t local = memo.Days * 86400 + hour * 3600 + minute * 60 + second;
  FileTime time{local - offsetSeconds, static_cast<std::uint32_t>(millis) * 1000000U, true};
  // Shown as it was recorded, in every zone (and so written back exactly, even where the UTC
  // point lies past the year 9999).
  time.SetRecordedOffset(static_cast<std::int32_t>(offsetSeconds));
  return time;
}

// The attribute word of the letters "RHSACE" (in that order, each once); a file with none is
// normal, as the listing derives it.
std::optional<std::uint32_t> ParseAttributes(std::string_view letters, bool directory) {
  constexpr std::pair<char, std::uint32_t> kLetters[] = {
      {'R', Attribute::ReadOnly}, {'H', Attribute::Hidden},     {'S', Attribute::System},
      {'A', Attribute::Archive},  {'C', Attribute::Compressed}, {'E', Attribute::Encrypted}};
  std::uint32_t word = 0;
  std::size_t next = 0;
  for (const char c : letters) {
    while (next < std::size(kLetters) && kLetters[next].first != c) ++next;
    if (next == std::size(kLetters)) return std::nullopt;
    word |= kLetters[next++].second;
  }
  if (directory) return word | Attribute::Directory;
  return word == 0 ? Attribute::Normal : word;
}

// Strict base64 (RFC 4648, standard alphabet, padded) as AppendBase64 writes it.
bool DecodeBase64(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = value(text[i + static_cast<std::size_t>(k)]);
      if (v[k] < 0) return false;
    }
    const std::uint32_t bits =
        (static_cast<std::uint32_t>(v[0]) << 18U) | (static_cast<std::uint32_t>(v[1]) << 12U) |
        (static_cast<std::uint32_t>(v[2]) << 6U) | static_cast<std::uint32_t>(v[3]);
    // Bits past the data must be 0, as the writer leaves them.
    if ((pad == 2 && (bits & 0xFFFFU) != 0) || (pad == 1 && (bits & 0xFFU) != 0)) return false;
    out.push_back(static_cast<char>(bits >> 16U));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8U) & 0xFFU));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xFFU));
  }
  return true;
}

// Where a path's raw bytes come from: its text, or its "..._bytes" when that is there.
class PathValue {
 public:
  void Reset() {
    text_ = {};
    hasBytes_ = false;
    seen_ = false;
  }
  void SetText(std::string_view text) {
    text_ = text;
    seen_ = true;
  }
  void SetBytes(std::string_view base64, std::string_view key) {
    if (!DecodeBase64(base64, bytes_)) Fail(Quoted(key) + " 不是 base64");
    hasBytes_ = true;
  }
  bool Seen() const { return seen_; }
  // The raw bytes, checked against the text: the bytes are given only where they are not UTF-8,
  // and the text is then theirs with U+FFFD for the bad bytes.
  std::string_view Bytes(std::string_view key) {
    if (!hasBytes_) {
      if (text_.find('\0') != std::string_view::npos) Fail(Quoted(key) + " 含有 NUL 字符");
      return text_;
    }
    if (IsValidUtf8(bytes_)) Fail(Quoted(key) + " 的文本是有效的 UTF-8，却另有字节");
    check_.clear();
    AppendUtf8Replacing(check_, bytes_);
    if (check_ != text_) Fail(Quoted(key) + " 不是其字节的文本");
    if (bytes_.find('\0') != std::string::npos) Fail(Quoted(key) + " 含有 NUL 字符");
    return bytes_;
  }

 private:
  std::string_view text_;
  std::string bytes_;
  std::string check_;
  bool hasBytes_ = false;
  bool seen_ = false;
};

// Which keys of a record were met, by bit.
class KeySet {
 public:
  // Marks key number `bit`; a key met twice is a fault.
  void Mark(unsigned bit, std::string_view key) {
    if (seen_[bit]) Fail(Quoted(key) + " 出现了两次");
    seen_[bit] = true;
  }
  bool Has(unsigned bit) const { return seen_[bit]; }

  static constexpr unsigned kBits = 128;

 private:
  std::bitset<kBits> seen_;
};

// The fields of a record after its "type": the iterator past it and the object's end.
struct Fields {
  od::object_iterator Next;
  od::object_iterator End;
};

// The key of `field`: a plain one as it lies in the line, any other unescaped.
std::string_view Key(od::field& field) {
  const char* raw = field.key().raw();
  if (const std::optional<std::size_t> length = PlainStringLength(raw)) return {raw, *length};
  std::string_view key;
  Check(field.unescaped_key().get(key));
  return key;
}

// Calls `each(key, value)` for every field from fields.Next on.
template <typename Each>
void ForEachField(Fields& fields, Each&& each) {
  for (; fields.Next != fields.End; ++fields.Next) {
    od::field field;
    Check((*fields.Next).get(field));
    each(Key(field), field.value());
  }
}

// The same for every field of `object`.
template <typename Each>
void ForEachField(od::object& object, Each&& each) {
  Fields fields;
  Check(object.begin().get(fields.Next));
  Check(object.end().get(fields.End));
  ForEachField(fields, std::forward<Each>(each));
}

[[noreturn]] void UnknownKey(std::string_view key, std::string_view record) {
  Fail(std::string(record) + " 记录中有未知的键 " + Quoted(key));
}

void Require(bool present, std::string_view key, std::string_view record) {
  if (!present) Fail(std::string(record) + " 记录缺少 " + Quoted(key));
}

}  // namespace
}  // namespace quorvel::index_line
