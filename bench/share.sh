#!/usr/bin/env bash
# The share benchmark: bench/share.sh
#
# Walks a tree of 10,262 entries (bench/make_share_tree.py, generated once under $BENCH_DIR/share)
# through bench/latency_fs, a FUSE file system that answers every lookup, getattr, readdir, open
# and read after a set delay and serves up to 64 requests at once, as a file server across a
# network does. For each delay (1 ms and 0.2 ms per call), alternating over the rounds, it times:
#   quorvel-index with every detail (and with --threads 1, when the program has that option)
#   find -printf
#   fd -u -j64 --size +0b (Debian's fdfind)
# and prints the medians, the ratios find/quorvel and fd/quorvel, and the targets beside them
# (printed, never judged).
#
# latency_fs is mounted over the tree's own directory (it opens the tree before it mounts), so an
# index made through the delay and one made straight from the disk name the same root and must be
# byte for byte the same. That is checked first, with no delay and with every detail except the
# creation time, which FUSE does not pass on; every timed index must then be the same as the first.
# Where FUSE is not usable (no /dev/fuse, no fusermount3, the mount refused) it says why in one
# line and exits with status 0. The tree is unmounted whatever happens, Ctrl+C included.
#
# Settings (environment):
#   BENCH_DIR           where the tree and outputs live (default /tmp/bench-tree)
#   BENCH_RUNS          timed rounds (default 3)
#   BENCH_BIN           directory of already built programs (quorvel-index, latency_fs): no build,
#                       no package installation
#   BENCH_SHARE_DELAYS  the delays in microseconds (default "1000 200")
#   BENCH_TZ            time zone of the runs (default Europe/Berlin)
# A command that fails, or index files that differ, end the script with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${BENCH_RUNS:-3}
base=${BENCH_DIR:-/tmp/bench-tree}
read -r -a delays <<<"${BENCH_SHARE_DELAYS:-1000 200}"
export TZ=${BENCH_TZ:-Europe/Berlin}
export LC_ALL=C
source bench/latency_fs.sh

if [ -z "${BENCH_BIN:-}" ]; then
  ./tools/install-deps.sh python3 time findutils libfuse3-dev fuse3 fd-find
  ui=OFF
  if dpkg -s qt6-base-dev >/dev/null 2>&1; then ui=ON; fi
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_UI=$ui \
    -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build build-release --target quorvel-index latency_fs
  bin=build-release
else
  bin=$BENCH_BIN
fi
bin=$(cd "$bin" && pwd)
lfs=$bin/latency_fs
if reason=$(latency_fs_unusable "$lfs"); then
  echo "Share benchmark skipped: $reason."
  exit 0
fi
fd=$(command -v fdfind || command -v fd || true)
for tool in python3 /usr/bin/time find sha256sum; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

mkdir -p "$base/share"
base=$(cd "$base" && pwd -P)
tree=$base/share/tree
out=$base/out-share
mounted=
unmount() {
  if [ -n "$mounted" ]; then
    latency_fs_unmount "$tree"
    mounted=
  fi
}
trap unmount EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# A mount left behind by a run that was killed outright would hide the tree.
latency_fs_unmount "$tree"
if [ "$(cat "$base/share/.complete" 2>/dev/null)" != "share 1" ]; then
  echo "Generating the share tree under $tree (once) ..."
  rm -rf "$tree" "$base/share/.complete"
  mkdir -p "$tree"
  python3 bench/make_share_tree.py "$tree"
  echo "share 1" >"$base/share/.complete"
fi
rm -rf "$out"
mkdir -p "$out"

mount_at() {  # delay in microseconds
  if ! latency_fs_mount "$lfs" "$1" "$tree" "$tree" 2>"$out/mount.err"; then
    return 1
  fi
  mounted=yes
}

every=(--show-size --show-created --show-modified --show-accessed --show-attributes
       --show-kind-stats)
# What FUSE passes on: every detail but the creation time.
passed=(--show-size --show-modified --show-accessed --show-attributes --show-kind-stats)
q="$bin/quorvel-index --root-dir $tree"

# One listing of every directory and reading of every link first: the first reading of either
# may move its access time (relatime), and the straight index must see the times the later ones see.
find "$tree" -printf "%l" >/dev/null
$q "${passed[@]}" --output-path "$out/straight.txt"
if ! mount_at 0; then
  echo "Share benchmark skipped: the mount was refused ($(head -1 "$out/mount.err"))."
  exit 0
fi
$q "${passed[@]}" --output-path "$out/through.txt"
find "$tree" -printf '%P %s %T@ %A@ %m %i %y %l\n' >"$out/find-through.out"
unmount
find "$tree" -printf '%P %s %T@ %A@ %m %i %y %l\n' >"$out/find-straight.out"
if ! cmp -s "$out/straight.txt" "$out/through.txt"; then
  echo "bench: the index made through latency_fs differs from the one made straight from the" \
    "disk ($out/straight.txt, $out/through.txt)" >&2
  exit 1
fi
if ! cmp -s "$out/find-straight.out" "$out/find-through.out"; then
  echo "bench: find sees other entries or attributes through latency_fs:" >&2
  diff "$out/find-straight.out" "$out/find-through.out" | head -5 >&2
  exit 1
fi
echo "Index through latency_fs (every detail but the creation time) = index straight from the" \
  "disk: $(sha256sum <"$out/straight.txt" | cut -c1-16)"

# label|command; the quorvel-index commands write index files that are compared after each run.
commands=("quorvel-index|$q ${every[*]} --output-path $out/index.txt")
# The whole help is read first: grep -q would leave early and fail the pipe (pipefail).
if [[ "$("$bin/quorvel-index" --help 2>&1)" == *--threads* ]]; then
  commands+=("quorvel-index --threads 1|$q --threads 1 ${every[*]} --output-path $out/index.txt")
else
  echo "(quorvel-index has no --threads option: no single-thread row)"
fi
commands+=("find -printf|find $tree -printf '%P %s %T@ %A@ %m\n' >$out/find.out")
if [ -n "$fd" ]; then
  commands+=("fd -u -j64 --size +0b|$fd -u -j64 --size +0b . $tree >$out/fd.out")
else
  echo "(fd is not installed, Debian package fd-find: no fd row)"
fi

declare -A wall cpu
first_hash=
run_one() {  # delay label command
  local delay=$1 label=$2 cmd=$3
  rm -f "$out/index.txt"
  if ! /usr/bin/time -f '%e %U %S' -o "$out/time.txt" bash -c "$cmd" 2>"$out/err.txt"; then
    echo "bench: '$label' failed at $delay us:" >&2
    cat "$out/err.txt" "$out/time.txt" >&2
    exit 1
  fi
  local w c
  read -r w c <<<"$(awk '{print $1, $2 + $3}' "$out/time.txt")"
  wall[$delay $label]+="$w "
  cpu[$delay $label]+="$c "
  if [ -e "$out/index.txt" ]; then
    local h
    h=$(sha256sum <"$out/index.txt" | cut -c1-16)
    first_hash=${first_hash:-$h}
    if [ "$h" != "$first_hash" ]; then
      echo "bench: '$label' at $delay us made another index ($h, first $first_hash)" >&2
      exit 1
    fi
  fi
}

n=${#commands[@]}
nd=${#delays[@]}
for ((r = 0; r < runs; r++)); do
  echo "Round $((r + 1)) of $runs ..."
  # Each round starts with the next delay and the next command, so that none always goes first.
  for ((j = 0; j < nd; j++)); do
    delay=${delays[$(((j + r) % nd))]}
    if ! mount_at "$delay"; then
      echo "bench: latency_fs could not mount at $delay us: $(cat "$out/mount.err")" >&2
      exit 1
    fi
    for ((k = 0; k < n; k++)); do
      entry=${commands[$(((k + r) % n))]}
      run_one "$delay" "${entry%%|*}" "${entry#*|}"
    done
    unmount
  done
done

source bench/stats.sh
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v >= t ? "met" : "NOT met")}'; }

echo
entries=$(find "$tree" | wc -l)
echo "Share: $entries entries through latency_fs, $runs rounds, $(nproc) processors," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians; cpu is user + system time of the command (latency_fs's own is not counted)."
printf '| %-10s | %-26s | %8s | %8s | %12s |\n' "per call" command "wall (s)" "cpu (s)" \
  "find / this"
printf '|%s|%s|%s|%s|%s|\n' ------------ ---------------------------- ---------- ---------- \
  --------------
for delay in "${delays[@]}"; do
  find_wall=$(median <<<"${wall[$delay find -printf]}")
  for entry in "${commands[@]}"; do
    label=${entry%%|*}
    w=$(median <<<"${wall[$delay $label]}")
    c=$(median <<<"${cpu[$delay $label]}")
    printf '| %7s us | %-26s | %8.2f | %8.2f | %11.2fx |\n' "$delay" "$label" "$w" "$c" \
      "$(ratio "$find_wall" "$w")"
  done
done
echo
for delay in "${delays[@]}"; do
  quorvel=$(median <<<"${wall[$delay quorvel-index]}")
  find_ratio=$(ratio "$(median <<<"${wall[$delay find -printf]}")" "$quorvel")
  line="At $delay us: find/quorvel $(printf '%.2f' "$find_ratio")x"
  fd_ratio=
  if [ -n "$fd" ]; then
    fd_ratio=$(ratio "$(median <<<"${wall[$delay fd -u -j64 --size +0b]}")" "$quorvel")
    line+=", fd/quorvel $(printf '%.2f' "$fd_ratio")x"
  fi
  case $delay in
    1000)
      line+="; targets: find/quorvel >= 8x ($(verdict "$find_ratio" 8))"
      [ -z "$fd_ratio" ] || line+=", fd/quorvel >= 1x ($(verdict "$fd_ratio" 1))"
      ;;
    200) line+="; target: find/quorvel >= 5x ($(verdict "$find_ratio" 5))" ;;
  esac
  echo "$line"
done
echo "Index files through latency_fs, every detail, all rounds and delays: $first_hash"
