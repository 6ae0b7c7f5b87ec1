# What the benchmark scripts share; sourced by them (`. bench/lib.sh` from the repository's top).
# Sets TZ (BENCH_TZ, default Europe/Berlin) and LC_ALL=C for the runs, so that dates and the order
# of names are the same from run to run, and defines:
#   bench_program       sets q to a Release quorvel-index: $BENCH_BIN/quorvel-index when it is
#                       there (BENCH_BIN, default build-release), built there otherwise
#   bench_need TOOL...  fails, naming the first TOOL that is not installed
#   bench_tree FILES    sets tree to $BENCH_DIR/FILES (default /tmp/bench-tree), the benchmark's
#                       tree of FILES files (bench/make_tree.py), generated once and then reused
export TZ=${BENCH_TZ:-Europe/Berlin}
export LC_ALL=C

bench_program() {
  local bin=${BENCH_BIN:-build-release}
  if [ ! -x "$bin/quorvel-index" ]; then
    cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_UI=OFF \
      -DQUORVEL_TESTS=OFF >/dev/null
    cmake --build "$bin" --target quorvel-index
  fi
  q=$(cd "$bin" && pwd)/quorvel-index
}

bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
  done
}

bench_tree() {
  tree=${BENCH_DIR:-/tmp/bench-tree}/$1
  if [ "$(cat "$tree/.complete" 2>/dev/null)" != "$1 5000" ]; then
    echo "Generating $1 files under $tree (once) ..."
    rm -rf "$tree"
    mkdir -p "$tree"
    python3 bench/make_tree.py "$tree" "$1" 5000
  fi
}
