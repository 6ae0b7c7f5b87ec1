#pragma once

#include <stdexcept>
#include <string_view>

namespace quorvel {

// An error that ends the command where it stands. Its message (UTF-8) is the text the user sees.
class IndexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
};

}  // namespace quorvel
