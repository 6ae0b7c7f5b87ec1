#!/usr/bin/env bash
# Measures one index run and save over a generated tree: wall time and peak memory per format.
# Usage: bench/run_bench.sh [FILES] [BUILD_DIR]   (default 100000 files, build dir "build")
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
build=${2:-build}
tree=$(mktemp -d /tmp/quorvel-bench-XXXXXX)
out=$(mktemp -d /tmp/quorvel-bench-out-XXXXXX)
trap 'rm -rf "$tree" "$out"' EXIT
python3 bench/make_tree.py "$tree" "$files"
sync
bin="$build/quorvel-index"
# A first run warms the directory cache so that every measured run sees the same state.
"$bin" --root-dir "$tree" --output-path "$out/warm" >/dev/null
for args in "--output-format txt" "--output-format html" "--output-format rtf" \
            "--output-format txt --show-size --show-modified --show-attributes --show-kind-stats" \
            "--output-format txt --dir-stats-only"; do
  # shellcheck disable=SC2086
  /usr/bin/time -f "%e s wall, %M KiB peak  ($args)" "$bin" --root-dir "$tree" \
    --output-path "$out/index" $args
done
ls -l "$out"
