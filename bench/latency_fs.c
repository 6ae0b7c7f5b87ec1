// latency_fs: a read-only pass-through FUSE file system that answers every metadata call after a
// set delay, the way a file server across a network does.
//
//   latency_fs [--delay-us=N] [--threads=N] SOURCE MOUNTPOINT [-f] [-o OPTION,...]
//
// Each lookup, getattr, readlink, opendir, readdir, open and read waits N microseconds
// (default 1000) before it is served; releases and statfs answer at once. Requests are served by
// up to --threads threads (default 64, all kept alive), so many calls can be in flight at once,
// as on a server. A delay of seconds makes a server that no longer answers (a hung share); a
// call whose caller is killed meanwhile is then answered with EINTR within 10 ms, as a network
// file system gives up such a call, so that the process can end. Without -f the program returns once the mount is in place and serves in the
// background; `fusermount3 -u MOUNTPOINT` ends it.
//
// The kernel is asked to cache nothing, so that every call of a walker is a round trip:
// - entries and attributes are answered with timeouts of 0, and a missing name with an error
//   rather than a negative entry: a path resolved again is looked up again, and a statx after a
//   lookup asks for the attributes again (two round trips, as on NFS with `actimeo=0`);
// - listings are READDIRPLUS, as an NFS client's are: each call returns the entries' attributes
//   too (so fewer entries per call), and the kernel keeps the entries' dentries. With timeouts of
//   0 those attributes are not used, but a later statx of an entry revalidates its dentry (a
//   lookup that may run beside others in the same directory) instead of a first lookup: the
//   kernel serialises first lookups of names in one FUSE directory (64 parallel stat calls of
//   unlisted names in one directory take 64 round trips), which NFS does not;
// - directory listings are not cached (cache_readdir off) and file data is dropped at each open
//   (keep_cache off).
// Inode numbers are the source's own, so a directory keeps its identity; sizes, modes, owners,
// link counts and the three POSIX times pass through. Birth times do not: libfuse 3.14 has no
// statx request.
//
// It is written on libfuse's low-level interface: the path-based one serialises the first
// lookups of names in one directory, which a network file system does not.
//
// SOURCE is opened before the mount, so MOUNTPOINT may be SOURCE itself: the tree is then seen
// through the delay under its own path, and an index of it names the same root.
#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <pthread.h>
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

// A delay past this is waited in slices of it, looking for an interrupt between them.
static const long slice_ns = 10000000L;

static void sleep_ns(long ns) {
  struct timespec left = {ns / 1000000000L, ns % 1000000000L};
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

// Waits the round trip. Each serving thread asks once for a timer slack of 1 µs, so that a
// 200 µs delay is not stretched by the default 50 µs slack. A call the kernel interrupts while it
// waits (its caller was killed, a process ending with a call in flight) is answered with EINTR
// within 10 ms, as a network file system's client gives up a killed caller's call; returns 1
// then, and the caller answers nothing more.
static int round_trip(fuse_req_t req) {
  static __thread int slack_set;
  if (delay_ns == 0) {
    return 0;
  }
  if (!slack_set) {
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    slack_set = 1;
  }
  if (delay_ns <= slice_ns) {
    sleep_ns(delay_ns);
    return 0;
  }
  for (long left = delay_ns; left > 0; left -= slice_ns) {
    if (fuse_req_interrupted(req)) {
      fuse_reply_err(req, EINTR);
      return 1;
    }
    sleep_ns(left < slice_ns ? left : slice_ns);
  }
  return 0;
}

// A file the kernel knows: its path below SOURCE (the first one it was found by, for a file
// with several links) and the kernel's count of lookups, which forget takes back. Its address is
// the kernel's node id; the root is FUSE_ROOT_ID.
struct node {
  struct node* next;  // in its hash bucket
  ino_t ino;
  dev_t dev;
  uint64_t lookups;
  char path[];
};

enum { BUCKETS = 1 << 16 };
static struct node* buckets[BUCKETS];
static pthread_mutex_t nodes_lock = PTHREAD_MUTEX_INITIALIZER;
static struct node root_node = {NULL, 0, 0, 0};
static const char* root_path = ".";

static size_t bucket_of(ino_t ino, dev_t dev) {
  return (size_t)((ino * 0x9E3779B97F4A7C15ULL) ^ dev) % BUCKETS;
}

static struct node* node_of(fuse_ino_t id) {
  return id == FUSE_ROOT_ID ? &root_node : (struct node*)(uintptr_t)id;
}

static const char* path_of(const struct node* n) {
  return n == &root_node ? root_path : n->path;
}

// The node of the file at `path` (which `st` describes), with one more lookup; NULL when out of
// memory.
static struct node* remember(const char* path, const struct stat* st) {
  size_t b = bucket_of(st->st_ino, st->st_dev);
  pthread_mutex_lock(&nodes_lock);
  struct node* n = buckets[b];
  while (n != NULL && (n->ino != st->st_ino || n->dev != st->st_dev)) {
    n = n->next;
  }
  if (n == NULL) {
    size_t length = strlen(path) + 1;
    n = malloc(sizeof *n + length);
    if (n != NULL) {
      n->ino = st->st_ino;
      n->dev = st->st_dev;
      n->lookups = 0;
      memcpy(n->path, path, length);
      n->next = buckets[b];
      buckets[b] = n;
    }
  }
  if (n != NULL) {
    n->lookups++;
  }
  pthread_mutex_unlock(&nodes_lock);
  return n;
}

static void forget_one(fuse_ino_t id, uint64_t count) {
  struct node* n = node_of(id);
  if (n == &root_node) {
    return;
  }
  pthread_mutex_lock(&nodes_lock);
  n->lookups -= count < n->lookups ? count : n->lookups;
  if (n->lookups == 0) {
    struct node** link = &buckets[bucket_of(n->ino, n->dev)];
    while (*link != n) {
      link = &(*link)->next;
    }
    *link = n->next;
    free(n);
  }
  pthread_mutex_unlock(&nodes_lock);
}

static void lfs_init(void* data, struct fuse_conn_info* conn) {
  (void)data;
  if (conn->capable & FUSE_CAP_READDIRPLUS) {
    conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~(unsigned)FUSE_CAP_READDIRPLUS_AUTO;  // every listing, not only the first
  }
}

static void lfs_destroy(void* data) {
  (void)data;
  for (size_t b = 0; b < BUCKETS; b++) {
    while (buckets[b] != NULL) {
      struct node* n = buckets[b];
      buckets[b] = n->next;
      free(n);
    }
  }
}

// Fills `e` for `name` in the directory `parent`, with one more lookup of its node; returns 0 or
// an errno value.
static int look_up(fuse_ino_t parent, const char* name, struct fuse_entry_param* e) {
  const char* dir = path_of(node_of(parent));
  char* path = NULL;
  if (dir == root_path ? asprintf(&path, "%s", name) < 0
                       : asprintf(&path, "%s/%s", dir, name) < 0) {
    return ENOMEM;
  }
  memset(e, 0, sizeof *e);
  if (fstatat(source_fd, path, &e->attr, AT_SYMLINK_NOFOLLOW) != 0) {
    int error = errno;
    free(path);
    return error;
  }
  struct node* n = remember(path, &e->attr);
  free(path);
  if (n == NULL) {
    return ENOMEM;
  }
  e->ino = (fuse_ino_t)(uintptr_t)n;
  e->attr_timeout = 0;
  e->entry_timeout = 0;
  return 0;
}

static void lfs_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (round_trip(req)) {
    return;
  }
  struct fuse_entry_param e;
  int error = look_up(parent, name, &e);
  if (error != 0) {
    fuse_reply_err(req, error);  // no negative entry: the kernel asks again next time
  } else if (fuse_reply_entry(req, &e) != 0) {
    forget_one(e.ino, 1);  // the kernel never saw it
  }
}

static void lfs_forget(fuse_req_t req, fuse_ino_t ino, uint64_t count) {
  forget_one(ino, count);
  fuse_reply_none(req);
}

static void lfs_forget_multi(fuse_req_t req, size_t count, struct fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; i++) {
    forget_one(forgets[i].ino, forgets[i].nlookup);
  }
  fuse_reply_none(req);
}

static void lfs_getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)fi;
  if (round_trip(req)) {
    return;
  }
  struct stat st;
  if (fstatat(source_fd, path_of(node_of(ino)), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

static void lfs_readlink(fuse_req_t req, fuse_ino_t ino) {
  if (round_trip(req)) {
    return;
  }
  char target[PATH_MAX + 1];
  ssize_t n = readlinkat(source_fd, path_of(node_of(ino)), target, sizeof target - 1);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  target[n] = '\0';
  fuse_reply_readlink(req, target);
}

// An open directory: the stream, the entry read but not yet taken by the kernel (its buffer was
// full), and the offset the next readdir is expected at.
struct dir_handle {
  DIR* dir;
  struct dirent* pending;
  off_t offset;
};

static void lfs_opendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  if (round_trip(req)) {
    return;
  }
  int fd = openat(source_fd, path_of(node_of(ino)), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  struct dir_handle* h = calloc(1, sizeof *h);
  if (h == NULL) {
    close(fd);
    fuse_reply_err(req, ENOMEM);
    return;
  }
  h->dir = fdopendir(fd);
  if (h->dir == NULL) {
    int error = errno;
    close(fd);
    free(h);
    fuse_reply_err(req, error);
    return;
  }
  fi->fh = (uint64_t)(uintptr_t)h;
  fi->cache_readdir = 0;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) {
    closedir(h->dir);
    free(h);
  }
}

// Lists from `offset` (0, or a value this function handed out with an earlier entry) until
// `size` bytes are filled; each entry carries the offset of the one after it. With `plus`, each
// entry also carries its attributes and counts as a lookup, as in NFS's READDIRPLUS.
static void list(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                 struct fuse_file_info* fi, int plus) {
  if (round_trip(req)) {
    return;
  }
  struct dir_handle* h = (struct dir_handle*)(uintptr_t)fi->fh;
  char* buf = malloc(size);
  if (buf == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  if (offset != h->offset) {
    seekdir(h->dir, offset);
    h->pending = NULL;
    h->offset = offset;
  }
  size_t used = 0;
  int error = 0;
  for (;;) {
    if (h->pending == NULL) {
      errno = 0;
      h->pending = readdir(h->dir);
      if (h->pending == NULL) {
        error = errno;
        break;
      }
    }
    const char* name = h->pending->d_name;
    off_t next = telldir(h->dir);
    size_t entry;
    if (!plus) {
      struct stat st;
      memset(&st, 0, sizeof st);
      st.st_ino = h->pending->d_ino;
      st.st_mode = (mode_t)(h->pending->d_type << 12);
      entry = fuse_add_direntry(req, buf + used, size - used, name, &st, next);
    } else {
      struct fuse_entry_param e;
      memset(&e, 0, sizeof e);
      int dots = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
      if (dots) {
        e.attr.st_ino = h->pending->d_ino;  // no node: the kernel never looks these up
        e.attr.st_mode = (mode_t)(h->pending->d_type << 12);
      } else if ((error = look_up(ino, name, &e)) != 0) {
        break;
      }
      entry = fuse_add_direntry_plus(req, buf + used, size - used, name, &e, next);
      if (entry > size - used && !dots) {
        forget_one(e.ino, 1);  // sent again in the next call
      }
    }
    if (entry > size - used) {
      break;  // full: the pending entry comes first in the next call
    }
    used += entry;
    h->pending = NULL;
    h->offset = next;
  }
  if (error != 0 && used == 0) {
    fuse_reply_err(req, error);
  } else {
    fuse_reply_buf(req, buf, used);
  }
  free(buf);
}

static void lfs_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                        struct fuse_file_info* fi) {
  list(req, ino, size, offset, fi, 0);
}

static void lfs_readdirplus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                            struct fuse_file_info* fi) {
  list(req, ino, size, offset, fi, 1);
}

static void lfs_releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  struct dir_handle* h = (struct dir_handle*)(uintptr_t)fi->fh;
  closedir(h->dir);
  free(h);
  fuse_reply_err(req, 0);
}

static void lfs_open(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  if (round_trip(req)) {
    return;
  }
  int fd = openat(source_fd, path_of(node_of(ino)), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = (uint64_t)fd;
  fi->keep_cache = 0;
  if (fuse_reply_open(req, fi) != 0) {
    close(fd);
  }
}

static void lfs_read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
  (void)ino;
  if (round_trip(req)) {
    return;
  }
  char* buf = malloc(size > 0 ? size : 1);
  if (buf == NULL) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  ssize_t n = pread((int)fi->fh, buf, size, offset);
  if (n < 0) {
    fuse_reply_err(req, errno);
  } else {
    fuse_reply_buf(req, buf, (size_t)n);
  }
  free(buf);
}

static void lfs_release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info* fi) {
  (void)ino;
  close((int)fi->fh);
  fuse_reply_err(req, 0);
}

static void lfs_statfs(fuse_req_t req, fuse_ino_t ino) {
  (void)ino;
  struct statvfs st;
  if (fstatvfs(source_fd, &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &st);
}

static const struct fuse_lowlevel_ops operations = {
    .init = lfs_init,
    .destroy = lfs_destroy,
    .lookup = lfs_lookup,
    .forget = lfs_forget,
    .forget_multi = lfs_forget_multi,
    .getattr = lfs_getattr,
    .readlink = lfs_readlink,
    .opendir = lfs_opendir,
    .readdir = lfs_readdir,
    .readdirplus = lfs_readdirplus,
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
  struct fuse_session* se = NULL;
  struct fuse_loop_config* loop = NULL;
  int status = 1;
  int handlers = 0;
  int mounted = 0;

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
  se = fuse_session_new(&args, &operations, sizeof operations, NULL);
  if (se == NULL) {
    goto done;
  }
  if (fuse_set_signal_handlers(se) != 0) {
    goto done;
  }
  handlers = 1;
  if (fuse_session_mount(se, cmd.mountpoint) != 0) {
    goto done;  // libfuse has said why
  }
  mounted = 1;
  if (fuse_daemonize(cmd.foreground) != 0) {
    goto done;
  }
  loop = fuse_loop_cfg_create();
  if (loop == NULL) {
    goto done;
  }
  fuse_loop_cfg_set_max_threads(loop, s.threads);
  fuse_loop_cfg_set_idle_threads(loop, s.threads);
  fuse_loop_cfg_set_clone_fd(loop, (unsigned)cmd.clone_fd);
  status = fuse_session_loop_mt(se, loop) == 0 ? 0 : 1;

done:
  if (loop != NULL) {
    fuse_loop_cfg_destroy(loop);
  }
  if (mounted) {
    fuse_session_unmount(se);
  }
  if (handlers) {
    fuse_remove_signal_handlers(se);
  }
  if (se != NULL) {
    fuse_session_destroy(se);
  }
  if (source_fd >= 0) {
    close(source_fd);
  }
  free(cmd.mountpoint);
  free(s.source);
  fuse_opt_free_args(&args);
  return status;
}
