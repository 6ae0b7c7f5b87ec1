#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "hashes/content_hash.h"
#include "hashes/file_hasher.h"

namespace quorvel {

// One file for the pool to hash: its path (relative to the pool's base) and, for the schedule,
// its size and its device as the caller knows them (0 where unknown).
struct HashJob {
  std::string Path;
  std::uint64_t Size = 0;
  std::uint64_t Device = 0;
};

// How the pool reads.
struct HashPoolSettings {
  // Threads to hash with; 0: one per processor. Never more than the budget gives buffers.
  int Threads = 0;
  std::size_t BufferBytes = std::size_t{1} << 20;   // each thread's read buffer
  std::size_t BudgetBytes = std::size_t{64} << 20;  // every thread's buffers together, at most
  // A file of at least this size is large: the large files of one device are read one after
  // the other (one thread per device at a time), so a disk's head is not made to jump between
  // them; small files are read in parallel beside them.
  std::uint64_t LargeFileBytes = std::uint64_t{32} << 20;
  // Hash only the first so many bytes of each file (see HashFile).
  std::optional<std::uint64_t> Prefix;
};

// The number of threads the pool runs for `settings` and `jobs` jobs: Threads (or the processor
// count), at most BudgetBytes / BufferBytes, at most `jobs`, at least 1.
int HashPoolThreads(const HashPoolSettings& settings, std::size_t jobs);

// Hashes every job's file with `algorithm` on a pool of threads (HashPoolThreads), each with one
// buffer of settings.BufferBytes, so the buffers never take more than settings.BudgetBytes.
// `done` is called once per job, with its index in `jobs` and its outcome, from the pool's
// threads but never two at a time; the order is the pool's. Returns when every job is done. What
// `done` raises stops the pool (the jobs not started are not done) and is raised here.
void HashFiles(const ContentDirectory* base, std::span<const HashJob> jobs, HashAlgorithm algorithm,
               const HashPoolSettings& settings,
               const std::function<void(std::size_t, HashOutcome&&)>& done);

}  // namespace quorvel
