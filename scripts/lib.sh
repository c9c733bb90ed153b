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
