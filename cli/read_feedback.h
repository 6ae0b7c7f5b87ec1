#pragma once

#include <cstdint>

#include "cli/progress_line.h"
#include "output/index_reader.h"

namespace quorvel {

// Reports the reading of a saved index on the progress line (ProgressLine): the share read so
// far, "读取索引 N%", when the size of what is read is known.
class CliReadFeedback final : public ReadFeedback {
 public:
  void Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) override;
  // Clears a drawn progress line so that the next text starts on a clean line.
  void EndProgressLine() { progress_.End(); }

 private:
  ProgressLine progress_;
};

}  // namespace quorvel
