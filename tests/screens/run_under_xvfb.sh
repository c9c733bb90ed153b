#!/bin/sh
# Runs a screen test binary on an X server of its own (xvfb-run picks a free
# display) with a session bus of its own. Mesa's driver leaks a few bytes
# whose stacks end in a module unloaded at exit, so leak checking is off
# here only; the offscreen runs of the same code keep it.
set -eu
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (Debian xvfb)" >&2; exit 1; }
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
unset WAYLAND_DISPLAY QT_QUICK_BACKEND
exec xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- "$@"
