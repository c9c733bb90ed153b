# Shared by scripts/run and scripts/test.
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

# Precompiled headers are fine to cache as long as ccache trusts their
# defines and times; without this it would compile every file anew.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Paths under the tree are hashed relative to it, so a clone in another
# folder (CI, a second work tree) reuses the same cache entries.
export CCACHE_BASEDIR="$root"
