// The rich text writer over arbitrary lines and colours. A small reader takes the file apart:
// the groups must balance and close with the last byte, every line must come back as one
// paragraph with its text (\uN with its fallback skipped as \ucN says) and every character in
// the colour the document gives it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/writer_fuzz_support.h"

namespace {

using quorvel::Color;
using quorvel::fuzz::Fail;

// Add appends to both members together, so text and colors keep the same length and one index u
// addresses a unit and its colour.
struct Paragraph {
  std::u16string text;
  std::vector<int> colors;  // colour table index per unit
};

// Entries are only ever appended to the table, so an index that was valid when \cf was read stays
// valid.
struct Document {
  std::vector<Color> table;  // entry 0 is the automatic colour
  std::vector<Paragraph> paragraphs;
};

// Reads the subset of RTF a writer of plain coloured paragraphs needs, strictly: anything
// outside it fails.
class RtfReader {
 public:
  // Keeps only a view, so the string passed in must outlive the reader.
  explicit RtfReader(std::string_view rtf) : rtf_(rtf) {}

  // Walks the bytes once. Braces save and restore the state, control words go to Word, and the
  // remaining characters become body text, colour table separators or skipped fallback.
  Document Read() {
    if (!rtf_.starts_with("{\\rtf1")) Fail("no {\\rtf1 at the start");
    std::vector<State> stack;
    State state;
    Document doc;
    Paragraph current;
    std::size_t i = 0;
    int skip = 0;  // fallback characters still to pass over after \uN
    Color pending{0, 0, 0, false};
    bool pendingSet = false;
    while (i < rtf_.size()) {
      const char c = rtf_[i];
      if (c == '{') {
        stack.push_back(state);
        skip = 0;
        ++i;
      } else if (c == '}') {
        if (stack.empty()) Fail("a } without its {");
        state = stack.back();
        stack.pop_back();
        skip = 0;
        ++i;
        // An empty stack means the outermost group has just closed. Even a line break after that
        // brace fails.
        if (stack.empty() && i != rtf_.size()) Fail("bytes after the last }");
      } else if (c == '\r' || c == '\n') {
        // Raw line breaks are neither text nor fallback, so skip stays as it is.
        ++i;
      } else if (c == '\\') {
        ++i;
        if (i >= rtf_.size()) Fail("a \\ at the end");
        const char s = rtf_[i];
        if (std::isalpha(static_cast<unsigned char>(s))) {
          std::size_t end = i;
          while (end < rtf_.size() && std::isalpha(static_cast<unsigned char>(rtf_[end]))) ++end;
          const std::string word(rtf_.substr(i, end - i));
          bool hasNumber = false;
          long number = 0;
          bool negative = false;
          if (end < rtf_.size() && rtf_[end] == '-') {
            negative = true;
            ++end;
          }
          while (end < rtf_.size() && std::isdigit(static_cast<unsigned char>(rtf_[end]))) {
            hasNumber = true;
            number = number * 10 + (rtf_[end] - '0');
            // Checked after every digit, so number stays far below the limit of a 32-bit long
            // however many digits follow.
            if (number > 1000000) Fail("a number too large");
            ++end;
          }
          if (negative && !hasNumber) Fail("a - without a number");
          if (negative) number = -number;
          // One space after a control word is its delimiter and not text; a second one would be
          // read as a character.
          if (end < rtf_.size() && rtf_[end] == ' ') ++end;
          i = end;
          // A control word inside a fallback counts as one character and has no effect, so it must
          // not reach Word.
          if (skip > 0) {
            --skip;
            continue;
          }
          Word(word, hasNumber, number, state, doc, current, skip, pending, pendingSet);
        } else if (s == '\'') {
          // i stands on the quote, so the two digits are at i + 1 and i + 2 and both must exist.
          if (i + 2 >= rtf_.size()) Fail("a \\' at the end");
          const std::string hex(rtf_.substr(i + 1, 2));
          if (!std::isxdigit(static_cast<unsigned char>(hex[0])) ||
              !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
            Fail("a \\' without two hex digits");
          }
          i += 3;
          if (skip > 0) {
            --skip;
            continue;
          }
          // Both digits were checked above, so stoul cannot throw and the value is at most 255.
          const unsigned long byte = std::stoul(hex, nullptr, 16);
          if (state.destination != Destination::Body) continue;  // the font's name
          // What such a byte means depends on the code page, which this reader does not interpret.
          // Inside a fallback it was already skipped above.
          if (byte >= 0x80) Fail("a code page byte outside a \\u fallback");
          Add(current, static_cast<char16_t>(byte), state);
        } else if (s == '\\' || s == '{' || s == '}') {
          i += 1;
          if (skip > 0) {
            --skip;
            continue;
          }
          if (state.destination == Destination::Body) Add(current, static_cast<char16_t>(s), state);
        } else {
          Fail("an unknown control symbol");
        }
      } else {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) Fail("a raw byte above 127");
        ++i;
        if (skip > 0) {
          --skip;
          continue;
        }
        // A semicolon closes one colour entry. With no component before it the entry is the
        // automatic colour, so ";\red255\green0\blue0;" gives entry 0 automatic and entry 1 red.
        if (state.destination == Destination::ColorTable) {
          if (c != ';') Fail("text in the colour table");
          doc.table.push_back(pendingSet ? pending : quorvel::kAutomaticColor);
          pending = Color{0, 0, 0, false};
          pendingSet = false;
        } else if (state.destination == Destination::Body) {
          Add(current, static_cast<char16_t>(byte), state);
        }
      }
    }
    if (!stack.empty()) Fail("a group left open");
    // \par ends a paragraph rather than separating two, so the last line needs one as well.
    if (!current.text.empty()) Fail("text after the last \\par");
    return doc;
  }

 private:
  enum class Destination { Body, FontTable, ColorTable };
  struct State {
    int uc = 1;
    int color = 0;
    Destination destination = Destination::Body;
  };

  static void Add(Paragraph& p, char16_t unit, const State& state) {
    p.text += unit;
    p.colors.push_back(state.color);
  }

  static void Word(const std::string& word, bool hasNumber, long number, State& state,
                   Document& doc, Paragraph& current, int& skip, Color& pending, bool& pendingSet) {
    if (word == "u") {
      // Units above 32767 may be written as negative 16-bit numbers or as they are: -3 becomes -3
      // + 65536 = 65533, which is U+FFFD.
      if (!hasNumber || number < -32768 || number > 65535) Fail("a \\u out of range");
      if (state.destination != Destination::Body) Fail("\\u outside the body");
      Add(current, static_cast<char16_t>(number < 0 ? number + 65536 : number), state);
      skip = state.uc;
    } else if (word == "uc") {
      if (!hasNumber || number < 0 || number > 8) Fail("a \\uc out of range");
      state.uc = static_cast<int>(number);
    } else if (word == "par") {
      if (state.destination != Destination::Body) Fail("\\par outside the body");
      doc.paragraphs.push_back(std::move(current));
      // A moved-from paragraph has unspecified contents, so a fresh one is assigned before more
      // text is added.
      current = Paragraph{};
    } else if (word == "tab") {
      Add(current, u'\t', state);
    } else if (word == "cf") {
      // The table has to be read before its first use; this check also keeps the later table
      // lookup in range.
      if (!hasNumber || number < 0 || static_cast<std::size_t>(number) >= doc.table.size()) {
        Fail("\\cf names no colour");
      }
      state.color = static_cast<int>(number);
    } else if (word == "fonttbl") {
      // There is no word that leads back to the body; the destination ends when the enclosing
      // group closes and the saved state returns.
      state.destination = Destination::FontTable;
    } else if (word == "colortbl") {
      state.destination = Destination::ColorTable;
    } else if (word == "red" || word == "green" || word == "blue") {
      if (state.destination != Destination::ColorTable || !hasNumber || number < 0 ||
          number > 255) {
        Fail("a colour component out of place");
      }
      const auto value = static_cast<std::uint8_t>(number);
      (word == "red" ? pending.Red : word == "green" ? pending.Green : pending.Blue) = value;
      // Marks the entry as having a colour of its own, which keeps an explicit black with all
      // components 0 apart from an empty, automatic entry.
      pendingSet = true;
    } else if (word == "rtf" || word == "ansi" || word == "ansicpg" || word == "deff" ||
               word == "deflang" || word == "f" || word == "fnil" || word == "fcharset" ||
               word == "viewkind" || word == "pard" || word == "plain" || word == "fs") {
      // Document and font settings: no text.
    } else {
      // Failing here means a control word newly used by the writer must first be added to this
      // reader.
      Fail("an unknown control word");
    }
  }

  std::string_view rtf_;
};

}  // namespace

// Builds a document from the input, writes it as RTF, reads that back and compares line by line.
// Any mismatch aborts through Fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const fuzz::LineDocument doc = fuzz::DocumentFrom(data, size);
  const std::string rtf = fuzz::Written(RtfWriter(), doc);
  const Document read = RtfReader(rtf).Read();
  if (read.paragraphs.size() != doc.LineCount()) Fail("not one paragraph per line");
  for (std::size_t i = 0; i < doc.LineCount(); ++i) {
    const std::u16string text = doc.LineText(i);
    const Paragraph& p = read.paragraphs[i];
    // AsShown replaces unit for unit, so equality here also proves that p.text, and with it
    // p.colors, is as long as text. The loops below rely on that.
    if (p.text != fuzz::AsShown(text)) Fail("line not read back", i);
    // The colour of each unit: its run's, but the second half of a surrogate pair goes with
    // the first (a colour change never splits a character).
    std::vector<Color> expected;
    // The run lengths add up to the line's length, so expected gets one colour per unit.
    for (const ColorRun& run : doc.LineRuns(i))
      expected.insert(expected.end(), run.Length, run.RunColor);
    for (std::size_t u = 1; u < text.size(); ++u) {
      // With a red run of one unit and a blue run of one unit over a surrogate pair, both halves
      // are expected red.
      if (fuzz::IsLead(text[u - 1]) && fuzz::IsTrail(text[u])) expected[u] = expected[u - 1];
    }
    for (std::size_t u = 0; u < text.size(); ++u) {
      const Color shown = read.table.at(static_cast<std::size_t>(p.colors[u]));
      if (!(shown == expected[u])) Fail("a character in the wrong colour", i);
    }
  }
  return 0;
}
