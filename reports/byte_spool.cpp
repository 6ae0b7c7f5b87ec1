/*
 * Serves one stream of bytes from two places: the scratch file holds the older part, buffer_ the
 * newer. Spill moves the buffer to the file's end and empties it, so fileBytes_ marks where memory
 * begins. ReadBytes carries readPos_ across that border, seeing the file through a window.
 */
#include "reports/byte_spool.h"

#include <algorithm>
#include <cstring>

#include "index/feedback.h"
#include "platform/file_error.h"
#include "platform/paths.h"

namespace quorvel {
namespace {

[[noreturn]] void Fail(const FileError& e, const char* what) {
  throw IndexError(std::string("Cannot keep ") + what + ": " + SystemErrorText(e.Error()),
                   e.Error());
}

}  // namespace

void ByteSpool::ReadBytes(char* into, std::size_t n) {
  while (n > 0) {
    std::size_t got = 0;
    if (readPos_ < fileBytes_) {
      if (readPos_ < windowStart_ || readPos_ >= windowStart_ + window_.size()) {
        window_.resize(kWindowBytes);
        windowStart_ = readPos_;
        try {
          window_.resize(file_->ReadAt(readPos_, window_));
        } catch (const FileError& e) {
          Fail(e, what_);
        }
        if (window_.empty()) throw IndexError(std::string("Cannot keep ") + what_);
      }
      // With 10 bytes wanted and 4 left in the window, got is 4 and the next turn fetches the
      // rest.
      got = std::min<std::uint64_t>(n, windowStart_ + window_.size() - readPos_);
      std::memcpy(into, window_.data() + (readPos_ - windowStart_), got);
    } else {
      // The rest must lie in buffer_: n may not exceed the bytes still unread.
      got = n;
      std::memcpy(into, buffer_.data() + (readPos_ - fileBytes_), got);
    }
    into += got;
    n -= got;
    readPos_ += got;
  }
}

void ByteSpool::Spill() {
  try {
    if (!file_) {
      try {
        file_.emplace(ScratchFile::CreateIn(scratchDirectory_.empty() ? TemporaryDirectory()
                                                                      : scratchDirectory_));
      } catch (const FileError&) {
        if (scratchDirectory_.empty()) throw;
        file_.emplace(ScratchFile::CreateIn(TemporaryDirectory()));
      }
    }
    file_->Append(buffer_);
  } catch (const FileError& e) {
    Fail(e, what_);
  }
  fileBytes_ += buffer_.size();
  buffer_.clear();
}

}  // namespace quorvel
