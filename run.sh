#!/usr/bin/env bash
# Installs what the build needs, builds the program and starts it. Arguments are passed on.
# Until the window exists this runs the command-line form, quorvel-index (--help by default).
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quorvel-index
if [ $# -eq 0 ]; then set -- --help; fi
exec ./build/quorvel-index "$@"
