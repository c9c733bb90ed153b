#!/bin/sh
# Runs a screen test binary the way the interface benchmarks run: on an X
# server of its own, numbered by the server itself (-displayfd), with a
# session bus of its own. Mesa's driver leaks a few bytes whose stacks end
# in a module unloaded at exit, so leak checking is off here only; the
# offscreen runs of the same code keep it.
set -eu
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
unset DBUS_SESSION_BUS_ADDRESS
exec "$(dirname "$0")/../../benchmarks/widgets/run_on_xvfb.sh" "$@"
