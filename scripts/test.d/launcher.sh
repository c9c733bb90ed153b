#!/usr/bin/env bash
# Cross-compiles q7_run and its test host with mingw-w64 and runs the tests
# under wine, where exit codes are read in full (outside wine they are cut
# to 8 bits). Prints "launcher: N passed, M failed"; fails when one fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="$root/build/launcher"

cmake -S "$root/launcher" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/launcher/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$dir"

# A private prefix, kept between runs: creating one takes a while.
export WINEPREFIX="$dir/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Ends whatever a failed run left in this prefix, and only there.
trap 'wineserver -k 2>/dev/null || true' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "launcher: creating the wine prefix"
  wine wineboot --init >"$dir/wineboot.log" 2>&1
  wineserver -w
fi

timeout 300 wine "$dir/q7_run_tests.exe"
