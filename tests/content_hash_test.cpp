// The content hasher, its pool and the duplicate finder: hashes against Python's hashlib and
// xxhsum -H2, files that change or cannot be read, and duplicates against a reference grouping.

#include "hashes/content_hash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "hashes/duplicate_finder.h"
#include "hashes/file_hasher.h"
#include "hashes/hash_pool.h"
#include "support/fixtures.h"

namespace quorvel {
namespace {

using testing::CommandResult;
using testing::Quote;
using testing::RunShell;
using testing::TempDir;

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = random();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
      bytes[i + j] = static_cast<char>((word >> (8 * j)) & 0xFFU);
    }
  }
  return bytes;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

HashOutcome Hash(const std::string& path, HashAlgorithm algorithm,
                 std::optional<std::uint64_t> prefix = std::nullopt,
                 std::size_t bufferBytes = std::size_t{1} << 20) {
  ContentDigest digest(algorithm);
  std::vector<char> buffer(bufferBytes);
  return HashFile(nullptr, path, digest, buffer, prefix);
}

// "HEX  NAME" lines, as xxhsum and the Python script print them, by name.
std::map<std::string, std::string> HashLines(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t gap = line.find("  ");
    if (gap == std::string::npos) continue;
    out[line.substr(gap + 2)] = line.substr(0, gap);
  }
  return out;
}

// A tree of empty, tiny, large and sparse files, and files around the read buffer's size.
class HashTree : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "empty", "");
    WriteFile(dir_ / "one", "a");
    WriteFile(dir_ / "abc", "abc");
    WriteFile(dir_ / "buffer", RandomBytes(std::size_t{1} << 20, 1));
    WriteFile(dir_ / "buffer_plus_one", RandomBytes((std::size_t{1} << 20) + 1, 2));
    WriteFile(dir_ / "large", RandomBytes(std::size_t{9} << 20, 3));
    // Sparse: a hole, some data in the middle, a hole to the end.
    const std::string sparse = dir_ / "sparse";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string middle = RandomBytes(100000, 4);
    ASSERT_EQ(::pwrite(fd, middle.data(), middle.size(), 20 << 20),
              static_cast<ssize_t>(middle.size()));
    ASSERT_EQ(::ftruncate(fd, 48 << 20), 0);
    ::close(fd);
    names_ = {"empty", "one", "abc", "buffer", "buffer_plus_one", "large", "sparse"};
  }

  // The expected texts: from xxhsum -H2 for xxh128, from Python's hashlib for sha256.
  std::map<std::string, std::string> Expected(HashAlgorithm algorithm) {
    const std::string command =
        algorithm == HashAlgorithm::Xxh128
            ? "cd " + Quote(dir_.Path()) +
                  " && xxhsum -H2 empty one abc buffer buffer_plus_one "
                  "large sparse"
            : "cd " + Quote(dir_.Path()) +
                  " && python3 -c 'import hashlib,sys\nfor n in sys.argv[1:]:\n"
                  " print(hashlib.sha256(open(n,\"rb\").read()).hexdigest()+\"  \"+n)' "
                  "empty one abc buffer buffer_plus_one large sparse";
    const CommandResult r = RunShell(command, scratch_);
    EXPECT_EQ(r.Exit, 0) << r.Err;
    return HashLines(r.Out);
  }

  TempDir dir_;
  TempDir scratch_;
  std::vector<std::string> names_;
};

TEST_F(HashTree, Xxh128AsXxhsumPrintsIt) {
  const auto expected = Expected(HashAlgorithm::Xxh128);
  ASSERT_EQ(expected.size(), names_.size());
  for (const std::string& name : names_) {
    const HashOutcome o = Hash(dir_ / name, HashAlgorithm::Xxh128);
    ASSERT_EQ(o.Status, HashStatus::Hashed) << name << ": " << o.Reason;
    EXPECT_EQ(o.Hash->Text(), "xxh128:" + expected.at(name)) << name;
    // A buffer smaller than the file gives the same hash.
    EXPECT_EQ(Hash(dir_ / name, HashAlgorithm::Xxh128, std::nullopt, 4096).Hash, o.Hash) << name;
  }
}

TEST_F(HashTree, Sha256AsHashlibMakesIt) {
  const auto expected = Expected(HashAlgorithm::Sha256);
  ASSERT_EQ(expected.size(), names_.size());
  for (const std::string& name : names_) {
    const HashOutcome o = Hash(dir_ / name, HashAlgorithm::Sha256);
    ASSERT_EQ(o.Status, HashStatus::Hashed) << name << ": " << o.Reason;
    EXPECT_EQ(o.Hash->Text(), "sha256:" + expected.at(name)) << name;
    EXPECT_EQ(o.BytesRead, static_cast<std::uint64_t>(o.Stamp->Size)) << name;
  }
}

TEST_F(HashTree, PoolHashesEveryFileOnceAsOneThreadDoes) {
  for (const HashAlgorithm algorithm : {HashAlgorithm::Xxh128, HashAlgorithm::Sha256}) {
    const auto expected = Expected(algorithm);
    const ContentDirectory base(dir_.Path());
    std::vector<HashJob> jobs;
    // Each file twice, so that several large files of one device queue up.
    for (int round = 0; round < 2; ++round) {
      for (const std::string& name : names_) {
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
        jobs.push_back(
            {name, static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_dev)});
      }
    }
    HashPoolSettings settings;
    settings.Threads = 4;
    settings.BufferBytes = 64 * 1024;
    settings.LargeFileBytes = 1 << 20;  // the large, sparse and buffer-sized files
    std::vector<int> seen(jobs.size(), 0);
    HashFiles(&base, jobs, algorithm, settings, [&](std::size_t i, HashOutcome&& o) {
      ++seen[i];
      ASSERT_EQ(o.Status, HashStatus::Hashed) << jobs[i].Path << ": " << o.Reason;
      EXPECT_EQ(o.Hash->Text(),
                std::string(HashAlgorithmName(algorithm)) + ":" + expected.at(jobs[i].Path))
          << jobs[i].Path;
    });
    EXPECT_EQ(seen, std::vector<int>(jobs.size(), 1));
  }
}

TEST_F(HashTree, PrefixHashesTheFirstBytesOnly) {
  const std::string large = testing::ReadFileBytes(dir_ / "large");
  const HashOutcome prefix = Hash(dir_ / "large", HashAlgorithm::Xxh128, 4096);
  ASSERT_EQ(prefix.Status, HashStatus::Hashed);
  EXPECT_EQ(prefix.BytesRead, 4096U);
  EXPECT_EQ(*prefix.Hash,
            HashBytes(HashAlgorithm::Xxh128, std::span(large.data(), std::size_t{4096})));
  // A file shorter than the prefix is hashed whole.
  EXPECT_EQ(Hash(dir_ / "abc", HashAlgorithm::Xxh128, 4096).Hash,
            Hash(dir_ / "abc", HashAlgorithm::Xxh128).Hash);
}

TEST(ContentHash, TextReadsBackAndRefusesOthers) {
  const ContentHash h = HashBytes(HashAlgorithm::Sha256, std::span("abc", 3));
  EXPECT_EQ(h.Text(), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ContentHash::FromText(h.Text()), h);
  const ContentHash x = HashBytes(HashAlgorithm::Xxh128, std::span("abc", 3));
  EXPECT_EQ(x.Text(), "xxh128:06b05ab6733a618578af5f94892f3950");
  EXPECT_EQ(ContentHash::FromText(x.Text()), x);
  EXPECT_FALSE(ContentHash::FromText("xxh128:06b05ab6733a618578af5f94892f395"));
  EXPECT_FALSE(ContentHash::FromText("xxh128:06B05AB6733A618578AF5F94892F3950"));
  EXPECT_FALSE(ContentHash::FromText("md5:06b05ab6733a618578af5f94892f3950"));
  EXPECT_EQ(ParseHashAlgorithm("sha256"), HashAlgorithm::Sha256);
  EXPECT_FALSE(ParseHashAlgorithm("SHA256"));
}

TEST(FileHasher, FileGrowingWhileReadIsChanged) {
  TempDir dir;
  const std::string path = dir / "growing";
  WriteFile(path, RandomBytes(std::size_t{32} << 20, 5));
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> appended{0};
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const std::string chunk(4096, 'x');
    while (!stop) {
      if (::write(fd, chunk.data(), chunk.size()) > 0) ++appended;
    }
    ::close(fd);
  });
  // The writer is writing before the file is read.
  while (appended == 0) std::this_thread::yield();
  const HashOutcome o = Hash(path, HashAlgorithm::Xxh128, std::nullopt, 64 * 1024);
  stop = true;
  writer.join();
  EXPECT_EQ(o.Status, HashStatus::Changed);
  EXPECT_EQ(o.Reason, kChangedWhileRead);
  EXPECT_FALSE(o.Hash);
  // Read twice.
  EXPECT_GT(o.BytesRead, std::uint64_t{32} << 21);
  // Still once the writer stopped: the file hashes as it is.
  const HashOutcome after = Hash(path, HashAlgorithm::Xxh128);
  EXPECT_EQ(after.Status, HashStatus::Hashed) << after.Reason;
}

// Runs `work` on a thread of its own and waits at most ten seconds for it.
std::optional<HashOutcome> WithinTenSeconds(std::function<HashOutcome()> work) {
  auto promise = std::make_shared<std::promise<HashOutcome>>();
  std::future<HashOutcome> result = promise->get_future();
  std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

TEST(FileHasher, FifoDeviceAndSocketAreNeverRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // A link to a device that never ends: read, it would never be done.
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir / "socket";
  ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"fifo", "not a regular file (FIFO)"},
      {"zero", "not a regular file (character device)"},
      {"socket", "not a regular file (socket)"},
  };
  for (const auto& [name, reason] : cases) {
    const std::string path = dir / name;
    const auto o = WithinTenSeconds([path] { return Hash(path, HashAlgorithm::Xxh128); });
    ASSERT_TRUE(o) << name << " was still being hashed after ten seconds";
    EXPECT_EQ(o->Status, HashStatus::NotRegular) << name;
    EXPECT_EQ(o->Reason, reason) << name;
    EXPECT_EQ(o->BytesRead, 0U) << name;
  }
  ::close(sock);
  // A device node of its own in the tree, where the system lets us make one.
  if (::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const HashOutcome o = Hash(dir / "null", HashAlgorithm::Sha256);
    EXPECT_EQ(o.Status, HashStatus::NotRegular);
    EXPECT_EQ(o.Reason, "not a regular file (character device)");
  }
  const HashOutcome missing = Hash(dir / "missing", HashAlgorithm::Xxh128);
  EXPECT_EQ(missing.Status, HashStatus::Unreadable);
  EXPECT_EQ(missing.Reason, "No such file or directory");
}

TEST(FileHasher, UnreadableFileGivesTheSystemsReason) {
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string path = dir / "secret";
  WriteFile(path, "secret");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  const std::string result = testing::RunWithoutPrivileges([&] {
    const HashOutcome o = Hash(path, HashAlgorithm::Xxh128);
    return std::to_string(static_cast<int>(o.Status)) + " " + o.Reason;
  });
  EXPECT_EQ(result,
            std::to_string(static_cast<int>(HashStatus::Unreadable)) + " Permission denied");
}

// The groups a brute force finds: every regular, non-empty file's bytes compared, names of one
// inode as one file (its first name in byte order), only groups of two files or more.
std::set<std::vector<std::string>> ReferenceGroups(const std::string& root,
                                                   const std::vector<std::string>& names) {
  std::map<std::pair<dev_t, ino_t>, std::string> firstName;
  for (const std::string& name : names) {
    struct stat st {};
    if (::stat((root + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
      continue;
    }
    auto [at, added] = firstName.try_emplace({st.st_dev, st.st_ino}, name);
    if (!added && name < at->second) at->second = name;
  }
  std::map<std::string, std::vector<std::string>> byContent;
  for (const auto& [id, name] : firstName) {
    byContent[testing::ReadFileBytes(root + "/" + name)].push_back(name);
  }
  std::set<std::vector<std::string>> groups;
  for (auto& [content, group] : byContent) {
    std::sort(group.begin(), group.end());
    if (group.size() >= 2) groups.insert(group);
  }
  return groups;
}

TEST(Duplicates, AsTheReferenceGroupsThem) {
  TempDir dir;
  const auto file = [&](const std::string& name, std::string_view bytes) {
    WriteFile(dir / name, bytes);
  };
  const std::string a = RandomBytes(10000, 10);
  file("a1", a);
  file("a2", a);
  file("a3", a);
  // One size, the first 4 KiB alike, the last byte different: only whole hashes tell them apart.
  std::string b = RandomBytes(100000, 11);
  file("b1", b);
  file("b2", b);
  b.back() = static_cast<char>(b.back() ^ 1);
  file("b-other", b);
  // One size, different from the first byte.
  file("c1", RandomBytes(5000, 12));
  file("c2", RandomBytes(5000, 13));
  // A hard link beside a copy: one file with two names, and the copy.
  const std::string d = RandomBytes(7000, 14);
  file("d", d);
  ASSERT_EQ(::link((dir / "d").c_str(), (dir / "d-link").c_str()), 0);
  file("d-copy", d);
  // A hard link alone: one file, no duplicate, never read.
  file("e", RandomBytes(7777, 15));
  ASSERT_EQ(::link((dir / "e").c_str(), (dir / "e-link").c_str()), 0);
  // Empty files are never duplicates.
  file("empty1", "");
  file("empty2", "");
  // A size no other file has: never read.
  file("unique", RandomBytes(12345, 16));
  // A link to a copy outside the candidates is hashed as its target's content.
  dir.Dir("outside");
  file("outside/f", a);
  ASSERT_EQ(::symlink("outside/f", (dir / "a-symlink").c_str()), 0);
  // Small files, below the prefix: the prefix hash is the whole hash.
  file("s1", "same");
  file("s2", "same");
  file("s3", "diff");

  const std::vector<std::string> names = {
      "a1",     "a2", "a3",     "b1",     "b2",     "b-other", "c1",        "c2", "d",  "d-link",
      "d-copy", "e",  "e-link", "empty1", "empty2", "unique",  "a-symlink", "s1", "s2", "s3"};
  std::vector<DuplicateCandidate> candidates;
  for (const std::string& name : names) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    candidates.push_back({name, st.st_size});
  }
  const ContentDirectory base(dir.Path());
  for (const HashAlgorithm algorithm : {HashAlgorithm::Xxh128, HashAlgorithm::Sha256}) {
    DuplicateSettings settings;
    settings.Pool.Threads = 3;
    const DuplicateResult result = FindDuplicates(&base, candidates, algorithm, settings);
    std::set<std::vector<std::string>> found;
    for (const DuplicateGroup& group : result.Groups) {
      std::vector<std::string> paths;
      for (const DuplicateFile& f : group.Files) paths.push_back(f.Path);
      found.insert(paths);
      EXPECT_EQ(group.Hash.Algorithm(), algorithm);
      EXPECT_EQ(group.Wasted(), static_cast<std::uint64_t>(group.Size) * (group.Files.size() - 1));
    }
    EXPECT_EQ(found, ReferenceGroups(dir.Path(), names));
    const std::set<std::vector<std::string>> expected = {
        {"a-symlink", "a1", "a2", "a3"}, {"b1", "b2"}, {"d", "d-copy"}, {"s1", "s2"}};
    EXPECT_EQ(found, expected);
    // Largest waste first: a (3 × 10000), b (100000)... b wastes the most.
    ASSERT_EQ(result.Groups.size(), 4U);
    EXPECT_EQ(result.Groups[0].Files[0].Path, "b1");
    EXPECT_EQ(result.Groups[1].Files[0].Path, "a-symlink");
    EXPECT_EQ(result.Groups[1].Wasted(), 30000U);
    // d's other name is said to be the same file.
    const DuplicateGroup& dGroup = result.Groups[2];
    EXPECT_EQ(dGroup.Files[0].Path, "d");
    EXPECT_EQ(dGroup.Files[0].Links, std::vector<std::string>{"d-link"});
    const DuplicateCounts& c = result.Counts;
    EXPECT_EQ(c.Files, static_cast<std::int64_t>(names.size()));
    EXPECT_EQ(c.Empty, 2);
    EXPECT_EQ(c.ExtraLinks, 2);  // d-link, e-link
    EXPECT_EQ(c.UniqueSize, 2);  // unique, e (with its link)
    // Every file of a shared size but one per inode had its prefix read: a×4, b×3, c×2, d and
    // d-copy, s×3.
    EXPECT_EQ(c.PrefixRead, 14);
    // Whole only where prefixes agreed above the prefix's size: a×4, b×3, d×2.
    EXPECT_EQ(c.WholeRead, 9);
    EXPECT_EQ(c.Groups, 4);
    EXPECT_EQ(c.Copies, 6);  // a: 3, b, d, s: 1 each
    EXPECT_EQ(c.Wasted, 100000U + 30000U + 7000U + 4U);
    EXPECT_TRUE(result.Unhashed.empty());
  }
}

TEST(Duplicates, FileThatCannotBeLookedAtIsListedWithItsReason) {
  TempDir dir;
  WriteFile(dir / "x1", "xxxx");
  WriteFile(dir / "x2", "xxxx");
  const std::vector<DuplicateCandidate> candidates = {{"x1", 4}, {"x2", 4}, {"gone", 4}};
  const ContentDirectory base(dir.Path());
  const DuplicateResult result =
      FindDuplicates(&base, candidates, HashAlgorithm::Xxh128, DuplicateSettings{});
  ASSERT_EQ(result.Unhashed.size(), 1U);
  EXPECT_EQ(result.Unhashed[0].Path, "gone");
  EXPECT_EQ(result.Unhashed[0].Reason, "No such file or directory");
  ASSERT_EQ(result.Groups.size(), 1U);
  EXPECT_EQ(result.Groups[0].Files.size(), 2U);
}

TEST(Duplicates, CommandFindsTheGroupsOfAWalkWithAFifoInIt) {
  TempDir dir;
  TempDir scratch;
  const std::string a = RandomBytes(20000, 20);
  WriteFile(dir / "a", a);
  dir.Dir("sub");
  WriteFile(dir / "sub/a copy", a);
  WriteFile(dir / "b", RandomBytes(20000, 21));
  WriteFile(dir / "skip.tmp", a);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const CommandResult r = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--root-dir", dir.Path(), "--duplicates", "--exclude", "*.tmp", "--output-format", "jsonl"},
      scratch);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const std::string expectedHash = HashBytes(HashAlgorithm::Xxh128, a).Text();
  EXPECT_NE(r.Out.find("{\"type\":\"group\",\"count\":2,\"size\":20000,\"wasted\":20000,"
                       "\"hash\":\"" +
                       expectedHash + "\",\"paths\":[\"a\",\"sub/a copy\"]}\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("\"groups\":1,"), std::string::npos) << r.Out;

  const CommandResult txt = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY,
      {"--root-dir", dir.Path(), "--duplicates", "--hash", "sha256", "--encoding", "utf-8"},
      scratch);
  ASSERT_EQ(txt.Exit, 0) << txt.Err;
  const std::string sha = HashBytes(HashAlgorithm::Sha256, a).Text();
  EXPECT_NE(txt.Out.find("3个相同文件；大小:19.53KB字节；浪费:39.06KB字节；" + sha + "\n├─/a\n"),
            std::string::npos)
      << txt.Out;

  const CommandResult bad =
      testing::RunProgram("", QUORVEL_INDEX_BINARY,
                          {"--root-dir", dir.Path(), "--hash", "md5", "--duplicates"}, scratch);
  EXPECT_EQ(bad.Exit, 2);
  EXPECT_NE(bad.Err.find("invalid value 'md5' for --hash"), std::string::npos) << bad.Err;
  // Without --duplicates, --hash hashes the walk's files into their records.
  const CommandResult alone =
      testing::RunProgram("", QUORVEL_INDEX_BINARY,
                          {"--root-dir", dir.Path(), "--hash", "sha256", "--output-format", "jsonl",
                           "--output-path", "-"},
                          scratch);
  EXPECT_EQ(alone.Exit, 0) << alone.Err;
  EXPECT_TRUE(alone.Out.starts_with(R"({"type":"index","format":3,)")) << alone.Out;
  EXPECT_NE(alone.Out.find(R"("path":"a","size":20000,)"), std::string::npos) << alone.Out;
  EXPECT_NE(alone.Out.find("\"hash\":\"" + sha + "\"}"), std::string::npos) << alone.Out;
  const CommandResult reuseAlone = testing::RunProgram(
      "", QUORVEL_INDEX_BINARY, {"--root-dir", dir.Path(), "--hash-reuse", "old.jsonl"}, scratch);
  EXPECT_EQ(reuseAlone.Exit, 2);
  EXPECT_NE(reuseAlone.Err.find("--hash-reuse and --rehash go with --hash"), std::string::npos)
      << reuseAlone.Err;
}

TEST(ShowHash, LinesEndWithTheHashOrTheReasonAndTheSummaryCountsTheUnhashed) {
  TempDir dir;
  TempDir scratch;
  const std::string a = RandomBytes(3000, 31);
  WriteFile(dir / "a", a);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  const std::string sha = HashBytes(HashAlgorithm::Sha256, a).Text();
  const auto walk = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"--root-dir", dir.Path(),      "--hash",
                                     "sha256",     "--output-path", "-"};
    args.insert(args.end(), more.begin(), more.end());
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch);
  };
  const CommandResult shown = walk({"--show-hash", "--encoding", "utf-8"});
  ASSERT_EQ(shown.Exit, 0) << shown.Err;
  EXPECT_NE(shown.Out.find("├─(1) a；（哈希:" + sha + "）\n"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("├─(2) pipe；（无哈希:"), std::string::npos) << shown.Out;
  EXPECT_NE(shown.Out.find("（1 个文件未能取得哈希）\n"), std::string::npos) << shown.Out;
  // Off by default: the lines are as they were; the summary still counts the unhashed.
  const CommandResult hidden = walk({"--encoding", "utf-8"});
  ASSERT_EQ(hidden.Exit, 0) << hidden.Err;
  EXPECT_NE(hidden.Out.find("├─(1) a\n├─(2) pipe\n"), std::string::npos) << hidden.Out;
  EXPECT_NE(hidden.Out.find("（1 个文件未能取得哈希）\n"), std::string::npos) << hidden.Out;
  // A saved index with hashes shows them as the walk did.
  const CommandResult saved = walk({"--output-format", "jsonl"});
  ASSERT_EQ(saved.Exit, 0) << saved.Err;
  WriteFile(scratch / "saved.jsonl", saved.Out);
  const CommandResult read =
      testing::RunProgram("", QUORVEL_INDEX_BINARY,
                          {"--from-index", scratch / "saved.jsonl", "--show-hash", "--encoding",
                           "utf-8", "--output-path", "-"},
                          scratch);
  ASSERT_EQ(read.Exit, 0) << read.Err;
  EXPECT_EQ(read.Out, shown.Out);
}

TEST(CompareContents, ARewriteWithItsTimeRestoredIsAContentChangeOfItsOwnKind) {
  TempDir dir;
  TempDir scratch;
  WriteFile(dir / "a", "hello world");
  WriteFile(dir / "b", "bbb");
  const CommandResult old =
      testing::RunProgram("", QUORVEL_INDEX_BINARY,
                          {"--root-dir", dir.Path(), "--hash", "xxh128", "--output-format", "jsonl",
                           "--output-path", scratch / "old"},
                          scratch);
  ASSERT_EQ(old.Exit, 0) << old.Err;
  struct stat before {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &before), 0);
  WriteFile(dir / "a", "HELLO WORLD");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  const auto compare = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"--root-dir", dir.Path(), "--compare-with",
                                     scratch / "old.jsonl", "--exit-code"};
    args.insert(args.end(), more.begin(), more.end());
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch);
  };
  const CommandResult txt = compare({"--hash", "xxh128", "--encoding", "utf-8"});
  EXPECT_EQ(txt.Exit, 3) << txt.Err;
  EXPECT_NE(txt.Out.find("；内容改变，时间未变:1个；大小变化:+0B字节"), std::string::npos)
      << txt.Out;
  EXPECT_NE(txt.Out.find("\n├─内容改变，时间未变 a\n"), std::string::npos) << txt.Out;
  EXPECT_EQ(txt.Out.find("├─修改"), std::string::npos) << txt.Out;
  const CommandResult jsonl = compare({"--hash", "xxh128", "--output-format", "jsonl"});
  EXPECT_EQ(jsonl.Exit, 3) << jsonl.Err;
  EXPECT_NE(jsonl.Out.find(R"({"type":"modified","kind":"file","path":"a","changed":["content"],)"),
            std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find(R"("modified":1,)"), std::string::npos) << jsonl.Out;
  EXPECT_NE(jsonl.Out.find(R"("content_only":1,)"), std::string::npos) << jsonl.Out;
  const CommandResult csv = compare({"--hash", "xxh128", "--output-format", "csv"});
  EXPECT_NE(csv.Out.find("\r\nmodified,file,a,,,content,11,"), std::string::npos) << csv.Out;
  // Without hashes on the new side, size and time are all there is: no change.
  const CommandResult plain = compare({"--output-format", "jsonl"});
  EXPECT_EQ(plain.Exit, 0) << plain.Err;
  EXPECT_EQ(plain.Out.find("content"), std::string::npos) << plain.Out;
  // Another algorithm on the new side compares no content either.
  const CommandResult other = compare({"--hash", "sha256", "--output-format", "jsonl"});
  EXPECT_EQ(other.Exit, 0) << other.Err;
}

// --verify audits the index's tree against it: a file rewritten with its time restored is
// changed, one renamed is moved (by its hash), one added new, one removed missing; exit 3. The
// same tree again matches (exit 0); an index without hashes is refused (exit 1).
TEST(Verify, ReportsEachCategoryAndRefusesAnIndexWithoutHashes) {
  TempDir dir;
  TempDir scratch;
  WriteFile(dir / "a", "alpha content");
  WriteFile(dir / "b", "bravo content");
  WriteFile(dir / "c", "charlie content");
  WriteFile(dir / "d", "delta content");
  const std::string hashed = scratch / "hashed.jsonl";
  const std::string plain = scratch / "plain.jsonl";
  const auto run = [&](std::vector<std::string> args) {
    return testing::RunProgram("", QUORVEL_INDEX_BINARY, args, scratch);
  };
  ASSERT_EQ(run({"--root-dir", dir.Path(), "--hash", "xxh128", "--output-format", "jsonl",
                 "--output-path", hashed})
                .Exit,
            0);
  ASSERT_EQ(
      run({"--root-dir", dir.Path(), "--output-format", "jsonl", "--output-path", plain}).Exit, 0);
  const std::vector<std::string> verifyText = {"--verify", hashed, "--encoding", "utf-8"};
  const CommandResult same = run(verifyText);
  EXPECT_EQ(same.Exit, 0) << same.Err;
  EXPECT_NE(same.Out.find("核对：相同:4个；改变:0个；移动:0个；新增:0个；缺失:0个；全部相同"),
            std::string::npos)
      << same.Out;

  // a rewritten in place, same size, its times restored.
  struct stat before {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &before), 0);
  WriteFile(dir / "a", "ALPHA CONTENT");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a").c_str(), times, 0), 0);
  ASSERT_EQ(::rename((dir / "b").c_str(), (dir / "renamed").c_str()), 0);
  WriteFile(dir / "e", "echo content, new");
  ASSERT_EQ(::unlink((dir / "c").c_str()), 0);

  const CommandResult text = run(verifyText);
  EXPECT_EQ(text.Exit, 3) << text.Err;
  EXPECT_NE(text.Out.find("核对：相同:1个；改变:1个；移动:1个；新增:1个；缺失:1个"),
            std::string::npos)
      << text.Out;
  EXPECT_NE(text.Out.find("改变：a\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("移动：b → renamed\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("新增：e\n"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("缺失：c\n"), std::string::npos) << text.Out;
  EXPECT_EQ(text.Out.find("：d\n"), std::string::npos) << text.Out;

  const CommandResult jsonl = run({"--verify", hashed, "--output-format", "jsonl"});
  EXPECT_EQ(jsonl.Exit, 3) << jsonl.Err;
  EXPECT_NE(jsonl.Out.find(R"({"type":"file","category":"changed","path":"a",)"), std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find(R"({"type":"file","category":"moved","path":"renamed","from":"b",)"),
            std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find(R"({"type":"file","category":"new","path":"e",)"), std::string::npos)
      << jsonl.Out;
  EXPECT_NE(jsonl.Out.find(R"({"type":"file","category":"missing","path":"c",)"), std::string::npos)
      << jsonl.Out;
  EXPECT_NE(
      jsonl.Out.find(R"({"type":"summary","matched":1,"changed":1,"moved":1,"new":1,"missing":1,)"),
      std::string::npos)
      << jsonl.Out;

  const CommandResult csv = run({"--verify", hashed, "--output-format", "csv"});
  EXPECT_EQ(csv.Exit, 3) << csv.Err;
  for (const char* row : {"\nchanged,a,,", "\nmoved,renamed,b,", "\nnew,e,,", "\nmissing,c,,"}) {
    EXPECT_NE(csv.Out.find(row), std::string::npos) << row << '\n' << csv.Out;
  }

  const CommandResult refused = run({"--verify", plain});
  EXPECT_EQ(refused.Exit, 1);
  EXPECT_NE(refused.Err.find("carries no content hashes"), std::string::npos) << refused.Err;
  EXPECT_TRUE(refused.Out.empty()) << refused.Out;
}

}  // namespace
// A file that cannot be read when it is verified is not confirmed: it is reported as changed,
// not counted as matched, even with its size and times as the index has them.
// An index of a root given relative to the directory it was made in is audited from any other
// directory: the root walked is the one the index recorded as absolute.
TEST(Verify, ARelativeRootIsWalkedWhereItWas) {
  TempDir dir;
  TempDir scratch;
  std::filesystem::create_directories(dir / "tree");
  WriteFile(dir / "tree/a", "alpha content");
  const std::string hashed = scratch / "hashed.jsonl";
  const std::string program = QUORVEL_INDEX_BINARY;
  const CommandResult made = testing::RunShell(
      "cd '" + dir.Path() + "' && '" + program +
          "' --root-dir tree --hash xxh128 --output-format jsonl --output-path '" + hashed + "'",
      scratch);
  ASSERT_EQ(made.Exit, 0) << made.Err;
  const CommandResult verified = testing::RunShell(
      "cd '" + scratch.Path() + "' && '" + program + "' --verify '" + hashed + "' --encoding utf-8",
      scratch);
  EXPECT_EQ(verified.Exit, 0) << verified.Out << verified.Err;
  EXPECT_NE(verified.Out.find("核对：相同:1个；改变:0个；移动:0个；新增:0个；缺失:0个"),
            std::string::npos)
      << verified.Out;
}

TEST(Verify, AFileThatCannotBeReadIsNotMatched) {
  if (::geteuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and setpriv to read the tree as another user";
  }
  TempDir dir;
  TempDir scratch;
  ::chmod(dir.Path().c_str(), 0755);
  ::chmod(scratch.Path().c_str(), 0777);
  WriteFile(dir / "open", "open content");
  WriteFile(dir / "locked", "locked content");
  ::chmod((dir / "open").c_str(), 0644);
  ::chmod((dir / "locked").c_str(), 0644);
  const std::string hashed = scratch / "hashed.jsonl";
  ASSERT_EQ(testing::RunProgram("", QUORVEL_INDEX_BINARY,
                                {"--root-dir", dir.Path(), "--hash", "xxh128", "--attr-hidden",
                                 "--output-format", "jsonl", "--output-path", hashed},
                                scratch)
                .Exit,
            0);
  ::chmod(hashed.c_str(), 0644);
  // Taking the read permission leaves the size and the times as they were; the attributes the
  // index keeps do not change either (the file stays writable by its owner).
  ::chmod((dir / "locked").c_str(), 0600);
  const CommandResult r = testing::RunProgram(
      "cd / && setpriv --reuid=65534 --regid=65534 --clear-groups", QUORVEL_INDEX_BINARY,
      {"--verify", hashed, "--output-format", "jsonl"}, scratch);
  EXPECT_EQ(r.Exit, 3) << r.Err;
  EXPECT_NE(r.Out.find(R"({"type":"file","category":"changed","path":"locked",)"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find(R"({"type":"summary","matched":1,"changed":1,)"), std::string::npos)
      << r.Out;
}

}  // namespace quorvel
