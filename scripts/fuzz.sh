#!/usr/bin/env bash
# fuzz.sh [seconds] [target...]: builds the fuzz targets of tests/fuzz (clang,
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, in build/fuzz)
# and runs each for the given number of seconds (default 30) on all cores
# (KQ_JOBS overrides). A crash, undefined behaviour, a failed property, an
# input slower than 10 s or above 2 GB of memory is a finding: its
# reproducer is left in build/fuzz/findings/<target>/ and the script fails.
# Reproduce one with: build/fuzz/tests/fuzz/fuzz_<target> <file>. KQ_FUZZ_DIR
# names another build folder: scripts/test.sh uses build/asan, whose full
# build (-DKQ_FUZZ_TARGETS=ON) has the targets too.
# The corpus each run grows is kept in build/fuzz/corpus/<target>/ (the seeds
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
status=0
summary=()
for t in "${targets[@]}"; do
  exe="$dir/tests/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "no fuzz target '$t'" >&2; exit 2; }
  findings="$dir/findings/$t"
  corpus="$dir/corpus/$t"
  log="$dir/logs/$t.log"
  rm -rf "$findings"
  mkdir -p "$findings" "$corpus" "$(dirname "$log")"
  seeds=()
  [ -d "tests/fuzz/corpus/$t" ] && seeds=("tests/fuzz/corpus/$t")
  dict=()
  [ -f "tests/fuzz/dict/$t.dict" ] && dict=("-dict=tests/fuzz/dict/$t.dict")
  echo "=== fuzz $t: $secs s on $jobs processes"
  rc=0
  "$exe" -fork="$jobs" -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  # The last status line of the run: "#<runs>: cov: .. time: <s>s ..".
  stats=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  runs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$stats")
  took=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$stats")
  rate=""
  [ -n "$runs" ] && [ -n "$took" ] && [ "$took" -gt 0 ] && rate=$((runs / took))
  found=$(find "$findings" -type f | head -5)
  if [ $rc -ne 0 ] || [ -n "$found" ]; then
    status=1
    echo "FINDING in $t (exit $rc); reproducer(s):" ${found:-none} >&2
    # What the first reproducer shows when run again.
    first=$(head -1 <<<"$found")
    if [ -n "$first" ]; then
      "$exe" "$first" 2>&1 | grep -E '==FUZZ==|ERROR: |runtime error|SUMMARY' | head -20 >&2 || true
    else
      tail -30 "$log" >&2
    fi
    summary+=("$(printf '%-16s FAILED  runs %-10s runs/s %-8s' "$t" "${runs:-?}" "${rate:-?}")")
  else
    summary+=("$(printf '%-16s ok      runs %-10s runs/s %-8s' "$t" "${runs:-?}" "${rate:-?}")")
  fi
done
echo "=== fuzz summary ($secs s per target, $jobs processes)"
printf '%s\n' "${summary[@]}"
exit $status
