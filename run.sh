#!/usr/bin/env bash
# Installs what the build needs, builds the program in the repository and starts it in the
# caller's working directory, so relative paths mean what the caller means. Arguments are passed
# on. Until the window exists this runs the command-line form, quorvel-index (--help by default).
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
       cmake --build "$build" --target quorvel-index; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
if [ $# -eq 0 ]; then set -- --help; fi
exec "$build/quorvel-index" "$@"
