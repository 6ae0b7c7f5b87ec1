#!/usr/bin/env bash
# The catalogue benchmark: bench/catalogue.sh [FILES...]   (default 1000000)
#
# On the benchmark trees (bench/make_tree.py, kept under $BENCH_DIR/FILES and reused) it saves
# each tree's JSON Lines index with quorvel-index (timed: the walk), adds them to one catalogue
# (timed, with the peak memory of each add), builds a plocate database of the same trees
# (updatedb -l 0 -U TREE -o DB, one per tree) and then times, warm and alternating, five pairs of
# a rare name and a common one: quorvel-index --search NAME against plocate -b -i NAME, output
# to a file. Prints the medians (elapsed, and CPU), the catalogue's bytes per entry (its log
# files included) and the ratios; last, the window's search of both names as the user types them
# (the first hits and the end, from the last key).
set -euo pipefail
cd "$(dirname "$0")/.."
base=${BENCH_DIR:-/tmp/bench-tree}
sizes=("${@:-1000000}")
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF -DQUORVEL_UI=OFF \
  >/dev/null
cmake --build "$build" -j8 --target quorvel-index >/dev/null
q=$PWD/$build/quorvel-index
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/catalogue.sqlite
rare=${RARE:-IMG_000778}  # a name one file of each tree holds (make_tree.py: i % 8 == 2)
common=${COMMON:-photo-1}  # a name thousands hold

timed() {  # timed OUT CMD...: the elapsed seconds of CMD; its peak memory in OUT.rss (KiB), its
           # CPU seconds (user + system) in OUT.cpu
  python3 - "$@" <<'PY'
import os, shutil, sys, time
# Started with posix_spawn and reaped with wait4: the figures are the command's own (a forked
# Python's work before it runs the command is not in them).
out = sys.argv[1]
program = shutil.which(sys.argv[2]) or sys.argv[2]
actions = [(os.POSIX_SPAWN_OPEN, 1, out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
           (os.POSIX_SPAWN_OPEN, 2, out + ".err", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)]
start = time.perf_counter()
pid = os.posix_spawn(program, sys.argv[2:], os.environ, file_actions=actions)
_, status, usage = os.wait4(pid, 0)
elapsed = time.perf_counter() - start
code = os.waitstatus_to_exitcode(status)
err = open(out + ".err", "rb").read()
if code not in (0, 1) or (code == 1 and err):
    sys.stderr.write(f"{sys.argv[2]} exited {code}: {err.decode(errors='replace')[:500]}\n")
open(out + ".rss", "w").write(str(usage.ru_maxrss))
open(out + ".cpu", "w").write(f"{usage.ru_utime + usage.ru_stime:.4f}")
print(f"{elapsed:.4f}")
PY
}

median() {  # the middle one of an odd number of figures
  printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}

entries=0
plocate_dbs=()
for files in "${sizes[@]}"; do
  tree=$base/$files
  if [ "$(cat "$tree/.complete" 2>/dev/null)" != "$files 5000" ]; then
    echo "Generating $files files under $tree (once) ..."
    rm -rf "$tree"
    mkdir -p "$tree"
    python3 bench/make_tree.py "$tree" "$files" 5000
  fi
  # Walk and add alternate REPEAT times (default 3), medians; each add but the last into a
  # catalogue of its own, the last into the one searched below (after the trees before it).
  walks=()
  adds=()
  add_cpus=()
  repeat=${REPEAT:-3}
  for ((k = 1; k <= repeat; k++)); do
    walks+=("$(timed "$work/walk$files" "$q" --root-dir "$tree" --output-format jsonl \
      --output-path "$work/index$files")")
    target=$db
    if [ "$k" -lt "$repeat" ]; then
      target=$work/scratch.sqlite
      rm -f "$target" "$target-wal" "$target-shm"
    fi
    adds+=("$(timed "$work/add$files" "$q" --catalogue "$target" \
      --catalogue-add "$work/index$files.jsonl")")
    add_cpus+=("$(cat "$work/add$files.cpu")")
  done
  rm -f "$work/scratch.sqlite"
  walk=$(median "${walks[@]}")
  add=$(median "${adds[@]}")
  echo "$files files: walk to JSON Lines ${walk}s; add ${add}s ($(
    python3 -c "print(f'{$add/$walk:.2f}')") x the walk; walks ${walks[*]}, adds ${adds[*]}),"\
    "the last add's peak memory $(($(cat "$work/add$files.rss") / 1024)) MiB, add CPU (median)"\
    "$(median "${add_cpus[@]}")s"
  lines=$(grep -c '"type":"\(file\|dir\)"' "$work/index$files.jsonl")
  entries=$((entries + lines - 1))
  updatedb -l 0 -U "$tree" -o "$work/plocate$files.db"
  plocate_dbs+=("$work/plocate$files.db")
done
# The log files stay beside the catalogue (emptied) once made; one made before they were kept may
# be missing: count those that are there (a pipe from `cat` of a missing one fails, and under
# pipefail that ended the script here).
bytes=0
for f in "$db" "$db-wal" "$db-shm" "$db-journal"; do
  if [ -e "$f" ]; then bytes=$((bytes + $(stat -c %s "$f"))); fi
done
echo "catalogue: $entries entries, $bytes bytes, $((bytes / entries)) bytes per entry"
plocate_path=$(IFS=:; echo "${plocate_dbs[*]}")

for name in "$rare" "$common"; do
  ours=()
  theirs=()
  our_cpus=()
  their_cpus=()
  "$q" --catalogue "$db" --search "$name" >/dev/null || true  # warm
  plocate -d "$plocate_path" -b -i "$name" >/dev/null || true
  for _ in 1 2 3 4 5; do
    ours+=("$(timed "$work/ours" "$q" --catalogue "$db" --search "$name")")
    our_cpus+=("$(cat "$work/ours.cpu")")
    theirs+=("$(timed "$work/theirs" plocate -d "$plocate_path" -b -i "$name")")
    their_cpus+=("$(cat "$work/theirs.cpu")")
  done
  hits=$(wc -l <"$work/ours")
  found=$(wc -l <"$work/theirs")
  a=$(median "${ours[@]}")
  b=$(median "${theirs[@]}")
  echo "'$name': catalogue ${a}s ($hits hits), plocate ${b}s ($found hits), ratio $(
    python3 -c "print(f'{$a/max($b,0.001):.2f}')"); CPU catalogue $(median "${our_cpus[@]}")s,"\
    "plocate $(median "${their_cpus[@]}")s"
done

# The window's search as the user types, on the same catalogue: the time from the last key to the
# first hits shown, and to the search's end (bench/catalogue_window_bench.cpp, offscreen). Built in
# a build of its own with the window; left out where Qt is not installed or WINDOW=0.
if [ "${WINDOW:-1}" = 1 ] &&
  cmake -S . -B "$build-window" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF \
    -DQUORVEL_BENCH=ON >/dev/null 2>&1 &&
  cmake --build "$build-window" -j8 --target catalogue_window_bench >/dev/null 2>&1; then
  mkdir -p -m 700 "$work/data/quorvel"
  ln -s "$db" "$work/data/quorvel/catalogue.sqlite"
  XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work QT_QPA_PLATFORM=offscreen \
    "$build-window/bench/catalogue_window_bench" "$rare" "$common" --rounds 5
else
  echo "the window's search: not timed (WINDOW=0, or the window could not be built)"
fi
