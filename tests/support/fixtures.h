#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "index/exact_bytes.h"
#include "index/feedback.h"
#include "output/byte_sink.h"
#include "output/index_writers.h"

namespace quorvel::testing {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  // A fresh directory under `base` instead.
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path of `relative` inside the directory.
  std::string operator/(std::string_view relative) const;
  // Creates a file of `size` bytes (sparse where the size is large) and its parent directories.
  void File(std::string_view relative, std::int64_t size = 0) const;
  void Dir(std::string_view relative) const;
  void Link(std::string_view relative, std::string_view target) const;

 private:
  std::string path_;
};

// Records every feedback call of a run or a save.
class RecordingFeedback final : public RunFeedback {
 public:
  void ShowMessage(std::string_view text) override { Messages.emplace_back(text); }
  void SetStatusText(std::string_view text) override { Statuses.emplace_back(text); }
  void SetProgressMax(int value) override { ProgressMax.push_back(value); }
  void SetProgressPosition(int value) override { ProgressPosition.push_back(value); }
  // Recorded as "cannot list PATH: REASON", "not entering PATH: FILESYSTEM" or "listed in part
  // PATH: REASON".
  void DirectoryNotListed(std::string_view path, NotListed why, std::string_view reason) override {
    const char* kind = why == NotListed::CannotList         ? "cannot list "
                       : why == NotListed::PseudoFileSystem ? "not entering "
                                                            : "listed in part ";
    NotListedDirs.push_back(kind + std::string(path) + ": " + std::string(reason));
  }

  std::vector<std::string> Messages;
  std::vector<std::string> NotListedDirs;
  std::vector<std::string> Statuses;
  std::vector<int> ProgressMax;
  std::vector<int> ProgressPosition;
};

// The names that the platform listing yields for a directory, in its order, without "." and
// "..": file systems differ in order, and the index keeps the listing's order.
std::vector<std::string> ListingOrder(const std::string& dir);

// Runs `work` in a child process as an unprivileged user (nobody, 65534, when the tests run as
// root, whose rights pass every permission check; otherwise as the user itself) and returns what
// it returned, or "error: ..." when the child could not run or did not end normally.
std::string RunWithoutPrivileges(const std::function<std::string()>& work);

// Removes `path` and everything below it, however deep: directories are opened relative to
// their parents, so paths past the system's length limit are no obstacle, and each is made
// writable and searchable first. Errors are ignored.
void RemoveTree(const std::string& path);

// Whole contents of a file as bytes.
std::string ReadFileBytes(const std::string& path);

// The total `b` in plain decimal.
std::string Decimal(const ExactBytes& b);

// `s` quoted for the shell: in single quotes, a single quote inside as '\''.
std::string Quote(const std::string& s);

// The exit status of a command (-1 when a signal ended it) and what it wrote.
struct CommandResult {
  int Exit = -1;
  std::string Out;
  std::string Err;
};

// Runs `command` through the shell with no input and its stdout and stderr captured in files of
// `scratch` ("out", "err"), which it overwrites.
CommandResult RunShell(const std::string& command, const TempDir& scratch);

// Runs `program` with `args` (each quoted) as RunShell does, with `env` before it: environment
// assignments as the shell takes them ("NAME=value ...", quoted where needed; may be empty).
CommandResult RunProgram(const std::string& env, const std::string& program,
                         const std::vector<std::string>& args, const TempDir& scratch);

// A tmpfs of `sizeBytes` mounted on the new directory `path` (mode 0777 at its root) for the
// lifetime of the object, and detached afterwards. Mounting needs privileges: Mounted() tells
// whether it worked and Error() why not, so a test can skip with the reason.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, std::size_t sizeBytes);
  ~TmpfsMount();
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }
  // Makes the file system read-only; returns false (and sets Error()) when that is refused.
  bool RemountReadOnly();

 private:
  std::string path_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

// Every entry below `dir` (relative names, sorted), each with its bytes; a directory as
// "<dir>", a symbolic link as "-> " and its target. Two snapshots compare equal only when no
// file was added, removed or changed.
std::map<std::string, std::string> TreeSnapshot(const std::string& dir);

// Collects every byte written to it.
class StringSink final : public ByteSink {
 public:
  void Write(std::span<const char> bytes) override { data.append(bytes.data(), bytes.size()); }
  std::string data;
};

// The bytes `writer` makes of `doc`.
std::string Written(const IndexWriter& writer, const IndexDocument& doc);

}  // namespace quorvel::testing
