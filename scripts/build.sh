#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...] [-- <targets>...]: configures (once
# per set of options) and builds the given targets (all when none). CC/CXX
# choose the compiler; a folder configured with another compiler is
# configured afresh.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
opts=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  opts+=("$1"); shift
done
jobs=${KQ_JOBS:-$(nproc)}
want=$(command -v "${CXX:-c++}" || true)
if [ -f "$dir/CMakeCache.txt" ] && [ -n "$want" ]; then
  have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  if [ -n "$have" ] && [ "$(readlink -f "$have")" != "$(readlink -f "$want")" ]; then
    echo "($dir was configured with $have; configuring it afresh with $want)"
    rm -rf "$dir"
  fi
fi
# A folder configured with other options is configured again with these.
stamp="$dir/kq-build-options"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${opts[*]}" ]; then
  cmake -S . -B "$dir" -G Ninja "${opts[@]}" >/dev/null
  printf '%s' "${opts[*]}" >"$stamp"
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$dir" -j "$jobs"
fi
