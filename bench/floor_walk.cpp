// The floor of a directory walk: floor_walk ROOT. Lists ROOT breadth first with getdents64 into
// a 64 KiB buffer and describes every entry with one statx call relative to the open directory,
// then prints its name, size and modification time (seconds) as one line on stdout. No other
// work: the time this takes is the least that any program listing and describing the same tree
// must spend in the kernel.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kListBuffer = 64 * 1024;
constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME;

class Output {
 public:
  Output() : buffer_(1 << 16) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Put(std::string_view s) {
    if (used_ + s.size() > buffer_.size()) Flush();
    std::memcpy(buffer_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  void PutNumber(long long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    Put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  void Flush() {
    std::size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(1, buffer_.data() + done, used_ - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    used_ = 0;
  }

 private:
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    static constexpr char kUsage[] = "usage: quorvel-floor-walk ROOT\n";
    if (::write(2, kUsage, sizeof kUsage - 1) < 0) return 2;
    return 2;
  }
  std::deque<std::string> queue{argv[1]};
  std::vector<char> buffer(kListBuffer);
  Output out;
  while (!queue.empty()) {
    const std::string dir = std::move(queue.front());
    queue.pop_front();
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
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
        if (S_ISDIR(st.stx_mode)) queue.push_back(dir + "/" + name);
        out.Put(name);
        out.Put(" ");
        out.PutNumber(static_cast<long long>(st.stx_size));
        out.Put(" ");
        out.PutNumber(st.stx_mtime.tv_sec);
        out.Put("\n");
      }
    }
    ::close(fd);
  }
  return 0;
}
