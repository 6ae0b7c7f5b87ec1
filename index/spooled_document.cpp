#include "index/spooled_document.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "index/feedback.h"

namespace quorvel {
namespace {

// A spooled line: its length in UTF-16 units and its colour, then the units themselves.
struct RecordHeader {
  std::uint32_t Length = 0;
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  std::uint8_t Automatic = 0;
};
static_assert(sizeof(RecordHeader) == 8);

constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

[[noreturn]] void ScratchFailed(const FileError& e) {
  throw IndexError("Cannot keep the index in a scratch file: " + SystemErrorText(e.Error()),
                   e.Error());
}

}  // namespace

SpooledDocument::SpooledDocument(std::string scratchDirectory, std::size_t bufferBytes)
    : scratchDirectory_(std::move(scratchDirectory)),
      buffer_(std::max<std::size_t>(bufferBytes, sizeof(RecordHeader))) {}

void SpooledDocument::Clear() {
  top_.clear();
  try {
    if (file_) file_->Truncate();
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
  fileBytes_ = 0;
  buffered_ = 0;
  spooledLines_ = 0;
  windowStart_ = 0;
  windowFilled_ = 0;
  readLine_ = 0;
  readOffset_ = 0;
  currentLine_ = SIZE_MAX;
}

bool SpooledDocument::MoveScratch() {
  if (!file_) return false;
  const std::string temporary = TemporaryDirectory();
  if (file_->LivesOn(temporary)) return false;
  try {
    ScratchFile moved = ScratchFile::CreateIn(temporary);
    std::vector<char> block(kWindowBytes);
    for (std::uint64_t at = 0; at < fileBytes_;) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), fileBytes_ - at));
      const std::span<char> part(block.data(), n);
      if (file_->ReadAt(at, part) != n) return false;
      moved.Append(part);
      at += n;
    }
    file_ = std::move(moved);  // the old file is closed, and its room is free again
  } catch (const FileError&) {
    return false;
  }
  return true;
}

void SpooledDocument::AppendToScratch(std::span<const char> bytes) {
  try {
    try {
      file_->Append(bytes);
    } catch (const FileError& e) {
      // A full disk: the scratch file goes on elsewhere rather than end the run.
      if (!IsOutOfRoom(e.Error()) || !MoveScratch()) throw;
      file_->Append(bytes);
    }
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
}

void SpooledDocument::Spill() {
  try {
    if (!file_) {
      const std::string temporary = TemporaryDirectory();
      if (scratchDirectory_.empty()) {
        file_.emplace(ScratchFile::CreateIn(temporary));
      } else {
        try {
          file_.emplace(ScratchFile::CreateIn(scratchDirectory_));
        } catch (const FileError&) {
          file_.emplace(ScratchFile::CreateIn(temporary));
        }
      }
    }
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
  AppendToScratch(std::span<const char>(buffer_.data(), buffered_));
  fileBytes_ += buffered_;
  buffered_ = 0;
}

void SpooledDocument::AppendLine(std::u16string_view text) {
  if (text.size() > UINT32_MAX) throw std::length_error("line too long");
  const RecordHeader header{static_cast<std::uint32_t>(text.size()), current_.Red, current_.Green,
                            current_.Blue, static_cast<std::uint8_t>(current_.Automatic)};
  const std::size_t textBytes = text.size() * sizeof(char16_t);
  const std::size_t bytes = sizeof header + textBytes;
  if (buffered_ + bytes > buffer_.size()) Spill();
  if (bytes > buffer_.size()) {
    // A line larger than the buffer goes straight to the file, in one piece, so that a failed
    // write leaves the file as it was.
    std::vector<char> record(bytes);
    std::memcpy(record.data(), &header, sizeof header);
    std::memcpy(record.data() + sizeof header, text.data(), textBytes);
    AppendToScratch(record);
    fileBytes_ += bytes;
  } else {
    char* at = buffer_.data() + buffered_;
    std::memcpy(at, &header, sizeof header);
    std::memcpy(at + sizeof header, text.data(), textBytes);
    buffered_ += bytes;
  }
  ++spooledLines_;
}

void SpooledDocument::AppendLines(const TextLines& lines) {
  for (std::size_t i = 0; i < lines.Count(); ++i) AppendLine(lines[i]);
}

void SpooledDocument::InsertFirstLine(std::u16string_view text) {
  top_.insert(top_.begin(), TopLine{std::u16string(text), current_});
}

void SpooledDocument::ReadSpool(std::uint64_t offset, char* into, std::size_t n) const {
  while (n > 0) {
    if (offset >= fileBytes_) {
      // The rest is still in the write buffer.
      std::memcpy(into, buffer_.data() + (offset - fileBytes_), n);
      return;
    }
    if (offset < windowStart_ || offset >= windowStart_ + windowFilled_) {
      if (window_.empty()) window_.resize(kWindowBytes);
      windowStart_ = offset;
      try {
        windowFilled_ = file_->ReadAt(offset, window_);
        if (windowFilled_ == 0) throw FileError(FileStep::Write, EIO, "(scratch file)");
      } catch (const FileError& e) {
        ScratchFailed(e);
      }
    }
    const auto from = static_cast<std::size_t>(offset - windowStart_);
    const std::size_t take =
        std::min({n, windowFilled_ - from, static_cast<std::size_t>(fileBytes_ - offset)});
    std::memcpy(into, window_.data() + from, take);
    into += take;
    offset += take;
    n -= take;
  }
}

void SpooledDocument::Seek(std::size_t j) const {
  if (j == currentLine_) return;
  if (j < readLine_) {
    readLine_ = 0;
    readOffset_ = 0;
  }
  // Only the records' headers are read on the way; a line's text is read when it is asked for.
  for (;;) {
    RecordHeader header;
    ReadSpool(readOffset_, reinterpret_cast<char*>(&header), sizeof header);
    const std::uint64_t textOffset = readOffset_ + sizeof header;
    readOffset_ = textOffset + std::uint64_t{header.Length} * sizeof(char16_t);
    if (readLine_++ == j) {
      currentLine_ = j;
      currentTextOffset_ = textOffset;
      currentLength_ = header.Length;
      currentColor_ = header.Automatic != 0 ? kAutomaticColor
                                            : Color::Rgb(header.Red, header.Green, header.Blue);
      return;
    }
  }
}

std::u16string SpooledDocument::LineText(std::size_t i) const {
  if (i >= LineCount()) throw std::out_of_range("line index");
  if (i < top_.size()) return top_[i].Text;
  Seek(i - top_.size());
  std::u16string text(currentLength_, u'\0');
  ReadSpool(currentTextOffset_, reinterpret_cast<char*>(text.data()),
            currentLength_ * sizeof(char16_t));
  return text;
}

std::vector<ColorRun> SpooledDocument::LineRuns(std::size_t i) const {
  if (i >= LineCount()) throw std::out_of_range("line index");
  if (i < top_.size()) return {ColorRun{top_[i].Text.size(), top_[i].LineColor}};
  Seek(i - top_.size());
  return {ColorRun{currentLength_, currentColor_}};
}

}  // namespace quorvel
