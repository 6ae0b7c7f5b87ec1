// The floor of a directory walk on several threads: parallel_floor_walk ROOT [THREADS]. Lists
// every directory under ROOT with getdents64 into a 64 KiB buffer and describes every entry with
// one statx call relative to the open directory, on THREADS threads (default: one per processor),
// each taking a whole directory at a time from one shared queue. No output, no order, no other
// work: the time this takes is the least that any program listing and describing the same tree
// on that many threads must spend. It prints the entries it described on stderr.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kListBuffer = 64 * 1024;
constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;

struct WorkQueue {
  std::mutex Mutex;
  std::condition_variable Cv;
  std::deque<std::string> Dirs;
  int Busy = 0;  // threads listing a directory, which may queue more
  std::uint64_t Entries = 0;
};

void Walk(WorkQueue& q) {
  std::vector<char> buffer(kListBuffer);
  std::vector<std::string> found;
  std::uint64_t entries = 0;
  std::unique_lock lock(q.Mutex);
  for (;;) {
    q.Cv.wait(lock, [&q] { return !q.Dirs.empty() || q.Busy == 0; });
    if (q.Dirs.empty()) break;
    const std::string dir = std::move(q.Dirs.front());
    q.Dirs.pop_front();
    ++q.Busy;
    lock.unlock();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      for (;;) {
        const long n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (long offset = 0; offset < n;) {
          const char* record = buffer.data() + offset;
          unsigned short length;
          std::memcpy(&length, record + 16, sizeof length);
          offset += length;
          const char* name = record + 19;
          if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
          struct statx st {};
          if (::statx(fd, name, AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) continue;
          ++entries;
          if (S_ISDIR(st.stx_mode)) found.push_back(dir + "/" + name);
        }
      }
      ::close(fd);
    }
    lock.lock();
    --q.Busy;
    for (std::string& d : found) q.Dirs.push_back(std::move(d));
    found.clear();
    q.Cv.notify_all();
  }
  q.Entries += entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    static constexpr char kUsage[] = "usage: quorvel-parallel-floor-walk ROOT [THREADS]\n";
    if (::write(2, kUsage, sizeof kUsage - 1) < 0) return 2;
    return 2;
  }
  unsigned threads = std::thread::hardware_concurrency();
  if (argc == 3) {
    const char* end = argv[2] + std::strlen(argv[2]);
    if (std::from_chars(argv[2], end, threads).ptr != end || threads == 0) return 2;
  }
  WorkQueue q;
  q.Dirs.emplace_back(argv[1]);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(Walk, std::ref(q));
  Walk(q);
  for (std::thread& t : pool) t.join();
  std::fprintf(stderr, "%llu entries\n", static_cast<unsigned long long>(q.Entries));
  return 0;
}
