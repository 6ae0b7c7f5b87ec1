#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel {

// An error that ends the command where it stands. Its message (UTF-8) is the text the user sees.
class IndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // An error the system's error number `error` (errno) caused, which a caller may act on.
  IndexError(const std::string& message, int error) : std::runtime_error(message), error_(error) {}
  // The system's error number behind the error; 0 when there is none.
  int SystemError() const { return error_; }

 private:
  int error_ = 0;
};

// How a run or a save reports to whoever started it (the window, the command-line tool, a test).
// Texts are UTF-8.
class RunFeedback {
 public:
  virtual ~RunFeedback() = default;
  // A notice the user must acknowledge ("路径非法").
  virtual void ShowMessage(std::string_view text) = 0;
  virtual void SetStatusText(std::string_view text) = 0;
  virtual void SetProgressMax(int value) = 0;
  virtual void SetProgressPosition(int value) = 0;

  // Asked by a run before each directory and between the entries of a listing: true stops the
  // run where it stands, and it ends over what it has read (see StartIndex). Asked very often, so
  // it answers at once. False unless overridden.
  virtual bool StopRequested() { return false; }
  // Asked every few milliseconds while a run waits for the file system (a slow share, a large
  // directory being read): true stops the run as StopRequested does. By default the same
  // question.
  virtual bool StopRequestedWhileWaiting() { return StopRequested(); }

  // Why a run left a directory unlisted.
  enum class NotListed {
    CannotList,        // the system refused to open it; `reason` is the system's text
    PseudoFileSystem,  // on a pseudo file system, not entered; `reason` names the file system
    Incomplete,        // reading its names failed part-way: the entries read are indexed, the rest
                       // are missing; `reason` is the system's text
    OtherFileSystem,   // on another device than the root's while the run keeps to the root's
                       // file system, not entered; `reason` names the file system's type
  };
  // A directory that the run did not list, or listed only in part: its full path in the index's
  // text form (UTF-8, U+FFFD for bytes that are not text). The index itself leaves such a directory
  // out without a word; this lets a caller name it. Ignored unless overridden.
  virtual void DirectoryNotListed(std::string_view path, NotListed why, std::string_view reason) {
    (void)path;
    (void)why;
    (void)reason;
  }
};

}  // namespace quorvel
