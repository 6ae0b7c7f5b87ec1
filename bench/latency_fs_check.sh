#!/usr/bin/env bash
# Checks bench/latency_fs by hand: bench/latency_fs_check.sh [BUILD_DIR]   (default build)
#
# Mounts a small tree (nested directories, one of 1,500 entries so that a listing takes many
# readdir calls, hidden and non-ASCII names, a symbolic link, a file with data) and compares,
# through the mount and straight from the disk: find -printf (names in listing order, sizes,
# times, modes, inode numbers, types, link targets), ls -lR, stat, the file's data. Then it
# checks that writing is refused and that a stat through a 20 ms mount takes at least 20 ms.
# Prints "latency_fs: all checks passed", or the first difference and exits 1; where FUSE is not
# usable it says why and exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/latency_fs.sh
lfs=$(cd "${1:-build}" && pwd)/latency_fs
if reason=$(latency_fs_unusable "$lfs"); then
  echo "latency_fs check skipped: $reason."
  exit 0
fi
export LC_ALL=C TZ=UTC
scratch=$(mktemp -d)
scratch=$(cd "$scratch" && pwd -P)
src=$scratch/src
mnt=$scratch/mnt
trap 'latency_fs_unmount "$mnt"; rm -rf "$scratch"' EXIT
trap 'exit 130' INT

mkdir -p "$src/a/b/c" "$src/wide" "$src/数据" "$mnt"
printf 'line one\nline two\n' >"$src/a/data.txt"
head -c 300000 /dev/urandom >"$src/a/b/random.bin"
: >"$src/a/b/c/.hidden"
: >"$src/数据/报告 2024.docx"
for i in $(seq 1500); do : >"$src/wide/entry-$i.txt"; done
truncate -s 5G "$src/wide/entry-7.txt"
ln -s ../a/data.txt "$src/wide/link"
touch -d '2001-02-03 04:05:06.789' "$src/a/data.txt"
touch -a -d '2011-12-13 14:15:16' "$src/a/data.txt"
chmod 0640 "$src/a/b/random.bin"
# The first reading of a directory or link may move its access time; from then on it stays.
find "$src" -printf "%l" >/dev/null

fail() {
  echo "latency_fs: $1" >&2
  exit 1
}
same() {  # what command (run in SOURCE and in MOUNT)
  local what=$1
  shift
  (cd "$src" && "$@") >"$scratch/straight.out" 2>&1 || true
  (cd "$mnt" && "$@") >"$scratch/through.out" 2>&1 || true
  if ! cmp -s "$scratch/straight.out" "$scratch/through.out"; then
    diff "$scratch/straight.out" "$scratch/through.out" | head -5 >&2
    fail "$what differs through the mount"
  fi
}

latency_fs_mount "$lfs" 300 "$src" "$mnt" || fail "the mount failed"
same "find -printf" find . -printf '%P|%s|%T@|%A@|%C@|%m|%i|%n|%U|%G|%y|%l\n'
same "ls -lR" ls -lRA --time-style=full-iso .
same "stat" stat -c '%n %s %f %i %h %u %g %X %Y %Z' a a/data.txt a/b/random.bin wide/link 数据 .
same "the file's data" sha256sum a/data.txt a/b/random.bin wide/link
[ "$(wc -l <"$scratch/through.out")" -eq 3 ] || fail "the data could not be read"
[ "$(ls "$mnt/wide" | wc -l)" -eq 1501 ] || fail "a wide directory lists other entries"
if touch "$mnt/new" 2>/dev/null || { : >>"$mnt/a/data.txt"; } 2>/dev/null; then
  fail "writing through the mount was not refused"
fi
latency_fs_unmount "$mnt"

latency_fs_mount "$lfs" 20000 "$src" "$mnt" || fail "the mount failed"
start=$(date +%s%N)
stat "$mnt/a/data.txt" >/dev/null
took=$((($(date +%s%N) - start) / 1000000))
[ "$took" -ge 20 ] || fail "a stat with a 20 ms delay took $took ms"
latency_fs_unmount "$mnt"
grep -q " $mnt fuse.latency_fs " /proc/self/mounts && fail "the mount is still there"
echo "latency_fs: all checks passed (a stat through 20 ms per call took $took ms)"
