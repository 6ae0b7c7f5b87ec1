#!/usr/bin/env bash
# Installs what the build needs, builds the programs and starts the window. Arguments starting
# with "--" go to the command-line form, quorvel-index, instead (./run.sh --root-dir DIR).
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
# Build quietly so that the program's own output stands alone; show the log if the build fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build --target quorvel quorvel-index; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
if [ $# -gt 0 ] && [[ $1 == --* ]]; then
  exec ./build/quorvel-index "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on; use the command-line form: ./run.sh --root-dir DIR (quorvel-index, see ./run.sh --help)" >&2
  exit 1
fi
exec ./build/quorvel
