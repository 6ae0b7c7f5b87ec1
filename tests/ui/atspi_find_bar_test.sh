#!/usr/bin/env bash
# The find bar through AT-SPI, as a screen reader or a voice-control program meets it: the program
# on a virtual X display with its accessibility bridge on, in a D-Bus session of its own, driven by
# atspi_find_bar_test.py. Usage: atspi_find_bar_test.sh PROGRAM. Exits 77 (skipped) when a tool it
# needs is missing (tools/install-deps.sh installs them all).
set -euo pipefail
program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# The system's Python, which has the AT-SPI bindings (a Python of one's own may not).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
launcher=/usr/libexec/at-spi-bus-launcher
skip() {
  echo "SKIP: $1"
  exit 77
}
command -v Xvfb >/dev/null || skip "Xvfb missing (xvfb)"
command -v dbus-run-session >/dev/null || skip "dbus-run-session missing (dbus-daemon)"
command -v dbus-send >/dev/null || skip "dbus-send missing (dbus-bin)"
command -v dbus-update-activation-environment >/dev/null ||
  skip "dbus-update-activation-environment missing (dbus-bin)"
[ -x "$launcher" ] || skip "$launcher missing (at-spi2-core)"
"$python" -c 'import pyatspi' 2>/dev/null || skip "pyatspi missing (python3-pyatspi)"

# Everything below runs inside a D-Bus session of its own, ended with the script.
if [ -z "${QUORVEL_ATSPI_SESSION:-}" ]; then
  QUORVEL_ATSPI_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  # The program first, then the bus and the display it uses.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/tree/disc"
touch "$work/tree/a.iso" "$work/tree/b.txt" "$work/tree/disc/c.iso" "$work/tree/disc/D.ISO"

# A free display: Xvfb writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The accessibility bus, started by D-Bus activation and ready before the program asks for it (a
# launcher started beside the program's own request could lose the bus name under it). Its socket
# goes into a runtime directory of this test's own, so that tests in parallel do not share it.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
(cd "$work/tree" && QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 TZ=UTC \
  exec "$program") &
pids+=($!)
"$python" "$here/atspi_find_bar_test.py"
