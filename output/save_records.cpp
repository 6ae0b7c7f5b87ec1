#include "output/save_records.h"

#include "index/feedback.h"
#include "output/file_names.h"
#include "platform/files.h"

namespace quorvel {
namespace {

std::string CannotCreateText(const std::string& path, int error) {
  return "Cannot create file \"" + AbsolutePath(path) + "\". " + SystemErrorText(error);
}

}  // namespace

std::string RecordFileName(RecordFormat format, const std::string& outputPath) {
  return ReplaceExtension(outputPath, RecordFileExtension(format));
}

void CheckRecordFileDirectory(const std::string& path) {
  if (const int error = DirectoryWriteError(ResolveSaveTarget(path)); error != 0) {
    throw IndexError(CannotCreateText(path, error));
  }
}

bool SaveRecords(const std::string& path, const std::function<bool(ByteSink&)>& produce) {
  try {
    ReplacementFile file = ReplacementFile::Create(path);
    FileSink sink(file);
    {
      BackgroundSink background(sink);
      if (!produce(background)) return false;
      background.Finish();
    }
    file.Commit();
    return true;
  } catch (const FileError& e) {
    if (e.Step() == FileStep::Create || e.Step() == FileStep::Rename) {
      throw IndexError(CannotCreateText(path, e.Error()));
    }
    throw IndexError("Failed to Save Stream: " + SystemErrorText(e.Error()));
  }
}

}  // namespace quorvel
