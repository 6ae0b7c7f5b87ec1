#!/usr/bin/env bash
# The memory benchmark: bench/memory.sh [DIRS] [FILES]   (defaults 400,000 and 200,000)
#
# Peak memory of quorvel-index (default options) on the trees that test what the walk holds
# ahead of the index, each made once under $BENCH_DIR:
#   wide   DIRS empty subdirectories of one directory: the walk's queue at its longest (TXT)
#   twin   two sibling directories of FILES files each, with short names (f0000001.txt, 12
#          bytes): two large listings one after the other (TXT)
#   long   the same with names of a realistic length (holiday-photo-archive-0000001.jpeg, 34
#          bytes), in every format: TXT, HTML, RTF, CSV and JSON Lines
# For each round, alternating, it runs quorvel-index on each tree (and BENCH_BASELINE beside it)
# under /usr/bin/time -v and prints the largest peak resident set size of the rounds and the
# median wall time, with the targets beside them (printed, never judged by the exit status). The
# index files of both programs must be the same byte for byte (a JSON Lines index from its second
# line on, as the first says when the run started).
#
# Settings (environment):
#   BENCH_DIR       where the trees and outputs live (default /tmp/bench-tree)
#   BENCH_RUNS      rounds (default 3)
#   BENCH_BIN       directory of already built programs (quorvel-index): no build, no package
#                   installation
#   BENCH_BASELINE  another quorvel-index (a build from before a change) to run beside it
# A command that fails, or index files that differ, end it with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
dirs=${1:-400000}
files=${2:-200000}
runs=${BENCH_RUNS:-3}
base=${BENCH_DIR:-/tmp/bench-tree}
export LC_ALL=C TZ=UTC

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

# make_tree KIND COUNT DIR: the tree, unless a complete one is there.
make_tree() {
  local kind=$1 count=$2 dir=$3
  if [ "$(cat "$dir/.complete" 2>/dev/null)" = "$kind $count" ]; then return; fi
  echo "Generating the $kind tree ($count) under $dir (once) ..."
  rm -rf "$dir"
  mkdir -p "$dir/root"
  python3 - "$kind" "$count" "$dir/root" <<'EOF'
import os, sys
kind, count, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if kind == "wide":
    for i in range(count):
        os.mkdir(os.path.join(root, "d%07d" % i))
else:
    pattern = "f%07d.txt" if kind == "twin" else "holiday-photo-archive-%07d.jpeg"
    for side in ("a", "b"):
        os.mkdir(os.path.join(root, side))
        for i in range(count):
            open(os.path.join(root, side, pattern % i), "w").close()
EOF
  echo "$kind $count" >"$dir/.complete"
}
wide=$base/memory-wide-$dirs
twin=$base/memory-twin-$files
long=$base/memory-long-$files
make_tree wide "$dirs" "$wide"
make_tree twin "$files" "$twin"
make_tree long "$files" "$long"
out=$base/out-memory
rm -rf "$out"
mkdir -p "$out"

programs=("$bin/quorvel-index")
if [ -n "${BENCH_BASELINE:-}" ]; then programs+=("$BENCH_BASELINE"); fi

# The runs: tree and format.
runs_of=("wide txt" "twin txt" "long txt" "long html" "long rtf" "long csv" "long jsonl")
extension() { case $1 in html) echo htm ;; *) echo "$1" ;; esac; }
declare -A peak wall
for ((r = 0; r < runs; r++)); do
  echo "Round $((r + 1)) of $runs ..."
  for run in "${runs_of[@]}"; do
    read -r tree format <<<"$run"
    case $tree in wide) dir=$wide ;; twin) dir=$twin ;; *) dir=$long ;; esac
    for ((p = 0; p < ${#programs[@]}; p++)); do
      # Alternating: each round starts with the other program.
      k=$(((p + r) % ${#programs[@]}))
      program=${programs[$k]}
      label="$tree|$format|$program"
      if ! /usr/bin/time -v -o "$out/time.txt" "$program" --root-dir "$dir/root" \
        --output-format "$format" --output-path "$out/$tree-$k" 2>"$out/err.txt"; then
        echo "bench: $program on the $tree tree ($format) failed:" >&2
        cat "$out/err.txt" "$out/time.txt" >&2
        exit 1
      fi
      peak[$label]+="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out/time.txt") "
      wall[$label]+="$(awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' \
        "$out/time.txt") "
    done
    if [ ${#programs[@]} -gt 1 ]; then
      a=$out/$tree-0.$(extension "$format")
      b=$out/$tree-1.$(extension "$format")
      skip=1
      if [ "$format" = jsonl ]; then skip=2; fi
      if ! cmp -s <(tail -n +$skip "$a") <(tail -n +$skip "$b"); then
        echo "bench: the baseline's index of the $tree tree ($format) differs" >&2
        exit 1
      fi
    fi
  done
done

source bench/stats.sh
maximum() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -1; }
echo
echo "Peak memory (largest of $runs rounds) and wall time (median), quorvel-index with the default options:"
printf '| %-62s | %-6s | %-8s | %9s | %8s |\n' tree format program "peak (MB)" "wall (s)"
printf '|%s|%s|%s|%s|%s|\n' ---------------------------------------------------------------- -------- \
  ---------- ----------- ----------
for run in "${runs_of[@]}"; do
  read -r tree format <<<"$run"
  # The targets hold for the default sizes.
  name="$dirs empty subdirectories of one"
  if [ "$dirs" = 400000 ]; then name+=" (at most 120 MB)"; fi
  if [ $tree != wide ]; then
    name="two directories of $files files"
    if [ $tree = twin ]; then name+=", 12-byte names"; else name+=", 34-byte names"; fi
    if [ "$files" = 200000 ]; then name+=" (at most 70 MB)"; fi
  fi
  for program in "${programs[@]}"; do
    label="$tree|$format|$program"
    kind=this
    if [ "$program" != "$bin/quorvel-index" ]; then kind=baseline; fi
    printf '| %-62s | %-6s | %-8s | %9.1f | %8.2f |\n' "$name" "$format" "$kind" \
      "$(awk -v k="$(maximum <<<"${peak[$label]}")" 'BEGIN {print k / 1024}')" \
      "$(median <<<"${wall[$label]}")"
  done
done
