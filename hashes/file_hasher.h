#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hashes/content_hash.h"
#include "platform/content_file.h"

namespace quorvel {

// How the hashing of one file ended.
enum class HashStatus : std::uint8_t {
  Hashed,      // Hash holds the hash
  Changed,     // its size, modified or changed time differed after reading, twice
  Unreadable,  // the system refused to open or read it (Reason: the system's text)
  NotRegular,  // a directory, FIFO, device or socket, never opened (Reason says which)
};

// The reason given for a file that changed while it was read, both times.
inline constexpr std::string_view kChangedWhileRead = "changed while read";

struct HashOutcome {
  HashStatus Status = HashStatus::Unreadable;
  std::optional<ContentHash> Hash;  // only when Hashed
  std::string Reason;               // empty when Hashed
  // The stamp of the file as it was opened the last time (its identity, size and times); absent
  // when it was never opened.
  std::optional<ContentStamp> Stamp;
  std::uint64_t BytesRead = 0;  // every read counted, a second reading included
};

// Hashes the content of `path` (relative to `base`, or to the current directory when `base` is
// null), links followed, with `digest` (reset here), reading through `buffer`. Only a regular file
// is read (see ContentFile::Open). With `prefix`, only the first `prefix` bytes (or the whole file
// when it is shorter) are hashed. When the file's stamp after reading differs from the one taken
// as it was opened, or the file ended before its size, it is read once more; a second difference
// gives Changed with kChangedWhileRead. Never throws for the file's own faults; raises only what
// the digest raises (memory).
HashOutcome HashFile(const ContentDirectory* base, const std::string& path, ContentDigest& digest,
                     std::span<char> buffer, std::optional<std::uint64_t> prefix = std::nullopt);

}  // namespace quorvel
