#pragma once

#include <string_view>

#include "index/feedback.h"

namespace quorvel::bench {

// Feedback that shows nothing: the benchmarks time the work, not its reports.
class NullFeedback final : public RunFeedback {
 public:
  void ShowMessage(std::string_view) override {}
  void SetStatusText(std::string_view) override {}
  void SetProgressMax(int) override {}
  void SetProgressPosition(int) override {}
};

}  // namespace quorvel::bench
