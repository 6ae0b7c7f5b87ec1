/*
 * Narrows the candidates in stages, each cheaper than the next: shared size, distinct inode, hash
 * of the first bytes, hash of the whole. The nodes are built once, and the later stages pass
 * around indexes into them. Both hashing passes go through HashNodes, whose callback writes
 * hashes, failures and counts without a lock because the pool never runs it twice at once. A stop
 * travels as an exception from wherever it is noticed up to FindDuplicates, which keeps the counts
 * gathered so far.
 */
#include "hashes/duplicate_finder.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>

namespace quorvel {
namespace {

// One inode among the candidates.
struct Node {
  // Taken before anything is read; HashNodes holds every later reading against it.
  ContentStamp Stamp;
  std::vector<std::string> Names;  // in byte order; the first is read
  // Of the first bytes after the first pass, then replaced by the hash of the whole for nodes read
  // again.
  std::optional<ContentHash> Hash;
};

struct IdentityKey {
  std::size_t operator()(const FileIdentity& id) const {
    // The product is formed before the XOR, so equal inode numbers on two devices usually land
    // apart. A collision costs only time, since the map still compares whole identities.
    return std::hash<std::uint64_t>()(id.Inode * 0x9E3779B97F4A7C15ULL ^ id.Device);
  }
};

// Thrown from the pool's callback when a stop is requested: it ends the pool and the search.
struct SearchStopped {};

// What the readings of a search report, and its stop.
struct ReadingSteps {
  const DuplicateSettings& Settings;
  // Plain integers suffice: they change only between pool runs or inside the pool's callback,
  // which is never entered twice at once.
  std::int64_t Done = 0;
  std::int64_t Needed = 0;
  void Check() const {
    if (Settings.Stop.stop_requested()) throw SearchStopped{};
  }
  void Read() {
    // Counted and reported before the check, so Progress hears of the last reading even when a
    // stop follows it.
    ++Done;
    if (Settings.Progress) Settings.Progress(Done, Needed);
    Check();
  }
};

// Runs `step(i)` for every i below `count` on `threads` threads.
template <typename Step>
void ParallelFor(std::size_t count, int threads, const Step& step) {
  // Each thread claims an index by incrementing this, so an index is run once and a slow step
  // holds up only its own thread.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) step(i);
  };
  // Declared after the counter and the lambda, so it is destroyed first: the threads are joined
  // while what they refer to still exists. The caller works too, hence one thread fewer is
  // started.
  std::vector<std::jthread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  // Dividing finds the overflow without causing it, and testing a first avoids dividing by zero.
  // With a = 2^63 and b = 2, the maximum divided by a is 1, 2 is above it, and the maximum is
  // returned.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Hashes the first name of each node in `which` (prefix or whole), keeping the hash in the node,
// or moving the node's names to `unhashed` (the node's Hash then stays empty and `failed` true).
void HashNodes(const ContentDirectory* base, std::vector<Node>& nodes,
               const std::vector<std::size_t>& which, HashAlgorithm algorithm,
               HashPoolSettings pool, std::optional<std::uint64_t> prefix,
               std::vector<bool>& failed, std::vector<UnhashedFile>& unhashed,
               std::uint64_t& bytesRead, ReadingSteps& steps) {
  steps.Check();
  // Grows with each pass: 10 files for the first bytes and then 4 to read whole make 10, then 14.
  steps.Needed += static_cast<std::int64_t>(which.size());
  std::vector<HashJob> jobs;
  jobs.reserve(which.size());
  for (const std::size_t n : which) {
    // Jobs keep the order of `which`, so the callback turns a job index j back into a node through
    // which[j].
    jobs.push_back({nodes[n].Names.front(), static_cast<std::uint64_t>(nodes[n].Stamp.Size),
                    nodes[n].Stamp.Identity.Device});
  }
  pool.Prefix = prefix;
  HashFiles(base, jobs, algorithm, pool, [&](std::size_t j, HashOutcome&& outcome) {
    // Throws on a stop; HashFiles then ends its pool and raises it again to the caller.
    steps.Read();
    Node& node = nodes[which[j]];
    bytesRead = SaturatingSum(bytesRead, outcome.BytesRead);
    // Drops the first pass's hash, so a failed second reading can't leave a hash of the first
    // bytes behind as if it were of the whole.
    node.Hash.reset();
    std::string reason = outcome.Reason;
    HashStatus status = outcome.Status;
    // Nodes are grouped by the stamp's size, so a file replaced or resized since then no longer
    // belongs to its group, even if this reading went well.
    if (outcome.Status == HashStatus::Hashed && outcome.Stamp &&
        (outcome.Stamp->Identity != node.Stamp.Identity ||
         outcome.Stamp->Size != node.Stamp.Size)) {
      status = HashStatus::Changed;
      reason = "changed since it was listed";
    } else if (outcome.Status == HashStatus::Hashed) {
      node.Hash = outcome.Hash;
      return;
    }
    failed[which[j]] = true;
    // One reading stands for every name of the inode, so its failure is listed under each of them.
    for (const std::string& name : node.Names) unhashed.push_back({name, status, reason});
  });
}

// The runs of `order` (indexes into nodes) whose nodes agree by `same`, of two or more.
template <typename Same>
std::vector<std::vector<std::size_t>> Runs(const std::vector<std::size_t>& order,
                                           const Same& same) {
  // Needs `order` sorted so that agreeing nodes are neighbours. Sizes 5, 5, 7, 9, 9, 9 give two
  // runs, the 5s and the 9s; the lone 7 is dropped.
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t i = 0; i < order.size();) {
    std::size_t j = i + 1;
    while (j < order.size() && same(order[i], order[j])) ++j;
    if (j - i >= 2)
      runs.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                        order.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  return runs;
}

}  // namespace

std::uint64_t DuplicateGroup::Wasted() const {
  // Three files of 100 bytes waste 200. The test for fewer than two also keeps size() - 1 from
  // wrapping on an empty group.
  return Files.size() < 2 ? 0
                          : SaturatingProduct(static_cast<std::uint64_t>(Size), Files.size() - 1);
}

namespace {

void Search(const ContentDirectory* base, std::vector<DuplicateCandidate> files,
            HashAlgorithm algorithm, const DuplicateSettings& settings, DuplicateResult& result) {
  ReadingSteps steps{settings};
  DuplicateCounts& counts = result.Counts;
  counts.Files = static_cast<std::int64_t>(files.size());

  // Sizes first: only a size two candidates share is worth a look.
  std::erase_if(files, [&](const DuplicateCandidate& f) {
    // A negative size is counted as empty too.
    if (f.Size > 0) return false;
    ++counts.Empty;
    return true;
  });
  std::sort(files.begin(), files.end(),
            [](const DuplicateCandidate& a, const DuplicateCandidate& b) {
              return a.Size != b.Size ? a.Size < b.Size : a.Path < b.Path;
            });
  std::vector<std::size_t> shared;  // candidates whose size another has
  for (std::size_t i = 0; i < files.size();) {
    std::size_t j = i + 1;
    while (j < files.size() && files[j].Size == files[i].Size) ++j;
    // For sizes 10, 20, 20 the first is counted as unique and places 1 and 2 go to `shared`.
    if (j - i == 1) {
      ++counts.UniqueSize;
    } else {
      for (std::size_t k = i; k < j; ++k) shared.push_back(k);
    }
    i = j;
  }

  // Looked at (in parallel): their inodes, so that names of one file count once.
  std::vector<std::optional<ContentStamp>> stamps(shared.size());
  // One slot per index, each written by a single thread, so neither vector needs a lock.
  std::vector<ContentFailure> failures(shared.size());
  ParallelFor(shared.size(), HashPoolThreads(settings.Pool, shared.size()), [&](std::size_t i) {
    if (!settings.Stop.stop_requested()) {
      stamps[i] = StatContent(base, files[shared[i]].Path, failures[i]);
    }
  });
  // Must come before the stamps are read: a stop leaves some of them unset, and the loop below
  // would list those files as unreadable.
  steps.Check();
  std::vector<Node> nodes;
  std::unordered_map<FileIdentity, std::size_t, IdentityKey> byIdentity;
  for (std::size_t i = 0; i < shared.size(); ++i) {
    std::string& path = files[shared[i]].Path;
    if (!stamps[i]) {
      result.Unhashed.push_back({std::move(path), HashStatus::Unreadable, failures[i].Reason});
      continue;
    }
    if (stamps[i]->Kind != ContentKind::Regular) {
      result.Unhashed.push_back(
          {std::move(path), HashStatus::NotRegular,
           "not a regular file (" + std::string(ContentKindName(stamps[i]->Kind)) + ")"});
      continue;
    }
    // Of size 0 now: no content to compare.
    if (stamps[i]->Size == 0) {
      ++counts.Empty;
      continue;
    }
    // The value offered is the place the next push_back fills. Identities A, B, A make nodes 0 and
    // 1, and the third path joins node 0.
    const auto [at, added] = byIdentity.try_emplace(stamps[i]->Identity, nodes.size());
    if (added) {
      nodes.push_back({*stamps[i], {}, std::nullopt});
    } else {
      ++counts.ExtraLinks;
    }
    nodes[at->second].Names.push_back(std::move(path));
  }
  // Paths arrive ordered by the walk's size first, so names of one inode listed with different
  // sizes can be out of order. The sorts below rely on Names[0] being the first.
  for (Node& node : nodes) std::sort(node.Names.begin(), node.Names.end());

  std::vector<std::size_t> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Groups again by the size just looked up, which may differ from the one the walk saw.
  const auto bySize = [&](std::size_t a, std::size_t b) {
    return nodes[a].Stamp.Size != nodes[b].Stamp.Size ? nodes[a].Stamp.Size < nodes[b].Stamp.Size
                                                      : nodes[a].Names[0] < nodes[b].Names[0];
  };
  std::sort(order.begin(), order.end(), bySize);
  const auto sameSize = [&](std::size_t a, std::size_t b) {
    return nodes[a].Stamp.Size == nodes[b].Stamp.Size;
  };
  std::vector<std::size_t> toPrefix;
  for (const auto& run : Runs(order, sameSize))
    toPrefix.insert(toPrefix.end(), run.begin(), run.end());
  // Inodes alone at their size (a file and its hard links, for instance) are never read.
  counts.UniqueSize += static_cast<std::int64_t>(nodes.size() - toPrefix.size());

  // Neighbouring bits share a word, so even writes for different nodes must not run at the same
  // time; the pool's callback keeps them apart.
  std::vector<bool> failed(nodes.size(), false);
  HashNodes(base, nodes, toPrefix, algorithm, settings.Pool, settings.PrefixBytes, failed,
            result.Unhashed, counts.BytesRead, steps);
  counts.PrefixRead = static_cast<std::int64_t>(toPrefix.size());

  // Has to precede the sort, because byHash and sameHash dereference Hash, which is empty for a
  // failed node.
  std::erase_if(toPrefix, [&](std::size_t n) { return failed[n]; });
  const auto byHash = [&](std::size_t a, std::size_t b) {
    if (nodes[a].Stamp.Size != nodes[b].Stamp.Size)
      return nodes[a].Stamp.Size < nodes[b].Stamp.Size;
    if (*nodes[a].Hash != *nodes[b].Hash) return *nodes[a].Hash < *nodes[b].Hash;
    return nodes[a].Names[0] < nodes[b].Names[0];
  };
  const auto sameHash = [&](std::size_t a, std::size_t b) {
    return nodes[a].Stamp.Size == nodes[b].Stamp.Size && *nodes[a].Hash == *nodes[b].Hash;
  };
  std::sort(toPrefix.begin(), toPrefix.end(), byHash);
  std::vector<std::size_t> settled;  // nodes whose hash is of their whole content
  std::vector<std::size_t> toWhole;
  for (const auto& run : Runs(toPrefix, sameHash)) {
    // The first pass already covered such a file entirely. With PrefixBytes at 4096, a file of
    // 4096 bytes is settled and one of 4097 is read again.
    const bool whole = static_cast<std::uint64_t>(nodes[run[0]].Stamp.Size) <= settings.PrefixBytes;
    (whole ? settled : toWhole).insert((whole ? settled : toWhole).end(), run.begin(), run.end());
  }
  HashNodes(base, nodes, toWhole, algorithm, settings.Pool, std::nullopt, failed, result.Unhashed,
            counts.BytesRead, steps);
  counts.WholeRead = static_cast<std::int64_t>(toWhole.size());
  for (const std::size_t n : toWhole) {
    if (!failed[n]) settled.push_back(n);
  }
  // Sorted anew because the second pass replaced hashes. The size is compared first, so files
  // settled by either pass never mix within a run.
  std::sort(settled.begin(), settled.end(), byHash);
  for (const auto& run : Runs(settled, sameHash)) {
    DuplicateGroup group;
    group.Size = nodes[run[0]].Stamp.Size;
    group.Hash = *nodes[run[0]].Hash;
    for (const std::size_t n : run) {
      Node& node = nodes[n];
      DuplicateFile file;
      // The names can be moved out here because the runs are already computed and no later step
      // compares nodes.
      file.Path = std::move(node.Names[0]);
      file.Links.assign(std::make_move_iterator(node.Names.begin() + 1),
                        std::make_move_iterator(node.Names.end()));
      group.Files.push_back(std::move(file));
    }
    std::sort(group.Files.begin(), group.Files.end(),
              [](const DuplicateFile& a, const DuplicateFile& b) { return a.Path < b.Path; });
    result.Groups.push_back(std::move(group));
  }
  std::sort(result.Groups.begin(), result.Groups.end(),
            [](const DuplicateGroup& a, const DuplicateGroup& b) {
              // Three files of 100 bytes (200 wasted) come before two of 150 (150 wasted), but
              // after two of 200, which waste as much with a larger size.
              if (a.Wasted() != b.Wasted()) return a.Wasted() > b.Wasted();
              if (a.Size != b.Size) return a.Size > b.Size;
              return a.Files[0].Path < b.Files[0].Path;
            });
  for (const DuplicateGroup& group : result.Groups) {
    ++counts.Groups;
    counts.Copies += static_cast<std::int64_t>(group.Files.size() - 1);
    counts.Wasted = SaturatingSum(counts.Wasted, group.Wasted());
  }
}

void SortUnhashed(std::vector<UnhashedFile>& unhashed) {
  std::sort(unhashed.begin(), unhashed.end(),
            [](const UnhashedFile& a, const UnhashedFile& b) { return a.Path < b.Path; });
}

}  // namespace

DuplicateResult FindDuplicates(const ContentDirectory* base, std::vector<DuplicateCandidate> files,
                               HashAlgorithm algorithm, const DuplicateSettings& settings) {
  DuplicateResult result;
  try {
    Search(base, std::move(files), algorithm, settings, result);
  } catch (const SearchStopped&) {
    result.Groups.clear();
    result.Stopped = true;
  }
  // Reached after a stop as well; the pool finishes files in no fixed order, so the list needs
  // sorting either way.
  SortUnhashed(result.Unhashed);
  return result;
}

}  // namespace quorvel
