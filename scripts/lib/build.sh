# The configure-and-build step the scripts share (sourced; it brings the LLVM tool suffix too).
#   tarvo_build DIR LOG JOBS [CONFIGURE_OPTION...] [-- TARGET...]
# Configures DIR from the source tree and builds the TARGETs (everything when none are named),
# all of cmake's output going to LOG. On a failure it prints a digest and returns 1 (configure)
# or 2 (build); the caller says which of its steps failed.
tarvo_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$tarvo_top/scripts/lib/llvm.sh"

tarvo_build() {
  local dir=$1 log=$2 jobs=$3
  shift 3
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  targets=("$@")
  mkdir -p "$(dirname "$log")"
  # CMake's errors span several lines: the configure log is short, shown whole.
  if ! cmake -S "$tarvo_top" -B "$dir" "${options[@]}" >"$log" 2>&1; then
    cat "$log"
    return 1
  fi
  local build=(cmake --build "$dir" -j "$jobs")
  [ ${#targets[@]} -gt 0 ] && build+=(--target "${targets[@]}")
  if ! "${build[@]}" >>"$log" 2>&1; then
    tarvo_build_digest "$log"
    return 2
  fi
}

# The compiler's and linker's "error:" lines and ninja's "FAILED:" lines, never a command line
# that merely names a file such as error_codes.cpp.
tarvo_build_digest() {
  local log=$1
  if grep -qE "error:|FAILED:" "$log"; then
    grep -E "error:|FAILED:" "$log" | head -60
  else
    echo "(no error: line; the whole output is in $log)"
  fi
}
