#pragma once

#include <string>
#include <string_view>

#include "index/document.h"
#include "index/feedback.h"
#include "index/options.h"
#include "output/byte_sink.h"

namespace quorvel {

// The save command "保存索引", shared by the window and the command-line tool. Writes `doc` to the
// index file of `format` named after `outputPath` (the output field's text as typed, UTF-8, used
// as raw bytes for the file system; relative names are relative to the working directory), then
// sets the status text through `feedback`:
//   - no lines: status "无内容，未保存", nothing written or touched;
//   - Txt: PlainText on, the document saved to TxtFileName, status "txt索引文件保存成功";
//   - Html: SaveDocumentAsHtml, status "Html索引文件保存成功";
//   - `encoding` Utf8 makes the TXT file UTF-8 with LF line ends and no byte-order mark
//     (Utf8TextWriter) and the page UTF-8 (HtmlWriter); RTF does not change;
//   - Rtf: PlainText off, the document saved to RtfFileName, status "RTF索引文件保存成功".
// The status is set only after the file is complete. Raises IndexError with the user's text (see
// SaveDocumentToFile and SaveDocumentAsHtml); the document's lines and colours never change.
void SaveIndex(IndexDocument& doc, IndexFileFormat format, const std::string& outputPath,
               RunFeedback& feedback, TextEncoding encoding = TextEncoding::Native);

// The index for a pipe: writes `doc` in `format` to `sink` and sets nothing in `feedback`.
// Txt is UTF-8 text with LF line ends and no byte-order mark (Utf8TextWriter), one line per
// document line; Html and Rtf are the bytes the save would put in those files (the page in
// `encoding`). PlainText is set as the save sets it. Raises what the sink raises.
void WriteIndexTo(IndexDocument& doc, IndexFileFormat format, ByteSink& sink,
                  TextEncoding encoding = TextEncoding::Native);

// The document's own save to the file `path`: the TXT form when doc.PlainText() is on, the RTF
// form (in 宋体 at rtfFontHalfPoints / 2 points) when it is off; `encoding` Utf8 makes the TXT
// form UTF-8 with LF line ends and no byte-order mark. The file is written under a
// fresh temporary name in the same directory, forced to disk and renamed over `path` only when
// complete (ReplacementFile), so a failed or interrupted save leaves an existing file as it was
// and leaves no temporary file behind. A symbolic link at `path` stays a link: the file it leads
// to is replaced. Only a regular file is replaced: a FIFO or character device at `path` (a link
// to /dev/null) is written into directly, as a shell redirect does, and anything else that is not
// a regular file (a block device, a socket) is refused. Raises IndexError:
//   "Cannot create file \"<absolute path>\". <system text>" when `path` is refused (a directory
//   of that name, an existing file the user may not write, a read-only file system; for a block
//   device or socket the text is "Is a block device, not a regular file" and the like), when the
//   temporary file cannot be created (missing directory, access refused, name too long) or
//   cannot take the name `path`;
//   "Failed to Save Stream: <system text>" when writing, forcing to disk or closing fails (a full
//   disk). The error carries the system's error number (IndexError::SystemError).
void SaveDocumentToFile(const IndexDocument& doc, const std::string& path,
                        int rtfFontHalfPoints = 24, TextEncoding encoding = TextEncoding::Native);

// The HTML writer of the save command. Sets doc's PlainText on (it stays on) and writes the page
// to HtmlFinalFileName(outputPath) the way SaveDocumentToFile writes its files: through a fresh
// temporary file that replaces the page only when complete (a file named like the old fixed
// temporary name, "<name>.temp", is never touched). Raises IndexError:
//   "Invalid file name \"<absolute path of the page>\"" before any file is touched when the
//   page's name has more than 4095 bytes, a component of more than 255 bytes, or a directory
//   that does not exist;
//   HtmlIoErrorText(errno) when the page is refused (as in SaveDocumentToFile) or creating,
//   writing, closing or renaming fails, with the system's error number. No temporary file is left
//   then, and an existing page keeps its content.
void SaveDocumentAsHtml(IndexDocument& doc, const std::string& outputPath,
                        TextEncoding encoding = TextEncoding::Native);

// Raises, before any file is touched, the error that SaveIndex(format, outputPath) would raise
// because the directory that is to hold the index file is missing, not a directory or not
// writable, or because of what is at the file's name (see CheckSaveTarget: a directory, a
// device that is not written into, a file the user may not write); returns when it looks usable.
// Lets a caller refuse before a long run rather than after it. (The save itself can still fail:
// a full disk, a directory removed meanwhile.)
void CheckIndexFileDirectory(IndexFileFormat format, const std::string& outputPath);

// The user's text for a failed file operation of the HTML writer: "File access denied" (EACCES,
// EPERM, EROFS), "Too many open files" (EMFILE, ENFILE), otherwise "I/O error <error>: <reason>"
// ("I/O error 28: No space left on device"), the reason being the system's text for `error`
// unless one is given (FileError::Reason).
std::string HtmlIoErrorText(int error, std::string_view reason = {});

}  // namespace quorvel
