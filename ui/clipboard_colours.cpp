/*
 * Writes colour runs as text and reads them back, refusing anything that does not fit the pasted
 * text exactly. The reader eats its input from the front with two small helpers that drop what
 * they accept, so the order of the calls is the grammar. One bad run rejects the whole data; no
 * partial colours are returned.
 */
#include "ui/clipboard_colours.h"

#include <charconv>

namespace quorvel {
namespace {

// Reads a decimal number at the start of `text` and drops it; false when there is none.
template <class T>
bool TakeNumber(std::string_view& text, T& value) {
  // from_chars takes no leading blanks or plus sign and reports a number too large for `T` as an
  // error, so such input is refused rather than cut.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

// A run of 3 automatic units and a run of 1 red unit become "3:auto;1:255,0,0". No runs give an
// empty string, which the reader refuses.
std::string EncodeColourRuns(const std::vector<ColorRun>& runs) {
  std::string out;
  for (const ColorRun& run : runs) {
    if (!out.empty()) out.push_back(';');
    out += std::to_string(run.Length);
    out.push_back(':');
    if (run.RunColor.Automatic) {
      out += "auto";
    } else {
      out += std::to_string(run.RunColor.Red) + ',' + std::to_string(run.RunColor.Green) + ',' +
             std::to_string(run.RunColor.Blue);
    }
  }
  return out;
}

std::optional<std::vector<ColorRun>> DecodeColourRuns(std::string_view data,
                                                      std::size_t textLength) {
  std::vector<ColorRun> runs;
  std::size_t covered = 0;
  while (!data.empty()) {
    if (!runs.empty() && !TakeChar(data, ';')) return std::nullopt;
    ColorRun run;
    if (!TakeNumber(data, run.Length) || run.Length == 0 || !TakeChar(data, ':')) {
      return std::nullopt;
    }
    if (data.substr(0, 4) == "auto") {
      data.remove_prefix(4);
      run.RunColor = kAutomaticColor;
    } else {
      // Read as unsigned and checked before narrowing: 256 is refused here, while a cast to eight
      // bits would turn it into 0.
      unsigned red = 0;
      unsigned green = 0;
      unsigned blue = 0;
      if (!TakeNumber(data, red) || !TakeChar(data, ',') || !TakeNumber(data, green) ||
          !TakeChar(data, ',') || !TakeNumber(data, blue) || red > 255 || green > 255 ||
          blue > 255) {
        return std::nullopt;
      }
      run.RunColor = Color::Rgb(static_cast<std::uint8_t>(red), static_cast<std::uint8_t>(green),
                                static_cast<std::uint8_t>(blue));
    }
    covered += run.Length;
    if (covered > textLength + 1) return std::nullopt;
    runs.push_back(run);
  }
  // A text of 3 units needs runs adding up to 4, so "3:auto;1:255,0,0" is accepted and "3:auto" is
  // not. Empty data covers 0 and is refused too.
  if (covered != textLength + 1) return std::nullopt;
  return runs;
}

}  // namespace quorvel
