#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/options.h"

// The main window's rules that are not drawing: its two path rules, how the output field follows
// the root field, the outcome of the directory chooser, the text of the error box and the question
// asked before closing over unsaved edits. Texts are UTF-8; the path delimiter is "/".
namespace quorvel {

// `text` unchanged when its last character is "/", otherwise followed by one "/". An empty text
// gives a lone "/".
std::string WithTrailingDelimiter(std::string_view text);

// The part of `text` after its last "/"; the whole text when it has none; empty when it ends with
// one. A colon is an ordinary character.
std::string BareName(std::string_view text);

// The window's two path values that change together when the root field changes.
struct FollowedPaths {
  std::string OutFileName;  // the bare name the output field held
  std::string OutputPath;   // the new text of the output field
};

// What a change of the root field to `rootText` does while the output field holds `outputText`:
// the output file moves into the root directory under the bare name it had.
FollowedPaths FollowRoot(std::string_view rootText, std::string_view outputText);

// The directory the root field shows after the directory chooser: the chosen directory when the
// user confirmed one, otherwise `lastDir` unchanged (it becomes the new `LastDir` either way).
std::string AfterDirectoryChooser(std::string_view lastDir,
                                  const std::optional<std::string>& chosen);

// A path field's text as the program set it from a path's bytes. A name need not be UTF-8; the
// field shows it with U+FFFD for the bytes that are not, and stands for the bytes as long as the
// user has not changed that text.
struct FieldBytes {
  std::string Shown;  // the field's text as set, in UTF-8
  std::string Bytes;  // the path it was set from
};

// The path a field holding `text` (UTF-8) stands for: `set`'s bytes while the text is still the
// one the program set, otherwise the text itself.
std::string FieldPath(const std::optional<FieldBytes>& set, std::string_view text);

// What ChosenPathBytes asks of the file system and of the dialog's decoding.
struct PathLookup {
  // True when an object (of any kind, a link not followed) has the name `path` (bytes).
  std::function<bool(const std::string& path)> Exists;
  // The names (bytes) in the directory `path`, "." and ".." left out; none when it cannot be read.
  std::function<std::vector<std::string>(const std::string& path)> Names;
  // A name's text (UTF-8) as the file dialog decodes a name's bytes.
  std::function<std::string(std::string_view bytes)> Decode;
};

// The bytes of the path a file dialog returned as `text` (UTF-8). The dialog decodes a name that
// is not UTF-8 with U+FFFD for its bad bytes, so the text no longer names the object. `text`
// itself when it names an existing object; otherwise the path is rebuilt component by component:
// a component that holds U+FFFD and does not exist under that text becomes the one name in its
// parent directory that decodes to it. When no name or more than one name decodes to it, the
// component stays as it is, and so do the components below it unless they are found.
std::string ChosenPathBytes(std::string_view text, const PathLookup& lookup);

// The text the top-level error box shows for an error's message: the message, followed by "."
// when the code of its last character is above that of "." (an empty message stays empty).
std::string ErrorBoxText(std::string_view message);

// The output chooser's filter that saves the TXT file as UTF-8 (no byte-order mark, LF line ends).
inline constexpr const char* kUtf8TextFilter = "UTF-8 文本 (*.txt)";

// The patterns of the exclude field's text, each as one `--exclude` of the command line: the
// pieces between ";" (or the full-width "；" of a Chinese input method), each without the
// characters of code 32 or below at its ends; empty pieces are left out.
std::vector<std::string> ExcludePatternsOfField(std::string_view text);

// The window's own choices beyond the Part's controls, as the window holds them.
struct OwnOptionFields {
  std::string ExcludeText;      // the exclude field's text
  bool Utf8TextChosen = false;  // the output chooser was last confirmed under kUtf8TextFilter
};

// Sets in `options`, whose output format is already read from its radio buttons, what `fields`
// choose: the exclude patterns, and the UTF-8 encoding when the format is TXT (an HTML or RTF
// file is written as without the choice, which names a text file).
void ApplyOwnOptions(const OwnOptionFields& fields, IndexOptions& options);

// Whether the view holds edits of the user that no save has written. An edit sets it; a save that
// wrote the file clears it, one that wrote nothing (an error, an empty view) does not; a run
// clears it, as it replaces the whole document. Closing the window asks first while it is set.
class UnsavedEdits {
 public:
  void Edited() { pending_ = true; }
  void SaveEnded(bool written) { pending_ = pending_ && !written; }
  void RunStarted() { pending_ = false; }
  bool Pending() const { return pending_; }

 private:
  bool pending_ = false;
};

// The question asked when the window is closed with unsaved edits, answered with the standard
// buttons save, discard and cancel.
inline constexpr const char* kCloseQuestion = "索引已修改，尚未保存。是否保存修改？";

enum class CloseAnswer { kSave, kDiscard, kCancel };

// Whether the window closes after the question was answered with `answer`; `saved` tells whether
// the save that kSave asks for wrote the file (a save that failed keeps the window open, with the
// error shown, so that nothing is lost).
bool ClosesAfter(CloseAnswer answer, bool saved);

}  // namespace quorvel
