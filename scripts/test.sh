#!/usr/bin/env bash
# Builds and runs every test, in stages (KQ_TEST_STAGES selects some; default
# "asan tsan fuzz release"):
#   asan     clang with AddressSanitizer + UndefinedBehaviorSanitizer: every
#            test program and the fuzz targets (build/asan); runs every test.
#   tsan     clang with ThreadSanitizer: the test programs of the files
#            labelled "threads" (build/tsan); runs them.
#   fuzz     every fuzz target of tests/fuzz, built in build/asan, for
#            KQ_FUZZ_SECONDS (default 8) s each; a finding fails the run.
#   release  the optimised build (gcc, build/release) of the program, the
#            benchmarks and the tests of the code the optimiser changes most
#            (the engine side's threads files, every engine and core file);
#            runs each benchmark once, briefly, as a smoke test, without its
#            50,000-row sizes (timings, and those sizes, come from bench/ runs
#            of their own), and those tests.
# KQ_JOBS sets the parallel jobs (default: all cores). The screenshots of the
# operator's road are listed at the end (they stay in build/asan/test-artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=${KQ_JOBS:-$(nproc)}
stages=${KQ_TEST_STAGES:-asan tsan fuzz release}
status=0
summary=()
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
asan_opts=(-DCMAKE_BUILD_TYPE=Debug "-DKQ_SANITIZE=address;undefined" -DKQ_BUILD_BENCH=OFF -DKQ_FUZZ_TARGETS=ON)
# The optimised build tests what the optimiser can change: the engine side's
# threaded code (every engine-side file labelled threads: orderings and
# timings change with the speed of the code) and the numerical engine and
# core (every file of tests/engine and tests/core: floating-point code,
# undefined behaviour the optimiser may exploit). The GUI programs run in the
# sanitizer builds only: what they add is widget code on Qt's event loop. The
# test bodies themselves are compiled without optimisation (cmake/KQ.cmake).
release_opts=(-DCMAKE_BUILD_TYPE=Release -DKQ_THREAD_TESTS_ONLY=ON "-DKQ_THREAD_TESTS_PLUS=engine;core" -DKQ_NO_GUI_TESTS=ON)
now() { date +%s; }
for stage in $stages; do
  start=$(now)
  case $stage in
    fuzz)
      echo "=== fuzz: build and run every target"
      CC=clang CXX=clang++ scripts/build.sh build/asan "${asan_opts[@]}" -- fuzz_targets
      rc=0
      KQ_FUZZ_DIR=build/asan scripts/fuzz.sh "${KQ_FUZZ_SECONDS:-8}" 2>&1 | tee "$logs/fuzz.log" || rc=$?
      n=$(grep -cE '^[a-z_0-9]+ +(ok|FAILED) ' "$logs/fuzz.log" || true)
      if [ $rc -ne 0 ]; then
        status=1
        summary+=("fuzz: FAILED ($(( $(now) - start )) s): $(grep -E ' FAILED ' "$logs/fuzz.log" | awk '{print $1}' | tr '\n' ' ' || true)")
      else
        summary+=("fuzz: ok: $n targets ($(( $(now) - start )) s)")
      fi
      continue ;;
    release)
      echo "=== release: build the program, the benchmarks and the tests of the optimised code"
      scripts/build.sh build/release "${release_opts[@]}"
      echo "=== release: one short run of each benchmark"
      rc=0
      n=0
      for b in build/release/bench/*_bench; do
        n=$((n + 1))
        if ! "$b" --benchmark_min_time=0 --benchmark_filter='-/50000' >"$logs/bench.log" 2>&1; then
          rc=1
          echo "benchmark $b FAILED:" >&2
          tail -20 "$logs/bench.log" >&2
        fi
      done
      echo "=== release: tests"
      unset KQ_UNDER_TSAN
      trc=0
      (cd build/release && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/release.log" || trc=$?
      result=$(grep -E 'tests passed, [0-9]+ tests failed' "$logs/release.log" | tail -1 || true)
      failed=$(sed -n '/The following tests FAILED:/,$p' "$logs/release.log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -20 || true)
      if [ $rc -ne 0 ] || [ $trc -ne 0 ]; then
        status=1
        summary+=("release: FAILED ($(( $(now) - start )) s): $([ $rc -ne 0 ] && echo 'a benchmark failed; ')${result:-no test summary}" "$failed")
      else
        summary+=("release: ok: program built, $n benchmark programs ran ($(( $(now) - start )) s): $result")
      fi
      continue ;;
    asan) dir=build/asan; opts=("${asan_opts[@]}") ;;
    tsan) dir=build/tsan; opts=(-DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=thread -DKQ_THREAD_TESTS_ONLY=ON -DKQ_BUILD_BENCH=OFF) ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  echo "=== $stage: build"
  CC=clang CXX=clang++ scripts/build.sh "$dir" "${opts[@]}"
  echo "=== $stage: tests"
  if [ "$stage" = tsan ]; then export KQ_UNDER_TSAN=1; else unset KQ_UNDER_TSAN; fi
  rc=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$logs/$stage.log" || rc=$?
  result=$(grep -E 'tests passed, [0-9]+ tests failed' "$logs/$stage.log" | tail -1 || true)
  failed=$(sed -n '/The following tests FAILED:/,$p' "$logs/$stage.log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -20 || true)
  if [ $rc -ne 0 ]; then
    status=1
    summary+=("$stage: FAILED ($(( $(now) - start )) s): ${result:-no test summary}" "$failed")
  else
    summary+=("$stage: ok ($(( $(now) - start )) s): $result")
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
