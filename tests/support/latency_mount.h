// A mount of the latency file system (bench/latency_fs.c) for a test: a share whose every call
// takes a set time, up to a share that no longer answers. Header only, for the core's tests and
// the window's.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::testing {

// Shows `source` read-only at `mountpoint` (an existing empty directory, absolute, without links)
// through `program`, each call answered after `delayMicroseconds`, for the lifetime of the object.
// Mounted() tells whether it worked and Error() why not, so a test can skip with the reason. The
// destructor ends the file system at once (calls still waiting for it fail) and detaches the
// mount.
class LatencyMount {
 public:
  LatencyMount(const std::string& program, const std::string& source, const std::string& mountpoint,
               long delayMicroseconds)
      : mountpoint_(mountpoint) {
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
      error_ = "the latency file system is not built (it needs libfuse3-dev)";
      return;
    }
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      error_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
      return;
    }
    ::close(fuse);
    std::vector<std::string> args = {program, "--delay-us=" + std::to_string(delayMicroseconds),
                                     source, mountpoint, "-f"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      error_ = "the latency file system could not be started";
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Listed()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error_ = "the latency file system ended without mounting (status " +
                 std::to_string(status) + ")";
        return;
      }
      if (std::chrono::steady_clock::now() > until) {
        error_ = "the latency file system did not mount within 10 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mounted_ = true;
  }

  ~LatencyMount() {
    if (pid_ > 0) {
      // Its device closed, the kernel fails every call still waiting for it.
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!Listed()) return;
    if (::umount2(mountpoint_.c_str(), MNT_DETACH) == 0) return;
    // Without the privilege to unmount: through the helper.
    std::vector<std::string> args = {"fusermount3", "-u", "-z", mountpoint_};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t helper = -1;
    if (::posix_spawnp(&helper, "fusermount3", nullptr, nullptr, argv.data(), environ) == 0) {
      ::waitpid(helper, nullptr, 0);
    }
  }
  LatencyMount(const LatencyMount&) = delete;
  LatencyMount& operator=(const LatencyMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Error() const { return error_; }

 private:
  // True while the mount table lists the mount.
  bool Listed() const {
    std::ifstream mounts("/proc/self/mounts");
    const std::string wanted = " " + mountpoint_ + " fuse.latency_fs ";
    std::string line;
    while (std::getline(mounts, line)) {
      if (line.find(wanted) != std::string::npos) return true;
    }
    return false;
  }

  std::string mountpoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace quorvel::testing
