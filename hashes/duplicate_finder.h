#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "hashes/content_hash.h"
#include "hashes/file_hasher.h"
#include "hashes/hash_pool.h"

namespace quorvel {

// A file a walk selected: its path relative to the finder's base (raw bytes) and its size as
// the walk saw it.
struct DuplicateCandidate {
  std::string Path;
  std::int64_t Size = 0;
};

// One file of a group: one inode, with every name the candidates gave it.
struct DuplicateFile {
  std::string Path;                // its first name (in byte order)
  std::vector<std::string> Links;  // its other names (hard links to the same inode), in order
  // The saved index it was found in, by its place among those searched (0 for a walk).
  std::uint32_t Index = 0;
};

// Files of the same size and the same content hash: at least two distinct inodes.
struct DuplicateGroup {
  std::int64_t Size = 0;
  ContentHash Hash;
  std::vector<DuplicateFile> Files;  // in the order of their first names
  // The bytes the copies beyond the first take: Size × (files − 1), at most 2^64 − 1.
  std::uint64_t Wasted() const;
};

// A candidate whose content could not be hashed, and why.
struct UnhashedFile {
  std::string Path;
  HashStatus Status = HashStatus::Unreadable;
  std::string Reason;  // kChangedWhileRead, the system's text, "not a regular file (FIFO)", ...
  std::uint32_t Index = 0;  // as DuplicateFile::Index
};

// What the finder did.
struct DuplicateCounts {
  std::int64_t Files = 0;       // candidates given
  std::int64_t Empty = 0;       // candidates of size 0: never duplicates, never read
  std::int64_t UniqueSize = 0;  // files (inodes) no other file has the size of: never read
  std::int64_t ExtraLinks = 0;  // names that are another name of a file already counted
  std::int64_t PrefixRead = 0;  // files whose first bytes were read
  std::int64_t WholeRead = 0;   // files read whole
  std::uint64_t BytesRead = 0;  // content bytes read, every reading counted
  std::int64_t Groups = 0;
  std::int64_t Copies = 0;   // files in groups beyond each group's first
  std::uint64_t Wasted = 0;  // the groups' wasted bytes added up (at most 2^64 − 1)
};

struct DuplicateResult {
  std::vector<DuplicateGroup> Groups;  // largest waste first (then larger size, then first path)
  std::vector<UnhashedFile> Unhashed;  // in path order
  DuplicateCounts Counts;
  // A stop (DuplicateSettings::Stop) ended the search before its end: no group is given, and
  // the counts and Unhashed hold only what was done until then.
  bool Stopped = false;
};

struct DuplicateSettings {
  HashPoolSettings Pool;
  // The first bytes hashed to tell apart files of one size before reading them whole; a file
  // not longer than that is hashed whole at once.
  std::uint64_t PrefixBytes = 4096;
  // Asked before each step and after each file read: once a stop is requested, no further file
  // is looked at or started, and the search returns Stopped as soon as the files being read are.
  std::stop_token Stop;
  // When set, called after each file read (its first bytes or whole) with the readings done and
  // those known to be needed so far (the second grows once the first bytes are compared): from
  // the pool's threads, never two at a time.
  std::function<void(std::int64_t done, std::int64_t needed)> Progress;
};

// Finds the groups of identical files among `files` (paths relative to `base`, or to the current
// directory when `base` is null), hashing only what it must: a file of size 0 is never a
// duplicate (counted in Empty); the others are looked at (stat, links followed, so a link to a
// regular file stands for its target) only when another candidate has their size; names of one
// inode are one file (its Links); files whose size no other file has are never read; the others
// are told apart first by the hash of their first PrefixBytes, then, where those agree, by the
// hash of the whole content (`algorithm`), read on the pool (HashFiles). A candidate that cannot
// be looked at or read, is not a regular file, or changed while it was read (or since it was
// looked at), is left out of every group and listed in Unhashed. A stop requested through
// settings.Stop ends the search early (Stopped). Raises only what the pool and settings.Progress
// raise (memory).
DuplicateResult FindDuplicates(const ContentDirectory* base, std::vector<DuplicateCandidate> files,
                               HashAlgorithm algorithm, const DuplicateSettings& settings);

}  // namespace quorvel
