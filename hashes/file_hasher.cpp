/*
 * Hashes a file between two stamps and gives the hash only if they agree and the reading reached
 * its limit. Otherwise it starts over once, from opening the path. Digest and buffer belong to the
 * caller, so one pair can serve many files in turn.
 */
#include "hashes/file_hasher.h"

#include <algorithm>

namespace quorvel {

HashOutcome HashFile(const ContentDirectory* base, const std::string& path, ContentDigest& digest,
                     std::span<char> buffer, std::optional<std::uint64_t> prefix) {
  HashOutcome out;
  // Only a change leads to the second attempt; a failure to open, read or stamp returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ContentFailure failure;
    const std::optional<ContentFile> file = ContentFile::Open(base, path, !prefix, failure);
    if (!file) {
      out.Status = failure.Error == 0 ? HashStatus::NotRegular : HashStatus::Unreadable;
      out.Reason = std::move(failure.Reason);
      return out;
    }
    const ContentStamp& opened = file->Opened();
    out.Stamp = opened;
    const auto size = static_cast<std::uint64_t>(opened.Size);
    // A prefix of 4096 gives 4096 for a file of 10000 bytes and 100 for one of 100.
    const std::uint64_t limit = prefix ? std::min(*prefix, size) : size;
    digest.Reset();
    std::uint64_t offset = 0;
    bool ended = false;  // the file ended before `limit`
    while (offset < limit) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - offset));
      const std::optional<std::size_t> n = file->ReadAt(offset, buffer.first(want), failure);
      if (!n) {
        out.Status = HashStatus::Unreadable;
        out.Reason = std::move(failure.Reason);
        return out;
      }
      if (*n == 0) {
        ended = true;
        break;
      }
      digest.Update(std::span<const char>(buffer.data(), *n));
      offset += *n;
      out.BytesRead += *n;
    }
    const std::optional<ContentStamp> after = file->Restamp(failure);
    if (!after) {
      out.Status = HashStatus::Unreadable;
      out.Reason = std::move(failure.Reason);
      return out;
    }
    // An early end counts as a change even when the stamps agree, since the digest then lacks
    // bytes.
    if (!ended && *after == opened) {
      out.Status = HashStatus::Hashed;
      out.Hash = digest.Finish();
      return out;
    }
  }
  out.Status = HashStatus::Changed;
  out.Reason = std::string(kChangedWhileRead);
  return out;
}

}  // namespace quorvel
