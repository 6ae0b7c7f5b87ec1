#pragma once

#include <functional>
#include <string>

#include "index/index_records.h"

namespace quorvel {

// The JSON Lines index of what a window shows, kept in a file of the program's own under $TMPDIR
// (ProcessTempPath) so that a comparison can read it again; the file is removed when the object
// goes. Not copyable.
class KeptIndexFile {
 public:
  KeptIndexFile() = default;
  ~KeptIndexFile();
  KeptIndexFile(const KeptIndexFile&) = delete;
  KeptIndexFile& operator=(const KeptIndexFile&) = delete;

  // Writes the records `produce` gives the observer it is handed into a new file that replaces
  // the kept one when `produce` returns true (a complete or stopped run). When it returns false
  // or anything raises, no file is kept any more (what the window shows is no longer that
  // index). Raises what `produce` and the save raise (SaveRecords).
  bool Write(const std::function<bool(IndexObserver&)>& produce);
  // Removes the kept file.
  void Forget();

  // True once a file is kept; Path() is then where.
  bool Has() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorvel
