#!/usr/bin/env bash
# The benchmark: bench/run.sh [FILES]   (default 1,000,000 files)
#
# Generates the tree once (bench/make_tree.py, kept under $BENCH_DIR/FILES and reused), builds the
# Release programs, then times, alternating and on the warm tree:
#   floor        bench/floor_walk.cpp: getdents64 + one statx per entry, breadth first
#   find, tree, du -s
#   quorvel-index with the default options (TXT) and with every detail (TXT, HTML, RTF), and
#   its machine-readable indexes (CSV, JSON Lines), which carry every detail by themselves
#   quorvel-index --from-index: the default TXT rendered from a saved JSON Lines index of the
#   tree (made once before the rounds), which must equal the walk's TXT byte for byte
#   quorvel-index with kind statistics on the side tree of distinct extensions, and its floor
#   the window's run and save of the same tree (window_bench, offscreen), when Qt is installed
#   the window's run on a desktop against quorvel-index (bench/window_desktop.sh): on Xvfb with a
#   screen reader's listener on the accessibility bus, on Xvfb alone, and offscreen, as ratios
#   the memory benchmark (bench/memory.sh: quorvel-index's peak memory on 400,000 empty
#   subdirectories of one directory and on two sibling directories of 200,000 files)
#   last, where FUSE is usable, the share benchmark (bench/share.sh: quorvel-index, find and fd
#   through a file system that delays every call), and where an ext4 image can be mounted, the
#   cold-cache benchmark (bench/cold.sh: quorvel-index, du and find on a cache emptied before each)
# and prints a table of medians, ratios to the floor and peak memory (/usr/bin/time -v), the run
# and save times of each format, and a hash of the three every-detail index files. The same tree
# must give the same hash before and after any change to the program.
#
# Settings (environment):
#   BENCH_DIR       where trees and outputs live (default /tmp/bench-tree)
#   BENCH_RUNS      timed rounds (default 3)
#   BENCH_PHASE_RUNS  runs of each format to time the run and the save apart (default 3)
#   BENCH_BIN       directory of already built programs: no build, no package installation
#   BENCH_BASELINE  another quorvel-index to time beside this one (a build from before a change);
#                   its index files must hash the same, or the script fails
#   BENCH_BASELINE_DIFFERS  formats (txt, htm, rtf) whose bytes a change meant to alter: the
#                   baseline's files of these are only reported as identical or not
#   BENCH_TZ        time zone of the runs (default Europe/Berlin, which changes to summer time)
#   BENCH_MEMORY    0 leaves out the memory benchmark (its own settings: bench/memory.sh)
#   BENCH_MEMORY_DIRS, BENCH_MEMORY_FILES  its tree sizes (default 400000 and 200000)
#   BENCH_SHARE     0 leaves out the share benchmark (its own settings: bench/share.sh)
#   BENCH_COLD      0 leaves out the cold-cache benchmark (its own settings: bench/cold.sh)
#   BENCH_COLD_FILES  files of the cold-cache benchmark's tree (default 200000)
# A command that fails, or index files that differ between rounds, end the script with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-1000000}
runs=${BENCH_RUNS:-3}
base=${BENCH_DIR:-/tmp/bench-tree}
export TZ=${BENCH_TZ:-Europe/Berlin}
export LC_ALL=C

if [ -z "${BENCH_BIN:-}" ]; then
  share_packages=()
  if [ "${BENCH_SHARE:-1}" != 0 ]; then share_packages=(libfuse3-dev fuse3 fd-find); fi
  cold_packages=()
  if [ "${BENCH_COLD:-1}" != 0 ]; then cold_packages=(e2fsprogs util-linux fuse2fs); fi
  ./tools/install-deps.sh python3 time tree findutils coreutils xvfb xauth dbus-daemon \
    at-spi2-core python3-pyatspi "${share_packages[@]}" "${cold_packages[@]}"
  # The window's benchmark joins when Qt is there (./test.sh and ./run.sh install it).
  targets=(quorvel-index quorvel-floor-walk quorvel-index-phases)
  ui=OFF
  if dpkg -s qt6-base-dev >/dev/null 2>&1; then ui=ON; targets+=(window_bench); fi
  if [ "${BENCH_SHARE:-1}" != 0 ] && pkg-config --exists fuse3; then targets+=(latency_fs); fi
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_UI=$ui \
    -DQUORVEL_BENCH=ON -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build build-release --target "${targets[@]}"
  bin=build-release
else
  bin=$BENCH_BIN
fi
bin=$(cd "$bin" && pwd)
for tool in python3 /usr/bin/time tree find du sha256sum; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

tree_dir=$base/$files
if [ "$(cat "$tree_dir/.complete" 2>/dev/null)" != "$files 5000" ]; then
  echo "Generating $files files under $tree_dir (once) ..."
  rm -rf "$tree_dir"
  mkdir -p "$tree_dir"
  python3 bench/make_tree.py "$tree_dir" "$files" 5000
fi
out=$base/out-$files
rm -rf "$out"
mkdir -p "$out"

every=(--show-size --show-created --show-modified --show-accessed --show-attributes
       --show-kind-stats)
q="$bin/quorvel-index --root-dir $tree_dir"
# label|command; commands write into $out, and the index files are hashed after every round.
commands=(
  "floor|$bin/quorvel-floor-walk $tree_dir >$out/floor.out"
  "find -printf|find $tree_dir -printf '%P %s %T@ %B@ %A@ %m\n' >$out/find.out"
  "tree -a -s -D|tree -a -s -D --noreport $tree_dir >$out/tree.out"
  "du -s|du -s $tree_dir >$out/du.out"
  "quorvel defaults TXT|$q --output-path $out/defaults.txt"
  "quorvel every detail TXT|$q ${every[*]} --output-format txt --output-path $out/every.txt"
  "quorvel every detail HTML|$q ${every[*]} --output-format html --output-path $out/every"
  "quorvel every detail RTF|$q ${every[*]} --output-format rtf --output-path $out/every.rtf"
  "quorvel CSV|$q --show-kind-stats --output-format csv --output-path $out/every.csv"
  "quorvel JSON Lines|$q --show-kind-stats --output-format jsonl --output-path $out/every.jsonl"
  "quorvel TXT from JSON Lines|$bin/quorvel-index --from-index $out/saved.jsonl --output-path $out/from.txt"
  "side tree floor|$bin/quorvel-floor-walk $tree_dir/side >$out/side-floor.out"
  "side tree kind stats|$bin/quorvel-index --root-dir $tree_dir/side --show-kind-stats --output-path $out/side.txt"
)
if [ -n "${BENCH_BASELINE:-}" ]; then
  b="$BENCH_BASELINE --root-dir $tree_dir"
  commands+=(
    "before: defaults TXT|$b --output-path $out/before-defaults.txt"
    "before: every detail TXT|$b ${every[*]} --output-format txt --output-path $out/before-every.txt"
    "before: every detail HTML|$b ${every[*]} --output-format html --output-path $out/before-every"
    "before: every detail RTF|$b ${every[*]} --output-format rtf --output-path $out/before-every.rtf"
  )
fi
# The window's run from the click to "索引完毕", offscreen, once its benchmark program exists.
# It uses the window's default options, so it compares with "defaults TXT" (its time includes
# the window's save and a 1,000-sample scroll and typing check).
if [ -x "$bin/window_bench" ]; then
  commands+=("window defaults TXT|QT_QPA_PLATFORM=offscreen $bin/window_bench $tree_dir $out/window 1000 window")
fi

# (The JSON Lines file names the time of its run, so it is not hashed.)
index_files=(defaults.txt every.txt every.htm every.rtf every.csv side.txt)
hash_of() {  # the combined hash of the index files named, with prefix $1
  local prefix=$1 f
  shift
  for f in "$@"; do sha256sum <"$out/$prefix$f"; done | sha256sum | cut -c1-16
}

declare -A wall cpu mem
run_one() {  # label command
  local label=$1 cmd=$2
  if ! /usr/bin/time -v -o "$out/time.txt" bash -c "$cmd" 2>"$out/err.txt"; then
    echo "bench: '$label' failed:" >&2
    cat "$out/err.txt" "$out/time.txt" >&2
    exit 1
  fi
  local w c m
  c=$(awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$out/time.txt")
  w=$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
        "$out/time.txt")
  m=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt")
  wall[$label]+="$w "
  cpu[$label]+="$c "
  mem[$label]+="$m "
}

echo "Warm-up (one walk fills the directory cache) ..."
run_one warm-up "$bin/quorvel-floor-walk $tree_dir >/dev/null"
# The index --from-index renders, made once.
run_one saved-index "$q --output-format jsonl --output-path $out/saved.jsonl"
first_hash=

n=${#commands[@]}
for ((r = 0; r < runs; r++)); do
  echo "Round $((r + 1)) of $runs ..."
  # Each round starts one command later, so that no command always follows the same one.
  for ((k = 0; k < n; k++)); do
    entry=${commands[$(((k + r) % n))]}
    run_one "${entry%%|*}" "${entry#*|}"
  done
  if ! cmp -s "$out/from.txt" "$out/defaults.txt"; then
    echo "bench: the TXT rendered from the saved index differs from the walk's" >&2
    exit 1
  fi
  h=$(hash_of "" "${index_files[@]}")
  first_hash=${first_hash:-$h}
  if [ "$h" != "$first_hash" ]; then
    echo "bench: the index files changed between rounds ($first_hash, then $h)" >&2
    exit 1
  fi
done

source bench/stats.sh
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }

floor=$(median <<<"${wall[floor]}")
floor_cpu=$(median <<<"${cpu[floor]}")
side_floor=$(median <<<"${wall[side tree floor]}")
side_floor_cpu=$(median <<<"${cpu[side tree floor]}")
echo
echo "$files files, $runs rounds, TZ=$TZ, $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians; ratios to the floor of the same tree; cpu is user + system time; peak is the largest."
printf '| %-28s | %8s | %6s | %8s | %6s | %9s |\n' command "wall (s)" ratio "cpu (s)" ratio \
  "peak (MB)"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------------------------ ---------- -------- ---------- \
  -------- -----------
for entry in "${commands[@]}"; do
  label=${entry%%|*}
  w=$(median <<<"${wall[$label]}")
  c=$(median <<<"${cpu[$label]}")
  m=$(maximum <<<"${mem[$label]}")
  ref=$floor ref_cpu=$floor_cpu
  if [[ $label == side* ]]; then ref=$side_floor ref_cpu=$side_floor_cpu; fi
  printf '| %-28s | %8.2f | %5.2fx | %8.2f | %5.2fx | %9.1f |\n' "$label" "$w" "$(ratio "$w" "$ref")" \
    "$c" "$(ratio "$c" "$ref_cpu")" "$(awk -v k="$m" 'BEGIN {print k / 1024}')"
done

echo
phase_runs=${BENCH_PHASE_RUNS:-3}
echo "Run and save, every detail (quorvel-index-phases, median of $phase_runs; save share of the whole)."
echo "Each save goes to a new file, then again over that file: replacing an index also pays for"
echo "the file system's release of the old one. Each starts after a sync, so that the writing of"
echo "earlier commands does not hold up its own. \"writer\" is the format's writer alone, making the"
echo "same bytes into a sink that drops them: the rest of the save is the file system's."
for format in txt html rtf; do
  phases=()
  replacing=()
  for ((r = 0; r < phase_runs; r++)); do
    rm -rf "$out/phases" && mkdir "$out/phases"
    for kind in new replacing; do
      sync
      result=$("$bin/quorvel-index-phases" --root-dir "$tree_dir" "${every[@]}" \
        --output-format "$format" --output-path "$out/phases/index.$format")
      if [ $kind = new ]; then phases+=("$result"); else replacing+=("$result"); fi
    done
  done
  walk=$(printf '%s\n' "${phases[@]}" | awk '{print $2}' | median)
  save=$(printf '%s\n' "${phases[@]}" | awk '{print $4}' | median)
  walk2=$(printf '%s\n' "${replacing[@]}" | awk '{print $2}' | median)
  save2=$(printf '%s\n' "${replacing[@]}" | awk '{print $4}' | median)
  writer=$(printf '%s\n' "${phases[@]}" "${replacing[@]}" | awk '{print $6}' | median)
  printf '  %-4s run %6.2f s, save %6.2f s (writer %5.2f s), save share %5.1f %% (replacing: save %6.2f s, %5.1f %%)\n' \
    "$format" "$walk" "$save" "$writer" \
    "$(awk -v w="$walk" -v s="$save" 'BEGIN {print (w + s > 0 ? 100 * s / (w + s) : 0)}')" \
    "$save2" "$(awk -v w="$walk2" -v s="$save2" 'BEGIN {print (w + s > 0 ? 100 * s / (w + s) : 0)}')"
done
rm -rf "$out/phases"

echo
echo "Index files hash (defaults, every detail TXT/HTML/RTF, CSV, side tree): $first_hash"
if [ -n "${BENCH_BASELINE:-}" ]; then
  # A baseline from before a deliberate change of one format's bytes (BENCH_BASELINE_DIFFERS)
  # is compared on the other files only; which files differ is named.
  compared=()
  for f in defaults.txt every.txt every.htm every.rtf; do
    if [[ " ${BENCH_BASELINE_DIFFERS:-} " == *" ${f##*.} "* ]]; then
      cmp -s "$out/before-$f" "$out/$f" && echo "Baseline's $f: identical" ||
        echo "Baseline's $f: differs, as BENCH_BASELINE_DIFFERS says it may"
      continue
    fi
    compared+=("$f")
  done
  before=$(hash_of before- "${compared[@]}")
  now=$(hash_of "" "${compared[@]}")
  if [ "$before" != "$now" ]; then
    for f in "${compared[@]}"; do
      cmp -s "$out/before-$f" "$out/$f" || echo "bench: the baseline's $f differs" >&2
    done
    echo "bench: the baseline's index files differ ($before, now $now)" >&2
    exit 1
  fi
  echo "Baseline's index files (${compared[*]}): identical ($before)"
fi
echo
every_txt=$(median <<<"${wall[quorvel every detail TXT]}")
for label in "quorvel CSV" "quorvel JSON Lines"; do
  echo "$label: $(ratio "$(median <<<"${wall[$label]}")" "$every_txt")x the wall time of every detail TXT," \
    "peak $(awk -v k="$(maximum <<<"${mem[$label]}")" 'BEGIN {print k / 1024}') MB"
done

# The window on a desktop, as ratios to the command line.
echo
desktop_missing=
if [ ! -x "$bin/window_bench" ]; then desktop_missing="window_bench is not built"; fi
for tool in xvfb-run xauth dbus-run-session /usr/libexec/at-spi-bus-launcher; do
  if [ -z "$desktop_missing" ] && ! command -v "$tool" >/dev/null; then
    desktop_missing="$tool is missing"
  fi
done
if [ -z "$desktop_missing" ] && ! /usr/bin/python3 -c 'import pyatspi' 2>/dev/null; then
  desktop_missing="python3-pyatspi is missing"
fi
if [ -n "$desktop_missing" ]; then
  echo "The window on a desktop: skipped ($desktop_missing)."
else
  echo "The window on a desktop: click to \"索引完毕\" against quorvel-index (whole process), $runs rounds."
  BENCH_BIN=$bin bench/window_desktop.sh "$tree_dir" "$runs"
fi

if [ "${BENCH_MEMORY:-1}" != 0 ]; then
  echo
  echo "Memory benchmark (bench/memory.sh; BENCH_MEMORY=0 leaves it out) ..."
  BENCH_BIN=$bin bench/memory.sh "${BENCH_MEMORY_DIRS:-400000}" "${BENCH_MEMORY_FILES:-200000}"
fi

if [ "${BENCH_SHARE:-1}" != 0 ]; then
  echo
  echo "Share benchmark (bench/share.sh; BENCH_SHARE=0 leaves it out) ..."
  BENCH_BIN=$bin bench/share.sh
fi

if [ "${BENCH_COLD:-1}" != 0 ]; then
  echo
  echo "Cold-cache benchmark (bench/cold.sh; BENCH_COLD=0 leaves it out) ..."
  BENCH_BIN=$bin bench/cold.sh "${BENCH_COLD_FILES:-200000}"
fi
