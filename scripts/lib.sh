# Shared by scripts/run, scripts/setup, scripts/test and .ci/run.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

q7_jobs() {
  local cores
  cores="$(nproc 2>/dev/null || echo 2)"
  echo "$cores"
}

# configure BUILD_DIR BUILD_TYPE [cmake args…]
q7_configure() {
  local dir="$1" type="$2"
  shift 2
  cmake -S "$root" -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    "$@" >/dev/null
}

# The outside programs Q7 and its tests start, as "program package" lines
# (scripts/programs.txt without its comments).
q7_programs() {
  sed -e 's/#.*//' "$root/scripts/programs.txt" | awk 'NF >= 2 { print $1, $2 }'
}

# Whether a program of that list can be started: found on PATH, or an
# absolute path that is executable.
q7_has_program() {
  if [[ $1 == /* ]]; then [[ -x $1 ]]; else command -v "$1" >/dev/null; fi
}

# Prints "program (Debian package p)" for every listed program that cannot
# be started.
q7_missing_programs() {
  local program package
  while read -r program package; do
    q7_has_program "$program" || echo "$program (Debian package $package)"
  done < <(q7_programs)
}

# Stops the calling script when a listed program is missing, naming each
# one and its package.
q7_require_programs() {
  local missing
  missing="$(q7_missing_programs)"
  [[ -z $missing ]] && return 0
  echo "missing programs (scripts/programs.txt; scripts/setup installs their packages):" >&2
  sed 's/^/  /' <<<"$missing" >&2
  exit 1
}

# Makes this script's account a fresh one in FOLDER: HOME and the XDG
# folders there, no session bus, display or keyring of the user's, and no
# PATH folder under the user's home. So no developer's dconf, keyring, fonts,
# caches or private tools can make what runs next pass or fail, and nothing
# that runs next changes them. The compile and npm caches stay the user's:
# builds from here still hit them, and a cached object or package is only
# what the step would have made anyway.
q7_fresh_account() {
  local folder="$1" user_home="${HOME:-}" entry kept=() entries=()
  if command -v ccache >/dev/null; then
    CCACHE_DIR="${CCACHE_DIR:-$(ccache -k cache_dir)}"
    export CCACHE_DIR
  fi
  if command -v npm >/dev/null; then
    npm_config_cache="${npm_config_cache:-$(npm config get cache 2>/dev/null)}"
    export npm_config_cache
  fi
  if [[ -n $user_home && $user_home != / ]]; then
    IFS=: read -r -a entries <<<"$PATH"
    for entry in "${entries[@]}"; do
      [[ $entry == "$user_home" || $entry == "$user_home"/* ]] || kept+=("$entry")
    done
    PATH="$(IFS=:; echo "${kept[*]}")"
  fi
  mkdir -p "$folder"/{.config,.local/share,.local/state,.cache,run}
  chmod 700 "$folder/run"
  export PATH HOME="$folder"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$HOME/run"
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS SESSION_MANAGER \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK GSETTINGS_BACKEND QT_QUICK_BACKEND
}

# The environment every test runs in: the sanitizers' settings, the
# offscreen platform, and a fresh account (q7_fresh_account) in a temporary
# folder removed when the calling script ends.
q7_test_environment() {
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0"
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export QT_QPA_PLATFORM=offscreen
  q7_test_home="$(mktemp -d "${TMPDIR:-/tmp}/q7-test-home.XXXXXX")"
  trap 'rm -rf "$q7_test_home"' EXIT
  q7_fresh_account "$q7_test_home"
}
