#!/usr/bin/env bash
# Builds the program (only the program: no tests, no benchmarks) in
# build/run and starts it in simulation (no instrument attached). Extra
# arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
No display found (neither DISPLAY nor WAYLAND_DISPLAY is set).
The program needs a screen. To run it without one:
  QT_QPA_PLATFORM=offscreen scripts/run.sh        (headless, nothing is shown)
  xvfb-run -a scripts/run.sh                       (virtual X server; apt-get install xvfb)
MSG
  exit 2
fi
scripts/setup.sh
if [ -x build/run/app/kq6350 ]; then
  echo "=== Building kq6350 in build/run (only what changed)"
else
  echo "=== Building kq6350 in build/run: the first build compiles the program's libraries and takes a few minutes"
fi
scripts/build.sh build/run -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_BENCH=OFF -- kq6350
echo "=== Starting build/run/app/kq6350 /SIM $*"
exec build/run/app/kq6350 /SIM "$@"
