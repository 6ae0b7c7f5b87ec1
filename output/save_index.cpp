/*
 * Turns an IndexDocument into an index file or a byte stream in one of three forms. The document's
 * PlainText flag is shared state: the save and stream functions set it, and SaveDocumentToFile
 * reads it to pick text or RTF, so it must be set first. File saves go through WriteReplacing,
 * which commits only a fully written file, and their FileErrors become IndexErrors with the user's
 * text.
 */
#include "output/save_index.h"

#include <cerrno>
#include <string_view>

#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/index_writers.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"

namespace quorvel {
namespace {

std::string CannotCreateText(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + AbsolutePath(path) + "\". " + reason;
}

// True when the file system can take `path` as the name of a new file in an existing directory.
bool IsUsableFileName(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
  // Checks one component per round: "dir/page.html" gives "dir", then "page.html", where no slash
  // is left and the loop breaks. A trailing slash leaves `rest` empty and ends the loop too.
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    if (component.size() > kMaxNameBytes) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return ParentDirectoryExists(path);
}

// Writes `doc` with `writer` to a new file that replaces `target` when complete. Raises what
// ReplacementFile and the writer raise.
void WriteReplacing(const std::string& target, const IndexWriter& writer,
                    const IndexDocument& doc) {
  ReplacementFile file = ReplacementFile::Create(target);
  FileSink sink(file);
  {
    // The file takes the bytes on a second thread while the writer makes the next ones.
    BackgroundSink background(sink);
    writer.Write(doc, background);
    // Must come before Commit: the second thread may still hold bytes, and the file may take its
    // name only once they are written.
    background.Finish();
  }
  file.Commit();
}

}  // namespace

std::string HtmlIoErrorText(int error, std::string_view reason) {
  // For the errors named here `reason` is ignored; only the default case shows it, or the system's
  // text when it is empty.
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "File access denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return "I/O error " + std::to_string(error) + ": " +
             (reason.empty() ? SystemErrorText(error) : std::string(reason));
  }
}

void SaveDocumentToFile(const IndexDocument& doc, const std::string& path, int rtfFontHalfPoints,
                        TextEncoding encoding) {
  const TxtWriter txt;
  const Utf8TextWriter utf8;
  const RtfWriter rtf(rtfFontHalfPoints);
  // The cast gives both branches the base type, so the reference binds to one of the two local
  // writers without copying it.
  const IndexWriter& text =
      encoding == TextEncoding::Utf8 ? static_cast<const IndexWriter&>(utf8) : txt;
  try {
    WriteReplacing(path, doc.PlainText() ? text : rtf, doc);
  } catch (const FileError& e) {
    // Errors of these two steps concern the name `path`, so the text shows it; errors of the other
    // steps concern the content and give only the reason.
    if (e.Step() == FileStep::Create || e.Step() == FileStep::Rename) {
      throw IndexError(CannotCreateText(path, e.Reason()), e.Error());
    }
    throw IndexError("Failed to Save Stream: " + e.Reason(), e.Error());
  }
}

void SaveDocumentAsHtml(IndexDocument& doc, const std::string& outputPath, TextEncoding encoding) {
  doc.SetPlainText(true);
  const std::string finalName = HtmlFinalFileName(outputPath);
  // Runs before WriteReplacing creates its temporary file, so a bad name is refused with nothing
  // touched.
  if (!IsUsableFileName(finalName)) {
    throw IndexError("Invalid file name \"" + AbsolutePath(finalName) + "\"");
  }
  try {
    WriteReplacing(finalName, HtmlWriter(encoding), doc);
  } catch (const FileError& e) {
    throw IndexError(HtmlIoErrorText(e.Error(), e.Reason()), e.Error());
  }
}

void WriteIndexTo(IndexDocument& doc, IndexFileFormat format, ByteSink& sink,
                  TextEncoding encoding) {
  switch (format) {
    // `encoding` has no effect here: text for a sink is UTF-8 even when the caller asks for
    // Native.
    case IndexFileFormat::Txt:
      doc.SetPlainText(true);
      Utf8TextWriter().Write(doc, sink);
      break;
    case IndexFileFormat::Html:
      doc.SetPlainText(true);
      HtmlWriter(encoding).Write(doc, sink);
      break;
    case IndexFileFormat::Rtf:
      doc.SetPlainText(false);
      RtfWriter().Write(doc, sink);
      break;
  }
}

// Uses the same file name functions and error texts as the save, so a refusal here reads like the
// one SaveIndex would give.
void CheckIndexFileDirectory(IndexFileFormat format, const std::string& outputPath) {
  if (format == IndexFileFormat::Html) {
    const std::string finalName = HtmlFinalFileName(outputPath);
    if (!IsUsableFileName(finalName)) {
      throw IndexError("Invalid file name \"" + AbsolutePath(finalName) + "\"");
    }
    try {
      CheckSaveTarget(finalName);
    } catch (const FileError& e) {
      throw IndexError(HtmlIoErrorText(e.Error(), e.Reason()), e.Error());
    }
    return;
  }
  const std::string path =
      format == IndexFileFormat::Txt ? TxtFileName(outputPath) : RtfFileName(outputPath);
  try {
    CheckSaveTarget(path);
  } catch (const FileError& e) {
    throw IndexError(CannotCreateText(path, e.Reason()), e.Error());
  }
}

void SaveIndex(IndexDocument& doc, IndexFileFormat format, const std::string& outputPath,
               RunFeedback& feedback, TextEncoding encoding) {
  // Returns before the switch, so an empty document keeps its PlainText flag as well as any
  // existing file.
  if (doc.LineCount() == 0) {
    feedback.SetStatusText("无内容，未保存");
    return;
  }
  switch (format) {
    case IndexFileFormat::Txt:
      doc.SetPlainText(true);
      // The 24 is the default font size, spelled out only to reach `encoding`; with PlainText on,
      // the RTF writer that takes it is not used.
      SaveDocumentToFile(doc, TxtFileName(outputPath), 24, encoding);
      feedback.SetStatusText("txt索引文件保存成功");
      break;
    case IndexFileFormat::Html:
      SaveDocumentAsHtml(doc, outputPath, encoding);
      feedback.SetStatusText("Html索引文件保存成功");
      break;
    case IndexFileFormat::Rtf:
      // Must precede the save: with the flag still on from an earlier text or HTML save,
      // SaveDocumentToFile would write plain text under the RTF name.
      doc.SetPlainText(false);
      SaveDocumentToFile(doc, RtfFileName(outputPath));
      feedback.SetStatusText("RTF索引文件保存成功");
      break;
  }
}

}  // namespace quorvel
