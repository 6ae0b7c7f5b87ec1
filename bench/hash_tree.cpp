// Hashes every file a walk of ROOT selects, on the hashing pool, and prints a line per file as
// xxhsum -H2 and sha256sum print theirs ("HEX  PATH", PATH as ROOT/REL), or "PATH: REASON" on
// stderr for a file not hashed: quorvel-hash-tree ROOT [xxh128|sha256]. The benchmark of the
// hasher (bench/hashes.sh) times it against xxhsum and openssl over the same files; until the
// walk's records carry hashes, it stands for a hashing walk.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/null_feedback.h"
#include "hashes/hash_pool.h"
#include "index/document.h"
#include "index/start_index.h"
#include "platform/content_file.h"
#include "platform/regional.h"

namespace {

using namespace quorvel;

class Jobs final : public IndexObserver {
 public:
  void Started(const IndexRecord&) override {}
  void Directory(const DirectoryRecord&) override {}
  void File(const FileRecord& file) override {
    std::string path(file.Directory);
    if (!path.empty()) path.push_back('/');
    path.append(file.Name);
    List.push_back({std::move(path), static_cast<std::uint64_t>(file.Size), 0});
  }
  void Kind(const KindRecord&) override {}
  void Finished(const SummaryRecord&) override {}
  std::vector<HashJob> List;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quorvel-hash-tree ROOT [xxh128|sha256]\n");
    return 2;
  }
  const auto algorithm = ParseHashAlgorithm(argc > 2 ? argv[2] : "xxh128");
  if (!algorithm) {
    std::fprintf(stderr, "quorvel-hash-tree: unknown algorithm '%s'\n", argv[2]);
    return 2;
  }
  try {
    IndexOptions options;
    options.RootDir = argv[1];
    RunState state;
    bench::NullFeedback feedback;
    Jobs jobs;
    StartIndex(options, jobs, feedback, state);
    const ContentDirectory root(options.RootDir);
    std::string out;
    const std::string prefix = options.RootDir + "/";
    const std::size_t skip = HashAlgorithmName(*algorithm).size() + 1;
    int failed = 0;
    HashFiles(&root, jobs.List, *algorithm, HashPoolSettings{},
              [&](std::size_t i, HashOutcome&& o) {
                if (o.Status != HashStatus::Hashed) {
                  std::fprintf(stderr, "%s%s: %s\n", prefix.c_str(), jobs.List[i].Path.c_str(),
                               o.Reason.c_str());
                  ++failed;
                  return;
                }
                out.append(o.Hash->Text().substr(skip));
                out.append("  ");
                out.append(prefix);
                out.append(jobs.List[i].Path);
                out.push_back('\n');
                if (out.size() > (std::size_t{1} << 16)) {
                  std::fwrite(out.data(), 1, out.size(), stdout);
                  out.clear();
                }
              });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return failed == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvel-hash-tree: %s\n", e.what());
    return 1;
  }
}
