/*
 * Runs a find bar's query over a document in time slices. SetQuery replaces the finder and starts
 * a seek and a count; Step then gives its time to the seek and, once that is over, to the count. A
 * finished seek leaves its outcome to be taken once, while the finished count stays to answer for
 * totals, filter lines and the text shown. Most results are withheld until the count is done.
 */
#include "editor/find_session.h"

#include <algorithm>
#include <limits>

namespace quorvel {

FindSession::FindSession(const MemoryDocument& doc) : doc_(doc) {}

FindSession::~FindSession() = default;

void FindSession::SetQuery(std::u16string_view text, bool matchCase, TextPosition from) {
  // The seek and the count refer to the finder: drop them before replacing it.
  seek_.reset();
  count_.reset();
  outcome_.reset();
  finder_ = TextFinder(text, matchCase);
  if (finder_.Empty()) return;
  Seek(true, from);
  StartCount();
}

void FindSession::SetFilter(bool on) {
  if (on == filter_) return;
  filter_ = on;
  // A count made without the filter has gathered no lines, so a new one is needed. Turning the
  // filter off keeps the current count, whose total still holds.
  if (on && !finder_.Empty()) StartCount();
}

void FindSession::StartCount() {
  filterTaken_ = false;
  count_ = finder_.Empty() ? nullptr : std::make_unique<MatchCount>(doc_, finder_, filter_);
}

void FindSession::Seek(bool forward, TextPosition from) {
  outcome_.reset();
  if (finder_.Empty()) return;
  seekFrom_ = from;
  seekForward_ = forward;
  seek_ = std::make_unique<MatchSeek>(doc_, finder_, from, forward, true);
}

void FindSession::DocumentChanged() {
  // Starts over from the place first asked for, not from the line reached. A finished seek has no
  // seek_ left and is not repeated.
  if (seek_) Seek(seekForward_, seekFrom_);
  if (count_) StartCount();
}

void FindSession::Reset() {
  seek_.reset();
  count_.reset();
  outcome_.reset();
  finder_ = TextFinder();
}

bool FindSession::Busy() const {
  return seek_ || (count_ && !count_->Done());
}

void FindSession::Step(std::chrono::nanoseconds budget) {
  if (seek_) {
    const auto start = std::chrono::steady_clock::now();
    if (!seek_->Step(budget)) return;
    // The result is copied out before the seek that owns it is destroyed.
    outcome_ = Outcome{seek_->Found(), seek_->Wrapped(), seekForward_};
    seek_.reset();
    // The count goes on in this slice only with time left over; otherwise in the next one.
    budget -= std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    if (budget <= std::chrono::nanoseconds::zero()) return;
  }
  if (count_ && !count_->Done()) count_->Step(budget);
}

std::optional<FindSession::Outcome> FindSession::TakeOutcome() {
  std::optional<Outcome> taken = outcome_;
  outcome_.reset();
  return taken;
}

std::optional<std::uint64_t> FindSession::Total() const {
  if (!CountDone()) return std::nullopt;
  return count_->Total();
}

const std::vector<std::uint32_t>* FindSession::FilterLines() const {
  if (!filter_ || !CountDone()) return nullptr;
  return &count_->FilterLines();
}

std::optional<std::vector<std::uint32_t>> FindSession::TakeFilterLines() {
  // Without filterTaken_, a second call would hand over the emptied list as if the filter showed
  // nothing.
  if (!filter_ || !CountDone() || filterTaken_) return std::nullopt;
  filterTaken_ = true;
  return count_->TakeFilterLines();
}

std::u16string FindSession::CountText(const TextRange& selection) const {
  if (finder_.Empty()) return {};
  if (!CountDone()) return u"正在计数…";
  const std::uint64_t total = count_->Total();
  if (total == 0) return u"无匹配";
  // The selection is a match when one begins at its start and ends at its end.
  const std::uint64_t number = count_->Ordinal(selection.From);
  // Ordinal proves only that a match begins at the selection's start; its end is compared below.
  // With "abc" sought and just "ab" selected, the number is 1 or more but the ends differ, so only
  // the total is shown.
  if (number != 0 && selection.From.Line == selection.To.Line &&
      selection.To.Line < doc_.LineCount()) {
    const auto m = finder_.FirstIn(doc_.LineView(selection.From.Line), selection.From.Column);
    if (m && m->Begin == selection.From.Column && m->End == selection.To.Column) {
      return u"第 " + GroupedNumber(number) + u" / " + GroupedNumber(total) + u" 处";
    }
  }
  return u"共 " + GroupedNumber(total) + u" 处";
}

std::u16string FindSession::NoteText(const Outcome& outcome) {
  // Nothing found needs no note: the count says "无匹配".
  if (!outcome.Match || !outcome.Wrapped) return {};
  return outcome.Forward ? u"已到末尾，从开头继续" : u"已到开头，从末尾继续";
}

std::u16string GroupedNumber(std::uint64_t n) {
  std::u16string digits;
  // The body runs at least once, so that 0 gives "0" and not an empty text.
  do {
    digits.push_back(static_cast<char16_t>(u'0' + n % 10));
    n /= 10;
  } while (n != 0);
  std::u16string out;
  // The digits were stored lowest first, so i is also the number of digits still to come, and a
  // comma goes where that is a multiple of three. For 1234567, commas follow the digits at i = 6
  // and i = 3: "1,234,567".
  for (std::size_t i = digits.size(); i-- > 0;) {
    out.push_back(digits[i]);
    if (i != 0 && i % 3 == 0) out.push_back(u',');
  }
  return out;
}

std::optional<TextPosition> LineTarget(std::u16string_view typed, std::size_t lineCount) {
  const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\u3000'; };
  while (!typed.empty() && space(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && space(typed.back())) typed.remove_suffix(1);
  if (typed.empty() || lineCount == 0) return std::nullopt;
  std::size_t line = 0;
  for (const char16_t c : typed) {
    // Full-width digits, as an input method may give them, count too.
    unsigned digit = 10;
    // A character that is no digit in either form leaves the value at 10, which refuses the whole
    // input.
    if (c >= u'0' && c <= u'9') digit = static_cast<unsigned>(c - u'0');
    if (c >= u'０' && c <= u'９') digit = static_cast<unsigned>(c - u'０');
    if (digit > 9) return std::nullopt;
    // Beyond the document, the number only needs to stay large.
    line = std::min(line * 10 + digit, std::numeric_limits<std::size_t>::max() / 10);
  }
  if (line == 0) return std::nullopt;
  // Zero was refused above, so the subtraction cannot wrap. Typing 12 in a document of 10 lines
  // gives index 9, the last line.
  return TextPosition{std::min(line, lineCount) - 1, 0};
}

}  // namespace quorvel
