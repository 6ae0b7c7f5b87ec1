#include "output/save_records.h"

#include "index/feedback.h"
#include "index/options.h"
#include "output/file_names.h"
#include "platform/files.h"
#include "platform/listing.h"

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

bool SaveRecords(const std::string& path,
                 const std::function<bool(ByteSink&, const FileIdentity&)>& produce) {
  try {
    ReplacementFile file = ReplacementFile::Create(path);
    const std::string& target = file.Target();
    const std::size_t slash = target.rfind('/');
    const std::string dir =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const FileIdentity own = DescribePath(JoinPath(dir, file.TempName())).Identity;
    FileSink sink(file);
    {
      BackgroundSink background(sink);
      if (!produce(background, own)) return false;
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
