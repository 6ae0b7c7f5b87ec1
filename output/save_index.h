#pragma once

#include <string>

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
//   - ofTxt: PlainText on, the document saved to TxtFileName, status "txt索引文件保存成功";
//   - ofHtml: RicheditSavetoHtml, status "Html索引文件保存成功";
//   - ofRtf: PlainText off, the document saved to RtfFileName, status "RTF索引文件保存成功".
// The status is set only after the file is complete. Raises IndexError with the user's text (see
// SaveDocumentToFile and RicheditSavetoHtml); the document's lines and colours never change.
void SaveIndex(IndexDocument& doc, IndexFileFormat format, const std::string& outputPath,
               RunFeedback& feedback);

// The index for a pipe: writes `doc` in `format` to `sink` and sets nothing in `feedback`.
// ofTxt is UTF-8 text with LF line ends and no byte-order mark (Utf8TextWriter), one line per
// document line; ofHtml and ofRtf are the bytes the save would put in those files. PlainText is
// set as the save sets it. Raises what the sink raises.
void WriteIndexTo(IndexDocument& doc, IndexFileFormat format, ByteSink& sink);

// The document's own save to the file `path`: the TXT form when doc.PlainText() is on, the RTF
// form (in 宋体 at rtfFontHalfPoints / 2 points) when it is off. The file is written under a
// temporary name in the same directory, forced to disk and renamed over `path` only when
// complete, so a failed save leaves an existing file as it was and leaves no temporary file
// behind. A symbolic link at `path` stays a link: the file it leads to is replaced.
// Raises IndexError:
//   "Cannot create file \"<absolute path>\". <system text>" when the temporary file cannot be
//   created or cannot take the name `path` (missing directory, access refused, a directory of
//   that name, name too long);
//   "Failed to Save Stream" when writing, forcing to disk or closing fails.
void SaveDocumentToFile(const IndexDocument& doc, const std::string& path,
                        int rtfFontHalfPoints = 24);

// The HTML writer of the save command. Sets doc's PlainText on (it stays on), writes the page to
// HtmlTempFileName(outputPath) (created, or truncated when it exists), closes it and renames it
// to HtmlFinalFileName(outputPath), replacing an existing page. Raises IndexError:
//   "Invalid file name \"<absolute path>\"" before any file is touched when the temporary name
//   has 4096 bytes or more, a component of more than 255 bytes, or a directory that does not
//   exist;
//   HtmlIoErrorText(errno) when creating, writing, closing or renaming fails. The temporary file
//   then stays with what was written; no page of the final name is created or replaced.
void RicheditSavetoHtml(IndexDocument& doc, const std::string& outputPath);

// The user's text for a failed file operation of the HTML writer: "File access denied" (EACCES,
// EPERM, EROFS), "Too many open files" (EMFILE, ENFILE), otherwise "I/O error <error>".
std::string HtmlIoErrorText(int error);

}  // namespace quorvel
