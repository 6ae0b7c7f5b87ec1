#!/usr/bin/env bash
# Installs what the build needs, builds the programs in the repository and starts the window in
# the caller's working directory, so relative paths mean what the caller means. Arguments starting
# with "--" go to the command-line form, quorvel-index, instead (./run.sh --root-dir DIR); without
# a display (DISPLAY and WAYLAND_DISPLAY unset) one line says so and names quorvel-index.
# The build is quiet: on the first run one line on stderr says that it is building; its log is
# shown only when it fails. Nothing but the program's own output reaches stdout.
set -euo pipefail
repo=$(dirname "$(readlink -f "$0")")
build="$repo/build"
"$repo/tools/install-deps.sh" >&2
if [ ! -x "$build/quorvel-index" ]; then
  echo "run.sh: building Quorvel in $build (first run, about a minute)" >&2
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { { [ -f "$build/build.ninja" ] ||
         cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo; } &&
       cmake --build "$build" --target quorvel quorvel-index; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
if [ $# -gt 0 ] && [[ $1 == --* ]]; then
  exec "$build/quorvel-index" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display for the window; index from the command line with quorvel-index: ./run.sh --root-dir DIR (see ./run.sh --help)" >&2
  exit 1
fi
exec "$build/quorvel"
