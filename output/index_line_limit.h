#pragma once

#include <cstddef>

namespace quorvel {

// The longest line of a JSON Lines index, its line feed not counted. The writer never writes a
// longer one (a record that would need more fails the save) and the reader reads every line up to
// this length, wherever it lies in the file, so every index written reads back. A record's length
// is its paths, each at most 6 bytes of text per byte of the name (a control character escaped
// as \u0001) and 4 more per 3 in base64 where it is not UTF-8: 16 MiB holds a file 2 MiB deep
// (8,000 directories of 255 bytes), far past what a system opens by path, and a binary file
// without line feeds fails here rather than filling memory.
inline constexpr std::size_t kMaxIndexLineBytes = std::size_t{16} << 20U;

}  // namespace quorvel
