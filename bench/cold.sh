#!/usr/bin/env bash
# The cold-cache benchmark: bench/cold.sh [FILES]   (default 200,000 files)
#
# Times walks that find nothing in memory, as after `echo 3 > /proc/sys/vm/drop_caches`, without
# writing to /proc (a container refuses that, even to root). The tree of bench/make_tree.py (kept
# under $BENCH_DIR/FILES, as bench/run.sh does) is copied once into an ext4 image on the disk
# (mke2fs -d, no root needed), and before EVERY timed command the image is unmounted, its pages
# are dropped from the page cache (dd iflag=nocache, i.e. posix_fadvise POSIX_FADV_DONTNEED; util-
# linux's fincore must then count none resident, or the script fails) and it is mounted anew. A
# new mount starts with empty dentry and inode caches, so every directory and inode comes from the
# disk again. (Only this machine's caches: a virtual disk may be cached by its host, so that the
# first round reads slower than the later ones.) Two ways to mount the image (BENCH_COLD_METHOD):
#   loop     the kernel's ext4 on a read-only loop device with direct I/O (losetup --direct-io=on,
#            so the image's pages never enter the page cache; the loop device is detached after
#            each command, which drops its own cache). Needs root and loop devices. The closest
#            to a local disk after drop_caches.
#   fuse2fs  e2fsprogs' FUSE server (Debian package fuse2fs), read-only, as any user with
#            /dev/fuse. It serves one request at a time (one lock around every operation, whatever
#            the number of libfuse threads) and resolves every path from the root, so it stands
#            for a slow, serial file server rather than a disk; BENCH_COLD_FUSE_OPTS adds mount
#            options (say attr_timeout=60,entry_timeout=60: it mounts with attr_timeout=0).
#   auto     (default) loop where it mounts, else fuse2fs.
# For each round, alternating, it times:
#   quorvel-index with every detail (TXT) with its own thread count, and with --threads N for each
#   N of BENCH_COLD_THREADS (when the program has the option); the same with BENCH_BASELINE
#   du -s; find -printf
# then prints the medians, the ratios this/baseline and this/du with the targets beside them
# (printed, never judged by the exit status), and the wall times of a cold and a warm run (the
# second walk of one mount) of du and quorvel-index, to show what the cold cache costs.
# Every index file must be byte for byte the same as the first (the baseline's included).
# Where no method is usable (not root and no fuse2fs, no /dev/fuse ...), it says why in one line and
# exits with status 0. The image is unmounted whatever happens, Ctrl+C included.
#
# Settings (environment):
#   BENCH_DIR            where the tree, image and outputs live (default /tmp/bench-tree)
#   BENCH_RUNS           timed rounds (default 3)
#   BENCH_BIN            directory of already built programs (quorvel-index): no build, no package
#                        installation
#   BENCH_BASELINE       another quorvel-index (a build from before a change) to time beside it
#   BENCH_COLD_METHOD    loop, fuse2fs or auto (default auto)
#   BENCH_COLD_THREADS   --threads values to time besides the default (default "1 4 16 64")
#   BENCH_COLD_FUSE_OPTS extra fuse2fs mount options (comma separated)
#   BENCH_TZ             time zone of the runs (default Europe/Berlin)
# A command that fails, pages left resident, or index files that differ end it with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-200000}
runs=${BENCH_RUNS:-3}
base=${BENCH_DIR:-/tmp/bench-tree}
method=${BENCH_COLD_METHOD:-auto}
read -r -a thread_counts <<<"${BENCH_COLD_THREADS-1 4 16 64}"
fuse_opts=${BENCH_COLD_FUSE_OPTS:-}
export TZ=${BENCH_TZ:-Europe/Berlin}
export LC_ALL=C

if [ -z "${BENCH_BIN:-}" ]; then
  ./tools/install-deps.sh python3 time findutils coreutils e2fsprogs util-linux fuse2fs
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_UI=OFF \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build build-release --target quorvel-index
  bin=build-release
else
  bin=$BENCH_BIN
fi
bin=$(cd "$bin" && pwd)
for tool in python3 /usr/bin/time find du sha256sum dd; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
case $method in auto | loop | fuse2fs) ;; *)
  echo "bench: BENCH_COLD_METHOD is loop, fuse2fs or auto, not '$method'" >&2
  exit 1
  ;;
esac

# Prints why METHOD cannot be used here (one line) and returns 0, or returns 1.
unusable() {
  case $1 in
    loop)
      if [ "$(id -u)" -ne 0 ]; then
        echo "loop devices need root"
      elif [ ! -e /dev/loop-control ]; then
        echo "there is no /dev/loop-control"
      elif ! command -v losetup >/dev/null; then
        echo "losetup is missing (util-linux)"
      else
        return 1
      fi
      ;;
    fuse2fs)
      if ! command -v fuse2fs >/dev/null; then
        echo "fuse2fs is missing (Debian package fuse2fs)"
      elif [ ! -c /dev/fuse ]; then
        echo "there is no /dev/fuse (a container without the FUSE device?)"
      elif [ "$(id -u)" -eq 0 ] && ! { : </dev/fuse; } 2>/dev/null; then
        echo "/dev/fuse cannot be opened (the device is not allowed here)"
      elif ! command -v fusermount >/dev/null && ! command -v fusermount3 >/dev/null; then
        echo "fusermount is missing (Debian package fuse3)"
      else
        return 1
      fi
      ;;
  esac
  return 0
}
skip() {
  echo "Cold-cache benchmark skipped: $1."
  exit 0
}
if ! command -v mke2fs >/dev/null; then skip "mke2fs is missing (Debian package e2fsprogs)"; fi
if ! command -v fincore >/dev/null; then skip "fincore is missing (util-linux 2.30 or later)"; fi
if [ "$method" = auto ]; then
  if ! why_loop=$(unusable loop); then
    method=loop
  elif ! why_fuse=$(unusable fuse2fs); then
    method=fuse2fs
  else
    skip "no way to mount the image ($why_loop; $why_fuse)"
  fi
  auto=yes
elif why=$(unusable "$method"); then
  skip "$why"
fi

tree_dir=$base/$files
if [ "$(cat "$tree_dir/.complete" 2>/dev/null)" != "$files 5000" ]; then
  echo "Generating $files files under $tree_dir (once) ..."
  rm -rf "$tree_dir"
  mkdir -p "$tree_dir"
  python3 bench/make_tree.py "$tree_dir" "$files" 5000
fi
mkdir -p "$base/cold"
cold=$(cd "$base/cold" && pwd -P)
image=$cold/$files.ext4
mnt=$cold/mnt
out=$base/out-cold-$files
mkdir -p "$mnt"

# The mount, and how to undo it: the loop device attached, or the fuse2fs process.
loop_dev=
fuse_pid=
unmount() {
  local tries
  if [ -n "$fuse_pid" ]; then
    for ((tries = 0; tries < 50; tries++)); do
      grep -q " $mnt fuse" /proc/self/mounts || break
      fusermount -u "$mnt" 2>/dev/null && break
      sleep 0.1
    done
    if grep -q " $mnt fuse" /proc/self/mounts; then fusermount -u -z "$mnt" || true; fi
    # fuse2fs closes the image as it leaves; its pages are dropped after that.
    wait "$fuse_pid" 2>/dev/null || true
    fuse_pid=
  fi
  if [ -n "$loop_dev" ]; then
    for ((tries = 0; tries < 50; tries++)); do
      grep -q "^$loop_dev $mnt " /proc/self/mounts || break
      umount "$mnt" 2>/dev/null && break
      sleep 0.1
    done
    if grep -q "^$loop_dev $mnt " /proc/self/mounts; then umount -l "$mnt" || true; fi
    losetup -d "$loop_dev" 2>/dev/null || true
    loop_dev=
  fi
}
trap unmount EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A mount left behind by a run that was killed outright.
if grep -q " $mnt " /proc/self/mounts; then
  umount "$mnt" 2>/dev/null || fusermount -u -z "$mnt" 2>/dev/null || umount -l "$mnt" || true
fi

if [ "$(cat "$cold/$files.complete" 2>/dev/null)" != "$files 1" ]; then
  echo "Making the ext4 image $image of $tree_dir (once) ..."
  rm -f "$image" "$cold/$files.complete"
  entries=$(find "$tree_dir" | wc -l)
  # Room for every inode and directory block (sizes are holes), as a sparse file.
  mke2fs -q -t ext4 -N $((entries + entries / 8 + 1024)) -d "$tree_dir" -F "$image" \
    $((64 + entries / 256))M
  echo "$files 1" >"$cold/$files.complete"
fi

rm -rf "$out"
mkdir -p "$out"

# Pages of the image in the page cache (fincore's count).
resident() { fincore --noheadings --output PAGES "$image" | tr -d ' '; }
drop_image_pages() {
  dd if="$image" iflag=nocache count=0 status=none
}
# Mounts the image; returns 1 with the reason in $mount_error when that fails.
mount_image() {
  mount_error=
  case $method in
    loop)
      if ! loop_dev=$(losetup --find --show --read-only --direct-io=on "$image" 2>&1); then
        mount_error="losetup: $loop_dev"
        loop_dev=
        return 1
      fi
      if ! mount_error=$(mount -t ext4 -o ro,noload "$loop_dev" "$mnt" 2>&1); then
        mount_error="mount: $mount_error"
        return 1
      fi
      ;;
    fuse2fs)
      local opts=ro tries
      [ -z "$fuse_opts" ] || opts+=",$fuse_opts"
      fuse2fs "$image" "$mnt" -f -o "$opts" >"$out/fuse2fs.log" 2>&1 &
      fuse_pid=$!
      for ((tries = 0; tries < 100; tries++)); do
        grep -q " $mnt fuse" /proc/self/mounts && return 0
        kill -0 "$fuse_pid" 2>/dev/null || break
        sleep 0.05
      done
      mount_error=$(head -1 "$out/fuse2fs.log")
      return 1
      ;;
  esac
}
# Mounts the image with nothing of it in memory; records the pages resident before the mount.
cold_mount() {
  unmount
  drop_image_pages
  local left
  left=$(resident)
  if [ "$left" -gt 16 ]; then
    echo "bench: $left pages of $image stay in the page cache after dropping them" >&2
    exit 1
  fi
  resident_before+="$left "
  if ! mount_image; then
    echo "bench: the image could not be mounted ($method): $mount_error" >&2
    exit 1
  fi
}
# A trial mount: the checks above cannot tell whether this container allows the mount.
if [ -n "${auto:-}" ] && [ "$method" = loop ] && ! mount_image; then
  why_loop=$mount_error
  unmount
  method=fuse2fs
  if why_fuse=$(unusable fuse2fs); then
    skip "no way to mount the image ($why_loop; $why_fuse)"
  fi
fi
if [ -z "$loop_dev$fuse_pid" ] && ! mount_image; then
  skip "the image could not be mounted (${why_loop:+loop: $why_loop; }$method: $mount_error)"
fi
unmount
resident_before=

# Everything the index can show; the walk and all its statx calls are in the timed command.
every=(--show-size --show-created --show-modified --show-accessed --show-attributes
       --show-kind-stats --output-format txt)
q="$bin/quorvel-index --root-dir $mnt ${every[*]} --output-path $out/index.txt"
# label|command; quorvel-index commands write $out/index.txt, hashed after each run.
commands=("quorvel-index|$q")
# The whole help is read first: grep -q would leave early and fail the pipe (pipefail).
if [[ "$("$bin/quorvel-index" --help 2>&1)" == *--threads* ]]; then
  for t in "${thread_counts[@]}"; do
    commands+=("quorvel-index --threads $t|$q --threads $t")
  done
else
  echo "(quorvel-index has no --threads option: no thread rows)"
fi
if [ -n "${BENCH_BASELINE:-}" ]; then
  commands+=("baseline quorvel-index|$BENCH_BASELINE --root-dir $mnt ${every[*]} --output-path $out/index.txt")
fi
commands+=("du -s|du -s $mnt >$out/du.out")
commands+=("find -printf|find $mnt -printf '%P %s %T@ %B@ %A@ %m\n' >$out/find.out")

declare -A wall cpu
first_hash=
run_one() {  # label command
  local label=$1 cmd=$2
  rm -f "$out/index.txt"
  if ! /usr/bin/time -f '%e %U %S' -o "$out/time.txt" bash -c "$cmd" 2>"$out/err.txt"; then
    echo "bench: '$label' failed:" >&2
    cat "$out/err.txt" "$out/time.txt" >&2
    exit 1
  fi
  local w c
  read -r w c <<<"$(awk '{print $1, $2 + $3}' "$out/time.txt")"
  wall[$label]+="$w "
  cpu[$label]+="$c "
  if [ -e "$out/index.txt" ]; then
    local h
    h=$(sha256sum <"$out/index.txt" | cut -c1-16)
    first_hash=${first_hash:-$h}
    if [ "$h" != "$first_hash" ]; then
      cp "$out/index.txt" "$out/differs.txt"
      echo "bench: '$label' made another index ($h, first $first_hash; $out/differs.txt)" >&2
      exit 1
    fi
  fi
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
how="$method"
[ -z "${auto:-}" ] || how+=" (auto)"
[ "$method" != fuse2fs ] || [ -z "$fuse_opts" ] || how+=", -o $fuse_opts"
echo "Cold cache: $files files from $image through $how; a new mount with the image's pages" \
  "dropped before every command."
n=${#commands[@]}
for ((r = 0; r < runs; r++)); do
  echo "Round $((r + 1)) of $runs ..."
  # Each round starts one command later, so that none always goes first.
  for ((k = 0; k < n; k++)); do
    entry=${commands[$(((k + r) % n))]}
    cold_mount
    run_one "${entry%%|*}" "${entry#*|}"
  done
done
# A cold run and a warm one (the same walk again on the same mount) of du and quorvel-index.
declare -A cold_warm
for entry in "${commands[0]}" "du -s|du -s $mnt >$out/du.out"; do
  cold_mount
  label=${entry%%|*}
  wall[warm-probe]=
  run_one warm-probe "${entry#*|}"
  run_one warm-probe "${entry#*|}"
  cold_warm[$label]=${wall[warm-probe]}
done
resident_after=$(resident)
unmount

source bench/stats.sh
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t ? "met" : "NOT met")}'; }

echo
entries=$(find "$tree_dir" | wc -l)
echo "Cold cache, $method: $entries entries, $runs rounds, $(nproc) processors, load average" \
  "$load_before before and $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "Pages of the image resident when each command's mount began: largest" \
  "$(tr ' ' '\n' <<<"$resident_before" | grep -v '^$' | sort -g | tail -1) of" \
  "$(($(stat -c %s "$image") / 4096)); after the last warm run: $resident_after."
echo "Medians (and the range of wall times); cpu is user + system time of the command (the file" \
  "system's own is not counted)."
printf '| %-30s | %8s | %13s | %8s | %14s |\n' command "wall (s)" "range (s)" "cpu (s)" \
  "/ quorvel-index"
printf '|%s|%s|%s|%s|%s|\n' -------------------------------- ---------- --------------- ---------- \
  ----------------
new=$(median <<<"${wall[quorvel-index]}")
for entry in "${commands[@]}"; do
  label=${entry%%|*}
  w=$(median <<<"${wall[$label]}")
  c=$(median <<<"${cpu[$label]}")
  range=$(tr ' ' '\n' <<<"${wall[$label]}" | grep -v '^$' | sort -g | sed -n '1p;$p' | paste -sd' ')
  printf '| %-30s | %8.2f | %13s | %8.2f | %13.2fx |\n' "$label" "$w" \
    "$(awk '{printf "%.2f-%.2f", $1, ($2 == "" ? $1 : $2)}' <<<"$range")" "$c" "$(ratio "$w" "$new")"
done
echo
for label in "quorvel-index" "du -s"; do
  read -r c w <<<"${cold_warm[$label]}"
  echo "$label on one mount: cold $c s, then warm $w s ($(printf '%.1f' "$(ratio "$c" "$w")")x)"
done
du_ratio=$(ratio "$new" "$(median <<<"${wall[du -s]}")")
line="quorvel-index / du -s: $(printf '%.2f' "$du_ratio")x (target <= 1: $(verdict "$du_ratio" 1))"
if [ -n "${BENCH_BASELINE:-}" ]; then
  old_ratio=$(ratio "$new" "$(median <<<"${wall[baseline quorvel-index]}")")
  line+="; quorvel-index / baseline: $(printf '%.2f' "$old_ratio")x (target <= 1:"
  line+=" $(verdict "$old_ratio" 1))"
fi
echo "$line"
best=quorvel-index
for entry in "${commands[@]}"; do
  label=${entry%%|*}
  if [[ $label == "quorvel-index --threads"* ]] &&
    awk -v a="$(median <<<"${wall[$label]}")" -v b="$(median <<<"${wall[$best]}")" \
      'BEGIN {exit !(a < b)}'; then
    best=$label
  fi
done
echo "Fastest quorvel-index here: $best"
echo "Index files, every detail, all rounds$([ -z "${BENCH_BASELINE:-}" ] || echo " and the baseline"):" \
  "$first_hash"
