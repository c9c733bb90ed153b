#!/bin/sh
# Runs an interface benchmark on an X server of its own (Xvfb picks a free
# display and announces it: -displayfd) with a session bus of its own; the
# server is stopped by its pid when the benchmark ends.
#   benchmarks/widgets/run_on_xvfb.sh build/release/benchmarks/widgets_bench [benchmark flags]
set -eu
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian xvfb)" >&2; exit 1; }
work="$(mktemp -d)"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
tries=0
until [ -s "$work/display" ]; do
  kill -0 "$server" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || { echo "Xvfb announced no display" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_QUICK_BACKEND
dbus-run-session -- "$@"
