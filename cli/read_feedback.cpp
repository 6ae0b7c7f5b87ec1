/*
 * Shows bytes read as a percentage rounded down, 2 of 3 giving 66%.
 */
#include "cli/read_feedback.h"

#include <string>

namespace quorvel {

void CliReadFeedback::Progress(std::uint64_t bytesRead, std::uint64_t totalBytes) {
  if (totalBytes == 0 || !progress_.Due()) return;
  progress_.Draw("读取索引 " + std::to_string(bytesRead * 100 / totalBytes) + "%");
}

}  // namespace quorvel
