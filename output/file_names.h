#pragma once

#include <string>
#include <string_view>

#include "index/options.h"

namespace quorvel {

// True when the output path `outputPath` is written as it is, without the extension rule, which
// is for files: it names a FIFO or a character device (links followed: /dev/null, a pipe) or a
// descriptor (NamesDescriptor: /dev/stdout, whatever the standard output is).
bool KeepsItsName(const std::string& outputPath);

// `path` with its extension replaced by `ext` (which brings its own "."): the last "." after the
// last "/" starts the extension, and everything from it on is cut; without such a "." the whole
// path is kept. Then `ext` is appended. A colon is an ordinary character.
std::string ReplaceExtension(std::string_view path, std::string_view ext);

// The names of the index files, made from the output path as typed. TXT and RTF keep the path
// untrimmed; the HTML page is first written under the trimmed path (codes of 32 and below removed
// from both ends) with ".temp" and then renamed to that name with ".htm". An output path that
// KeepsItsName is the file name as it is (HTML: trimmed), in every form.
std::string TxtFileName(std::string_view outputPath);
std::string RtfFileName(std::string_view outputPath);
std::string HtmlTempFileName(std::string_view outputPath);
std::string HtmlFinalFileName(std::string_view outputPath);

// The name of the finished index file of `format`: TxtFileName, HtmlFinalFileName or RtfFileName.
std::string IndexFileName(IndexFileFormat format, std::string_view outputPath);

}  // namespace quorvel
