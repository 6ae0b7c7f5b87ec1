#!/usr/bin/env bash
# The scale benchmark: bench/scale.sh [SMALL] [LARGE]   (defaults 1,000,000 and 5,000,000 files)
#
# Whether a large tree costs what its size says: quorvel-index on the SMALL and the LARGE tree of
# bench/make_tree.py (made once under $BENCH_DIR/FILES, as bench/run.sh makes them), in every
# format: TXT, HTML and RTF with every detail shown, TXT with the default options, CSV and JSON
# Lines, each to a file in each output directory of BENCH_OUT (by default one on the disk that
# holds $BENCH_DIR and one in /dev/shm, a file system in memory). One round runs every command
# once, the small tree's first (after a walk of it), then the large tree's (after a walk of it);
# BENCH_BASELINE (a build from before a change) runs beside each command of the program, in turn
# first and second. Before each run the output directory is emptied, so no run pays for the
# files of another.
#
# Prints, per output directory and format, the median wall time, user and system time, peak
# memory (/usr/bin/time -v) on each tree and the ratio LARGE / SMALL of the wall times, with the
# ratio the files' count alone would give beside it (printed, never judged by the exit status).
#
# Settings (environment):
#   BENCH_DIR       where trees live (default /tmp/bench-tree)
#   BENCH_OUT       output directories, separated by spaces (default "$BENCH_DIR/out-scale
#                   /dev/shm/quorvel-scale"); each is emptied and removed at the end
#   BENCH_RUNS      rounds (default 3)
#   BENCH_FORMATS   formats among txt html rtf defaults csv jsonl (default all six)
#   BENCH_BIN       directory of already built programs (quorvel-index): no build, no package
#                   installation
#   BENCH_BASELINE  another quorvel-index to run beside it; its index files must be the same
#                   byte for byte (JSON Lines, which names the time of its run, is not compared)
#   BENCH_TZ        time zone of the runs (default Europe/Berlin)
# A command that fails, or index files that differ from the baseline's, end it with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
small=${1:-1000000}
large=${2:-5000000}
runs=${BENCH_RUNS:-3}
base=${BENCH_DIR:-/tmp/bench-tree}
outs=${BENCH_OUT:-"$base/out-scale /dev/shm/quorvel-scale"}
formats=${BENCH_FORMATS:-"txt html rtf defaults csv jsonl"}
export TZ=${BENCH_TZ:-Europe/Berlin}
export LC_ALL=C

if [ -z "${BENCH_BIN:-}" ]; then
  ./tools/install-deps.sh python3 time
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_UI=OFF \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build build-release --target quorvel-index
  bin=build-release
else
  bin=$BENCH_BIN
fi
bin=$(cd "$bin" && pwd)
command -v /usr/bin/time >/dev/null || { echo "bench: /usr/bin/time is missing" >&2; exit 1; }

for files in "$small" "$large"; do
  tree_dir=$base/$files
  if [ "$(cat "$tree_dir/.complete" 2>/dev/null)" != "$files 5000" ]; then
    echo "Generating $files files under $tree_dir (once) ..."
    rm -rf "$tree_dir"
    mkdir -p "$tree_dir"
    python3 bench/make_tree.py "$tree_dir" "$files" 5000
  fi
done

every="--show-size --show-created --show-modified --show-accessed --show-attributes --show-kind-stats"
args_of() {  # format: the options and the output file's extension
  case $1 in
    txt | html | rtf) echo "$every --output-format $1|$1" ;;
    defaults) echo "--output-format txt|txt" ;;
    csv | jsonl) echo "--show-kind-stats --output-format $1|$1" ;;
    *) echo "bench: unknown format $1" >&2; exit 2 ;;
  esac
}
programs=("new|$bin/quorvel-index")
if [ -n "${BENCH_BASELINE:-}" ]; then programs+=("old|$BENCH_BASELINE"); fi

# label|output directory|command (which writes to OUTPUT/index.EXT), grouped by tree, so that a
# run follows one on its own tree (the large tree's names can push the small one's from the
# cache); the program and its baseline run in pairs.
commands=()
for files in "$small" "$large"; do
  for out in $outs; do
    for f in $formats; do
      a=$(args_of "$f")
      for p in "${programs[@]}"; do
        commands+=("${p%%|*} $f $files $out|$out|${p#*|} --root-dir $base/$files ${a%%|*} --output-path $out/index.${a##*|}")
      done
    done
  done
done

declare -A wall user sys mem
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; for o in $outs; do rm -rf "$o"; done' EXIT
hash_file() {  # label: where the hash of its index file is kept
  local name=${1// /_}
  echo "$tmp/hash-${name//\//_}"
}
run_one() {  # label output-directory command
  local label=$1 out=$2 cmd=$3
  rm -rf "$out" && mkdir -p "$out"
  if ! /usr/bin/time -v -o "$tmp/time.txt" bash -c "$cmd" 2>"$tmp/err.txt"; then
    echo "bench: '$label' failed:" >&2
    cat "$tmp/err.txt" "$tmp/time.txt" >&2
    exit 1
  fi
  wall[$label]+="$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' \
        "$tmp/time.txt") "
  user[$label]+="$(awk -F': ' '/User time/ {print $2}' "$tmp/time.txt") "
  sys[$label]+="$(awk -F': ' '/System time/ {print $2}' "$tmp/time.txt") "
  mem[$label]+="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt") "
  # The index file, hashed once per label, to compare the program with its baseline.
  local file
  file=$(ls "$out"/index.* | head -1)
  if [[ $file != *.jsonl ]]; then sha256sum <"$file" | cut -c1-16 >"$(hash_file "$label")"; fi
  rm -rf "$out"
}

warm_up() {  # files: one walk of that tree, to fill the cache with it
  "$bin/quorvel-index" --root-dir "$base/$1" --output-format jsonl --output-path /dev/null
}
pairs=$((${#commands[@]} / ${#programs[@]}))
for ((r = 0; r < runs; r++)); do
  echo "Round $((r + 1)) of $runs ..."
  # Each round runs the pairs in their order, the program first in one round and its baseline
  # first in the next; a tree's first pair follows a walk of that tree.
  for ((k = 0; k < pairs; k++)); do
    if ((k % (pairs / 2) == 0)); then
      if ((k == 0)); then warm_up "$small"; else warm_up "$large"; fi
    fi
    for ((j = 0; j < ${#programs[@]}; j++)); do
      i=$((k * ${#programs[@]} + (j + r) % ${#programs[@]}))
      entry=${commands[$i]}
      label=${entry%%|*}
      rest=${entry#*|}
      run_one "$label" "${rest%%|*}" "${rest#*|}"
    done
  done
done

source bench/stats.sh
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
status=0
echo
echo "$small and $large files, $runs rounds, TZ=$TZ, $(nproc) processors," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Medians; the ratio is the large tree's wall time over the small one's (the files alone:" \
  "$(ratio "$large" "$small")x); peak is the largest."
printf '| %-7s | %-30s | %-8s | %20s | %20s | %6s | %9s |\n' program output format \
  "small wall/usr/sys" "large wall/usr/sys" ratio "peak (MB)"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' --------- -------------------------------- ---------- \
  ---------------------- ---------------------- -------- -----------
for out in $outs; do
  for f in $formats; do
    for p in "${programs[@]}"; do
      name=${p%%|*}
      s="$name $f $small $out" l="$name $f $large $out"
      ws=$(median <<<"${wall[$s]}") wl=$(median <<<"${wall[$l]}")
      peak=$( (maximum <<<"${mem[$s]}"; maximum <<<"${mem[$l]}") | sort -g | tail -1)
      printf '| %-7s | %-30s | %-8s | %6.2f %6.2f %6.2f | %6.2f %6.2f %6.2f | %5.2fx | %9.1f |\n' \
        "$name" "$out" "$f" "$ws" "$(median <<<"${user[$s]}")" "$(median <<<"${sys[$s]}")" \
        "$wl" "$(median <<<"${user[$l]}")" "$(median <<<"${sys[$l]}")" "$(ratio "$wl" "$ws")" \
        "$(awk -v k="$peak" 'BEGIN {print k / 1024}')"
    done
    if [ -n "${BENCH_BASELINE:-}" ] && [ "$f" != jsonl ]; then
      for files in "$small" "$large"; do
        if ! cmp -s "$(hash_file "new $f $files $out")" "$(hash_file "old $f $files $out")"; then
          echo "bench: the baseline's $f index of $files files in $out differs" >&2
          status=1
        fi
      done
    fi
  done
done
exit $status
