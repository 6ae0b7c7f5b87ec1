#pragma once

#include <span>
#include <string>

namespace quorvel {

// Writes all of `bytes` to the open descriptor `fd`, looping over partial and interrupted writes.
// Throws FileError(Write) with `path` as the path, and EIO when the system writes nothing.
void WriteAll(int fd, std::span<const char> bytes, const std::string& path);

// Writes all of `bytes` to the standard output as WriteAll does. Throws FileError(Write) with the
// path "-" on failure.
void WriteStandardOutput(std::span<const char> bytes);

}  // namespace quorvel
