#!/usr/bin/env bash
# Builds and runs every test: a release build with all tests, a build with
# AddressSanitizer + UndefinedBehaviorSanitizer with all tests, and a
# ThreadSanitizer build with the tests labelled "threads"; then every fuzz
# target of tests/fuzz for KQ_FUZZ_SECONDS (default 20) s, where a finding
# fails the run. KQ_TEST_STAGES selects stages (default "release asan tsan fuzz").
# The screenshots of the operator's road are listed at the end (they stay in
# build/<stage>/test-artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=${KQ_JOBS:-$(nproc)}
stages=${KQ_TEST_STAGES:-release asan tsan fuzz}
status=0
summary=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for stage in $stages; do
  if [ "$stage" = fuzz ]; then
    echo "=== fuzz: build and run every target"
    rc=0
    scripts/fuzz.sh "${KQ_FUZZ_SECONDS:-20}" 2>&1 | tee "$logs/fuzz.log" || rc=$?
    if [ $rc -ne 0 ]; then
      status=1
      summary+=("fuzz: FAILED: $(grep -E ' FAILED ' "$logs/fuzz.log" | awk '{print $1}' | tr '\n' ' ' || true)")
    else
      summary+=("fuzz: ok")
    fi
    continue
  fi
  case $stage in
    release) dir=build/release; opts=(-DCMAKE_BUILD_TYPE=Release); filter=() ;;
    asan)    dir=build/asan; opts=(-DCMAKE_BUILD_TYPE=Debug "-DKQ_SANITIZE=address;undefined" -DKQ_BUILD_BENCH=OFF); filter=() ;;
    tsan)    dir=build/tsan; opts=(-DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=thread -DKQ_THREAD_TESTS_ONLY=ON -DKQ_BUILD_BENCH=OFF); filter=() ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  echo "=== $stage: build"
  scripts/build.sh "$dir" "${opts[@]}"
  echo "=== $stage: tests"
  if [ "$stage" = tsan ]; then export KQ_UNDER_TSAN=1; fi
  rc=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "${filter[@]}") 2>&1 | tee "$logs/$stage.log" || rc=$?
  result=$(grep -E 'tests passed, [0-9]+ tests failed' "$logs/$stage.log" | tail -1 || true)
  failed=$(sed -n '/The following tests FAILED:/,$p' "$logs/$stage.log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -20 || true)
  if [ $rc -ne 0 ]; then
    status=1
    summary+=("$stage: FAILED: ${result:-no test summary}" "$failed")
  else
    summary+=("$stage: ok: $result")
  fi
done
# Screenshots and texts the tests leave for review (kept in the build folders).
for d in build/*/test-artifacts; do
  if [ -d "$d" ]; then
    echo "=== artefacts in $d"
    find "$d" -type f | sort
  fi
done
echo "=== summary"
printf '%s\n' "${summary[@]}"
exit $status
