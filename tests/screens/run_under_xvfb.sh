#!/bin/sh
# Runs a screen test binary on an X server of its own, numbered by the
# server itself (-displayfd: no display number is guessed, so any number of
# these run side by side), with a session bus of its own. Mesa's driver
# leaks a few bytes whose stacks end in a module unloaded at exit, so leak
# checking is off here only; the offscreen runs of the same code keep it.
set -eu
command -v Xvfb >/dev/null || { echo "Xvfb is missing (Debian xvfb)" >&2; exit 1; }
command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing (Debian dbus-daemon)" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
unset WAYLAND_DISPLAY QT_QUICK_BACKEND DBUS_SESSION_BUS_ADDRESS

work="$(mktemp -d "${TMPDIR:-/tmp}/q7-screens.XXXXXX")"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
server=$!
# Only the server started here is stopped, by its pid.
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server writes its number and a newline once it takes connections.
waited=0
until [ "$(wc -l <"$work/display")" -ge 1 ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb ended before it took connections:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  waited=$((waited + 1))
  if [ "$waited" -gt 600 ]; then
    echo "Xvfb gave no display number in 60 s" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$work/display")"
export DISPLAY
dbus-run-session -- "$@"
