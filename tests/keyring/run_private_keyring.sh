#!/bin/sh
# Runs a test binary with a HOME of its own, so no user's keyring is ever
# touched.
#   keyring: inside `dbus-run-session`, with gnome-keyring's Secret Service
#            unlocked in that HOME.
#   no-bus:  with no session bus to find at all.
set -eu
mode=$1
shift
home=$(mktemp -d)
keyring_pid=
cleanup() {
  if [ -n "$keyring_pid" ]; then kill "$keyring_pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home/run" "$home/.local/share" "$home/.config"
chmod 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
unset DISPLAY WAYLAND_DISPLAY

case "$mode" in
keyring)
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || { echo "run me under dbus-run-session" >&2; exit 1; }
  printf 'q7-test-password' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$home/keyring.log" 2>&1 &
  keyring_pid=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
      echo "gnome-keyring did not come up:" >&2
      cat "$home/keyring.log" >&2
      exit 1
    fi
    sleep 0.05
  done
  ;;
no-bus)
  unset DBUS_SESSION_BUS_ADDRESS
  ;;
*)
  echo "unknown mode $mode" >&2
  exit 2
  ;;
esac
"$@"
