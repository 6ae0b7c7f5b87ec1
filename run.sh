#!/usr/bin/env bash
# Installs what the build needs, builds the program and starts it. Arguments are passed on.
# Until the window exists this runs the command-line form, quorvel-index (--help by default).
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
# Build quietly so that the program's own output stands alone; show the log if the build fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build build --target quorvel-index; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
if [ $# -eq 0 ]; then set -- --help; fi
exec ./build/quorvel-index "$@"
