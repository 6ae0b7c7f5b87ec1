# Shell functions for mounting bench/latency_fs; sourced by share.sh and latency_fs_check.sh.

# Prints why latency_fs cannot be mounted here (one line) and returns 1, or returns 0.
# $1: the latency_fs program.
latency_fs_unusable() {
  if [ ! -x "$1" ]; then
    echo "$1 is not built (it needs libfuse3-dev)"
  elif [ ! -c /dev/fuse ]; then
    echo "there is no /dev/fuse (a container without the FUSE device?)"
  elif [ "$(id -u)" -eq 0 ] && ! { : </dev/fuse; } 2>/dev/null; then
    echo "/dev/fuse cannot be opened (the device is not allowed here)"
  elif ! command -v fusermount3 >/dev/null; then
    echo "fusermount3 is missing (Debian package fuse3)"
  else
    return 1
  fi
  return 0
}

# Mounts SOURCE at MOUNTPOINT with DELAY microseconds per call; returns once the mount is there,
# or fails with latency_fs's message on stderr. $1: program, $2: delay, $3: source, $4: mountpoint.
latency_fs_mount() {
  "$1" --delay-us="$2" "$3" "$4"
}

# Unmounts MOUNTPOINT when something is mounted there, retrying while it is busy and detaching it
# lazily as a last resort. $1: mountpoint, an absolute path without symbolic links or spaces.
latency_fs_unmount() {
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    grep -q " $1 fuse.latency_fs " /proc/self/mounts || return 0
    fusermount3 -u "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fusermount3 -u -z "$1"
}
