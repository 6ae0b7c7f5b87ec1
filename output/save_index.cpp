#include "output/save_index.h"

#include <cerrno>
#include <string_view>

#include "output/byte_sink.h"
#include "output/file_names.h"
#include "output/index_writers.h"
#include "platform/files.h"

namespace quorvel {
namespace {

std::string CannotCreateText(const std::string& path, int error) {
  return "Cannot create file \"" + AbsolutePath(path) + "\". " + SystemErrorText(error);
}

// True when the file system can take `path` as the name of a new file in an existing directory.
bool IsUsableFileName(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathBytes) return false;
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

// Removes the temporary file when the save did not get as far as renaming it.
class TempFileCleanup {
 public:
  explicit TempFileCleanup(const std::string& path) : path_(path) {}
  ~TempFileCleanup() {
    if (!kept_) RemoveFile(path_);
  }
  TempFileCleanup(const TempFileCleanup&) = delete;
  TempFileCleanup& operator=(const TempFileCleanup&) = delete;
  void Keep() { kept_ = true; }

 private:
  const std::string& path_;
  bool kept_ = false;
};

WritableFile CreateTempFor(const std::string& path, const std::string& target) {
  try {
    return WritableFile::CreateTempBeside(target);
  } catch (const FileError& e) {
    throw IndexError(CannotCreateText(path, e.Error()));
  }
}

}  // namespace

std::string HtmlIoErrorText(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "File access denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    default:
      return "I/O error " + std::to_string(error);
  }
}

void SaveDocumentToFile(const IndexDocument& doc, const std::string& path, int rtfFontHalfPoints) {
  const std::string target = ResolveSaveTarget(path);
  WritableFile temp = CreateTempFor(path, target);
  const std::string tempPath = temp.Path();
  TempFileCleanup cleanup(tempPath);
  try {
    FileSink sink(temp);
    if (doc.PlainText()) {
      TxtWriter().Write(doc, sink);
    } else {
      RtfWriter(rtfFontHalfPoints).Write(doc, sink);
    }
    temp.Sync();
    temp.Close();
  } catch (const FileError&) {
    throw IndexError("Failed to Save Stream");
  }
  try {
    RenameFile(tempPath, target);
  } catch (const FileError& e) {
    throw IndexError(CannotCreateText(path, e.Error()));
  }
  cleanup.Keep();
  SyncDirectoryOf(target);
}

void RicheditSavetoHtml(IndexDocument& doc, const std::string& outputPath) {
  doc.SetPlainText(true);
  const std::string tempName = HtmlTempFileName(outputPath);
  if (!IsUsableFileName(tempName)) {
    throw IndexError("Invalid file name \"" + AbsolutePath(tempName) + "\"");
  }
  const std::string finalName = HtmlFinalFileName(outputPath);
  try {
    WritableFile file = WritableFile::CreateOrTruncate(tempName);
    FileSink sink(file);
    HtmlWriter().Write(doc, sink);
    file.Sync();
    file.Close();
    RenameFile(tempName, finalName);
  } catch (const FileError& e) {
    throw IndexError(HtmlIoErrorText(e.Error()));
  }
  SyncDirectoryOf(finalName);
}

void WriteIndexTo(IndexDocument& doc, IndexFileFormat format, ByteSink& sink) {
  switch (format) {
    case IndexFileFormat::ofTxt:
      doc.SetPlainText(true);
      Utf8TextWriter().Write(doc, sink);
      break;
    case IndexFileFormat::ofHtml:
      doc.SetPlainText(true);
      HtmlWriter().Write(doc, sink);
      break;
    case IndexFileFormat::ofRtf:
      doc.SetPlainText(false);
      RtfWriter().Write(doc, sink);
      break;
  }
}

void SaveIndex(IndexDocument& doc, IndexFileFormat format, const std::string& outputPath,
               RunFeedback& feedback) {
  if (doc.LineCount() == 0) {
    feedback.SetStatusText("无内容，未保存");
    return;
  }
  switch (format) {
    case IndexFileFormat::ofTxt:
      doc.SetPlainText(true);
      SaveDocumentToFile(doc, TxtFileName(outputPath));
      feedback.SetStatusText("txt索引文件保存成功");
      break;
    case IndexFileFormat::ofHtml:
      RicheditSavetoHtml(doc, outputPath);
      feedback.SetStatusText("Html索引文件保存成功");
      break;
    case IndexFileFormat::ofRtf:
      doc.SetPlainText(false);
      SaveDocumentToFile(doc, RtfFileName(outputPath));
      feedback.SetStatusText("RTF索引文件保存成功");
      break;
  }
}

}  // namespace quorvel
