#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/document.h"
#include "platform/scratch_file.h"

namespace quorvel {

class ScratchSpool;

// An IndexDocument whose memory does not grow with its lines, for the command line, which only
// fills a document and saves it. Lines appended in order go to a write buffer that is passed on
// to a scratch file (ScratchFile) once it is full, so a small index never touches the disk and
// a large one needs a few buffers and a read window only. A full buffer is compressed (LZ4) and
// written by a thread of the document's own while the next one fills: the appending thread does
// not wait for the scratch file's writes, and the file takes about a fifth of the lines' bytes,
// on its disk and in the page cache. Without a thread the appending thread does it. Lines inserted
// at the top are kept apart in memory. Writers read the lines back through LineText and LineRuns;
// reading in ascending order streams, reading backwards starts again from the first line (correct,
// but slow).
//
// Every line has one colour (the document offers no way to give a line several). The scratch
// file is created at the first full buffer in `scratchDirectory`, or, when that is empty or
// fails, in the directory $TMPDIR (or /tmp). When its disk fills, it moves to $TMPDIR (MoveScratch)
// and goes on there. When neither can take it, or when it cannot be read back, the operation
// raises IndexError ("Cannot keep the index in a scratch file: " and the system's reason); a write
// that failed on the thread is raised by the next append that fills the buffer or by the next
// read of a line in the scratch file, and again by every one after it. When the scratch file
// cannot be created, the lines appended before stay readable; after a failed write, those still
// in the write buffer do. Clear starts afresh, with a new scratch file when one is needed.
class SpooledDocument final : public IndexDocument {
 public:
  explicit SpooledDocument(std::string scratchDirectory, std::size_t bufferBytes = kBufferBytes);

  void Clear() override;
  void SetPlainText(bool on) override { plainText_ = on; }
  bool PlainText() const override { return plainText_; }
  void SetCurrentColor(Color color) override { current_ = color; }
  void AppendLine(std::u16string_view text) override;
  void AppendLines(const TextLines& lines) override;
  void InsertFirstLine(std::u16string_view text) override;
  std::size_t LineCount() const override { return top_.size() + spooledLines_; }
  std::u16string LineText(std::size_t i) const override;
  std::vector<ColorRun> LineRuns(std::size_t i) const override;
  // Streams the lines block by block, reading the next block of the scratch file on a thread of
  // its own while the lines of one are visited. Raises IndexError as LineText does.
  void ForEachLineText(const std::function<void(std::u16string_view)>& visit) const override;

  SpooledDocument(const SpooledDocument&) = delete;
  SpooledDocument& operator=(const SpooledDocument&) = delete;
  ~SpooledDocument() override;

  // True once lines have gone to the scratch file (for tests of the spilling).
  bool Spilled() const { return spool_ != nullptr; }

  // Moves the scratch file to $TMPDIR (or /tmp), freeing its room where it was: so that a save
  // to the scratch file's disk that found the disk full can be made again. Returns false, and
  // the scratch file stays, when there is none, when it is on that file system already, or when
  // the move fails (that disk is full too, say).
  bool MoveScratch();

  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

 private:
  struct TopLine {
    std::u16string Text;
    Color LineColor;
  };
  // Makes spooled line `j` the current line of the reader (its place, length and colour).
  void Seek(std::size_t j) const;
  // Copies `n` bytes of the spool from `offset` into `into`.
  void ReadSpool(std::uint64_t offset, char* into, std::size_t n) const;
  // Passes the write buffer on to the scratch file (created at the first call). Raises IndexError.
  void Spill();
  // Passes `block` (the bytes of whole records) on to the scratch file, which must exist, and
  // gives back an empty buffer. Raises IndexError.
  void SpillBlock(std::vector<char>& block);

  std::string scratchDirectory_;
  std::vector<TopLine> top_;             // lines inserted at the top, line 0 first
  std::unique_ptr<ScratchSpool> spool_;  // the scratch file and its writing thread
  std::uint64_t fileBytes_ = 0;  // bytes passed on to the scratch file; the buffer follows them
  std::vector<char> buffer_;
  std::size_t buffered_ = 0;
  std::size_t spooledLines_ = 0;
  Color current_ = kAutomaticColor;
  bool plainText_ = false;

  // The reader: one block of the scratch file, decompressed, and the line it decoded last.
  mutable std::vector<char> window_;
  mutable std::vector<char> stored_;  // the block as the file holds it
  mutable std::uint64_t windowStart_ = 0;
  mutable std::size_t windowFilled_ = 0;
  mutable std::size_t readLine_ = 0;            // index of the next line to decode
  mutable std::uint64_t readOffset_ = 0;        // its offset in the spool
  mutable std::size_t currentLine_ = SIZE_MAX;  // the line found last: where its text is
  mutable std::uint64_t currentTextOffset_ = 0;
  mutable std::size_t currentLength_ = 0;
  mutable Color currentColor_;
};

}  // namespace quorvel
