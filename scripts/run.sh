#!/usr/bin/env bash
# Builds the program and starts it in simulation (no instrument attached).
# Extra arguments go to the program.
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
scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_BENCH=OFF
exec build/release/app/kq6350 /SIM "$@"
