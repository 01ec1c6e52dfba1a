#!/usr/bin/env bash
# Builds and runs every test, in stages (KQ_TEST_STAGES selects some; default
# "asan tsan fuzz release"):
#   asan     clang with AddressSanitizer + UndefinedBehaviorSanitizer: every
#            test program and the fuzz targets (build/asan; not the program
#            and the simulators' programs, which no test runs); runs every test.
#   tsan     clang with ThreadSanitizer: the test programs of the files
#            labelled "threads" (build/tsan; likewise); runs them.
#   fuzz     every fuzz target of tests/fuzz, built in build/asan, for
#            KQ_FUZZ_SECONDS (default 8) s each; a finding fails the run.
#   release  the optimised build (gcc, build/release) that users run: the
#            program, the benchmarks and the test programs of the whole program
#            and the analyzer's state (app, app_core), the engine and core and
#            every threads file; runs each benchmark once, briefly, as a smoke
#            test, without its 50,000-row sizes (timings, and those sizes, come
#            from bench/ runs of their own), and those tests.
# KQ_JOBS sets the parallel build jobs (default: all cores); ctest runs twice
# as many suites at a time, since many of them mostly wait (real time-outs,
# replies that come late on purpose). From the start, the builds of the later
# stages that build (tsan, release) run one after another in the background
# with one job, at normal priority (a build at a lower priority gets almost no
# CPU on a machine busy with other work, and a user cannot raise a process's
# priority again), beside the first stage's build and every stage's tests;
# when such a stage begins and its build has not finished, the build is ended
# and run again with all its jobs (ninja keeps what it finished). The screenshots of the
# operator's road are listed at the end (they stay in build/asan/test-artifacts/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
jobs=${KQ_JOBS:-$(nproc)}
test_jobs=$((jobs * 2))
stages=${KQ_TEST_STAGES:-asan tsan fuzz release}
status=0
summary=()
logs=$(mktemp -d)
ahead_pid=""
# The builds started ahead (see start_ahead) end with the script.
kill_tree() {
  local c
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do kill_tree "$c"; done
  kill "$1" 2>/dev/null || true
}
# The process $1 and all below it that are still alive (not zombies).
tree_pids() {
  local c
  [ -e /proc/"$1" ] && [ "$(sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d' ' -f1)" != Z ] && echo "$1"
  for c in $(cat /proc/"$1"/task/*/children 2>/dev/null); do tree_pids "$c"; done
}
trap '[ -n "$ahead_pid" ] && kill_tree "$ahead_pid"; rm -rf "$logs"' EXIT
asan_opts=(-DCMAKE_BUILD_TYPE=Debug "-DKQ_SANITIZE=address;undefined" -DKQ_BUILD_BENCH=OFF -DKQ_FUZZ_TARGETS=ON)
# The optimised build is the one users run: orderings and timings change
# with the speed of the code (a test that waits for elapsed time instead of
# its event, or reads a window the program already freed, fails here while
# the sanitizer builds pass by timing), and the optimiser may exploit
# undefined behaviour. It runs the whole-program and analyzer-state tests
# (app, app_core: every road of the program), the numerical engine and core,
# and every threads file. The widget-only programs (views, controls, service
# and the other gui folders) run in the sanitizer build only: building them
# here too would take a busy two-core machine past CI's time limit; every
# test passes here all the same (`-DCMAKE_BUILD_TYPE=Release` alone builds
# them all). The test bodies are compiled without optimisation (cmake/KQ.cmake).
release_opts=(-DCMAKE_BUILD_TYPE=Release -DKQ_THREAD_TESTS_ONLY=ON "-DKQ_THREAD_TESTS_PLUS=engine;core;app;app_core")
tsan_opts=(-DCMAKE_BUILD_TYPE=Debug -DKQ_SANITIZE=thread -DKQ_THREAD_TESTS_ONLY=ON -DKQ_BUILD_BENCH=OFF)
now() { date +%s; }
# A stage's times: its build (from the stage's start to $built) and the rest.
took() { echo "build $(( built - start )) s, tests $(( $(now) - built )) s, in all $(( $(now) - start )) s"; }
# The GoogleTest tests of a build's suites (ctest counts suites).
count_tests() { cat "$1"/tests/*_suites.cmake 2>/dev/null | sed -n 's/^# tests: //p' | awk '{s+=$1} END{print s+0}'; }
# The build of one stage.
build_stage() {
  case $1 in
    asan) CC=clang CXX=clang++ scripts/build.sh build/asan "${asan_opts[@]}" -- test_programs fuzz_targets ;;
    tsan) CC=clang CXX=clang++ scripts/build.sh build/tsan "${tsan_opts[@]}" -- test_programs ;;
    fuzz) CC=clang CXX=clang++ scripts/build.sh build/asan "${asan_opts[@]}" -- fuzz_targets ;;
    release) scripts/build.sh build/release "${release_opts[@]}" ;;
  esac
}
# The builds started ahead: the stages after the first one that have a build
# of their own (the fuzz targets come with the asan build), one after another
# with one job each, in the background from the start: beside the first
# stage's build and every stage's tests. Each writes its exit status to
# build-<stage>.rc when it ends. On a machine busy with other work every
# process of this run gets its share of the cores, so a build that waits for
# the stage before it loses that share.
ahead_pid=""
ahead_stages=""
start_ahead() {
  ahead_stages="$*"
  ahead_pid=""
  [ $# -eq 0 ] && return
  local s
  for s in "$@"; do rm -f "$logs/build-$s.rc" "$logs/build-$s.log"; done
  (
    for s in "$@"; do
      rc=0
      KQ_JOBS=1 build_stage "$s" >"$logs/build-$s.log" 2>&1 || rc=$?
      echo $rc >"$logs/build-$s.rc"
    done
  ) &
  ahead_pid=$!
}
# Ends the builds started ahead and waits until all of them have gone. The
# shells and cmake first, so that no further build starts; then ninja: it
# ends its compilers and linkers and removes what they left half-written.
# What is left after 10 s is ended process by process.
stop_ahead() {
  [ -z "$ahead_pid" ] && return
  local p i pids left
  pids=$(tree_pids "$ahead_pid")
  for p in $pids; do
    case "$(cat /proc/"$p"/comm 2>/dev/null)" in bash|sh|cmake) kill "$p" 2>/dev/null || true ;; esac
  done
  for p in $pids; do
    [ "$(cat /proc/"$p"/comm 2>/dev/null)" = ninja ] && kill "$p" 2>/dev/null
  done
  for i in $(seq 100); do
    left=""
    for p in $pids; do
      [ -e /proc/"$p" ] && [ "$(sed 's/.*) //' /proc/"$p"/stat 2>/dev/null | cut -d' ' -f1)" != Z ] && left="$left $p"
    done
    [ -z "$left" ] && break
    if [ "$i" = 100 ]; then
      for p in $left; do kill -9 "$p" 2>/dev/null || true; done
    fi
    sleep 0.1
  done
  wait "$ahead_pid" 2>/dev/null || true
  ahead_pid=""
}
# Builds stage $1. A build started ahead that has ended is only shown; one
# not ended is stopped and run again here with all the jobs (ninja keeps
# every object it finished), and the later ones go on ahead beside this
# stage's tests.
build_now() {
  case " $ahead_stages " in
    *" $1 "*) ;;
    *) build_stage "$1"; return ;;
  esac
  local rc=0 s rest="" after=0
  if [ -f "$logs/build-$1.rc" ]; then
    rc=$(cat "$logs/build-$1.rc")
    echo "(built beside the work of the stages before)"
    cat "$logs/build-$1.log"
    return "$rc"
  fi
  for s in $ahead_stages; do
    [ $after = 1 ] && [ ! -f "$logs/build-$s.rc" ] && rest="$rest $s"
    [ "$s" = "$1" ] && after=1
  done
  stop_ahead
  echo "(the build begun beside the work of the stages before had not ended: it goes on with all its jobs)"
  cat "$logs/build-$1.log" 2>/dev/null || true
  build_stage "$1" || rc=$?
  # shellcheck disable=SC2086
  start_ahead $rest
  return $rc
}
# The stages after the first that build: built ahead from the start.
first=1
later=""
for s in $stages; do
  if [ $first = 0 ] && { [ "$s" = tsan ] || [ "$s" = release ]; }; then
    later="$later $s"
  fi
  first=0
done
# shellcheck disable=SC2086
start_ahead $later
for stage in $stages; do
  start=$(now)
  case $stage in
    fuzz)
      echo "=== fuzz: build and run every target"
      build_now fuzz
      built=$(now)
      rc=0
      KQ_FUZZ_DIR=build/asan scripts/fuzz.sh "${KQ_FUZZ_SECONDS:-8}" 2>&1 | tee "$logs/fuzz.log" || rc=$?
      n=$(grep -cE '^[a-z_0-9]+ +(ok|FAILED) ' "$logs/fuzz.log" || true)
      if [ $rc -ne 0 ]; then
        status=1
        summary+=("fuzz: FAILED ($(took)): $(grep -E ' FAILED ' "$logs/fuzz.log" | awk '{print $1}' | tr '\n' ' ' || true)")
      else
        summary+=("fuzz: ok: $n targets ($(took))")
      fi
      continue ;;
    release)
      echo "=== release: build the program, the benchmarks and the tests of the optimised build"
      build_now release
      built=$(now)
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
      trc=0
      # The checks of the tree (layering.*, docs.*) do not depend on the
      # build: the asan stage runs them (here they would cost 80 s more).
      (cd build/release && ctest --output-on-failure -j "$test_jobs" -E '^(layering|docs)[.]') 2>&1 |
        tee "$logs/release.log" || trc=$?
      result=$(grep -E 'tests passed, [0-9]+ tests failed' "$logs/release.log" | tail -1 || true)
      failed=$(sed -n '/The following tests FAILED:/,$p' "$logs/release.log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -20 || true)
      if [ $rc -ne 0 ] || [ $trc -ne 0 ]; then
        status=1
        summary+=("release: FAILED ($(took)): $( [ $rc -ne 0 ] && echo 'a benchmark failed; ' || true)${result:-no test summary}" "$failed")
      else
        summary+=("release: ok: program built, $n benchmark programs ran ($(took)): $result ($(count_tests build/release) tests in those suites)")
      fi
      continue ;;
    asan) dir=build/asan ;;
    tsan) dir=build/tsan ;;
    *) echo "unknown stage $stage" >&2; exit 2 ;;
  esac
  echo "=== $stage: build"
  build_now "$stage"
  built=$(now)
  echo "=== $stage: tests"
  rc=0
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs") 2>&1 | tee "$logs/$stage.log" || rc=$?
  result=$(grep -E 'tests passed, [0-9]+ tests failed' "$logs/$stage.log" | tail -1 || true)
  failed=$(sed -n '/The following tests FAILED:/,$p' "$logs/$stage.log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -20 || true)
  if [ $rc -ne 0 ]; then
    status=1
    summary+=("$stage: FAILED ($(took)): ${result:-no test summary}" "$failed")
  else
    summary+=("$stage: ok ($(took)): $result ($(count_tests "$dir") tests in those suites)")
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
