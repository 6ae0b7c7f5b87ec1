// latency_fs: a read-only pass-through FUSE file system that answers every metadata call after a
// set delay, the way a file server across a network does.
//
//   latency_fs [--delay-us=N] [--threads=N] SOURCE MOUNTPOINT [-f] [-o OPTION,...]
//
// Each lookup, getattr, readlink, opendir, readdir, open and read waits N microseconds
// (default 1000) before it is served; releases and statfs answer at once. Requests are served by
// up to --threads threads (default 64, all kept alive), so many calls can be in flight at once,
// as on a server. Without -f the program returns once the mount is in place and serves in the
// background; `fusermount3 -u MOUNTPOINT` ends it.
//
// The kernel is asked to cache nothing, so that every call of a walker is a round trip:
// - entry, negative and attribute timeouts are 0: a path resolved again is looked up again, and
//   a statx after a lookup asks for the attributes again (two round trips, as on NFS with
//   `actimeo=0`);
// - no READDIRPLUS: with zero timeouts the attributes it carries would be stale at once, so it
//   would only make listings larger;
// - no kernel_cache or auto_cache, and directory listings are not cached (cache_readdir off).
// Inode numbers are the source's own (use_ino), so a directory keeps its identity; sizes, modes,
// owners, link counts and the three POSIX times pass through. Birth times do not: libfuse 3.14
// has no statx request.
//
// SOURCE is opened before the mount, so MOUNTPOINT may be SOURCE itself: the tree is then seen
// through the delay under its own path, and an index of it names the same root.
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static int source_fd = -1;
static long delay_ns;

// Waits the round trip. Each serving thread asks once for a timer slack of 1 µs, so that a
// 200 µs delay is not stretched by the default 50 µs slack.
static void round_trip(void) {
  static __thread int slack_set;
  if (delay_ns == 0) {
    return;
  }
  if (!slack_set) {
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    slack_set = 1;
  }
  struct timespec left = {delay_ns / 1000000000L, delay_ns % 1000000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

// The path below SOURCE that libfuse's absolute path names ("/" is SOURCE itself).
static const char* below_source(const char* path) { return path[1] != '\0' ? path + 1 : "."; }

static int lfs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  round_trip();
  return fstatat(source_fd, below_source(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int lfs_readlink(const char* path, char* buf, size_t size) {
  round_trip();
  if (size == 0) {
    return -EINVAL;
  }
  ssize_t n = readlinkat(source_fd, below_source(path), buf, size - 1);
  if (n < 0) {
    return -errno;
  }
  buf[n] = '\0';
  return 0;
}

// An open directory: the stream, the entry read but not yet taken by the kernel (its buffer was
// full), and the offset the next readdir is expected at.
struct dir_handle {
  DIR* dir;
  struct dirent* pending;
  off_t offset;
};

static int lfs_opendir(const char* path, struct fuse_file_info* fi) {
  round_trip();
  int fd = openat(source_fd, below_source(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  struct dir_handle* h = calloc(1, sizeof *h);
  if (h == NULL) {
    close(fd);
    return -ENOMEM;
  }
  h->dir = fdopendir(fd);
  if (h->dir == NULL) {
    int error = errno;
    close(fd);
    free(h);
    return -error;
  }
  fi->fh = (uint64_t)(uintptr_t)h;
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  return 0;
}

// Lists from `offset` (0, or a value this function handed out with an earlier entry) until the
// kernel's buffer is full; each entry carries the offset of the one after it.
static int lfs_readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset,
                       struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  round_trip();
  struct dir_handle* h = (struct dir_handle*)(uintptr_t)fi->fh;
  if (offset != h->offset) {
    seekdir(h->dir, offset);
    h->pending = NULL;
    h->offset = offset;
  }
  for (;;) {
    if (h->pending == NULL) {
      errno = 0;
      h->pending = readdir(h->dir);
      if (h->pending == NULL) {
        return errno != 0 ? -errno : 0;
      }
    }
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = h->pending->d_ino;
    st.st_mode = (mode_t)(h->pending->d_type << 12);
    off_t next = telldir(h->dir);
    if (filler(buf, h->pending->d_name, &st, next, 0) != 0) {
      return 0;  // full: the pending entry comes first in the next call
    }
    h->pending = NULL;
    h->offset = next;
  }
}

static int lfs_releasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  struct dir_handle* h = (struct dir_handle*)(uintptr_t)fi->fh;
  closedir(h->dir);
  free(h);
  return 0;
}

static int lfs_open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    return -EROFS;
  }
  round_trip();
  int fd = openat(source_fd, below_source(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  fi->fh = (uint64_t)fd;
  fi->keep_cache = 0;
  return 0;
}

static int lfs_read(const char* path, char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
  (void)path;
  round_trip();
  ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n >= 0 ? (int)n : -errno;
}

static int lfs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

static int lfs_statfs(const char* path, struct statvfs* st) {
  (void)path;
  return fstatvfs(source_fd, st) == 0 ? 0 : -errno;
}

static void* lfs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  conn->want &= ~(unsigned)(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
  cfg->use_ino = 1;
  cfg->entry_timeout = 0;
  cfg->negative_timeout = 0;
  cfg->attr_timeout = 0;
  cfg->ac_attr_timeout_set = 0;
  cfg->kernel_cache = 0;
  cfg->auto_cache = 0;
  return NULL;
}

static const struct fuse_operations operations = {
    .init = lfs_init,
    .getattr = lfs_getattr,
    .readlink = lfs_readlink,
    .opendir = lfs_opendir,
    .readdir = lfs_readdir,
    .releasedir = lfs_releasedir,
    .open = lfs_open,
    .read = lfs_read,
    .release = lfs_release,
    .statfs = lfs_statfs,
};

struct settings {
  unsigned delay_us;
  unsigned threads;
  char* source;
};

static const struct fuse_opt setting_options[] = {
    {"--delay-us=%u", offsetof(struct settings, delay_us), 0},
    {"--threads=%u", offsetof(struct settings, threads), 0},
    FUSE_OPT_END,
};

// Takes the first argument that is not an option as SOURCE; the rest stay for libfuse.
static int take_source(void* data, const char* arg, int key, struct fuse_args* args) {
  (void)args;
  struct settings* s = data;
  if (key == FUSE_OPT_KEY_NONOPT && s->source == NULL) {
    s->source = strdup(arg);
    return 0;
  }
  return 1;
}

static void usage(const char* program) {
  fprintf(stderr,
          "usage: %s [--delay-us=N] [--threads=N] SOURCE MOUNTPOINT [-f] [-o OPTION,...]\n"
          "Shows SOURCE read-only at MOUNTPOINT; every lookup, getattr, readdir, open and read\n"
          "waits N microseconds (default 1000); up to --threads requests (default 64) are\n"
          "served at once. Unmount with: fusermount3 -u MOUNTPOINT\n",
          program);
}

int main(int argc, char* argv[]) {
  struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
  struct settings s = {1000, 64, NULL};
  struct fuse_cmdline_opts cmd;
  memset(&cmd, 0, sizeof cmd);
  struct fuse* fs = NULL;
  struct fuse_loop_config* loop = NULL;
  int status = 1;
  int mounted = 0;
  int handlers = 0;

  if (fuse_opt_parse(&args, &s, setting_options, take_source) != 0 ||
      fuse_opt_add_arg(&args, "-oro,fsname=latency_fs,subtype=latency_fs") != 0 ||
      fuse_parse_cmdline(&args, &cmd) != 0) {
    goto done;
  }
  if (cmd.show_help || s.source == NULL || cmd.mountpoint == NULL || s.threads == 0) {
    usage(argv[0]);
    status = cmd.show_help ? 0 : 1;
    goto done;
  }
  delay_ns = (long)s.delay_us * 1000L;
  source_fd = open(s.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    fprintf(stderr, "latency_fs: %s: %s\n", s.source, strerror(errno));
    goto done;
  }
  fs = fuse_new(&args, &operations, sizeof operations, NULL);
  if (fs == NULL) {
    goto done;
  }
  if (fuse_mount(fs, cmd.mountpoint) != 0) {
    goto done;  // libfuse has said why
  }
  mounted = 1;
  if (fuse_daemonize(cmd.foreground) != 0 || fuse_set_signal_handlers(fuse_get_session(fs)) != 0) {
    goto done;
  }
  handlers = 1;
  loop = fuse_loop_cfg_create();
  if (loop == NULL) {
    goto done;
  }
  fuse_loop_cfg_set_max_threads(loop, s.threads);
  fuse_loop_cfg_set_idle_threads(loop, s.threads);
  fuse_loop_cfg_set_clone_fd(loop, (unsigned)cmd.clone_fd);
  status = fuse_loop_mt(fs, loop) == 0 ? 0 : 1;

done:
  if (loop != NULL) {
    fuse_loop_cfg_destroy(loop);
  }
  if (handlers) {
    fuse_remove_signal_handlers(fuse_get_session(fs));
  }
  if (mounted) {
    fuse_unmount(fs);
  }
  if (fs != NULL) {
    fuse_destroy(fs);
  }
  if (source_fd >= 0) {
    close(source_fd);
  }
  free(cmd.mountpoint);
  free(s.source);
  fuse_opt_free_args(&args);
  return status;
}
