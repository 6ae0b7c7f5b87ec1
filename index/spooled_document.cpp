#include "index/spooled_document.h"

#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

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

// The pieces in which the scratch file is copied when it moves.
constexpr std::size_t kMoveBytes = std::size_t{1} << 20;
// Full buffers waiting for the thread at most: the appending thread waits for room beyond them.
constexpr std::size_t kMostWaiting = 1;

[[noreturn]] void ScratchFailed(const FileError& e) {
  throw IndexError("Cannot keep the index in a scratch file: " + SystemErrorText(e.Error()),
                   e.Error());
}

[[noreturn]] void Unreadable() {
  throw FileError(FileStep::Write, EIO, "(scratch file)");
}

// A record of the spool that runs past the end of its block: the scratch file is not what was
// written to it.
[[noreturn]] void SpoolUnreadable() {
  ScratchFailed(FileError(FileStep::Write, EIO, "(scratch file)"));
}

}  // namespace

// The scratch file of a SpooledDocument and the thread that writes it: the spool's bytes, passed
// on in blocks, are compressed one block at a time (left as they are where that does not make
// them smaller) and appended to the file; the blocks' places are kept in memory. The thread is
// the only user of the file while blocks wait or are being written; Drain waits for it to be
// idle. Without a thread the caller of Append does the work. Raises FileError.
class ScratchSpool {
 public:
  struct Block {
    std::uint64_t Start = 0;       // where its bytes begin in the spool
    std::uint64_t FileOffset = 0;  // ... and in the file
    std::size_t Stored = 0;        // its length in the file
    std::size_t Raw = 0;           // its length in the spool
    bool Compressed = false;
  };

  explicit ScratchSpool(ScratchFile file) : file_(std::move(file)) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      alone_ = true;
    }
  }
  // Drops what still waits and ends the thread.
  ~ScratchSpool() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  ScratchSpool(const ScratchSpool&) = delete;
  ScratchSpool& operator=(const ScratchSpool&) = delete;

  // Takes the first `used` bytes of `bytes` as the spool's bytes from `start` on (where the
  // bytes before end). Raises the error of a write that failed before, or, without a thread,
  // this one's.
  void Append(std::vector<char>&& bytes, std::size_t used, std::uint64_t start) {
    Waiting block{std::move(bytes), used, start};
    if (alone_) {
      if (error_) std::rethrow_exception(error_);
      try {
        Store(block);
      } catch (const FileError&) {
        error_ = std::current_exception();
        throw;
      }
      Recycle(std::move(block.Bytes));
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < kMostWaiting || error_; });
    if (error_) std::rethrow_exception(error_);
    waiting_.push_back(std::move(block));
    changed_.notify_all();
  }

  // An emptied buffer of at least `size` bytes (a new one when none is left over).
  std::vector<char> TakeBuffer(std::size_t size) {
    std::vector<char> buffer;
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (buffer.size() < size) buffer.resize(size);
    return buffer;
  }

  // Waits until every block appended is in the file. Raises the error of a write that failed.
  void Drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (waiting_.empty() && !busy_) || error_; });
    if (error_) std::rethrow_exception(error_);
  }

  // The blocks in the file, in the spool's order; complete after Drain.
  const std::vector<Block>& Blocks() const { return blocks_; }

  // Reads `block` into `into` (resized to its length), with `stored` as room for its bytes as
  // the file holds them. Call after Drain.
  void ReadBlock(const Block& block, std::vector<char>& stored, std::vector<char>& into) const {
    if (into.size() < block.Raw) into.resize(block.Raw);
    std::vector<char>& target = block.Compressed ? stored : into;
    if (target.size() < block.Stored) target.resize(block.Stored);
    const std::span<char> part(target.data(), block.Stored);
    if (file_.ReadAt(block.FileOffset, part) != block.Stored) Unreadable();
    if (block.Compressed &&
        (block.Stored > LZ4_MAX_INPUT_SIZE || block.Raw > INT32_MAX ||
         LZ4_decompress_safe(stored.data(), into.data(), static_cast<int>(block.Stored),
                             static_cast<int>(block.Raw)) != static_cast<int>(block.Raw))) {
      Unreadable();
    }
  }

  // Moves the file to $TMPDIR (or /tmp); false when it is there already or the move fails.
  // Only while the thread is idle (after Drain) or by the thread itself.
  bool MoveToTemporary() {
    const std::string temporary = TemporaryDirectory();
    if (file_.LivesOn(temporary)) return false;
    try {
      ScratchFile moved = ScratchFile::CreateIn(temporary);
      std::vector<char> piece(kMoveBytes);
      for (std::uint64_t at = 0; at < fileBytes_;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), fileBytes_ - at));
        const std::span<char> part(piece.data(), n);
        if (file_.ReadAt(at, part) != n) return false;
        moved.Append(part);
        at += n;
      }
      file_ = std::move(moved);  // the old file is closed, and its room is free again
    } catch (const FileError&) {
      return false;
    }
    return true;
  }

 private:
  struct Waiting {
    std::vector<char> Bytes;
    std::size_t Used = 0;
    std::uint64_t Start = 0;
  };

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !waiting_.empty() || stop_; });
      if (stop_) return;
      Waiting block = std::move(waiting_.front());
      waiting_.pop_front();
      busy_ = true;
      lock.unlock();
      std::exception_ptr error;
      try {
        Store(block);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      busy_ = false;
      if (error) {
        error_ = error;
        waiting_.clear();
        changed_.notify_all();
        return;
      }
      if (free_.size() < kMostWaiting + 1) free_.push_back(std::move(block.Bytes));
      changed_.notify_all();
    }
  }

  void Recycle(std::vector<char>&& bytes) {
    if (free_.size() < kMostWaiting + 1) free_.push_back(std::move(bytes));
  }

  // Compresses `block` and appends it to the file, moving the file to $TMPDIR when its disk is
  // full.
  void Store(const Waiting& block) {
    int stored = 0;
    if (block.Used <= LZ4_MAX_INPUT_SIZE) {
      const int raw = static_cast<int>(block.Used);
      const int bound = LZ4_compressBound(raw);
      if (compressed_.size() < static_cast<std::size_t>(bound)) {
        compressed_.resize(static_cast<std::size_t>(bound));
      }
      stored = LZ4_compress_default(block.Bytes.data(), compressed_.data(), raw, bound);
    }
    const bool compress = stored > 0 && static_cast<std::size_t>(stored) < block.Used;
    const std::span<const char> bytes =
        compress ? std::span<const char>(compressed_.data(), static_cast<std::size_t>(stored))
                 : std::span<const char>(block.Bytes.data(), block.Used);
    try {
      file_.Append(bytes);
    } catch (const FileError& e) {
      // A full disk: the scratch file goes on elsewhere rather than end the run.
      if (!IsOutOfRoom(e.Error()) || !MoveToTemporary()) throw;
      file_.Append(bytes);
    }
    const Block written{block.Start, fileBytes_, bytes.size(), block.Used, compress};
    fileBytes_ += bytes.size();
    blocks_.push_back(written);  // the owner reads it after Drain, through mutex_
  }

  ScratchFile file_;
  std::uint64_t fileBytes_ = 0;   // bytes in the file
  std::vector<char> compressed_;  // the thread's room for a compressed block
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;          // full buffers, in order
  std::vector<std::vector<char>> free_;  // emptied buffers
  bool busy_ = false;                    // the thread is writing a block
  bool stop_ = false;
  std::exception_ptr error_;  // the first failed write; nothing after it is written
  bool alone_ = false;        // no thread: Append writes
  std::thread thread_;        // started last
};

SpooledDocument::SpooledDocument(std::string scratchDirectory, std::size_t bufferBytes)
    : scratchDirectory_(std::move(scratchDirectory)),
      buffer_(std::max<std::size_t>(bufferBytes, sizeof(RecordHeader))) {}

SpooledDocument::~SpooledDocument() = default;

void SpooledDocument::Clear() {
  top_.clear();
  spool_.reset();  // the scratch file goes; a new one is made when needed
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
  if (!spool_) return false;
  try {
    spool_->Drain();
  } catch (const FileError&) {
    return false;
  }
  return spool_->MoveToTemporary();
}

void SpooledDocument::Spill() {
  if (!spool_) {
    try {
      const std::string temporary = TemporaryDirectory();
      std::optional<ScratchFile> file;
      if (scratchDirectory_.empty()) {
        file.emplace(ScratchFile::CreateIn(temporary));
      } else {
        try {
          file.emplace(ScratchFile::CreateIn(scratchDirectory_));
        } catch (const FileError&) {
          file.emplace(ScratchFile::CreateIn(temporary));
        }
      }
      spool_ = std::make_unique<ScratchSpool>(std::move(*file));
    } catch (const FileError& e) {
      ScratchFailed(e);
    }
  }
  if (buffered_ == 0) return;
  const std::size_t size = buffer_.size();
  std::vector<char> next = spool_->TakeBuffer(size);
  std::vector<char> full = std::exchange(buffer_, std::move(next));
  const std::size_t used = std::exchange(buffered_, 0);
  const std::uint64_t start = fileBytes_;
  fileBytes_ += used;
  try {
    spool_->Append(std::move(full), used, start);
  } catch (const FileError& e) {
    ScratchFailed(e);
  }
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
    const std::uint64_t start = fileBytes_;
    fileBytes_ += bytes;
    try {
      spool_->Append(std::move(record), bytes, start);
    } catch (const FileError& e) {
      ScratchFailed(e);
    }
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
      // The block that holds `offset`, whole.
      try {
        spool_->Drain();
        const auto& blocks = spool_->Blocks();
        const auto after = std::upper_bound(
            blocks.begin(), blocks.end(), offset,
            [](std::uint64_t at, const ScratchSpool::Block& b) { return at < b.Start; });
        if (after == blocks.begin()) Unreadable();
        const ScratchSpool::Block& block = *std::prev(after);
        if (offset >= block.Start + block.Raw) Unreadable();
        windowFilled_ = 0;
        spool_->ReadBlock(block, stored_, window_);
        windowStart_ = block.Start;
        windowFilled_ = block.Raw;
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

void SpooledDocument::ForEachLineText(const std::function<void(std::u16string_view)>& visit) const {
  for (const TopLine& line : top_) visit(line.Text);
  std::u16string text;  // the line being visited, in a buffer reused for every line
  std::size_t visited = 0;
  // Visits the lines of the records in `bytes` (whole records, as every block holds).
  const auto visitRecords = [&](const char* bytes, std::size_t n) {
    for (std::size_t at = 0; at < n && visited < spooledLines_;) {
      RecordHeader header;
      if (n - at < sizeof header) SpoolUnreadable();
      std::memcpy(&header, bytes + at, sizeof header);
      at += sizeof header;
      const std::size_t textBytes = std::size_t{header.Length} * sizeof(char16_t);
      if (n - at < textBytes) SpoolUnreadable();
      text.resize(header.Length);
      std::memcpy(text.data(), bytes + at, textBytes);
      at += textBytes;
      ++visited;
      visit(text);
    }
  };
  if (spool_) {
    try {
      spool_->Drain();
    } catch (const FileError& e) {
      ScratchFailed(e);
    }
    const std::vector<ScratchSpool::Block>& blocks = spool_->Blocks();
    std::vector<char> stored;
    std::vector<char> current;
    std::vector<char> nextStored;
    std::vector<char> next;
    const ScratchSpool& spool = *spool_;
    // Reads block `k` into `into`; raises IndexError.
    const auto readBlock = [&blocks, &spool](std::size_t k, std::vector<char>& room,
                                             std::vector<char>& into) {
      try {
        spool.ReadBlock(blocks[k], room, into);
      } catch (const FileError& e) {
        ScratchFailed(e);
      }
    };
    // The next block, read while this one's lines are visited. Declared after the buffers it
    // fills, so that it is waited for before they go.
    std::future<void> ahead;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      if (ahead.valid()) {
        ahead.get();
        current.swap(next);
      } else {
        readBlock(k, stored, current);
      }
      if (k + 1 < blocks.size()) {
        try {
          ahead = std::async(std::launch::async, readBlock, k + 1, std::ref(nextStored),
                             std::ref(next));
        } catch (const std::system_error&) {
          // No thread to be had: the next block is read when it is needed.
        }
      }
      visitRecords(current.data(), blocks[k].Raw);
    }
  }
  visitRecords(buffer_.data(), buffered_);
}

}  // namespace quorvel
