#pragma once

#include "index/document.h"
#include "index/options.h"
#include "output/byte_sink.h"

namespace quorvel {

// Turns a document into the bytes of one index file form. A writer reads the document through
// LineCount, LineText and LineRuns only and never changes it. Write streams through a buffer
// into `sink` and flushes it at the end; it raises what the sink raises (the sink then holds what
// was written before) and std::runtime_error when the code page converter cannot be opened.
class IndexWriter {
 public:
  virtual ~IndexWriter() = default;
  virtual void Write(const IndexDocument& doc, ByteSink& sink) const = 0;
};

// Plain text: the byte-order mark FF FE, then every line in UTF-16LE followed by CR LF.
class TxtWriter final : public IndexWriter {
 public:
  void Write(const IndexDocument& doc, ByteSink& sink) const override;
};

// Plain text for a pipe: every line in UTF-8 followed by LF, no byte-order mark (an unpaired
// surrogate becomes U+FFFD). One output line per document line, as line tools expect.
class Utf8TextWriter final : public IndexWriter {
 public:
  void Write(const IndexDocument& doc, ByteSink& sink) const override;
};

// The web page: a definition list in GBK (code page 936) where every file line (one that begins
// with "├─") is a description and every other line a blue term. "&", "<" and ">" are escaped;
// a character GBK cannot hold is written as "&#N;" with its code point. Items are separated by
// CR LF; the page ends with "</html>" and no line break. With TextEncoding::Utf8 the page is
// UTF-8 and declares charset=utf-8, every character as itself (an unpaired surrogate as U+FFFD).
class HtmlWriter final : public IndexWriter {
 public:
  explicit HtmlWriter(TextEncoding encoding = TextEncoding::Native) : encoding_(encoding) {}
  void Write(const IndexDocument& doc, ByteSink& sink) const override;

 private:
  static void WriteUtf8(const IndexDocument& doc, ByteSink& sink);
  TextEncoding encoding_;
};

// Rich text: one paragraph per line, every character in its colour (the automatic colour is the
// colour table's empty first entry), all text in 宋体 at `fontHalfPoints` / 2 points. Characters
// outside ASCII are written as \uN? ("?" the one fallback character of the document-wide \uc1,
// shown by readers that do not know \u); a character beyond U+FFFF is its surrogate pair.
class RtfWriter final : public IndexWriter {
 public:
  explicit RtfWriter(int fontHalfPoints = 24) : fontHalfPoints_(fontHalfPoints) {}
  void Write(const IndexDocument& doc, ByteSink& sink) const override;

 private:
  int fontHalfPoints_;
};

}  // namespace quorvel
