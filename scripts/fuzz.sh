#!/usr/bin/env bash
# fuzz.sh [seconds] [target...]: builds the fuzz targets of tests/fuzz (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, in build/fuzz)
# and runs each for the given number of seconds (default 30), one process per
# target, as many targets at a time as there are cores (KQ_JOBS overrides).
# A crash, undefined behaviour, a failed property, an input slower than 10 s
# or above 2 GB of memory is a finding: its reproducer is left in
# <build>/findings/<target>/ and the script fails. Reproduce one with:
# build/fuzz/tests/fuzz/fuzz_<target> <file>. KQ_FUZZ_DIR names another build
# folder: scripts/test.sh uses build/asan, whose full build
# (-DKQ_FUZZ_TARGETS=ON) has the targets too.
# The corpus each run grows is kept in <build>/corpus/<target>/ (the seeds
# in tests/fuzz/corpus/<target>/ are only read).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
secs=${1:-30}
shift || true
jobs=${KQ_JOBS:-$(nproc)}
dir=${KQ_FUZZ_DIR:-build/fuzz}
if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKQ_FUZZ=ON >/dev/null
fi
cmake --build "$dir" --target fuzz_targets -j "$jobs"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^$' "$dir/fuzz_targets.txt")
fi
for t in "${targets[@]}"; do
  [ -x "$dir/tests/fuzz/fuzz_$t" ] || { echo "no fuzz target '$t'" >&2; exit 2; }
done

# Runs one target; its summary line goes to <build>/logs/<target>.summary.
run_one() {
  local t=$1
  local exe="$dir/tests/fuzz/fuzz_$t"
  local findings="$dir/findings/$t"
  local corpus="$dir/corpus/$t"
  local log="$dir/logs/$t.log"
  rm -rf "$findings"
  mkdir -p "$findings" "$corpus" "$(dirname "$log")"
  local seeds=()
  [ -d "tests/fuzz/corpus/$t" ] && seeds=("tests/fuzz/corpus/$t")
  local dict=()
  [ -f "tests/fuzz/dict/$t.dict" ] && dict=("-dict=tests/fuzz/dict/$t.dict")
  echo "=== fuzz $t: $secs s"
  local rc=0
  "$exe" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  local runs rate
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -1)
  rate=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log" | tail -1)
  local found
  found=$(find "$findings" -type f | head -5)
  if [ $rc -ne 0 ] || [ -n "$found" ]; then
    {
      echo "FINDING in $t (exit $rc); reproducer(s):" ${found:-none}
      local first
      first=$(head -1 <<<"$found")
      if [ -n "$first" ]; then
        "$exe" "$first" 2>&1 | grep -E '==FUZZ==|ERROR: |runtime error|SUMMARY' | head -20 || true
      else
        tail -30 "$log"
      fi
    } >&2
    printf '%-20s FAILED  runs %-10s runs/s %-8s\n' "$t" "${runs:-?}" "${rate:-?}" >"$dir/logs/$t.summary"
    return 1
  fi
  printf '%-20s ok      runs %-10s runs/s %-8s\n' "$t" "${runs:-?}" "${rate:-?}" >"$dir/logs/$t.summary"
}

status=0
running=0
for t in "${targets[@]}"; do
  if [ $running -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ $running -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
echo "=== fuzz summary ($secs s per target, $jobs at a time)"
for t in "${targets[@]}"; do
  cat "$dir/logs/$t.summary"
done
exit $status
