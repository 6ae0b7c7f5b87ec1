#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// The read-me file of a directory: `dir`, a "/" unless it already ends with one, "Readme.txt".
std::string ReadmePath(std::string_view dir);

// The text of a read-me file's bytes. A byte-order mark selects the encoding and is dropped:
// EF BB BF UTF-8, FF FE UTF-16LE, FE FF UTF-16BE (tested in that order). Without one, the bytes
// are read as UTF-8 when they are valid UTF-8 and as GBK (code page 936) otherwise. Every invalid
// sequence, unpaired surrogate and an odd trailing byte of UTF-16 becomes U+FFFD. CR LF, a lone
// CR and a lone LF each become one "\n". Linear in the size; never throws for any content (only
// std::bad_alloc, or std::runtime_error when ICU lacks its converters).
std::u16string DecodeReadmeText(std::string_view bytes);

// The decoded read-me text of `dir`, or an empty text when it holds no regular file of that name
// (links followed). Throws IndexError, naming the file's full path and the system's reason, when
// the file exists but cannot be opened or read, or another program holds an exclusive lock on it.
std::u16string LoadReadmeText(std::string_view dir);

}  // namespace quorvel
