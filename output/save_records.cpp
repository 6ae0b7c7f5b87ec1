#include "output/save_records.h"

#include "index/feedback.h"
#include "index/options.h"
#include "output/file_names.h"
#include "platform/file_error.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/replacement_file.h"

namespace quorvel {
namespace {

std::string CannotCreateText(const std::string& path, const std::string& reason) {
  return "Cannot create file \"" + AbsolutePath(path) + "\". " + reason;
}

}  // namespace

std::string RecordFileName(RecordFormat format, const std::string& outputPath) {
  // A FIFO or a character device is written into as it is, as the index files are.
  if (KeepsItsName(outputPath)) return outputPath;
  return ReplaceExtension(outputPath, RecordFileExtension(format));
}

void CheckRecordFileDirectory(const std::string& path) {
  try {
    CheckSaveTarget(path);
  } catch (const FileError& e) {
    throw IndexError(CannotCreateText(path, e.Reason()), e.Error());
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
    // Written in place, the file is a FIFO or a device that stays where it is: not left out.
    const FileIdentity own = file.WritesInPlace()
                                 ? FileIdentity{}
                                 : DescribePath(JoinPath(dir, file.TempName())).Identity;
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
      throw IndexError(CannotCreateText(path, e.Reason()));
    }
    throw IndexError("Failed to Save Stream: " + e.Reason());
  }
}

}  // namespace quorvel
